// Writing a model's whole-file answers inside a tree.

#include "pr/arbitrator/file_blocks.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "zelk/fs.hpp"
#include "zelk/text.hpp"

namespace zelk::pr::blocks {
namespace {

// Splits a model's answer into whole-file blocks and writes each one under a root directory.
// write_file_blocks collects the lines after each header that header_path recognises, and passes
// each finished block to write_one. There the path is checked as text by inside_tree, then on disk
// by no_link_on_the_way, which relies on ".." parts having been refused already. The parent
// directory must exist, and the target must be a regular file or absent. A refused block is left
// out of the returned list, and the others still go ahead.
bool write_one(const std::filesystem::path& root, const std::string& rel, std::string_view content) {
  if (!inside_tree(rel) || !no_link_on_the_way(root, rel, true)) return false;
  auto target = root / rel;
  std::error_code ec;
  if (!std::filesystem::is_directory(target.parent_path(), ec)) return false;
  auto status = std::filesystem::symlink_status(target, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return false;
  fs::WriteOptions options;
  options.create_dirs = false;
  return fs::write_bytes(target, content, options).has_value();
}

}  // namespace

bool inside_tree(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (true) {
    auto slash = rel.find('/', at);
    // Whole parts are compared, so "a/..b" passes while "a/../b" is refused.
    auto part = rel.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

bool no_link_on_the_way(const std::filesystem::path& root, std::string_view rel, bool last_may_be_missing) {
  std::filesystem::path at = root;
  std::filesystem::path parts(rel);
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (it->empty() || *it == ".") continue;
    at /= *it;
    struct stat st{};
    // lstat examines a link itself, not what it points to. Only the final part may be missing:
    // new.py in an existing directory passes, but new/x.py fails at new.
    if (::lstat(at.c_str(), &st) != 0) return last_may_be_missing && errno == ENOENT && std::next(it) == parts.end();
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

std::optional<std::string> read_inside(const std::filesystem::path& root, std::string_view rel) {
  if (!inside_tree(rel) || !no_link_on_the_way(root, rel, false)) return std::nullopt;
  auto content = fs::read_file(root / rel);
  if (!content || !text::is_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

std::optional<std::string> header_path(std::string_view trimmed) {
  // For "===FILE: svc.py ===" the marks are cut from both ends and the rest is trimmed to
  // "svc.py". A header without a name gives an empty path, which still starts a block but is later
  // refused by inside_tree.
  if (trimmed.size() < 8 || !trimmed.starts_with("===FILE:") || !trimmed.ends_with("===")) return std::nullopt;
  std::string_view p = trimmed;
  while (p.starts_with("===FILE:")) p.remove_prefix(8);
  while (p.ends_with("===")) p.remove_suffix(3);
  return std::string(text::trim(p));
}

std::vector<std::string> write_file_blocks(const std::filesystem::path& root, std::string_view answer, Trim trim) {
  std::vector<std::string> written;
  std::optional<std::string> current;
  std::string buffer;
  // Closes the open block, if there is one. It runs at each header and once after the loop,
  // because the last block has no header following it.
  auto finish = [&] {
    if (current) {
      std::string path = std::move(*current);
      // Moving the string out leaves the optional engaged, so it has to be reset by hand.
      current.reset();
      std::string_view body = trim == Trim::both ? text::trim(buffer) : text::trim_end(buffer);
      if (write_one(root, path, body)) written.push_back(path);
    }
    buffer.clear();
  };
  std::size_t at = 0;
  while (at < answer.size()) {
    auto nl = answer.find('\n', at);
    std::string_view line = answer.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? answer.size() : nl + 1;
    // Dropping the carriage return means that files are written with plain newlines, even from a
    // CRLF answer.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto header = header_path(text::trim(line))) {
      finish();
      current = std::move(*header);
    } else if (current) {
      buffer += line;
      buffer += '\n';
    }
  }
  finish();
  return written;
}

}  // namespace zelk::pr::blocks
