// Gathering the reviewers' context.

#include "review/context/context.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::review::context {
namespace {

// Holds views of string literals, which live as long as the program, so nothing needs to be
// copied.
struct Language {
  std::string_view name;
  std::vector<std::string_view> extensions;
};
// Extensions are written in lower case without the dot and compared exactly, so "A.PY" has no
// language. Keep each extension under one language, since the first match wins; "h" counts as C.
const Language kLanguages[] = {
    {"C", {"c", "h"}},
    {"C++", {"cc", "cpp", "cxx", "hpp"}},
    {"C#", {"cs"}},
    {"Config", {"json", "toml", "yaml", "yml"}},
    {"CSS", {"css", "scss"}},
    {"Go", {"go"}},
    {"HTML", {"html"}},
    {"Java", {"java"}},
    {"JavaScript", {"js", "jsx", "mjs", "cjs"}},
    {"Kotlin", {"kt", "kts"}},
    {"Markdown", {"md", "mdx"}},
    {"PHP", {"php"}},
    {"Python", {"py"}},
    {"Ruby", {"rb"}},
    {"Rust", {"rs"}},
    {"Shell", {"sh", "bash", "zsh"}},
    {"SQL", {"sql"}},
    {"Swift", {"swift"}},
    {"TypeScript", {"ts", "tsx"}},
};

// Ends with a newline because the first entry is appended directly after it.
constexpr std::string_view kHistoryHeading =
    "=== RECENT HISTORY (touched files) ===\nUse it: a change that contradicts the recent intent for a file, or re-breaks "
    "an area a recent commit just fixed, is high-signal. Still cite the exact changed line.\n";
// Added after the text has been cut to the cap, so a truncated result is longer than kContextCap
// by the length of this marker.
constexpr std::string_view kMarker = "\n… [context truncated] …";

// Turns a git call that cannot start or exits with an error into nullopt. Callers leave out the
// part that needed it, so a review outside a repository still gets the rest of its context.
std::optional<std::string> git_out(const repo::Context& ctx, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = ctx.cwd;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(30);
  auto run = proc::run(c);
  if (!run || run->exit_code != 0) return std::nullopt;
  return json::utf8_lossy(run->out);
}

// "src/a.py" gives "a.py", a path without a slash comes back whole, and "src/" gives an empty
// name.
std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Collects at most six intents from the log, newest first. Files are matched by their last path
// component only, so an entry for old/util.py also counts for a touched src/util.py. A row that
// does not parse or lacks a field is skipped without stopping the search.
std::vector<std::string> recent_intents(const std::filesystem::path& root, const std::set<std::string>& paths) {
  std::vector<std::string> out;
  auto text = fs::read_file(root / ".zelk" / "intent_log.jsonl");
  if (!text || !text::is_utf8(*text)) return out;
  std::set<std::string> names;
  for (const auto& p : paths)
    if (auto b = base_name(p); !b.empty()) names.insert(b);
  auto lines = text::split_lines(*text);
  // Walks from the end of the file, where the latest rows of an appended log stand.
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < 6; ++it) {
    std::string_view line = text::trim(*it);
    if (line.empty()) continue;
    auto row = json::parse(line);
    if (!row || !row->is_object() || !row->contains("changeset")) continue;
    const Json& cs = (*row)["changeset"];
    // Each key is tested before it is read, because indexing a const JSON object with a missing
    // key is undefined.
    if (!cs.is_object() || !cs.contains("files") || !cs["files"].is_array() || cs["files"].empty()) continue;
    bool hit = false;
    for (const auto& f : cs["files"])
      if (f.is_object() && f.contains("path") && f["path"].is_string() && names.contains(base_name(f["path"].get<std::string>())))
        hit = true;
    if (!hit || !row->contains("intent") || !(*row)["intent"].is_string()) continue;
    // A view into row, valid only during this turn of the loop; clip makes the copy that is kept.
    std::string_view intent = text::trim((*row)["intent"].get_ref<const std::string&>());
    if (intent.empty()) continue;
    out.push_back("  · " + clip(intent, 220));
  }
  return out;
}

}  // namespace

