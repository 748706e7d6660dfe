#pragma once
// The carry-over as text coding agents take in well: a Markdown briefing and
// the same content as XML elements; and the resume blocks that carry the
// briefing in an agent's instruction file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "continuity/carryover/model.hpp"
#include "zelk/error.hpp"

namespace zelk::continuity::render {

std::string to_markdown(const model::ZelkCarryover& record);
std::string to_xml(const model::ZelkCarryover& record);
// "%Y-%m-%d %H:%M UTC"; a time outside the calendar is its decimal number.
std::string fmt_ts(std::uint64_t seconds);
// "&", "<" and ">" escaped, and a carriage return written as "&#13;" so it
// reads back as itself; quotes are left alone.
std::string xml_text(std::string_view text);

inline constexpr std::string_view kStartMarker = "<!-- ZELK:RESUME:START -->";
inline constexpr std::string_view kEndMarker = "<!-- ZELK:RESUME:END -->";

struct InjectResult {
  std::string path;
  bool created = false;
  std::string launch;
  std::string auth;
  bool on_path = false;

  Json to_json() const;
};

struct ResumeBlock {
  std::string path;
  std::string agent;
  std::string body;
  std::uint64_t modified = 0;
};

// Writes the carry-over's resume block into the agent's instruction file in
// `dir` (replacing a block already there). `path_env` is the search path the
// agent's program is looked for on. The file is replaced through a temporary
// file and a rename; a link is followed only while its target stays inside
// `dir`, and a file that exists but does not read as UTF-8 text is left as it
// was, with an error.
Result<InjectResult> inject(const model::ZelkCarryover& record, std::string_view agent, const std::filesystem::path& dir,
                            const std::optional<std::string>& path_env);
// The blocks of the five instruction files of `dir`, newest first.
std::vector<ResumeBlock> find_resume_blocks(const std::filesystem::path& dir);
// Removes the block from the instruction file and returns its body. `dir` is
// the repository directory the file must stay inside.
Result<std::string> consume(const std::filesystem::path& file, const std::filesystem::path& dir);
// The trimmed text between the first start marker and the first end marker,
// when the end marker does not begin before the start marker.
std::optional<std::string> extract_marker_body(std::string_view text);
// Replaces the file through a temporary file beside it and a rename.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace zelk::continuity::render
