/*
 * Turns text that git printed into plain structs and strings, without running git or touching the
 * disk. Most readers cut the text into views with the helpers at the top, then copy what they keep
 * into owned strings, so results outlive the input. Records that don't have the expected shape are
 * skipped rather than reported, and the order of the output is kept except in the file list, which
 * is sorted.
 */
#include "git_parse/git_parse.hpp"

#include <algorithm>
#include <charconv>

#include "zelk/text.hpp"

namespace zelk_shell_lib::git_parse {

namespace {
// The views point into `text`, which must outlive them. Empty pieces between separators are kept
// but a trailing separator adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out = split(text, '\n');
  for (auto& l : out)
    if (l.ends_with('\r')) l.remove_suffix(1);
  return out;
}

// The whole of `s` must be the number: an empty string, "-", "12x" or a value too large for T
// gives nothing, so callers choose their own fallback.
template <class T>
std::optional<T> decimal(std::string_view s) {
  T v{};
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

namespace status {

// Order decides mixed pairs. The conflict pairs AA and DD must be tested before the single A and D
// rules, or they would show as plain additions and deletions. "RM" gives R, and a pair no rule
// names, such as " M", gives M.
char letter(char x, char y) {
  if (x == '?' || y == '?') return '?';
  if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) return 'U';
  if (x == 'R' || y == 'R') return 'R';
  if (x == 'A' || y == 'A') return 'A';
  if (x == 'D' || y == 'D') return 'D';
  return 'M';
}

std::vector<std::pair<std::string, char>> parse_porcelain_lines(std::string_view out) {
  std::vector<std::pair<std::string, char>> entries;
  for (std::string_view line : lines_of(out)) {
    // Two status characters, a blank and at least one path byte make the shortest usable line.
    if (line.size() < 4 || line[3] == '"') continue;
    std::string_view path = line.substr(3);
    // "R  old.c -> new.c" has the path part "old.c -> new.c"; skipping the four bytes of the arrow
    // leaves "new.c".
    if (const std::size_t arrow = path.find(" -> "); arrow != std::string_view::npos) {
      path = path.substr(arrow + 4);
      // A new name in quotes cannot be joined to the root as it stands.
      if (path.starts_with('"')) continue;
    }
    entries.emplace_back(std::string(path), letter(line[0], line[1]));
  }
  return entries;
}

zelk::Json to_json(const StatusEntry& e) {
  zelk::Json j = zelk::Json::object();
  // Paths are raw bytes on disk while JSON text must be UTF-8, hence the lossy conversion.
  j["path"] = zelk::json::utf8_lossy(e.path);
  j["index"] = e.index;
  j["worktree"] = e.worktree;
  return j;
}

std::vector<StatusEntry> parse_porcelain_z(std::string_view out) {
  std::vector<StatusEntry> entries;
  const std::vector<std::string_view> fields = split(out, '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view f = fields[i];
    if (f.size() < 4) continue;
    // A blank status column becomes an empty string, so " M" gives index "" and worktree "M".
    auto one = [](char c) { return c == ' ' ? std::string() : std::string(1, c); };
    entries.push_back({std::string(f.substr(3)), one(f[0]), one(f[1])});
    // In this format the new name comes first and the old one follows as a field of its own.
    // Without the extra step the old path would be read as another record, its first two bytes
    // taken for a status.
    if (f[0] == 'R' || f[0] == 'C' || f[1] == 'R' || f[1] == 'C') ++i;
  }
  return entries;
}

}  // namespace status

namespace stats {

zelk::Json to_json(const FileDiffStat& s) {
  zelk::Json j = zelk::Json::object();
  j["path"] = zelk::json::utf8_lossy(s.path);
  j["additions"] = s.additions;
  j["deletions"] = s.deletions;
  return j;
}

std::vector<FileDiffStat> parse_numstat(std::string_view out) {
  std::vector<FileDiffStat> stats;
  for (std::string_view line : lines_of(out)) {
    const auto parts = split(line, '\t');
    if (parts.size() < 3) continue;
    std::string path(parts[2]);
    // Tabs beyond the second belong to the path, so the pieces are joined again.
    for (std::size_t i = 3; i < parts.size(); ++i) path += "\t" + std::string(parts[i]);
    // "old => new" and "dir/{old => new}/f": the new name.
    if (const std::size_t brace = path.find('{'); brace != std::string::npos) {
      const std::size_t arrow = path.find(" => ", brace);
      const std::size_t close = path.find('}', brace);
      if (arrow != std::string::npos && close != std::string::npos && arrow < close) {
        // For "src/{old => new}/f.c" this joins "src/", "new" and "/f.c".
        std::string joined = path.substr(0, brace) + path.substr(arrow + 4, close - arrow - 4) + path.substr(close + 1);
        std::string fixed;
        // An empty new side leaves a doubled slash: "src/{sub => }/f.c" joins to "src//f.c" and
        // becomes "src/f.c". When the brace opens the path, the slash left in front is dropped
        // below.
        for (std::size_t i = 0; i < joined.size(); ++i) {
          if (joined[i] == '/' && !fixed.empty() && fixed.back() == '/') continue;
          fixed += joined[i];
        }
        if (fixed.starts_with('/')) fixed.erase(0, 1);
        path = fixed;
      }
    } else if (const std::size_t arrow = path.find(" => "); arrow != std::string::npos) {
      path = path.substr(arrow + 4);
    }
    stats.push_back({path, decimal<std::uint64_t>(parts[0]).value_or(0), decimal<std::uint64_t>(parts[1]).value_or(0)});
  }
  return stats;
}

}  // namespace stats

namespace files {

std::vector<std::string> merge_index(std::vector<std::string> listed, const std::vector<std::string>& ignored) {
  for (const std::string& entry : ignored) {
    // A trailing slash marks a whole ignored folder, which is not a file to offer.
    if (entry.ends_with('/')) continue;
    const std::size_t slash = entry.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(slash + 1);
    // Only the last path component counts: "app/.env.local" is added, ".envrc" is not.
    if (last == ".env" || last.starts_with(".env.")) listed.push_back(entry);
  }
  std::sort(listed.begin(), listed.end());
  // `unique` only removes neighbours, so it depends on the sort before it.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

}  // namespace files

namespace grep {

std::string shorten_preview(std::string_view text) {
  if (text.size() <= 240) return std::string(text);
  // The limit applies before the mark is added, and a character straddling byte 240 is dropped
  // whole.
  return std::string(text.substr(0, zelk::text::floor_char_boundary(text, 240))) + "\u2026";
}

std::optional<Line> parse_line(std::string_view text) {
  const std::size_t c1 = text.find(':');
  if (c1 == std::string_view::npos || c1 == 0) return std::nullopt;
  Line out;
  out.path = std::string(text.substr(0, c1));
  std::string_view rest = text.substr(c1 + 1);
  const std::size_t c2 = rest.find(':');
  auto line = decimal<std::uint32_t>(rest.substr(0, c2));
  if (!line || *line == 0) return std::nullopt;
  out.line = *line;
  if (c2 == std::string_view::npos) return out;
  rest = rest.substr(c2 + 1);
  const std::size_t c3 = rest.find(':');
  out.column = decimal<std::uint32_t>(rest.substr(0, c3)).value_or(0);
  if (c3 != std::string_view::npos) out.preview = shorten_preview(rest.substr(c3 + 1));
  return out;
}

}  // namespace grep

}  // namespace zelk_shell_lib::git_parse
