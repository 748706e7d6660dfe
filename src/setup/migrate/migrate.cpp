// Instruction source discovery and the migrate block of AGENTS.md.

#include "setup/migrate/migrate.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "setup/repo_files/repo_files.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::migrate {

namespace stdfs = std::filesystem;

namespace {

// Mirrors per-tool instruction files into one marked block of AGENTS.md and reports what was
// found. run_in drives it: discover gathers the sources, extract_block and recorded_hashes recover
// what an earlier run stored, and comparing the two gives each source its verdict. The block is
// its own state, since the hashes written by build_block are what the next run reads back. A write
// happens only with apply set and something out of date, and an existing AGENTS.md is backed up
// first. The two render functions turn the finished Report into output and touch no files.
constexpr std::string_view kBegin = "<!-- ZELK_MIGRATE_BEGIN -->";
constexpr std::string_view kEnd = "<!-- ZELK_MIGRATE_END -->";
// 4 << 20 is 4194304 bytes, the limit handed to the reader for each source; AGENTS.md is read
// without passing it.
constexpr std::size_t kSourceLimit = std::size_t{4} << 20;

struct FixedSource {
  const char* path;
  const char* tool;
};
// Paths are relative to the root. The tool names end up in the block's headers and headings as
// well as in the reports.
constexpr FixedSource kFixed[] = {{".cursorrules", "Cursor"},
                                  {".windsurfrules", "Windsurf"},
                                  {".clinerules", "Cline"},
                                  {".github/copilot-instructions.md", "GitHub Copilot"},
                                  {"GEMINI.md", "Gemini CLI"}};

// Splits on '\n' and drops one '\r' before it, so "a\r\nb" gives "a" and "b". Text after the last
// newline is a line too: "a\n" gives "a" and "", and empty input gives one empty line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Views into the text given to extract_block, so that string must outlive the Block and stay
// unmodified. The markers themselves belong to none of the three parts.
struct Block {
  std::string_view before, inner, after;
};
std::optional<Block> extract_block(std::string_view text) {
  const auto b = text.find(kBegin);
  if (b == std::string_view::npos) return std::nullopt;
  // The search starts at the begin marker, so an end marker standing earlier in the text is not
  // paired with it. With no end marker after it, the text counts as having no block.
  const auto e = text.find(kEnd, b);
  if (e == std::string_view::npos) return std::nullopt;
  return Block{text.substr(0, b), text.substr(b + kBegin.size(), e - b - kBegin.size()), text.substr(e + kEnd.size())};
}

// Maps source path to bare hex digest by parsing the header lines build_block writes. A line with
// source="GEMINI.md" hash="sha256:ab12" gives GEMINI.md -> ab12; the "sha256:" prefix is cut off
// so the value compares directly with Discovered::hash. Lines lacking a part are skipped, and a
// repeated path keeps its last hash.
std::map<std::string, std::string> recorded_hashes(std::string_view inner) {
  constexpr std::string_view kSource = "<!-- zelk-migrate source=\"";
  constexpr std::string_view kHash = "hash=\"sha256:";
  std::map<std::string, std::string> out;
  for (const auto& raw : split_lines(inner)) {
    const std::string_view line = text::trim(raw);
    if (!line.starts_with(kSource)) continue;
    const auto pend = line.find('"', kSource.size());
    if (pend == std::string_view::npos) continue;
    const auto h = line.find(kHash, pend + 1);
    if (h == std::string_view::npos) continue;
    const auto hend = line.find('"', h + kHash.size());
    if (hend == std::string_view::npos) continue;
    out[std::string(line.substr(kSource.size(), pend - kSource.size()))] =
        std::string(line.substr(h + kHash.size(), hend - h - kHash.size()));
  }
  return out;
}

std::string build_block(const std::vector<std::pair<Discovered, Verdict>>& sources) {
  std::string out(kBegin);
  out += "\n## Imported agent instructions\n\n";
  out += "Derudud by `zelk migrate` \u2014 mirrored here from per-IDE files so every agent sees them. Edit the source "
         "files and re-run `zelk migrate --apply`; delete this block to opt out. The source files themselves are "
         "untouched.\n";
  for (const auto& [s, verdict] : sources) {
    // recorded_hashes parses this line, so the order of source and hash and their exact spelling
    // must change in both places together; otherwise sources come back as New on each run.
    out += fmt::format("\n<!-- zelk-migrate source=\"{}\" hash=\"sha256:{}\" tool=\"{}\" -->\n", s.path, s.hash, s.tool);
    out += fmt::format("### From `{}` ({})\n", s.path, s.tool);
    if (s.note) out += fmt::format("_{}_\n", *s.note);
    out += "\n" + s.body + "\n";
  }
  // No newline follows the end marker: when a block is replaced, the text after the old marker
  // already supplies it, and the other callers' branches add their own.
  out += kEnd;
  return out;
}

// These words appear in both the JSON and the text report, so renaming one changes what readers of
// either output see.
std::string_view verdict_word(Verdict v) {
  switch (v) {
    case Verdict::New: return "new";
    case Verdict::Changed: return "changed";
    case Verdict::Unchanged: return "unchanged";
  }
  return "new";
}

// The first free name of ".zelk/migrate-backup/AGENTS.md.<now>[.<n>]", taken
// by creating it: two runs in one second keep both copies.
Result<std::string> write_backup(const stdfs::path& root, std::uint64_t now, const std::string& text) {
  const stdfs::path dir = root / ".zelk" / "migrate-backup";
  if (auto made = fs::create_directories(dir); !made) return fail("backup dir: " + made.error().message);
  for (unsigned n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? fmt::format("AGENTS.md.{}", now) : fmt::format("AGENTS.md.{}.{}", now, n);
    fs::WriteOptions options;
    // Creation fails on a taken name instead of overwriting it, which makes the attempt itself the
    // test for a free name.
    options.no_replace = true;
    options.create_dirs = false;
    auto w = fs::write_bytes(dir / name, text, options);
    if (w) return ".zelk/migrate-backup/" + name;
    // Only a taken name moves on to the next suffix; another error, such as a full disk, would
    // just repeat, so it ends the search.
    if (w.error().reason != Reason::exists) return fail("backup write: " + w.error().message);
  }
  return fail("backup write: no free backup name left for this second");
}

}  // namespace

