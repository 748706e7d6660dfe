// The pull-request diff index: a single pass over the unified diff that
// numbers the new side of every hunk.

#include <algorithm>
#include <charconv>
#include <limits>

#include "zelk/text.hpp"
#include "zelk_prdiff/diff_index.hpp"

namespace zelk_prdiff {

namespace {

// An unsigned 32-bit decimal number and nothing else.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_blank(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A side of a hunk header, "-12,4" or "+20" without its sign: the start, and
// the line count (1 when not written).
struct Range {
  std::uint32_t start = 0;
  std::optional<std::uint32_t> count;
};

std::optional<Range> read_range(std::string_view piece, char sign) {
  while (!piece.empty() && piece.front() == sign) piece.remove_prefix(1);
  std::size_t comma = piece.find(',');
  auto start = read_u32(piece.substr(0, comma));
  if (!start) return std::nullopt;
  Range r{*start, 1};
  if (comma != std::string_view::npos) r.count = read_u32(piece.substr(comma + 1));
  return r;
}

std::vector<std::string_view>::const_iterator first_with(const std::vector<std::string_view>& pieces,
                                                              char c) {
  return std::find_if(pieces.begin(), pieces.end(), [c](std::string_view p) { return p.front() == c; });
}

// A name in git's C-style quoting, quotes included: "\"", "\\", the letter
// escapes and three-digit octal bytes (git's form for bytes above 0x7F under
// core.quotePath). None when it is not well-formed.
std::optional<std::string> unquote_c(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    switch (q[i]) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        auto octal = [](char d) { return d >= '0' && d <= '7'; };
        if (i + 2 >= q.size() || q[i] > '3' || !octal(q[i]) || !octal(q[i + 1]) || !octal(q[i + 2]))
          return std::nullopt;
        out.push_back(static_cast<char>((q[i] - '0') * 64 + (q[i + 1] - '0') * 8 + (q[i + 2] - '0')));
        i += 2;
      }
    }
  }
  return out;
}

// The path of a "+++ " header: up to the first tab, trimmed of white space
// and then of double quotes; "/dev/null" (a deleted file) and an empty name
// give none, and one leading "b/" goes. A name git quoted has its escapes
// decoded as well, so that the key is the file's real path (git quotes every
// name with a byte above 0x7F by default, and any with a quote or backslash).
std::optional<std::string> new_side_path(std::string_view rest) {
  rest = rest.substr(0, rest.find('\t'));
  rest = zelk::text::trim(rest);
  std::string name;
  if (auto unquoted = unquote_c(rest)) {
    name = std::move(*unquoted);
  } else {
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    name = rest;
  }
  if (name == "/dev/null") return std::nullopt;
  if (name.starts_with("b/")) name.erase(0, 2);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

DiffIndex DiffIndex::parse(std::string_view diff) {
  DiffIndex index;
  std::vector<std::uint32_t>* current = nullptr;  // the current file's list, created on first use
  std::optional<std::string> current_file;
  bool in_hunk = false;
  std::uint32_t next = 0;
  // Lines the hunk header still promises on each side. While any are left, a
  // line that begins "+++ " or "--- " is content (an added "++ x" or a removed
  // "-- x"), not the header of another file. Unknown counts promise nothing.
  std::uint32_t old_left = 0, new_left = 0;

  auto take = [](std::uint32_t& n) {
    if (n > 0) --n;
  };

  std::size_t pos = 0;
  while (pos < diff.size()) {
    std::size_t nl = diff.find('\n', pos);
    std::string_view line = diff.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? diff.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const bool counted = in_hunk && (old_left > 0 || new_left > 0);
    if (line.size() >= 11 && line.starts_with("diff --git ")) {
      current_file.reset();
      current = nullptr;
      in_hunk = false;
      continue;
    }
    if (!counted && line.starts_with("+++ ")) {
      current_file = new_side_path(line.substr(4));
      current = nullptr;
      in_hunk = false;
      continue;
    }
    if (!counted && line.starts_with("--- ")) continue;
    if (line.starts_with("@@")) {
      const auto pieces = split_blank(line);
      auto plus = first_with(pieces, '+');
      std::optional<Range> added = plus == pieces.end() ? std::nullopt : read_range(*plus, '+');
      if (!added) {
        in_hunk = false;
        old_left = new_left = 0;
        continue;
      }
      next = added->start;
      in_hunk = current_file.has_value();
      auto minus = first_with(pieces, '-');
      std::optional<Range> removed = minus == pieces.end() ? std::nullopt : read_range(*minus, '-');
      if (removed && removed->count && added->count) {
        old_left = *removed->count;
        new_left = *added->count;
      } else {
        old_left = new_left = 0;
      }
      continue;
    }
    if (!in_hunk) continue;
    const char kind = line.empty() ? '\0' : line.front();
    if (kind == ' ' || kind == '+') {
      if (!current) current = &index.files[*current_file];
      current->push_back(next);
      if (next < std::numeric_limits<std::uint32_t>::max()) ++next;
      take(new_left);
      if (kind == ' ') take(old_left);
    } else if (kind == '-') {
      take(old_left);
    } else if (kind != '\\') {
      in_hunk = false;
    }
  }
  // Hunks out of order would leave a list unsorted; lookups search it.
  for (auto& [path, lines] : index.files) std::sort(lines.begin(), lines.end());
  return index;
}

std::optional<std::string_view> DiffIndex::match_file(std::string_view path) const {
  if (auto it = files.find(path); it != files.end()) return std::string_view(it->first);
  while (path.starts_with("./")) path.remove_prefix(2);
  std::optional<std::string_view> found;
  for (const auto& [key, lines] : files) {
    std::string_view k = key;
    const bool fits = k == path || (k.size() > path.size() && k.ends_with(path) && k[k.size() - path.size() - 1] == '/') ||
                      (path.size() > k.size() && path.ends_with(k) && path[path.size() - k.size() - 1] == '/');
    if (!fits) continue;
    if (found) return std::nullopt;  // an ambiguous suffix
    found = k;
  }
  return found;
}

std::optional<DiffAnchor> DiffIndex::resolve(std::string_view path, std::optional<std::uint32_t> line,
                                             std::optional<std::uint32_t> start_line) const {
  auto key = match_file(path);
  if (!key || !line) return std::nullopt;
  const std::vector<std::uint32_t>& lines = files.find(*key)->second;
  auto commentable = [&](std::uint32_t n) { return std::binary_search(lines.begin(), lines.end(), n); };

  std::uint32_t at = *line;
  if (!commentable(at)) {
    std::optional<std::uint32_t> best;
    std::uint32_t best_distance = 0;
    for (std::uint32_t n : lines) {
      const std::uint32_t d = n > at ? n - at : at - n;
      if (d > kSnapDistance) continue;
      if (!best || d < best_distance) best = n, best_distance = d;
    }
    if (!best) return std::nullopt;
    at = *best;
  }
  DiffAnchor anchor{std::string(*key), std::nullopt, at};
  if (start_line && *start_line < at && commentable(*start_line)) anchor.start_line = start_line;
  return anchor;
}

}  // namespace zelk_prdiff
