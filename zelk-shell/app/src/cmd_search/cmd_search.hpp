#pragma once
// Searching a repository: content through a streamed `git grep`, symbol
// definitions, replacing text across listed files, and the file finder's list.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell_lib::cmd_search {

struct GrepOpts {
  bool regex = false;
  bool case_sensitive = false;
  bool whole_word = false;
  std::vector<std::string> include = {};
  std::vector<std::string> exclude = {};
};
// The options as an object (lower-case keys, each at most once, unknown
// ones skipped) or an array of at most five values; null gives the defaults.
zelk::Result<GrepOpts> read_opts(const zelk::Json& value);

inline constexpr std::size_t kMaxContentHits = 2000;
// Files larger than this are not searched (nor rewritten by replace); at
// most kMaxOversizedFiles of them are passed over, more is an error.
inline constexpr std::uint64_t kMaxSearchFileBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxOversizedFiles = 1000;
// Hits in git's order, at most kMaxContentHits; git is stopped as soon as
// one more line arrives, so a query matching every line of a huge tree
// holds no more than that in memory.
zelk::Result<zelk::Json> grep_content(const std::filesystem::path& root, const std::string& query, const GrepOpts& opts);

std::string infer_kind(std::string_view line);
std::optional<std::string> extract_defined_name(std::string_view line);
std::string regex_escape(std::string_view text);
// Symbol definitions: `zelk defs --json` when it answers (the program given
// by `zelk_program`), else a `git grep` for definition-shaped lines, ranked.
zelk::Result<zelk::Json> grep_symbol(const std::filesystem::path& root, const std::string& name,
                                     const std::string& zelk_program);

// Rewrites each listed file (inside the root, a regular file, UTF-8 text)
// that matches, through a temporary file renamed over it: its mode is kept
// and a file with no match is not touched.
zelk::Result<zelk::Json> replace_in_files(const std::filesystem::path& root, const std::vector<std::string>& paths,
                                          const std::string& query, const std::string& replacement,
                                          const GrepOpts& opts);

// The repository's files for quick-open, never an error.
zelk::Json find_files(const std::filesystem::path& root);

}  // namespace zelk_shell_lib::cmd_search