// Returns nothing for a file that is unreadable, not UTF-8, or blank once trimmed, so callers need
// no separate error path. The description and globs lines of front matter become the note, while
// the rest of the header is dropped.
std::optional<Discovered> read_source(const stdfs::path& root, const std::string& path, const std::string& tool) {
  auto text = repo_files::read_text(root, root / path, kSourceLimit);
  if (!text || !json::is_valid_utf8(*text)) return std::nullopt;
  if (text::trim(*text).empty()) return std::nullopt;
  std::string_view body = *text;
  std::optional<std::string> note;
  if (text->size() >= 4 && text->starts_with("---\n")) {
    // Starting at offset 4 means the newline ending the opening "---" cannot begin the closing
    // fence. In "---\n---\nhead\n---\ntail" the match is at 12, so the header is "---\nhead" and
    // the body starts at 12 + 5 = 17 with "tail". Without a closing fence the whole text stays the
    // body.
    const auto close = text->find("\n---\n", 4);
    if (close != std::string::npos) {
      const std::string_view header = std::string_view(*text).substr(4, close - 4);
      body = std::string_view(*text).substr(close + 5);
      std::string joined;
      for (const auto& raw : split_lines(header)) {
        const std::string_view line = text::trim(raw);
        if (!line.starts_with("description:") && !line.starts_with("globs:")) continue;
        if (!joined.empty()) joined += "; ";
        joined += line;
      }
      if (!joined.empty()) note = joined;
    }
  }
  // Copies out of the view, which points into the local text. The hash is taken over this trimmed
  // copy, so blank space added around the body does not count as a change.
  const std::string trimmed(text::trim(body));
  if (trimmed.empty()) return std::nullopt;
  return Discovered{path, tool, crypto::sha256_hex(trimmed), trimmed, note};
}

