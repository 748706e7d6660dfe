#pragma once
// A file's outline for the overlay: the functions, types and constants that
// `zelk semantic outline` names, or, when it names none, those found by
// reading the file's lines for their declaring words.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::outline {

struct OutlineNode {
  std::string kind, name;
  std::uint32_t line = 0;
  bool operator==(const OutlineNode&) const = default;
};
zelk::Json to_json(const std::vector<OutlineNode>& nodes);

// "kind:name:line" lines of the program's output.
std::vector<OutlineNode> parse_program_outline(std::string_view output);
// The declarations of a source text, by their leading words.
std::vector<OutlineNode> scan_outline(std::string_view text);

// The file (relative to the root, or absolute) must lie in the repository:
// "path leaves the repository: {}" before anything runs or is read.
// Otherwise never fails: an unreadable file has no outline.
std::expected<std::vector<OutlineNode>, std::string> semantic_outline(const zelk::repo::Context& context,
                                                                      const std::filesystem::path& root,
                                                                      const std::string& file);

}  // namespace zelk_shell::outline
