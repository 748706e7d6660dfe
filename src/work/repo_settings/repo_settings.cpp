/*
 * Loads a repository's settings from TOML and copies the untracked files they list from one
 * checkout to another. load turns the document into a RepoSettings and falls back to defaults when
 * the file can't be read, decoded or parsed. copy_files_into takes that struct, has candidates
 * expand each entry into relative paths, and puts every path through the binary, path and
 * inside_source checks before writing. A candidate that fails a check or a copy step is passed
 * over and the loop goes on, so the caller learns the outcome from the count and the notices.
 */
#include "work/repo_settings/repo_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::repo_settings {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uintmax_t kBinaryAbove = 20u * 1024 * 1024;

// Each type is checked before the pointer it guards is used. An inline table is refused, so `git =
// { base = "main" }` reads as absent while a `[git]` section works. The result is an owned string
// because the view points into doc, which load destroys on return.
std::optional<std::string> text_at(const toml::table& doc, std::string_view table, std::string_view key) {
  const toml::node* t = doc.get(table);
  if (!t || !t->is_table() || t->as_table()->is_inline()) return std::nullopt;
  const toml::node* v = t->as_table()->get(key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(v->as_string()->get());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Size decides first, so a file above the limit is not read at all; one of exactly 20971520 bytes
// is still sampled. Below that, a NUL byte in the first 8192 bytes marks it binary. Errors answer
// false and leave the path to the later checks in copy_files_into.
bool looks_binary(const stdfs::path& p) {
  std::error_code ec;
  const auto size = stdfs::file_size(p, ec);
  if (ec) return false;
  if (size > kBinaryAbove) return true;
  // Opening a FIFO for reading normally waits for a writer; O_NONBLOCK makes the call return at
  // once.
  const int fd = fs::open_retry(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  fs::UniqueFd hold(fd);
  char buf[8192];
  std::size_t have = 0;
  // One read may return less than was asked for, so the loop goes on until the buffer is full, the
  // file ends or an error stops it; the bytes gathered so far are then judged.
  while (have < sizeof buf) {
    const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return std::string_view(buf, have).find('\0') != std::string_view::npos;
}

std::vector<std::string> candidates(const stdfs::path& from, const std::string& entry) {
  if (entry.find('*') == std::string::npos) return {entry};
  std::string e = entry;
  std::replace(e.begin(), e.end(), '\\', '/');
  const auto slash = e.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : e.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? e : e.substr(slash + 1);
  std::vector<std::string> out;
  std::error_code ec;
  stdfs::directory_iterator it(dir.empty() ? from : from / dir, ec), end;
  // increment(ec) reports a failure through ec, where ++ would throw out of the loop.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = json::utf8_lossy(it->path().filename().string());
    if (name_matches(pattern, name)) out.push_back(dir.empty() ? name : dir + "/" + name);
  }
  return out;
}

// The source file of a candidate when it is a regular file inside the
// checkout; a link is followed only while it stays inside.
std::optional<stdfs::path> inside_source(const stdfs::path& from, const stdfs::path& rel) {
  std::error_code ec;
  // Both sides are resolved, so a checkout that is itself reached through a link still compares
  // equal to the files in it.
  const stdfs::path root = stdfs::weakly_canonical(from, ec);
  if (ec) return std::nullopt;
  const stdfs::path real = stdfs::weakly_canonical(from / rel, ec);
  if (ec) return std::nullopt;
  auto r = real.begin();
  // Comparing whole components keeps "/a/main-old" from passing as a path inside "/a/main", which
  // a plain string prefix would allow.
  for (auto b = root.begin(); b != root.end(); ++b, ++r) {
    if (r == real.end() || *r != *b) return std::nullopt;
  }
  if (!stdfs::is_regular_file(real, ec)) return std::nullopt;
  return real;
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) {
  // Greedy wildcard match with the last star as the back-track point.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // The star is tested before literal equality, so a '*' in the name can't use up a pattern star
    // as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last star takes in one more character and matching resumes behind it: for "a*b*c" on
      // "abbbc" the 'c' is tried at index 2, then 3, then 4, where it fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over here holds a literal the name didn't supply: "a*b" fails on "a", while "a*"
  // passes.
  return p == pattern.size();
}

RepoSettings load(const stdfs::path& root) {
  RepoSettings s;
  auto data = fs::read_file(root / ".zelk" / "settings.toml");
  if (!data || !text::is_utf8(*data)) return s;
  toml::table doc;
  // A syntax error anywhere discards the whole document, including valid tables ahead of it.
  try {
    doc = toml::parse(*data);
  } catch (const toml::parse_error&) {
    return s;
  }
  s.worktree_setup = text_at(doc, "worktree", "setup");
  s.worktree_run = text_at(doc, "worktree", "run");
  s.worktree_archive = text_at(doc, "worktree", "archive");
  s.git_base = text_at(doc, "git", "base");
  s.instructions_review = text_at(doc, "instructions", "review");
  s.instructions_pr = text_at(doc, "instructions", "pr");
  s.instructions_conflicts = text_at(doc, "instructions", "conflicts");
  s.github_host = text_at(doc, "github", "host");
  const toml::node* copy = doc.get("copy");
  if (copy && copy->is_table() && !copy->as_table()->is_inline()) {
    const toml::table& c = *copy->as_table();
    if (const toml::node* files = c.get("files"); files && files->is_array()) {
      // Entries are judged one by one: a number or a blank string is dropped and its neighbours
      // stay.
      for (const toml::node& f : *files->as_array()) {
        if (!f.is_string()) continue;
        const std::string_view t = text::trim(f.as_string()->get());
        if (!t.empty()) s.copy_files.emplace_back(t);
      }
    }
    if (const toml::node* b = c.get("include_binaries"); b && b->is_boolean()) s.copy_include_binaries = b->as_boolean()->get();
  }
  return s;
}

// The result counts copies made, not distinct files: a file matched by two entries is written
// twice and counted twice.
std::size_t copy_files_into(const stdfs::path& from, const stdfs::path& to, const RepoSettings& settings,
                            std::ostream& err) {
  std::size_t copied = 0;
  for (const std::string& entry : settings.copy_files) {
    for (const std::string& cand : candidates(from, entry)) {
      const stdfs::path rel(cand);
      if (!settings.copy_include_binaries && looks_binary(from / rel)) {
        err << fmt::format(
            "zelk: skipped copying `{}` into the new copy — it looks like a binary file. Set `include_binaries = true` "
            "under [copy] in .zelk/settings.toml to copy it anyway.\n",
            cand);
        continue;
      }
      // Joining an absolute path with operator/ would replace `from` and `to` altogether. Any ".."
      // component is refused too, even in a path such as "a/../b" that would end up inside.
      if (rel.is_absolute()) continue;
      bool up = false;
      for (const auto& part : rel) up = up || part == "..";
      if (up) continue;
      auto source = inside_source(from, rel);
      if (!source) continue;
      const stdfs::path dest = to / rel;
      std::error_code ec;
      stdfs::create_directories(dest.parent_path(), ec);
      if (ec) continue;
      // A link standing at the destination is replaced, never written through.
      if (stdfs::is_symlink(dest, ec)) stdfs::remove(dest, ec);
      stdfs::copy_file(*source, dest, stdfs::copy_options::overwrite_existing, ec);
      if (ec) continue;
      // An overwritten file gets the source's mode as well, so a script stays executable. A
      // failure here is ignored and the copy still counts.
      stdfs::permissions(dest, stdfs::status(*source, ec).permissions(), ec);
      ++copied;
    }
  }
  return copied;
}

}  // namespace zelk::repo_settings