std::vector<Discovered> discover(const stdfs::path& root) {
  std::vector<Discovered> out;
  for (const auto& f : kFixed)
    if (auto d = read_source(root, f.path, f.tool)) out.push_back(std::move(*d));
  std::error_code ec;
  const stdfs::path rules = root / ".cursor" / "rules";
  if (repo_files::resolve_inside(root, rules)) {
    std::vector<std::string> names;
    stdfs::directory_iterator it(rules, ec);
    // Using the error_code overloads, a missing or unreadable directory ends the loop rather than
    // throwing. The listing is not recursive, so files in subdirectories are not picked up.
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!json::is_valid_utf8(name)) continue;
      if (name.ends_with(".mdc") || name.ends_with(".md")) names.push_back(name);
    }
    // Directory iteration order is unspecified; sorting keeps the result the same from run to run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      if (auto d = read_source(root, ".cursor/rules/" + name, "Cursor")) out.push_back(std::move(*d));
  }
  // Paths compare byte by byte, so ".cursor/rules/x.md" comes before ".cursorrules" because '/' is
  // less than 'r'. This is also the order of the sections in the block.
  std::stable_sort(out.begin(), out.end(), [](const Discovered& a, const Discovered& b) { return a.path < b.path; });
  return out;
}

stdfs::path find_root(const stdfs::path& cwd) {
  std::error_code ec;
  for (stdfs::path dir = cwd;; dir = dir.parent_path()) {
    // symlink_status does not follow links, and the kind of entry is not checked, so a ".git" that
    // is a file or a link also marks the root.
    if (stdfs::exists(stdfs::symlink_status(dir / ".git", ec))) return dir;
    // The filesystem root is its own parent, which is what ends the climb.
    if (dir == dir.parent_path()) break;
  }
  return cwd;
}

Result<Report> run_in(const stdfs::path& root, bool apply, std::uint64_t now) {
  Report report;
  report.applied = apply;
  const auto found = discover(root);
  const stdfs::path agents = root / "AGENTS.md";
  std::error_code ec;
  // Without following links, a dangling AGENTS.md link still counts as present. Together with
  // agents_text this separates a missing file from one that cannot be used.
  const bool agents_exists = stdfs::exists(stdfs::symlink_status(agents, ec));
  std::optional<std::string> agents_text;
  if (auto t = repo_files::read_text(root, agents); t && json::is_valid_utf8(*t)) agents_text = std::move(*t);
  std::optional<Block> block;
  std::map<std::string, std::string> hashes;
  // The block's views point into agents_text, so it must not be changed until the new text has
  // been put together.
  if (agents_text && (block = extract_block(*agents_text))) hashes = recorded_hashes(block->inner);

  bool needs = !block;
  for (const auto& d : found) {
    auto it = hashes.find(d.path);
    const Verdict v = it == hashes.end() ? Verdict::New : it->second == d.hash ? Verdict::Unchanged : Verdict::Changed;
    if (v != Verdict::Unchanged) needs = true;
    report.sources.emplace_back(d, v);
  }
  // A recorded path that was not found again means its source was removed or no longer qualifies,
  // so the block needs rebuilding without it.
  for (const auto& [path, hash] : hashes)
    if (std::none_of(found.begin(), found.end(), [&](const Discovered& d) { return d.path == path; })) needs = true;
  // Must come after the checks above, because it overrides them: with no sources at all, an
  // existing block stays as it is.
  if (found.empty()) needs = false;
  report.claude_md_left_in_place = stdfs::is_regular_file(stdfs::symlink_status(root / "CLAUDE.md", ec));

  if (apply && needs) {
    // An AGENTS.md that is there but does not read as text (not UTF-8, a
    // FIFO, a link leading out) is never replaced: its bytes would be lost.
    if (agents_exists && !agents_text) {
      // Reads again to learn the reason: if the read succeeds, it was the UTF-8 check that failed,
      // otherwise the reader's own error is reported.
      auto why = repo_files::read_text(root, agents);
      return fail("AGENTS.md write: " +
                  (why ? std::string("AGENTS.md is not UTF-8 text; left unchanged") : why.error().message));
    }
    // The backup comes before the write, and a failed backup ends the run with AGENTS.md still as
    // it was.
    if (agents_text) {
      auto backup = write_backup(root, now, *agents_text);
      if (!backup) return std::unexpected(backup.error());
      report.backup = *backup;
    }
    const std::string fresh = build_block(report.sources);
    std::string text;
    if (agents_text && block) {
      // Text around the block is carried over unchanged, so the block keeps its place in the file.
      text = std::string(block->before) + fresh + std::string(block->after);
    } else if (agents_text) {
      // Trailing whitespace is cut so that exactly one blank line separates the user's text from
      // the block; a blank file gets no leading gap.
      text = std::string(text::trim_end(*agents_text));
      if (!text.empty()) text += "\n\n";
      text += fresh + "\n";
    } else {
      text = "# Agent instructions\n\n" + fresh + "\n";
    }
    if (auto w = repo_files::write(root, agents, text); !w) return fail("AGENTS.md write: " + w.error().message);
    report.wrote_agents_md = true;
  }
  return report;
}

