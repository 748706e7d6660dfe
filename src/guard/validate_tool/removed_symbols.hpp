#pragma once
// Which definitions an edit removes from a source file: the names of the
// definitions the old text has and the new text no longer has, told apart
// from renames as the parser's node diff tells them apart.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::validate_tool {

// The names, ascending and without duplicates; "anonymous" definitions and
// names starting with "__" are never reported. None when the two texts
// cannot be compared: no grammar reads the extension, or a parse failed.
//
// The old text is parsed once; the new tree comes from an incremental reparse
// of it after the edit (the bytes between the texts' common prefix and
// suffix), and only the definitions the edit or a changed part of the tree
// touches are compared. Every other definition stands unchanged in both
// trees. When the answer depends on more than those (a definition removed
// while another appears, which may be a rename) or a tree holds a syntax
// error, every definition of both trees is compared.
//
// A Python module is parsed in parts cut before its top-level definitions:
// the part holding the edit as above, the others on threads of their own.
// Whenever a part holds a syntax error the whole texts are parsed instead
// (removed_symbols_whole), so the answer is always that one's.
std::optional<std::vector<std::string>> removed_symbols(std::string_view extension, std::string_view old_text,
                                                        std::string_view new_text);

// The same answer from the whole texts, each parsed in one piece.
std::optional<std::vector<std::string>> removed_symbols_whole(std::string_view extension, std::string_view old_text,
                                                              std::string_view new_text);

}  // namespace zelk::validate_tool
