/*
 * Reads, changes and writes the agents' configuration files without losing what is already in
 * them. The two update functions take a lock, read the current content, pass it to the caller's
 * change and write the result through write_text. A failure at an earlier step returns false
 * before anything is written.
 */
#include "common.hpp"

#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk_hooks::detail {

std::string path_text(const stdfs::path& path) { return zelk::json::utf8_lossy(path.string()); }

// A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'. Empty text gives '', which the shell still takes as
// one argument.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::optional<std::string> read_text(const stdfs::path& path) {
  auto text = zelk::fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<zelk::Json> read_json_object(const stdfs::path& path) {
  std::error_code ec;
  // This looks through links, so a link whose target is missing also counts as a missing file and
  // gives an empty object.
  const auto st = stdfs::status(path, ec);
  if (st.type() == stdfs::file_type::not_found) return zelk::Json::object();
  auto text = read_text(path);
  if (!text) return std::nullopt;
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

bool write_text(const stdfs::path& path, std::string_view text) {
  std::error_code ec;
  stdfs::path target = path;
  if (stdfs::is_symlink(path, ec)) {
    auto resolved = stdfs::weakly_canonical(path, ec);
    if (ec) return false;
    target = resolved;
  }
  return zelk::fs::write_bytes(target, text).has_value();
}

bool stays_inside(const stdfs::path& root, const stdfs::path& path) {
  std::error_code ec;
  const stdfs::path base = stdfs::weakly_canonical(root, ec);
  if (ec) return false;
  const stdfs::path resolved = stdfs::weakly_canonical(path, ec);
  if (ec) return false;
  // Compares whole path components, so /a/bc is not taken to lie inside /a/b. The root itself
  // counts as inside.
  auto b = base.begin();
  auto r = resolved.begin();
  for (; b != base.end(); ++b, ++r) {
    if (r == resolved.end() || *b != *r) return false;
  }
  return true;
}

bool write_json(const stdfs::path& path, const zelk::Json& value) {
  return write_text(path, zelk::json::dump_pretty(value));
}

bool update_json_object(const stdfs::path& path, const std::function<bool(zelk::Json&)>& change,
                        const std::optional<stdfs::path>& lock_file) {
  // The lock is held until the function returns, which covers the read, the change and the write
  // together.
  auto lock = zelk::fs::FileLock::acquire(lock_file.value_or(zelk::fs::side_lock_file(path)));
  if (!lock) return false;
  auto doc = read_json_object(path);
  if (!doc || !change(*doc)) return false;
  return write_json(path, *doc);
}

bool update_text(const stdfs::path& path, const std::function<TextEdit(const std::optional<std::string>&)>& change) {
  auto lock = zelk::fs::FileLock::acquire(zelk::fs::side_lock_file(path));
  if (!lock) return false;
  // A missing file starts empty; one that exists but cannot be read is not ours to replace.
  std::error_code ec;
  std::optional<std::string> current;
  // This looks at the link itself, so a dangling link counts as existing; its read then fails and
  // it is left alone.
  if (stdfs::exists(stdfs::symlink_status(path, ec))) {
    current = read_text(path);
    if (!current) return false;
  }
  const TextEdit edit = change(current);
  if (!edit.ok) return false;
  if (!edit.text) return true;
  return write_text(path, *edit.text);
}

bool json_equal(const zelk::Json& a, const zelk::Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // The sizes are equal and keys are unique, so finding each member of `a` in `b` is enough.
    // Array elements are compared in order: [1,2] differs from [2,1].
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace zelk_hooks::detail
