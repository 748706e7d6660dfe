#pragma once
// Functions shared by the writers of this library (not part of its interface).

#include <filesystem>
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

// JSON value equality where the order of object members does not matter.
bool json_equal(const zelk::Json& a, const zelk::Json& b);

}  // namespace zelk_hooks::detail
