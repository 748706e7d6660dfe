#pragma once
// Whole-file answers of a model: "===FILE: path===" header lines, each
// followed by the file's new text, written only inside one directory tree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::pr::blocks {

// A path that names something under the tree: relative, no ".." part, not
// empty, no NUL byte.
bool inside_tree(std::string_view rel);

// No component of `rel` below `root` is a symbolic link (a link in the tree
// may lead anywhere on the machine). The last component may be missing when
// `last_may_be_missing`.
bool no_link_on_the_way(const std::filesystem::path& root, std::string_view rel, bool last_may_be_missing);

// A regular file under `root` read as UTF-8 text, reached through no link;
// nothing when the name leaves the tree or the file cannot be read.
std::optional<std::string> read_inside(const std::filesystem::path& root, std::string_view rel);

// The path a header line names, when the trimmed line is one.
std::optional<std::string> header_path(std::string_view trimmed_line);

enum class Trim { end, both };
// Writes each block of the answer over its file under `root`, atomically:
// only paths inside the tree, through no link, whose directory exists and
// where no other kind of file stands. Lines before the first header are
// ignored. Returns the paths written, in order (a path named twice twice).
std::vector<std::string> write_file_blocks(const std::filesystem::path& root, std::string_view answer, Trim trim);

}  // namespace zelk::pr::blocks
