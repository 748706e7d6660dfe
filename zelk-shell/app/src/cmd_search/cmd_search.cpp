/*
 * Answers the page's searches by running git in the project folder and turning its output into
 * JSON, and rewrites matches in named files. grep_content and grep_symbol read git grep through
 * stream_git, which hands over one line at a time and ends git early once enough hits are in.
 * grep_symbol first asks the zelk program and turns to git grep when that gives nothing usable.
 * replace_in_files works without git, using a compiled pattern over the files' text, while
 * find_files merges two git listings.
 */
#include "cmd_search/cmd_search.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "cmd_files/git_run.hpp"
#include "cmd_files/paths.hpp"
#include "git_parse/git_parse.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/regex.hpp"
#include "zelk/text.hpp"

namespace zelk_shell_lib::cmd_search {

namespace stdfs = std::filesystem;
using cmd_files::lossy;
using cmd_files::os_text;
using cmd_files::os_text_of;
using cmd_files::trimmed;

// Accepts null for the defaults, an object by member name, or an array by position. Unknown object
// members are ignored, but a known one of the wrong type, null included, fails the whole read.
zelk::Result<GrepOpts> read_opts(const zelk::Json& value) {
  GrepOpts o;
  if (value.is_null()) return o;
  auto flag = [](const zelk::Json& v, std::string_view key, bool& out) -> zelk::Result<void> {
    if (!v.is_boolean()) return zelk::fail(fmt::format("invalid type for `{}`, expected a boolean", key));
    out = v.get<bool>();
    return {};
  };
  auto list = [](const zelk::Json& v, std::string_view key, std::vector<std::string>& out) -> zelk::Result<void> {
    if (!v.is_array()) return zelk::fail(fmt::format("invalid type for `{}`, expected a sequence", key));
    for (const auto& item : v) {
      if (!item.is_string()) return zelk::fail(fmt::format("invalid type in `{}`, expected a string", key));
      out.push_back(item.get<std::string>());
    }
    return {};
  };
  using Setter = std::function<zelk::Result<void>(const zelk::Json&)>;
  // The order here is the positional order of the array form, so moving a row changes what such a
  // value means. [true, false, true] sets regex, case_sensitive and whole_word and leaves both
  // lists at their defaults.
  const std::pair<std::string_view, Setter> members[] = {
      {"regex", [&](const zelk::Json& v) { return flag(v, "regex", o.regex); }},
      {"case_sensitive", [&](const zelk::Json& v) { return flag(v, "case_sensitive", o.case_sensitive); }},
      {"whole_word", [&](const zelk::Json& v) { return flag(v, "whole_word", o.whole_word); }},
      {"include", [&](const zelk::Json& v) { return list(v, "include", o.include); }},
      {"exclude", [&](const zelk::Json& v) { return list(v, "exclude", o.exclude); }},
  };
  if (value.is_array()) {
    // The bound keeps the index below inside the five rows of `members`.
    if (value.size() > 5) return zelk::fail("invalid length, expected struct GrepOpts with at most 5 elements");
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto ok = members[i].second(value[i]); !ok) return std::unexpected(ok.error());
    return o;
  }
  if (!value.is_object()) return zelk::fail("invalid type, expected struct GrepOpts");
  // The page's value was read by a reader that refuses a repeated member.
  for (const auto& [key, v] : value.items())
    for (const auto& [name, set] : members)
      if (key == name)
        if (auto ok = set(v); !ok) return std::unexpected(ok.error());
  return o;
}

