/*
 * Runs git and turns its text output into JSON rows and change counts. The two log readers ask for
 * fields parted by one control character, cut each line with fields_of and drop lines that have
 * too few. diff_stats reads the line totals through parse_shortstat and takes or raises the file
 * count with a second git command. An error from a command the answer depends on goes to the
 * caller, while the branch name and the status count are extras whose failure is ignored.
 */
#include "cmd_zelk_fs/git_overlays.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "cmd_files/git_refs.hpp"
#include "cmd_files/git_run.hpp"
#include "zelk/text.hpp"

namespace zelk_shell::git_overlays {
namespace {

namespace stdfs = std::filesystem;
namespace cf = zelk_shell_lib::cmd_files;
using zelk::json::utf8_lossy;

// Must match the \x1f written in the format strings below. A control character lets names and
// subjects hold spaces, commas and tabs without being split.
constexpr char kSep = '\x1f';

// The pieces are views into the caller's text, which must outlive them. Empty fields are kept, so
// n separators give n + 1 pieces and positions stay fixed.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = line.find(kSep);
    out.push_back(line.substr(0, at));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

// The whole piece has to be a number: "12x", an empty piece and a value too big for 64 bits all
// give 0.
std::int64_t i64_or_zero(std::string_view s) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// The leading digits of a piece, saturated to 32 bits.
std::optional<std::uint32_t> leading_number(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // The value is capped at each digit, so it is at most UINT32_MAX before the multiplication and
    // the 64-bit sum cannot overflow.
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
  }
  return static_cast<std::uint32_t>(v);
}

std::size_t non_blank_lines(std::string_view text) {
  std::size_t n = 0;
  for (std::string_view l : zelk::text::split_lines(text))
    if (!zelk::text::trim(l).empty()) ++n;
  return n;
}

// GitHub's private commit addresses stand for no one the page can show.
bool private_noreply(std::string_view email) { return email.ends_with("@users.noreply.github.com"); }

constexpr const char* kExcluded[] = {
    ":(exclude)node_modules/**", ":(exclude)**/node_modules/**", ":(exclude)vendor/**",
    ":(exclude)**/vendor/**",    ":(exclude)third_party/**",     ":(exclude)**/third_party/**",
    ":(exclude)external/**",     ":(exclude)**/external/**",     ":(exclude)bower_components/**",
    ":(exclude)target/**",       ":(exclude)dist/**",            ":(exclude)build/**",
    ":(exclude).next/**",        ":(exclude).nuxt/**",           ":(exclude).turbo/**",
    ":(exclude).cache/**",       ":(exclude)pkg/**",             ":(exclude)Pods/**",
};

}  // namespace

zelk::Json to_json(const DiffStats& s) {
  return zelk::Json{{"changed_files", s.changed_files}, {"added", s.added}, {"removed", s.removed}};
}

std::expected<zelk::Json, std::string> recent_commits(const stdfs::path& root, std::uint32_t limit) {
  limit = std::clamp<std::uint32_t>(limit, 1, 200);
  // The % after each \x1f also ends the hex escape; a hex digit in that place would be read as
  // part of it.
  auto log = cf::run_git(root, {"log", "-n" + std::to_string(limit), "--pretty=format:%h\x1f%an\x1f%ct\x1f%s"});
  if (!log) return std::unexpected(log.error().message);
  std::string branch;
  // A failure here leaves the branch empty and does not lose the commits. With a detached HEAD git
  // answers "HEAD", which is then shown as the branch.
  if (auto head = cf::run_git(root, {"rev-parse", "--abbrev-ref", "HEAD"}); head && zelk::text::is_utf8(head->out))
    branch = std::string(zelk::text::trim(head->out));
  zelk::Json out = zelk::Json::array();
  const std::string text = utf8_lossy(log->out);
  for (std::string_view line : zelk::text::split_lines(text)) {
    const auto f = fields_of(line);
    if (f.size() < 4) continue;
    out.push_back(zelk::Json{{"sha", std::string(f[0])},
                             {"author", std::string(f[1])},
                             {"timestamp", i64_or_zero(f[2])},
                             {"subject", std::string(f[3])},
                             {"branch", branch}});
  }
  return out;
}

