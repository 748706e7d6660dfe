#pragma once
// The store of a checkout's project memory: `memory.json` in the checkout's
// private `.zelk` directory. It keeps nothing between calls. Every change
// takes the side-file lock beside the memory file, reloads the document under
// it, changes it and saves it before letting go, so writers in several
// processes never undo each other. A memory file that exists but does not
// read (a merge conflict left in it, a hand edit gone wrong) is never
// overwritten: every change fails naming it, and the views see it as empty.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/store/records.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::memory {

// A text's vector, or nothing.
using Embedder = std::function<std::optional<std::vector<float>>(std::string_view)>;
// A prompt's reply text, or an error whose message says why there is none.
using ModelCall = std::function<Result<std::string>(std::string_view)>;

// The language model the memory asks (reconciliation, consolidation,
// reflection). The program's edge fills it from the configuration; the
// addresses are settings so tests point them at a local stub.
struct ModelSettings {
  std::string provider;  // "anthropic" asks Anthropic; anything else Gemini
  std::optional<std::string> anthropic_key;
  std::optional<std::string> gemini_key;
  std::string anthropic_base = "https://api.anthropic.com";
  std::string gemini_base = "https://generativelanguage.googleapis.com";
  std::chrono::milliseconds timeout{30000};
};
ModelSettings model_settings_from_config(const repo::Context& context);
// One prompt, one reply; never retried. The Gemini key travels in the
// `x-goog-api-key` header, never in the address.
Result<std::string> call_ai(std::string_view prompt, const ModelSettings& settings);

// Whole seconds since 1970 by the context's clock (0 before it).
std::uint64_t unix_now(const repo::Context& context);
// The context's time as RFC 3339 with "+00:00".
std::string rfc3339_now(const repo::Context& context);

inline constexpr std::size_t kMaxSectionEntries = 50;
inline constexpr std::size_t kMaxComponents = 100;
inline constexpr std::size_t kMaxDecisions = 200;
inline constexpr std::uint64_t kActiveWorkSeconds = 604800;

// Expires old active work and caps the sections, as every save does.
void trim_for_save(ProjectMemory& memory, std::uint64_t now);

class MemoryStore {
 public:
  explicit MemoryStore(repo::Context context) : context_(std::move(context)) {}
  const repo::Context& context() const { return context_; }

  // The memory file of the checkout around the context's directory.
  std::filesystem::path file() const;
  // The document; the empty memory when there is no file or it does not read.
  ProjectMemory load() const;
  // The document; the empty memory when there is no file; an error naming
  // the file when it exists and does not read.
  Result<ProjectMemory> load_strict() const;
  // Trims the caller's document and writes it (temporary file, rename). The
  // caller holds the lock (see `change`) and has stamped `last_updated`.
  Result<void> save(ProjectMemory& memory) const;
  // Size of the memory file; 0 when it cannot be read.
  std::uint64_t file_size() const;

  // Under the memory's lock: loads strictly, calls `fn`, and saves when it
  // answers true. A file that does not read fails before `fn` runs.
  Result<void> change(const std::function<Result<bool>(ProjectMemory&)>& fn) const;

  // ---- views and edits ----
  static Json entry_view(const MemoryEntry& entry);
  Json full_view() const;
  std::optional<Json> compact_summary() const;
  std::optional<FoundEntry> find_entry(std::string_view id) const;
  // Marks an entry shared (or withdrawn); false when no entry has the id.
  Result<bool> mark_shared(std::string_view id, std::string_view signature) const;
  Result<bool> mark_unshared(std::string_view id) const;
  Result<void> set_identity(std::string_view identity, std::vector<std::string> stack) const;
  Result<void> add_component(ArchComponent component) const;
  Result<void> add_timeline(TimelineEntry decision) const;
  // Hard removal of every entry with the id and every decision titled so.
  Result<bool> forget(std::string_view id) const;

 private:
  repo::Context context_;
};

}  // namespace zelk::memory