std::string render_json(const Report& r) {
  Json sources = Json::array();
  for (const auto& [d, v] : r.sources) {
    Json o = Json::object();
    o["path"] = d.path;
    o["tool"] = d.tool;
    o["hash"] = "sha256:" + d.hash;
    o["verdict"] = verdict_word(v);
    o["note"] = d.note ? Json(*d.note) : Json(nullptr);
    sources.push_back(std::move(o));
  }
  Json doc = Json::object();
  doc["sources"] = std::move(sources);
  doc["applied"] = r.applied;
  doc["wrote_agents_md"] = r.wrote_agents_md;
  doc["backup"] = r.backup ? Json(*r.backup) : Json(nullptr);
  doc["claude_md_left_in_place"] = r.claude_md_left_in_place;
  return json::dump(doc);
}

std::string render_text(const Report& r) {
  if (r.sources.empty())
    return "Nothing to migrate \u2014 no per-IDE instruction files found (.cursorrules, .cursor/rules/, .windsurfrules, "
           ".clinerules, .github/copilot-instructions.md, GEMINI.md).\n";
  std::string out = "Found instruction files other agents can't see:\n";
  std::size_t pending = 0;
  for (const auto& [d, v] : r.sources) {
    out += fmt::format("  {} ({}) \u2014 {}\n", d.path, d.tool, verdict_word(v));
    // The comparison adds 1 for each New or Changed source, and that sum is the file count shown
    // in the dry-run hint.
    pending += v != Verdict::Unchanged;
  }
  if (r.claude_md_left_in_place)
    out += "  CLAUDE.md \u2014 left in place (Claude Code reads it natively; not mirrored)\n";
  if (!r.applied) {
    out += pending > 0 ? fmt::format("\nRun `zelk migrate --apply` to mirror {} file(s) into AGENTS.md. Source files "
                                     "stay untouched.\n",
                                     pending)
                       : "\nAGENTS.md is already up to date. Nothing to do.\n";
  } else if (!r.wrote_agents_md) {
    out += "\nAGENTS.md is already up to date. Nothing written.\n";
  } else {
    // There is no backup when AGENTS.md did not exist before this run.
    if (r.backup) out += fmt::format("\nBacked up the previous AGENTS.md to {}\n", *r.backup);
    out += "Updated AGENTS.md \u2014 every agent now sees these instructions.\n";
  }
  return out;
}

}  // namespace zelk::migrate
