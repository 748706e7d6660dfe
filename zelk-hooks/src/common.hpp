#pragma once
// Functions shared by the writers of this library (not part of its interface).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"

namespace zelk_hooks::detail {

namespace stdfs = std::filesystem;

// The text of a path with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const stdfs::path& path);

// `text` in single quotes for a POSIX shell, each quote inside written as '\''.
std::string shell_quote(std::string_view text);

// Reads a JSON document that must be an object. A missing file gives an empty
// object; a file that cannot be read, does not parse or is not an object gives
// nothing, so the caller leaves it alone.
std::optional<zelk::Json> read_json_object(const stdfs::path& path);

// Reads a whole file; nothing when it is missing or unreadable.
std::optional<std::string> read_text(const stdfs::path& path);

// Replaces the file's contents atomically. A symbolic link is written through,
// so a settings file kept in a dotfiles checkout stays a link.
bool write_text(const stdfs::path& path, std::string_view text);
// Whether `path`, with every symbolic link on the way resolved, still lies
// inside `root`. Files inside a repository come from whoever made the
// repository, so a link there must not steer a write to a file elsewhere.
bool stays_inside(const stdfs::path& root, const stdfs::path& path);

// Pretty JSON (two-space indentation, no final newline) over the file.
bool write_json(const stdfs::path& path, const zelk::Json& value);

// The configuration files of the agents are shared: with the agent itself,
// with the user's editor and with every zelk process that wires it. A change
// is read, made and written under the side lock beside the file (see
// zelk::fs::side_lock_file), so two zelk writers never drop each other's
// entries. `change` edits the document as it is under the lock and says
// whether to write it; false from it, or a document that is not an object,
// leaves the file alone. True once the file holds the change.
// `lock` names the lock file where the side lock beside `path` would stand
// among a repository's own files.
bool update_json_object(const stdfs::path& path, const std::function<bool(zelk::Json&)>& change,
                        const std::optional<stdfs::path>& lock = std::nullopt);
// The same for a text file: `change` gets the text as it is (nothing: no file)
// and gives the new text, or nothing to leave it alone (a success), or an
// error to fail.
struct TextEdit {
  bool ok = true;                    // false: the change failed, nothing written
  std::optional<std::string> text;   // the new text; nothing: leave the file as it is
};
bool update_text(const stdfs::path& path, const std::function<TextEdit(const std::optional<std::string>&)>& change);

// JSON value equality where the order of object members does not matter.
bool json_equal(const zelk::Json& a, const zelk::Json& b);

}  // namespace zelk_hooks::detail
