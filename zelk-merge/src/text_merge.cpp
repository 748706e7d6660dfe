// Line merge: two-way (common ends kept, middles side by side) and three-way
// (position by position against the base). Both are single passes; the
// three-way mode aligns by position only and never searches for a matching
// line, so an insertion on one side shifts every later comparison.

#include <fmt/format.h>

#include "zelk_merge/merge.hpp"
#include "zelk/text.hpp"

namespace zelk_merge {

namespace {

constexpr std::string_view kLocalMark = "<<<<<<< LOCAL";
constexpr std::string_view kSeparator = "=======";
constexpr std::string_view kRemoteMark = ">>>>>>> REMOTE";

using Lines = std::vector<std::string_view>;

std::string join(const Lines& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

MergeResult finish(const Lines& out, std::vector<ConflictDetail> conflicts) {
  std::string text = join(out, 0, out.size());
  if (conflicts.empty()) return MergeResult::clean(std::move(text));
  return MergeResult::conflict(std::move(text), std::move(conflicts));
}

MergeResult two_way(const Lines& l, const Lines& r) {
  const std::size_t nl = l.size(), nr = r.size();
  std::size_t p = 0;
  while (p < nl && p < nr && l[p] == r[p]) ++p;
  // The trailing match stays within the lines after the common start, so it
  // never counts a leading line twice.
  std::size_t s = 0;
  while (s < nl - p && s < nr - p && l[nl - 1 - s] == r[nr - 1 - s]) ++s;
  const std::size_t l_end = nl - s, r_end = nr - s;
  if (p == l_end && p == r_end) return MergeResult::unchanged();

  Lines out(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(p));
  std::vector<ConflictDetail> conflicts;
  if (p == l_end) {
    out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(p), r.begin() + static_cast<std::ptrdiff_t>(r_end));
  } else if (p == r_end) {
    out.insert(out.end(), l.begin() + static_cast<std::ptrdiff_t>(p), l.begin() + static_cast<std::ptrdiff_t>(l_end));
  } else {
    out.push_back(kLocalMark);
    out.insert(out.end(), l.begin() + static_cast<std::ptrdiff_t>(p), l.begin() + static_cast<std::ptrdiff_t>(l_end));
    out.push_back(kSeparator);
    out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(p), r.begin() + static_cast<std::ptrdiff_t>(r_end));
    out.push_back(kRemoteMark);
    conflicts.push_back({fmt::format("lines {}-{}", p + 1, l_end), join(l, p, l_end), join(r, p, r_end)});
  }
  out.insert(out.end(), l.begin() + static_cast<std::ptrdiff_t>(l_end), l.end());
  return finish(out, std::move(conflicts));
}

MergeResult three_way(const Lines& bl, const Lines& l, const Lines& r) {
  Lines out;
  std::vector<ConflictDetail> conflicts;
  std::size_t b = 0, li = 0, ri = 0;
  while (b < bl.size() || li < l.size() || ri < r.size()) {
    const bool hb = b < bl.size(), hl = li < l.size(), hr = ri < r.size();
    if (!hb) {
      // No base line left: whatever the sides add is kept, local first.
      if (hl && hr) {
        out.push_back(l[li]);
        if (l[li] != r[ri]) out.push_back(r[ri]);
        ++li, ++ri;
      } else if (hl) {
        out.push_back(l[li++]);
      } else {
        out.push_back(r[ri++]);
      }
      continue;
    }
    if (!hl && !hr) {
      ++b;  // both sides end before the base: the base's rest is dropped
      continue;
    }
    if (!hr) {
      out.push_back(l[li++]);
      ++b;
      continue;
    }
    if (!hl) {
      out.push_back(r[ri++]);
      ++b;
      continue;
    }
    const std::string_view B = bl[b], L = l[li], R = r[ri];
    if (L == B) {
      out.push_back(R);
    } else if (R == B || L == R) {
      out.push_back(L);
    } else {
      out.push_back(kLocalMark);
      out.push_back(L);
      out.push_back(kSeparator);
      out.push_back(R);
      out.push_back(kRemoteMark);
      conflicts.push_back({fmt::format("line {}", b + 1), std::string(L), std::string(R)});
    }
    ++b, ++li, ++ri;
  }
  return finish(out, std::move(conflicts));
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  return zelk::text::split_lines(text, zelk::text::LastLineCr::kept);
}

MergeResult merge_text(std::string_view local, std::string_view remote, std::optional<std::string_view> base) {
  if (local == remote) return MergeResult::unchanged();
  const Lines l = split_lines(local), r = split_lines(remote);
  if (!base) return two_way(l, r);
  return three_way(split_lines(*base), l, r);
}

}  // namespace zelk_merge