namespace {

// A git run read line by line as it prints: `on_line` returns false to stop,
// and git's whole process group is then ended. Standard error is collected
// alongside, so a chatty git never blocks on a full pipe.
struct Streamed {
  // Stays -1 when waiting for git fails. After an early stop git was killed, so callers test
  // `stopped` before they read this.
  int exit_code = -1;
  bool stopped = false;
  std::string err;
};
// The view given to `on_line` points into a buffer that is cut after each read, so the callback
// must copy what it wants to keep.
zelk::Result<Streamed> stream_git(const stdfs::path& root, std::vector<std::string> args,
                                  const std::function<bool(std::string_view)>& on_line) {
  zelk::proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = root;
  auto child = zelk::proc::spawn(cmd);
  if (!child) return zelk::fail(os_text_of(child.error()));
  zelk::fs::UniqueFd out = child->take_stdout();
  zelk::fs::UniqueFd err = child->take_stderr();
  Streamed result;
  // Holds the start of a line whose end has not arrived. Reads of "ab" and then "c\nd" give the
  // line "abc" and leave "d" here.
  std::string pending;
  char buf[65536];
  bool out_open = true, err_open = true;
  while ((out_open || err_open) && !result.stopped) {
    // poll passes over a negative descriptor, so a stream that has ended no longer wakes the loop
    // while the other is still open.
    pollfd fds[2] = {{out_open ? out.get() : -1, POLLIN, 0}, {err_open ? err.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Past about 1 MiB the error text is still read but thrown away, so git can go on writing
      // without this buffer growing.
      const ssize_t n = ::read(err.get(), buf, sizeof buf);
      if (n <= 0) err_open = false;
      else if (result.err.size() < (1u << 20)) result.err.append(buf, static_cast<std::size_t>(n));
    }
    if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      if (n <= 0) {
        out_open = false;
        continue;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(pending.data() + start, nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A false answer leaves the rest of the buffer undelivered, even lines that have already
        // arrived whole.
        if (!on_line(line)) {
          result.stopped = true;
          break;
        }
      }
      pending.erase(0, start);
    }
  }
  // Output that ends without a newline leaves its last line in `pending`, and it is delivered
  // here.
  if (!result.stopped && !pending.empty()) {
    std::string_view line(pending);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!on_line(line)) result.stopped = true;
  }
  // The negative id addresses the process group, which relies on git having been started as the
  // leader of its own. The kill comes before the wait, so a stopped search does not wait for git
  // to finish.
  if (result.stopped) ::kill(-child->pid(), SIGKILL);
  out.reset();
  err.reset();
  auto code = child->wait();
  result.exit_code = code ? *code : -1;
  return result;
}

// The NUL-separated names of a git listing.
std::vector<std::string> nul_list(std::string_view rest) {
  std::vector<std::string> out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    // A last name without a closing NUL is kept too, because substr then runs to the end and the
    // loop breaks below. Empty entries are dropped.
    const std::string_view entry = rest.substr(0, end);
    if (!entry.empty()) out.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// The files a content search would read (tracked and untracked, not
// ignored) that are regular and larger than kMaxSearchFileBytes.
zelk::Result<std::vector<std::string>> oversized_files(const stdfs::path& root) {
  std::vector<std::string> large;
  auto listed = cmd_files::run_git(root, {"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  if (!listed || !listed->success()) return large;  // git grep reports the fault itself
  for (std::string& name : nul_list(listed->out)) {
    struct stat st {};
    // lstat does not follow links, so a link to a huge file is not counted. A name still in the
    // index but gone from the disk fails here and is skipped.
    if (::lstat((root / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) <= kMaxSearchFileBytes) continue;
    // Exactly kMaxOversizedFiles names pass; the next one refuses the search. Each name becomes
    // one argument of git grep, so this also bounds that command line.
    if (large.size() == kMaxOversizedFiles)
      return zelk::fail(fmt::format("more than {} files over {} MiB: search a smaller folder", kMaxOversizedFiles,
                                    kMaxSearchFileBytes >> 20));
    large.push_back(std::move(name));
  }
  return large;
}

// Follows links and asks only that something is there, not that it is a folder.
bool root_exists(const stdfs::path& root) {
  struct stat st {};
  return ::stat(root.c_str(), &st) == 0;
}

}  // namespace

// Builds one git grep command from the options, then collects its lines until the output ends or
// the hit limit is reached. A blank query gives an empty result before the root is looked at.
zelk::Result<zelk::Json> grep_content(const stdfs::path& root, const std::string& query, const GrepOpts& opts) {
  zelk::Json hits = zelk::Json::array();
  // Moves `hits` out, so it is called once, as the last step on each path that returns a result.
  auto reply = [&](bool truncated) {
    zelk::Json j = zelk::Json::object();
    j["hits"] = std::move(hits);
    j["truncated"] = truncated;
    return j;
  };
  if (trimmed(query).empty()) return reply(false);
  if (!root_exists(root)) return zelk::fail(fmt::format("repo_root does not exist: {}", lossy(root.string())));
  // Paths come as they are, not quoted, so the page can open them.
  std::vector<std::string> args = {"-c", "core.quotePath=false", "grep", "-n", "--column", "--no-color"};
  if (!opts.case_sensitive) args.push_back("-i");
  if (opts.whole_word) args.push_back("-w");
  args.push_back(opts.regex ? "-E" : "-F");
  args.push_back("--untracked");
  // The query is a pattern given with -e, so one beginning with "-" stays a
  // pattern; the pathspecs follow "--".
  args.push_back("-e");
  args.push_back(query);
  args.push_back("--");
  for (const auto& p : opts.include) args.push_back(":(glob)" + p);
  for (const auto& p : opts.exclude) args.push_back(":(exclude,glob)" + p);
  // git reads each file whole before it looks at a line, so a file past the
  // cap (a sparse file of a tebibyte, say) would take that much memory or
  // end the whole search; such files are left out by name.
  auto large = oversized_files(root);
  if (!large) return std::unexpected(large.error());
  // These are literal, unlike the user's patterns, so a file name holding "*" or "[" excludes just
  // itself.
  for (const auto& p : *large) args.push_back(":(exclude,literal)" + p);
  bool truncated = false;
  auto run = stream_git(root, std::move(args), [&](std::string_view line) {
    // The limit is tested when a further line arrives, so a search with exactly kMaxContentHits
    // hits is not marked truncated.
    if (hits.size() >= kMaxContentHits) {
      truncated = true;
      return false;
    }
    if (auto hit = git_parse::grep::parse_line(line)) {
      zelk::Json j = zelk::Json::object();
      j["path"] = lossy(hit->path);
      j["line"] = hit->line;
      j["column"] = hit->column;
      j["preview"] = lossy(hit->preview);
      hits.push_back(std::move(j));
    }
    return true;
  });
  if (!run) return zelk::fail(fmt::format("git grep failed: {}", run.error().message));
  // git grep exits with 1 when nothing matches, which is an empty result and not an error. A
  // stopped run was killed on purpose, so its exit code is not judged.
  if (!run->stopped && run->exit_code != 0 && run->exit_code != 1)
    return zelk::fail(fmt::format("git grep error: {}", lossy(run->err)));
  return reply(truncated);
}

namespace {
std::string_view trim_start(std::string_view line) { return zelk::text::trim_start(line); }
}  // namespace

// Judges by how the line begins after its indentation, and the first matching row wins. Each
// prefix ends in a space, so "let x" is a const while "letter = 1" is unknown.
std::string infer_kind(std::string_view line) {
  const std::string_view t = trim_start(line);
  static const std::pair<std::string_view, std::vector<std::string_view>> kRows[] = {
      {"function", {"fn ", "pub fn ", "async fn ", "function ", "async function ", "export function ", "def "}},
      {"class", {"class ", "export class ", "struct ", "pub struct "}},
      {"type", {"type ", "pub type ", "interface ", "enum ", "pub enum "}},
      {"const", {"const ", "pub const ", "let ", "var "}},
  };
  for (const auto& [kind, prefixes] : kRows)
    for (std::string_view p : prefixes)
      if (t.starts_with(p)) return std::string(kind);
  return "unknown";
}

// Takes the identifier right after a known keyword: "function $load(x)" gives "$load". Nothing
// comes back for a line with another beginning or for one like "const {a} = b", where no name
// follows; grep_symbol then shows the searched name.
std::optional<std::string> extract_defined_name(std::string_view line) {
  const std::string_view t = trim_start(line);
  static const std::string_view kPrefixes[] = {
      "export default function ", "export function ", "async function ", "export class ", "export const ",
      "pub async fn ", "interface ", "async fn ", "function ", "pub fn ", "struct ", "class ", "const ",
      "enum ", "type ", "let ", "var ", "def ", "fn "};
  for (std::string_view p : kPrefixes) {
    if (!t.starts_with(p)) continue;
    std::string_view rest = t.substr(p.size());
    std::size_t at = 0;
    while (at < rest.size()) {
      const auto c = zelk::text::utf8_at(rest, at);
      // `at` counts bytes and moves by whole characters, so the cut below cannot split a
      // multi-byte letter.
      if (!c.valid || !(c.value == U'_' || c.value == U'$' || zelk::text::is_alphanumeric(c.value))) break;
      at += c.length;
    }
    if (at == 0) return std::nullopt;
    return std::string(rest.substr(0, at));
  }
  return std::nullopt;
}

// Puts a backslash before each character that is special in an extended regular expression, so
// "a.b$" becomes "a\.b\$" and matches as plain text.
std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// Both sources of symbol hits build their entries here, so the page gets the same members
// whichever one answered.
zelk::Json symbol_hit(std::string path, std::uint32_t line, std::string kind, std::string name, std::string preview) {
  zelk::Json j = zelk::Json::object();
  j["path"] = lossy(path);
  j["line"] = line;
  j["kind"] = lossy(kind);
  j["name"] = lossy(name);
  j["preview"] = lossy(preview);
  return j;
}

// Nothing is returned when the program fails, its output does not parse or a single entry is
// malformed; the answer is taken whole or not at all. grep_symbol then searches with git instead.
std::optional<zelk::Json> try_zelk_defs(const stdfs::path& root, const std::string& name, const std::string& program) {
  zelk::proc::Command cmd;
  cmd.program = program;
  // The "--" keeps a name that begins with "-" from being read as an option.
  cmd.args = {"defs", "--json", "--", name};
  cmd.cwd = root;
  cmd.timeout = std::chrono::seconds(30);
  auto out = zelk::proc::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  zelk::Json parsed;
  try {
    parsed = zelk::Json::parse(lossy(out->out));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_array()) return std::nullopt;
  zelk::Json hits = zelk::Json::array();
  for (const auto& d : parsed) {
    if (!d.is_object() || !d.contains("path") || !d["path"].is_string()) return std::nullopt;
    // The bound lets the cast to 32 bits below keep the line number unchanged; 4294967295 is the
    // largest accepted.
    if (!d.contains("line") || !d["line"].is_number_unsigned() || d["line"].get<std::uint64_t>() > 0xFFFFFFFFu)
      return std::nullopt;
    // An absent or null member takes the fallback, while one of another type rejects the whole
    // answer.
    auto text = [&](const char* key, const std::string& fallback) -> std::optional<std::string> {
      if (!d.contains(key) || d[key].is_null()) return fallback;
      if (!d[key].is_string()) return std::nullopt;
      return d[key].get<std::string>();
    };
    auto kind = text("kind", "unknown"), nm = text("name", name), preview = text("preview", "");
    if (!kind || !nm || !preview) return std::nullopt;
    hits.push_back(symbol_hit(d["path"].get<std::string>(), static_cast<std::uint32_t>(d["line"].get<std::uint64_t>()),
                              *kind, *nm, *preview));
  }
  return hits;
}

}  // namespace

zelk::Result<zelk::Json> grep_symbol(const stdfs::path& root, const std::string& name, const std::string& zelk_program) {
  if (trimmed(name).empty()) return zelk::Json::array();
  if (!root_exists(root)) return zelk::fail(fmt::format("repo_root does not exist: {}", lossy(root.string())));
  // Definitions from the program are returned in its own order, without the ranking or the limit
  // of 200 below. An empty list is treated like a failure and leads on to git grep.
  if (auto defs = try_zelk_defs(root, name, zelk_program); defs && !defs->empty()) return *defs;
  // Matches a keyword, whitespace, then an identifier containing the name. For "load" that finds
  // "fn preload_all" and "function loadFile", but not "myfn load", since a letter stands before
  // "fn".
  const std::string pattern = fmt::format(
      "(^|[^A-Za-z0-9_])(fn|function|class|def|const|let|var|type|interface|struct|enum)[[:space:]]+"
      "[A-Za-z0-9_$]*{}[A-Za-z0-9_$]*",
      regex_escape(name));
  struct Hit {
    zelk::Json json;
    int exact;
    std::size_t length;
    int kind_rank;
  };
  std::vector<Hit> hits;
  std::set<std::pair<std::string, std::uint32_t>> seen;
  const std::string q = zelk::text::to_lower(name);
  auto run = stream_git(root, {"-c", "core.quotePath=false", "grep", "-niE", "--column", "--no-color", "--untracked", "-e", pattern, "--"},
                        [&](std::string_view line) {
                          auto hit = git_parse::grep::parse_line(line);
                          if (!hit) return true;
                          // Leaves out hits inside a .zelk folder, at the root or deeper.
                          if (hit->path.starts_with(".zelk/") || hit->path.find("/.zelk/") != std::string::npos)
                            return true;
                          // A second hit on the same line of the same file is dropped.
                          if (!seen.insert({hit->path, hit->line}).second) return true;
                          // The untrimmed preview, not cut: parse_line shortened it.
                          const std::size_t c1 = line.find(':');
                          const std::size_t c2 = line.find(':', c1 + 1);
                          const std::size_t c3 = c2 == std::string_view::npos ? c2 : line.find(':', c2 + 1);
                          const std::string_view preview =
                              c3 == std::string_view::npos ? std::string_view() : line.substr(c3 + 1);
                          const std::string kind = infer_kind(preview);
                          const std::string nm = extract_defined_name(preview).value_or(name);
                          const std::string n = zelk::text::to_lower(nm);
                          const int rank = (kind == "function" || kind == "class" || kind == "type") ? 0
                                           : kind == "const"                                         ? 1
                                                                                                     : 2;
                          // 0 marks a name equal to the query apart from case, so that it sorts
                          // ahead of names that merely contain it.
                          hits.push_back({symbol_hit(hit->path, hit->line, kind, nm, trimmed(preview)), n == q ? 0 : 1,
                                          n.size(), rank});
                          // Collecting ends with the 600th hit, so the ranking below covers the
                          // first 600 that git finds, not the whole tree.
                          return hits.size() < 600;
                        });
  if (!run) return zelk::fail(fmt::format("git grep failed: {}", run.error().message));
  if (!run->stopped && run->exit_code != 0 && run->exit_code != 1) return zelk::fail(lossy(run->err));
  // Exact names come first, then shorter ones, then the better kind. For "load" the order is load,
  // reload, loadFile. Hits equal in all three keep git's order.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.exact, a.length, a.kind_rank) < std::tie(b.exact, b.length, b.kind_rank);
  });
  zelk::Json out = zelk::Json::array();
  for (std::size_t i = 0; i < hits.size() && i < 200; ++i) out.push_back(std::move(hits[i].json));
  return out;
}

// Works in two passes, checking the paths and then rewriting. `paths` alone chooses the files; the
// include and exclude lists of `opts` are not used here. The replacement is inserted as plain
// text, so "$1" in it stays "$1".
zelk::Result<zelk::Json> replace_in_files(const stdfs::path& root, const std::vector<std::string>& paths,
                                          const std::string& query, const std::string& replacement,
                                          const GrepOpts& opts) {
  if (query.empty()) return zelk::fail("empty query");
  if (!root_exists(root)) return zelk::fail(fmt::format("repo_root does not exist: {}", lossy(root.string())));
  std::string pattern = opts.regex ? query : zelk::regex::escape(query);
  // The group makes the word boundaries hold for the whole pattern. Without it "a|b" would become
  // \ba|b\b, which matches the "a" at the start of "ax".
  if (opts.whole_word) pattern = fmt::format("\\b(?:{})\\b", pattern);
  zelk::regex::Options ro;
  ro.caseless = !opts.case_sensitive;
  auto re = zelk::regex::Regex::compile(pattern, ro);
  if (!re) return zelk::fail(fmt::format("bad pattern: {}", re.error().message));
  std::uint64_t files_changed = 0, total = 0;
  zelk::Json changed = zelk::Json::array();
  // Every path is checked before any file is rewritten, so a refusal
  // leaves the tree as it was rather than half replaced.
  std::vector<std::pair<const std::string*, stdfs::path>> files;
  for (const std::string& element : paths) {
    // Only a regular file named directly: a link (which could lead anywhere
    // a later rewrite should not go) or a FIFO or device is passed over.
    const stdfs::path file = stdfs::path(element).is_absolute() ? stdfs::path(element) : root / element;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A path that inside_root refuses ends the call, unlike the silent skips above. The path it
    // returns is the one read and written later.
    auto inside = cmd_files::inside_root(root, element);
    if (!inside) return std::unexpected(inside.error());
    files.emplace_back(&element, std::move(*inside));
  }
  for (const auto& [name, checked] : files) {
    const std::string& element = *name;
    const stdfs::path* inside = &checked;
    zelk::fs::ReadOptions read_options;
    read_options.follow_links = true;
    read_options.max_bytes = kMaxSearchFileBytes;
    auto text = zelk::fs::read_file(*inside, read_options);
    // A file that cannot be read or is not UTF-8 is passed over without an error and does not
    // appear in the reply.
    if (!text || !zelk::text::is_utf8(*text)) continue;
    const auto matches = re->find_all(*text);
    if (matches.empty()) continue;
    std::string out;
    out.reserve(text->size());
    std::size_t at = 0;
    // Offsets refer to the original text, so the result is built separately, with `at` marking the
    // end of the last match. In "foo bar foo", replacing "foo" with "x" joins "x", " bar " and
    // "x".
    for (const auto& m : matches) {
      out.append(*text, at, m.start() - at);
      out += replacement;
      at = m.end();
    }
    out.append(*text, at);
    // A unique temporary beside the file, the file's mode, then a rename.
    zelk::fs::WriteOptions wo;
    wo.create_dirs = false;
    wo.follow_links = true;
    // A failed write ends the call at once; files handled earlier in the loop keep their new text.
    if (auto w = zelk::fs::write_bytes(*inside, out, wo); !w)
      return zelk::fail(fmt::format("write {}: {}", lossy(element), os_text_of(w.error())));
    ++files_changed;
    // Counts matches, not changed characters, so a replacement equal to the matched text still
    // counts.
    total += matches.size();
    changed.push_back(lossy(element));
  }
  zelk::Json j = zelk::Json::object();
  j["files_changed"] = files_changed;
  j["total_replacements"] = total;
  j["paths"] = std::move(changed);
  return j;
}

// A git failure gives an empty list instead of an error, so a folder that is not a repository has
// no files to offer.
zelk::Json find_files(const stdfs::path& root) {
  auto lines = [&](std::vector<std::string> args) {
    auto run = cmd_files::run_git(root, std::move(args));
    if (!run || !run->success()) return std::vector<std::string>{};
    // NUL-separated, so names git would quote come through as they are.
    return nul_list(run->out);
  };
  auto listed = lines({"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  // With --directory a wholly ignored folder comes back as one entry with a trailing slash, such
  // as "build/", instead of each file inside it.
  auto ignored = lines({"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"});
  zelk::Json j = zelk::Json::array();
  for (auto& p : git_parse::files::merge_index(std::move(listed), ignored)) j.push_back(lossy(p));
  return j;
}

}  // namespace zelk_shell_lib::cmd_search
