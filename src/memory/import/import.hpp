#pragma once
// Import of Claude Code's per-fact memory for the current repository: one
// Markdown file per fact with an optional front matter, each folded through
// the reconciled write, so a re-run is idempotent.
//
// The front matter is read by a small reader of its own that takes what the
// fact files hold: `key: value` lines (plain, single- or double-quoted) and
// one level of nested mapping (`metadata:` and its indented keys). Anything
// else in it (lists, flow collections, block scalars) is passed over.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "memory/reconcile/reconcile.hpp"
#include "memory/store/store.hpp"
#include "zelk/paint.hpp"

namespace zelk::memory::import {

struct ClaudeFact {
  std::string body;
  std::optional<std::string> description;
  std::optional<std::string> fact_type;
  std::optional<std::string> origin_session_id;
};
ClaudeFact parse_fact(std::string text);

struct ImportReport {
  std::size_t imported = 0, deduped = 0, updated = 0, total = 0;
  std::map<std::string, std::size_t> by_section;
  bool dry_run = true;
  std::string source_dir;
  Json to_json() const;
};

std::optional<std::filesystem::path> default_source_dir(const std::filesystem::path& cwd,
                                                        const std::optional<std::filesystem::path>& home);
std::vector<std::filesystem::path> collect_fact_files(const std::filesystem::path& dir);
Result<ImportReport> run_import(const MemoryStore& store, const std::filesystem::path& dir, bool apply,
                                const reconcile::WriteServices& services);

// The `import-claude-code` command: the agent check, the source directory, the import and its report.
Result<void> run_command(const MemoryStore& store, const std::optional<std::string>& source_dir,
                         const std::string& agent, bool dry_run, bool json, const reconcile::WriteServices& services,
                         std::ostream& out, const term::Paint& paint);

}  // namespace zelk::memory::import