// Takes the new-side names from the "+++ " headers. A deleted file has /dev/null there and is left
// out. The set removes repeats and sorts, which fixes the order of languages and history in
// gather.
std::set<std::string> touched_paths(std::string_view diff) {
  std::set<std::string> out;
  for (const auto& line : text::split_lines(diff)) {
    if (!line.starts_with("+++ ")) continue;
    std::string_view p = text::trim(std::string_view(line).substr(4));
    if (p == "/dev/null") continue;
    if (p.starts_with("b/") || p.starts_with("a/")) p.remove_prefix(2);
    // A header may carry a tab and a timestamp after the name; without a tab, find gives npos and
    // the whole name is kept.
    p = text::trim(p.substr(0, p.find('\t')));
    if (!p.empty()) out.emplace(p);
  }
  return out;
}

std::optional<std::string> language_of(std::string_view path) {
  std::string name = base_name(path);
  auto dot = name.rfind('.');
  // "Makefile" has no dot and ".bashrc" has it in front, so neither has an extension. In
  // "a.test.ts" the last dot counts, which gives TypeScript.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  for (const auto& l : kLanguages)
    for (auto e : l.extensions)
      if (e == ext) return std::string(l.name);
  return std::nullopt;
}

// Puts the text on one line and limits it to max characters, not bytes, with the ellipsis
// included. With max 5, "abcde" stays whole, while "abcdefg" is cut at byte 4 and becomes "abcd…".
std::string clip(std::string_view text, std::size_t max) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  std::size_t chars = 0, cut = 0;
  for (std::size_t at = 0; at < flat.size(); at = text::utf8_next(flat, at)) {
    // Remembers the byte where character number max - 1 begins, counting from 0. The test for 0
    // keeps the subtraction from wrapping round.
    if (max > 0 && chars == max - 1) cut = at;
    ++chars;
  }
  if (chars <= max) return flat;
  return flat.substr(0, cut) + "…";
}

