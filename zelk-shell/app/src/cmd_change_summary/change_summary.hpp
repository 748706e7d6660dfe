#pragma once
// Plain-language texts beside a changed file: a one-line summary, the
// change from three angles (before, what, why) and a sentence per changed
// symbol. Every answer comes at once from `.zelk/change_summaries.jsonl`
// (lines keyed by path, the BLAKE3 of the diff and a task) or from a text
// made without a model; model texts are added to that cache by detached
// tasks, and the page asks again to see them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd_change_summary/model.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"

namespace zelk_shell::change_summary {

namespace stdfs = std::filesystem;

struct CacheRecord {
  std::string path, diff_hash, task, summary, source;
  std::int64_t ts = 0;
};

struct SymbolInput {
  std::string identifier, kind, change;
  std::optional<std::uint64_t> start_line, end_line;
};
// An object of the five keys, or an array of three to five values.
zelk::Result<SymbolInput> read_symbol(const zelk::json::Node& node);

enum class SymSide { now, before };

// What the commands take from the program: the model's chooser, where a
// detached task runs, and the clock.
struct Env {
  std::shared_ptr<ModelChooser> chooser;
  std::function<void(std::function<void()>)> spawn;
  std::function<std::int64_t()> now;  // Unix seconds, 0 before 1970
};

// ---- commands ----
std::expected<zelk::Json, std::string> summarize_file_change(const Env& env, const std::string& root,
                                                             const std::string& path);
std::expected<zelk::Json, std::string> explain_change(const Env& env, const std::string& root, const std::string& path,
                                                      const std::optional<std::string>& commit);
std::expected<zelk::Json, std::string> explain_change_diff(const Env& env, const std::string& root,
                                                           const std::string& path, const std::string& diff);
std::expected<zelk::Json, std::string> explain_symbols(const Env& env, const std::string& root, const std::string& path,
                                                       const std::optional<std::string>& commit,
                                                       const std::vector<SymbolInput>& symbols);
// How many changed files were handed to the background fill.
std::expected<std::uint64_t, std::string> prewarm(const Env& env, const std::string& root,
                                                  const std::optional<std::string>& commit);

// ---- services ----
stdfs::path cache_file(const stdfs::path& root);
// The last line of that key whose source is not "fallback".
std::optional<CacheRecord> cache_lookup(const stdfs::path& root, const std::string& rel, const std::string& hash,
                                        const std::string& task);
// Appends one line; a failure is dropped (the text is asked for again).
void cache_store(const stdfs::path& root, const CacheRecord& record);

std::string summary_key(std::string_view text);
std::string rel_path(const std::string& root, const std::string& path);
std::string single_file_diff(const stdfs::path& root, const std::string& rel);
std::string commit_file_diff(const stdfs::path& root, const std::string& commit, const std::string& rel);
std::string deterministic_what(std::string_view diff);
std::string sanitize(std::string_view answer);
std::string plain_symbol_kind(std::string_view kind);

// A held claim on one symbol sentence; released when dropped.
class SymbolJobGuard {
 public:
  explicit SymbolJobGuard(std::string key) : key_(std::move(key)) {}
  SymbolJobGuard(SymbolJobGuard&& other) noexcept : key_(std::move(other.key_)) { other.key_.reset(); }
  SymbolJobGuard(const SymbolJobGuard&) = delete;
  SymbolJobGuard& operator=(const SymbolJobGuard&) = delete;
  SymbolJobGuard& operator=(SymbolJobGuard&&) = delete;
  ~SymbolJobGuard();

 private:
  std::optional<std::string> key_;
};
std::optional<SymbolJobGuard> claim_symbol_job(const std::string& key);

// One job per symbol, at most 3 at a time; returns when all have ended.
void run_symbols_one_by_one(const std::vector<SymbolInput>& symbols, SymSide side, const stdfs::path& root,
                            const std::string& rel, const std::string& diff, const std::string& hash,
                            const std::shared_ptr<InferenceBackend>& backend, const std::function<std::int64_t()>& now);

}  // namespace zelk_shell::change_summary
