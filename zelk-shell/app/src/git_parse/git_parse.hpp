#pragma once
// Readers of git's output: status listings, numstat, branch listings and the
// history graph. Pure functions over the text git printed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/json.hpp"

namespace zelk_shell_lib::git_parse {

namespace status {
// One status letter for git's two: ? U R A D M, the first rule that holds.
char letter(char x, char y);
// `git status --porcelain=v1`: (path, letter) in output order; quoted paths
// are left out, a rename gives its new name.
std::vector<std::pair<std::string, char>> parse_porcelain_lines(std::string_view out);
struct StatusEntry {
  std::string path;
  std::string index;
  std::string worktree;
};
zelk::Json to_json(const StatusEntry& e);
// `git status --porcelain=v1 -z`: one entry per record, the old path of a
// rename or copy consumed with it.
std::vector<StatusEntry> parse_porcelain_z(std::string_view out);
}  // namespace status

namespace stats {
struct FileDiffStat {
  std::string path;
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};
zelk::Json to_json(const FileDiffStat& s);
// `git diff --numstat`: binary files ("-") count 0; a rename's new name.
std::vector<FileDiffStat> parse_numstat(std::string_view out);
}  // namespace stats

namespace files {
// The file finder's list: the tracked and unignored files, plus ignored
// `.env` files, sorted by bytes without repeats.
std::vector<std::string> merge_index(std::vector<std::string> listed, const std::vector<std::string>& ignored);
}  // namespace files

namespace grep {
struct Line {
  std::string path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string preview;
};
// "path:line:column:preview"; nothing for a line without a path or a
// readable line number above 0.
std::optional<Line> parse_line(std::string_view text);
// The preview cut to 240 bytes on a character boundary, with "…".
std::string shorten_preview(std::string_view text);
}  // namespace grep

}  // namespace zelk_shell_lib::git_parse
