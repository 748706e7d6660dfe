// Worktree names from labels, and unique variants.

#include <array>

#include <fmt/format.h>

#include "zelk/text.hpp"
#include "zelk_loop/worktree_name.hpp"

namespace zelk_loop::worktree_name {

namespace {

// Turns a free-form label, such as a branch name or a commit title, into a short worktree name of
// lower-case words joined by dashes. from_label has strip_prefixes repeat strip_once until nothing
// more comes off, then passes the rest to slugify, which also limits the length. unique tries
// numbered variants of a name against the caller's taken test, cutting the stem so that the number
// still fits.
constexpr std::array<std::string_view, 33> prefixes{
    "refs/heads/", "refs/remotes/", "origin/", "upstream/", "feature/",    "feat/",  "fix/",  "bugfix/", "hotfix/",
    "chore/",      "refactor/",     "docs/",   "doc/",      "test/",       "tests/", "perf/", "build/",  "ci/",
    "style/",      "revert/",       "release/", "wip/",     "spike/",      "experiment/", "exp/", "bug/", "task/",
    "story/",      "epic/",         "work/",   "loop/",     "lane/",       "zelk/"};

constexpr std::array<std::string_view, 11> commit_types{"ci",   "fix",   "docs",  "feat",   "perf",    "test",
                                                        "build", "style", "chore", "revert", "refactor"};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && zelk::text::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

bool blank(std::string_view text) { return zelk::text::trim(text).empty(); }

// std::isalnum would depend on the locale, and it is undefined for the negative values that bytes
// of non-ASCII text have where char is signed.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view trim_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}

// One pass: at most one prefix, then at most one commit type.
std::string_view strip_once(std::string_view text) {
  for (auto prefix : prefixes) {
    // A prefix with nothing behind it stays, so the label "fix/" still yields the name "fix".
    if (!starts_with_ci(text, prefix) || blank(text.substr(prefix.size()))) continue;
    text = zelk::text::trim_start(text.substr(prefix.size()));
    break;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return text;
  std::string_view head = text.substr(0, colon);
  std::string_view type = head;
  if (const auto paren = head.find('('); paren != std::string_view::npos) {
    // "feat(ui): add" has the head "feat(ui)" and so the type "feat". A head such as "feat(ui)!"
    // does not end with the bracket, and the text is left as it is.
    if (!head.ends_with(')')) return text;
    type = head.substr(0, paren);
  }
  type = zelk::text::trim(type);
  const std::string_view rest = text.substr(colon + 1);
  for (auto known : commit_types)
    if (zelk::text::equals_ascii_ci(type, known) && !blank(rest)) return zelk::text::trim_start(rest);
  return text;
}

}  // namespace

// "origin/feature/fix: login" becomes "feature/fix: login" in the first pass and "login" in the
// second, which drops the prefix and then the type; the third changes nothing and ends the loop. A
// pass can only shorten the text, so the loop terminates. The result is a view into label, which
// must outlive it.
std::string_view strip_prefixes(std::string_view label) {
  std::string_view text = zelk::text::trim(label);
  for (;;) {
    const std::string_view next = strip_once(text);
    if (next == text) return text;
    text = next;
  }
}

std::string slugify(std::string_view text) {
  const std::string lower = zelk::text::to_lower(text);
  std::string out;
  // True while the last character read was not alphanumeric, so that a run of them gives a single
  // dash: "a -- b" becomes "a-b".
  bool other = false;
  for (std::size_t i = 0; i < lower.size();) {
    const char c = lower[i];
    if (is_ascii_alnum(c)) {
      out.push_back(c);
      other = false;
      ++i;
      continue;
    }
    // A non-ASCII character is one "other" character, whatever its length.
    i += zelk::text::char_len(lower, i);
    if (!other) out.push_back('-');
    other = true;
  }
  std::string_view s = trim_dashes(out);
  if (s.size() > max_len) {
    // Prefers to cut at a dash, so that no word is split, but only if at least 20 characters
    // remain; otherwise it cuts at max_len. The slug is pure ASCII here, so a cut at any byte is
    // valid.
    const auto dash = s.substr(0, max_len).rfind('-');
    s = dash != std::string_view::npos && dash >= 20 ? s.substr(0, dash) : s.substr(0, max_len);
    s = trim_dashes(s);
  }
  return std::string(s);
}

// A label without any ASCII letter or digit gives nullopt: "!!!" becomes "-", and trimming leaves
// nothing.
std::optional<std::string> from_label(std::string_view label) {
  std::string name = slugify(strip_prefixes(label));
  if (name.empty()) return std::nullopt;
  return name;
}

// The plain name is tried first, then "-2", "-3" and so on, so the first copy of "login" is
// "login-2".
std::string unique(std::string_view base, const std::function<bool(std::string_view)>& taken) {
  if (!taken(base)) return std::string(base);
  for (int n = 2; n <= 1000; ++n) {
    const std::string suffix = fmt::format("-{}", n);
    // The suffix counts towards max_len: for "-10" the stem may use three bytes less.
    const std::size_t budget = max_len > suffix.size() ? max_len - suffix.size() : 0;
    std::string_view stem = base;
    if (stem.size() > budget) {
      // The base comes from the caller and may hold multi-byte characters, so the cut moves back
      // to a character boundary. Dashes at the new end are dropped, or "ab-" would turn into
      // "ab--2".
      stem = base.substr(0, zelk::text::floor_char_boundary(base, budget));
      while (!stem.empty() && stem.back() == '-') stem.remove_suffix(1);
    }
    std::string candidate;
    candidate.reserve(stem.size() + suffix.size());
    candidate.append(stem).append(suffix);
    if (!taken(candidate)) return candidate;
  }
  return std::string(base) + "-1000";
}

}  // namespace zelk_loop::worktree_name
