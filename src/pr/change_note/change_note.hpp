#pragma once
// Change notes: a commit explained file by file in one plain line each —
// which top-level symbols it adds, updates, removes or reworks, and how far
// the change reaches over the reverse call graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/impact/impact.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::change_note {

struct ChangedSymbol {
  std::string identifier, kind, change;
  std::optional<std::string> signature;
  std::optional<std::uint32_t> start_line, end_line;
  std::optional<std::string> rationale;
};

struct FileChangeNote {
  std::string file;
  std::string note;
  std::vector<ChangedSymbol> symbols;
  std::vector<impact::CallerInfo> direct_callers;
  std::uint64_t dependent_count = 0;
  std::vector<impact::FeatureImpact> features;
  bool leaf = false;
  bool truncated = false;
};

struct ChangeNoteReport {
  std::string commit_sha, commit_short, commit_message;
  std::int64_t commit_time = 0;
  std::string author;
  std::vector<FileChangeNote> files;
  std::vector<std::string> other_files;
  std::string graph_source = "none";
  Json to_json() const;
};

std::string_view noun_key(std::string_view kind);
std::string pluralize_noun(std::string_view noun, std::size_t count);
std::string join_human(const std::vector<std::string>& items);
std::string join_names(const std::vector<std::string>& names);
std::vector<std::pair<std::string, std::vector<std::string>>> group_by_noun(const std::vector<ChangedSymbol>& symbols);
// The note of one file from its symbols and what the impact analysis found.
// A file is settled when a symbol of it was there before (any change but
// "added"): only then can "no dependents" be said of it.
std::string compose_note(const FileChangeNote& file);

// The report for the commit the revision names, in the repository at ctx.cwd.
Result<ChangeNoteReport> run(const repo::Context& ctx, std::string_view revision);

std::string render_text(const ChangeNoteReport& report, bool colour);

}  // namespace zelk::change_note