std::expected<zelk::Json, std::string> contributors(const stdfs::path& root) {
  // The "--" ends the revisions, and "." is the tree the exclusions are taken from. Because the
  // log is limited by path, a commit that touches only excluded folders does not count for its
  // author.
  std::vector<std::string> args = {"log", "--all", "--pretty=format:%aN\x1f%aE\x1f%ct", "--", "."};
  args.insert(args.end(), std::begin(kExcluded), std::end(kExcluded));
  auto log = cf::run_git(root, std::move(args));
  if (!log) return std::unexpected(log.error().message);
  struct Contributor {
    std::string name, email;
    std::uint32_t commits = 0;
    std::int64_t last_active = 0;
    std::string handle;
  };
  std::map<std::string, Contributor> by_address;  // ascending by bytes: the order of equal times
  const std::string text = utf8_lossy(log->out);
  for (std::string_view line : zelk::text::split_lines(text)) {
    const auto f = fields_of(line);
    if (f.size() < 3) continue;
    const std::string name(zelk::text::trim(f[0]));
    const std::string email = zelk::text::to_lower(zelk::text::trim(f[1]));
    if (email.empty() || private_noreply(email)) continue;
    const std::int64_t at = i64_or_zero(f[2]);
    // Finds the author's entry or makes an empty one; `fresh` tells which, so the address, handle
    // and first name are set once.
    auto [it, fresh] = by_address.try_emplace(email);
    Contributor& c = it->second;
    if (fresh) {
      c.email = email;
      // Without an "@", find gives npos and the whole address becomes the handle.
      c.handle = email.substr(0, email.find('@'));
      c.name = name;
    }
    if (c.commits < UINT32_MAX) ++c.commits;
    // The name follows the latest commit that has one, whatever order the lines come in. Times
    // 100, 300, 200 leave last_active at 300 with the name from the second line.
    if (at > c.last_active) {
      c.last_active = at;
      if (!name.empty()) c.name = name;
    }
  }
  std::vector<const Contributor*> rows;
  // The pointers stay valid because the map is not changed after this point.
  for (const auto& [key, c] : by_address) rows.push_back(&c);
  std::stable_sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->last_active > b->last_active; });
  zelk::Json out = zelk::Json::array();
  for (const Contributor* c : rows)
    out.push_back(zelk::Json{{"name", c->name},
                             {"email", c->email},
                             {"commits", c->commits},
                             {"last_active", c->last_active},
                             {"handle", c->handle}});
  return out;
}

// " 3 files changed, 10 insertions(+), 2 deletions(-)" gives 3, 10 and 2. Pieces are known by
// their word and not by position, since git leaves out a side that is zero; that count then stays
// 0.
DiffStats parse_shortstat(std::string_view line, bool with_files) {
  DiffStats s;
  for (;;) {
    const std::size_t comma = line.find(',');
    const std::string_view piece = zelk::text::trim(line.substr(0, comma));
    if (auto n = leading_number(piece)) {
      if (piece.find("file") != std::string_view::npos) {
        if (with_files) s.changed_files = *n;
      } else if (piece.find("insertion") != std::string_view::npos) {
        s.added = *n;
      } else if (piece.find("deletion") != std::string_view::npos) {
        s.removed = *n;
      }
    }
    if (comma == std::string_view::npos) return s;
    line.remove_prefix(comma + 1);
  }
}

std::expected<DiffStats, std::string> diff_stats(const stdfs::path& root, std::optional<bool> since_base) {
  // Unset counts as false. When no fork base is found, control falls through to the plain working
  // tree figures below.
  if (since_base.value_or(false)) {
    if (auto base = cf::worktree_fork_base(root)) {
      // Comparing the base with the working tree takes in commits made since the base as well as
      // uncommitted edits to tracked files.
      auto shortstat = cf::run_git(root, {"diff", *base, "--shortstat"});
      if (!shortstat) return std::unexpected(shortstat.error().message);
      DiffStats s = parse_shortstat(utf8_lossy(shortstat->out), false);
      auto names = cf::run_git(root, {"diff", *base, "--name-only"});
      if (!names) return std::unexpected(names.error().message);
      // The file count comes from the list of names, which is why parse_shortstat was told to
      // ignore its own.
      s.changed_files = static_cast<std::uint32_t>(std::min<std::size_t>(non_blank_lines(names->out), UINT32_MAX));
      return s;
    }
  }
  auto shortstat = cf::run_git(root, {"diff", "--shortstat"});
  if (!shortstat) return std::unexpected(shortstat.error().message);
  DiffStats s = parse_shortstat(utf8_lossy(shortstat->out), true);
  if (auto status = cf::run_git(root, {"status", "--porcelain"})) {
    // Status also lists staged and untracked files, which a plain diff does not show. With 2 files
    // in the diff and 5 status lines the result is 5; the line totals still cover the diff alone.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(non_blank_lines(status->out), UINT32_MAX));
    s.changed_files = std::max(s.changed_files, n);
  }
  return s;
}

}  // namespace zelk_shell::git_overlays