// Puts newlines between the lines but none after the last; an empty entry therefore shows as a
// blank line, which gather uses as a divider.
std::string render_project(const std::vector<std::string>& lines) {
  std::string out = "=== PROJECT CONTEXT ===\n";
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

// Reads the bullet points under headings that contain "project taste" in any letter case. Another
// "## " heading ends the section, while a "### " one does not, because its third character is not
// a blank. Finding no rule gives nullopt, the same as having no file.
std::optional<std::vector<std::string>> taste(const std::optional<std::filesystem::path>& root) {
  if (!root) return std::nullopt;
  auto text = fs::read_file(*root / "CLAUDE.md");
  if (!text || !text::is_utf8(*text)) return std::nullopt;
  std::vector<std::string> rules;
  bool inside = false;
  for (const auto& raw : text::split_lines(*text)) {
    std::string_view line = text::trim_start(raw);
    if (line.size() > 2 && line.starts_with("## ")) {
      inside = text::to_lower(line).find("project taste") != std::string::npos;
    } else if (inside && line.size() > 1 && line.starts_with("- ")) {
      std::string_view rule = text::trim(line.substr(2));
      if (!rule.empty()) rules.push_back("- " + std::string(rule));
      // Leaves the loop at ten rules, which keeps a long list from crowding the context.
      if (rules.size() == 10) break;
    }
  }
  if (rules.empty()) return std::nullopt;
  return rules;
}

// Builds up to two sections, project and history, from whatever is available. A diff that names no
// surviving file gives an empty string before git is called at all.
std::string gather(const repo::Context& ctx, std::string_view diff) {
  auto paths = touched_paths(diff);
  if (paths.empty()) return {};
  std::optional<std::filesystem::path> root;
  // If this fails, root stays empty and the project name, the taste rules and the intents fall
  // away, while the languages still come from the paths.
  if (auto top = git_out(ctx, {"rev-parse", "--show-toplevel"}))
    if (auto t = text::trim(*top); !t.empty()) root = std::filesystem::path(std::string(t));

  std::optional<std::string> project;
  if (root) {
    auto name = root->filename().string();
    // A path that ends in a slash has an empty filename, so the name is taken from its parent:
    // "/a/b/" gives "b".
    if (name.empty()) name = root->parent_path().filename().string();
    if (!name.empty()) project = name;
  }
  std::vector<std::string> languages;
  // Each language is listed once, at its first appearance in the sorted paths: a.rs, b.py and c.rs
  // give "Rust, Python".
  for (const auto& p : paths)
    if (auto l = language_of(p); l && std::find(languages.begin(), languages.end(), *l) == languages.end()) languages.push_back(*l);
  std::string langs;
  for (const auto& l : languages) langs += (langs.empty() ? "" : ", ") + l;

  std::vector<std::string> sections;
  std::vector<std::string> lines;
  if (project && !languages.empty()) lines.push_back(fmt::format("Repo: {} · Languages in this change: {}", *project, langs));
  else if (!languages.empty()) lines.push_back(fmt::format("Languages in this change: {}", langs));
  else if (project) lines.push_back(fmt::format("Repo: {}", *project));
  auto rules = taste(root);
  if (!lines.empty()) {
    if (rules) {
      lines.emplace_back();
      lines.emplace_back("Conventions (learned project taste — a change that violates one is a real finding):");
      lines.insert(lines.end(), rules->begin(), rules->end());
    }
    sections.push_back(render_project(lines));
  } else if (rules) {
    // With neither a project name nor a language the rules form the section alone, without the
    // line that introduces them.
    sections.push_back(render_project(*rules));
  }

  std::vector<std::string> history;
  std::size_t logged = 0;
  for (const auto& p : paths) {
    // Compares before counting up, so exactly kLoggedPaths paths are looked up at most. Each costs
    // a git process, and a path without history uses up its turn too.
    if (logged++ == kLoggedPaths) break;
    // The "--" keeps a file name from being read as an option or a revision.
    auto log = git_out(ctx, {"log", "-n4", "--pretty=format:%s", "--", p});
    if (!log) continue;
    std::string entry;
    for (const auto& l : text::split_lines(*log)) {
      std::string subject = clip(text::trim(l), 100);
      if (!subject.empty()) entry += "\n  · " + subject;
    }
    if (!entry.empty()) history.push_back(p + ":" + entry);
  }
  std::vector<std::string> intents = root ? recent_intents(*root, paths) : std::vector<std::string>();
  if (!history.empty() || !intents.empty()) {
    std::string s(kHistoryHeading);
    for (std::size_t i = 0; i < history.size(); ++i) s += (i > 0 ? "\n" : "") + history[i];
    if (!intents.empty()) {
      // Closes the last history line, so that the newline opening the next text leaves a blank
      // line. Without history the heading's own newline does the same.
      if (!history.empty()) s += "\n";
      s += "\nRecent intent (Zelk semantic log) for touched files:\n";
      for (std::size_t i = 0; i < intents.size(); ++i) s += (i > 0 ? "\n" : "") + intents[i];
    }
    sections.push_back(std::move(s));
  }
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) out += (i > 0 ? "\n" : "") + sections[i];
  if (out.size() > kContextCap) {
    // The cap counts bytes and may fall inside a character. Bytes of the form 10xxxxxx continue
    // one, so the cut moves back to where it begins: if a three-byte character starts one byte
    // before the cap, it is dropped whole. Reading out[end] is in range because the text is longer
    // than the cap.
    std::size_t end = kContextCap;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    out += kMarker;
  }
  return out;
}

}  // namespace zelk::review::context
