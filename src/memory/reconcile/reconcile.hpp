#pragma once
// Every fact written to an entry section goes through reconciliation: an
// exact copy of a live entry is refused, and when the section holds similar
// live entries a model picks one of add, update (supersede one), delete
// (invalidate one) or noop. Nothing is deleted on the way: replaced entries
// are closed and the replacement names them in `supersedes`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/provenance/provenance.hpp"
#include "memory/signing/signing.hpp"
#include "memory/store/store.hpp"

namespace zelk::memory::reconcile {

// What a write may call out to; tests put stubs in each.
struct WriteServices {
  ModelCall model;
  Embedder embed;
  signing::KeySource key;
  provenance::ParserFactory parsers = provenance::default_parser_factory();
};

enum class Op { added, updated, deleted, noop };
std::string_view op_name(Op op);

struct ReconcileOutcome {
  std::string id;
  std::string reason;
  std::optional<std::string> superseded;
  bool changed = false;
  Op op = Op::added;
};

std::string content_hash(std::string_view text);
double jaccard_similarity(std::string_view a, std::string_view b);
// The list a section name maps to, and its canonical name.
std::vector<MemoryEntry>& section_entries_mut(ProjectMemory& memory, std::string_view section);
std::string_view canonical_name(std::string_view section);

MemoryEntry build_entry(const repo::Context& context, std::string_view section, std::string_view content,
                        const std::vector<std::string>& tags, std::string_view added_by,
                        const std::optional<std::string>& symbol, const std::optional<std::string>& supersedes,
                        std::uint64_t now, const WriteServices& services);

ReconcileOutcome reconcile_write(const repo::Context& context, ProjectMemory& memory, std::string_view section,
                                 std::string_view content, const std::vector<std::string>& tags,
                                 std::string_view added_by, const std::optional<std::string>& symbol,
                                 std::uint64_t now, const WriteServices& services);

// Loads under the lock, reconciles, saves when something changed. A memory
// that does not read, or a save that fails, is an error: nothing was added.
Result<ReconcileOutcome> add_entry_reconciled(const MemoryStore& store, std::string_view section,
                                              std::string_view content, const std::vector<std::string>& tags,
                                              std::string_view added_by, const std::optional<std::string>& symbol,
                                              const WriteServices& services);

bool close_entry(ProjectMemory& memory, std::string_view id, std::string_view at);
Result<MemoryEntry> apply_edit(const repo::Context& context, ProjectMemory& memory, std::string_view id,
                               std::string_view content, const std::optional<std::vector<std::string>>& tags,
                               std::string_view added_by, std::uint64_t now, const WriteServices& services);
std::optional<std::string> superseded_by(const ProjectMemory& memory, std::string_view id);
std::vector<std::string> supersession_chain(const ProjectMemory& memory, std::string_view id);

// The reply of the reconcile model, read.
struct Decision {
  Op op = Op::added;
  std::optional<std::string> target;
  std::string reason;
  bool parsed = false;
};
Decision read_reply(std::string_view reply, const std::vector<std::string>& candidate_ids);

}  // namespace zelk::memory::reconcile
