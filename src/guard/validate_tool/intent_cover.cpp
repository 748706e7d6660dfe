#include "guard/validate_tool/intent_cover.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "intent/intent_query/stream.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace {

constexpr std::uint64_t kLookBackSeconds = 3600;
constexpr std::uint64_t kClockSkewSeconds = 60;

// The words that announce a removal or rewrite, each in the forms an intent
// writes it. Whole words only: "stripe", "backdrop" and "cleanse" announce
// nothing.
constexpr std::string_view kRemovalWords[] = {
    "remove",    "removes",    "removed",    "removing",    "removal",      "removals",
    "delete",    "deletes",    "deleted",    "deleting",    "deletion",     "deletions",
    "deprecate", "deprecates", "deprecated", "deprecating", "deprecation",  "deprecations",
    "drop",      "drops",      "dropped",    "dropping",    "strip",        "strips",
    "stripped",  "stripping",  "clean",      "cleans",      "cleaned",      "cleaning",
    "cleanup",   "cleanups",   "rewrite",    "rewrites",    "rewrote",      "rewritten",
    "rewriting",
};

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Letters outside ASCII belong to the word they stand in.
bool word_byte(unsigned char c) { return ascii_alnum(c) || c == '_' || c >= 0x80; }
bool name_byte(unsigned char c) { return word_byte(c) || c == '$'; }
bool path_byte(unsigned char c) { return word_byte(c) || c == '.' || c == '-' || c == '/'; }

// The maximal runs of bytes that `keep` accepts.
template <class Keep>
std::vector<std::string_view> runs(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !keep(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && keep(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A path's components, without empty and "." ones; a component's trailing
// dots (the full stop after "remove a.py.") are no part of its name.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Whether `term`'s components stand, in order and next to each other, among
// the components of one of the paths.
bool names(const std::vector<std::vector<std::string_view>>& paths, std::string_view term) {
  const auto want = components(term);
  if (want.empty()) return false;
  return std::any_of(paths.begin(), paths.end(), [&](const auto& have) {
    return std::search(have.begin(), have.end(), want.begin(), want.end()) != have.end();
  });
}

}  // namespace

bool intent_covers(std::string_view intent, const CoverTerms& terms) {
  const std::string lower = text::to_lower_keeping_bytes(intent);
  const auto words = runs(lower, word_byte);
  const bool removal = std::any_of(words.begin(), words.end(), [](std::string_view w) {
    return std::find(std::begin(kRemovalWords), std::end(kRemovalWords), w) != std::end(kRemovalWords);
  });
  if (!removal) return false;
  std::vector<std::vector<std::string_view>> paths;
  for (std::string_view token : runs(lower, path_byte)) paths.push_back(components(token));
  if (std::any_of(terms.words.begin(), terms.words.end(), [&](const std::string& t) { return names(paths, t); })) {
    return true;
  }
  if (terms.short_names.empty() || !names(paths, terms.file)) return false;
  const auto written = runs(intent, name_byte);
  return std::any_of(terms.short_names.begin(), terms.short_names.end(), [&](const std::string& name) {
    return std::find(written.begin(), written.end(), name) != written.end();
  });
}

namespace {

// Every removal word begins with one of these, so a line that holds none of
// them in any case cannot announce a removal.
constexpr std::string_view kRemovalStems[] = {"remov", "delet", "deprecat", "drop", "strip", "clean", "rewr"};

static_assert(
    [] {
      for (std::string_view word : kRemovalWords) {
        bool stemmed = false;
        for (std::string_view stem : kRemovalStems) stemmed = stemmed || word.starts_with(stem);
        if (!stemmed) return false;
      }
      return true;
    }(),
    "a removal word without its stem would be passed over unread");

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a stem stands in the text, its ASCII letters taken in any case.
// One pass for all the stems: an intent is a short text, on which a search
// per stem costs more than it saves.
bool holds_stem(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = ascii_lower(text[i]);
    if (c != 'r' && c != 'd' && c != 's' && c != 'c') continue;
    for (std::string_view stem : kRemovalStems) {
      if (stem.front() != c || text.size() - i < stem.size()) continue;
      std::size_t k = 1;
      while (k < stem.size() && ascii_lower(text[i + k]) == stem[k]) ++k;
      if (k == stem.size()) return true;
    }
  }
  return false;
}

void skip_blanks(std::string_view line, std::size_t& i) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
}

// Where a line writes the texts `"intent"` and `"timestamp"`, and whether it
// holds a \u escape, found in one pass over its quotes and backslashes.
struct Marks {
  static constexpr std::size_t none = std::string_view::npos;
  static constexpr std::size_t many = none - 1;
  bool unicode_escape = false;
  std::size_t intent = none;  // the offset after the text, `none` or `many`
  std::size_t stamp = none;
};

Marks mark_line(std::string_view line) {
  constexpr std::string_view intent_key = "intent\"", stamp_key = "timestamp\"";
  Marks marks;
  auto note = [&](std::size_t& mark, std::size_t after) { mark = mark == Marks::none ? after : Marks::many; };
  // False once a \u escape is seen: the line is then left to the parser.
  auto special = [&](std::size_t i) {
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (line[i] == '\\') {
      marks.unicode_escape = next == 'u';
      return !marks.unicode_escape;
    }
    if (next == 'i' && line.substr(i + 1).starts_with(intent_key)) note(marks.intent, i + 1 + intent_key.size());
    if (next == 't' && line.substr(i + 1).starts_with(stamp_key)) note(marks.stamp, i + 1 + stamp_key.size());
    return true;
  };
  const char* data = line.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, each beside the byte after it: only a quote
  // before `i` or `t` and a backslash before `u` need a closer look.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), letter_i = _mm_set1_epi8('i'),
                letter_t = _mm_set1_epi8('t'), letter_u = _mm_set1_epi8('u');
  for (; i + 17 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i keys = _mm_and_si128(_mm_cmpeq_epi8(v, quote),
                                       _mm_or_si128(_mm_cmpeq_epi8(next, letter_i), _mm_cmpeq_epi8(next, letter_t)));
    const __m128i escapes = _mm_and_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(next, letter_u));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(keys, escapes)));
    for (; mask != 0; mask &= mask - 1) {
      if (!special(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return marks;
    }
  }
#endif
  for (; i < line.size(); ++i) {
    if ((data[i] == '"' || data[i] == '\\') && !special(i)) return marks;
  }
  return marks;
}

// Raw quotes stand only at the ends of strings, so in a line without \u
// escapes a row's own member is written as its quoted key and a colon. Of a
// key the line writes once (`after` is where the text ends), the text after
// the colon and blanks: the row's member when the line is a row that has
// one. Nothing when the text is a string value, not a key: the row has no
// such member.
std::optional<std::string_view> member_value(std::string_view line, std::size_t after) {
  std::size_t i = after;
  skip_blanks(line, i);
  if (i == line.size() || line[i] != ':') return std::nullopt;
  ++i;
  skip_blanks(line, i);
  return line.substr(i);
}

// Texts one of which the lower-cased intent must hold to name a term: the
// longest component of each term (a component of a path the intent names is
// a piece of its text), and of the file the short names live in. A text that
// a writer may escape, or that lies beyond ASCII, is not looked for in the
// raw line; then every line may name a term.
struct Needles {
  std::vector<std::string_view> texts;
  bool any_line = false;
};

Needles needles_of(const CoverTerms& terms) {
  Needles out;
  auto add = [&](std::string_view term) {
    const auto parts = components(term);
    if (parts.empty()) return;  // names nothing
    const auto longest =
        *std::max_element(parts.begin(), parts.end(), [](auto x, auto y) { return x.size() < y.size(); });
    const bool plain = std::all_of(longest.begin(), longest.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      out.texts.push_back(longest);
    } else {
      out.any_line = true;
    }
  };
  for (const std::string& word : terms.words) add(word);
  if (!terms.short_names.empty()) add(terms.file);
  return out;
}

// Whether a needle stands in the text, its ASCII letters taken in any case.
// The needles are pieces of lower-case terms, as contains_folded wants them.
bool holds_needle(std::string_view text, const Needles& needles) {
  if (needles.any_line) return true;
  return std::any_of(needles.texts.begin(), needles.texts.end(),
                     [&](std::string_view needle) { return intent_query::contains_folded(text, needle); });
}

// Whether the raw line may hold an intent that announces a removal and names
// a term, read without parsing it. Escapes other than \u stand for bytes that
// are no letters, so the letters of a word of the intent stand side by side
// in the line as well; a \u escape may stand for a letter (in a key too), so
// such lines are left to the parser, and a character outside ASCII may
// lower-case to one, so such text is searched lower-cased.
bool may_cover(std::string_view line, const Marks& marks, const Needles& needles) {
  if (marks.unicode_escape) return true;
  if (marks.intent == Marks::none) return false;  // no intent: no row
  std::string_view text = line;
  if (marks.intent != Marks::many) {
    const auto value = member_value(line, marks.intent);
    if (!value || value->empty() || value->front() != '"') return false;  // no string intent: no row
    // The intent's string, to its closing quote.
    std::size_t i = 1;
    while (i < value->size() && (*value)[i] != '"') i += (*value)[i] == '\\' ? 2 : 1;
    text = value->substr(1, std::min(i, value->size()) - 1);
  }
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return holds_stem(text) && holds_needle(text, needles);
  if (!text::is_utf8(text)) return true;
  const std::string lower = text::to_lower_keeping_bytes(text);
  return holds_stem(lower) && holds_needle(lower, needles);
}

// For a line without \u escapes: true when its row, if it reads as one, is
// surely stamped at or after `oldest` or not at all.
bool surely_not_older(std::string_view line, const Marks& marks, std::uint64_t oldest) {
  if (marks.stamp == Marks::none) return true;
  if (marks.stamp == Marks::many) return false;
  const auto value = member_value(line, marks.stamp);
  if (!value) return true;
  std::uint64_t stamp = 0;
  std::size_t i = 0;
  for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>((*value)[i] - '0');
    if (stamp > (UINT64_MAX - digit) / 10) return false;
    stamp = stamp * 10 + digit;
  }
  return i > 0 && stamp >= oldest;
}

}  // namespace

Result<std::optional<CoveringIntent>> find_covering_intent(const std::filesystem::path& root, const CoverTerms& terms,
                                                           std::uint64_t now) {
  if (terms.words.empty() && terms.short_names.empty()) return std::optional<CoveringIntent>{};
  const std::uint64_t from = now > kLookBackSeconds ? now - kLookBackSeconds : 0;
  const std::uint64_t to = now + kClockSkewSeconds;
  const intent_log::TailOptions options;
  const std::uint64_t oldest = from > options.slack_seconds ? from - options.slack_seconds : 0;

  // The newest covering row, and of rows stamped alike the first in the
  // file: the walk goes from the end backwards, so a later find of the same
  // stamp wins. Only lines that may announce a removal and name a term are
  // read as rows; the others are read only as far as it takes to know
  // whether they end the walk, which the tail does at the first row stamped
  // before `oldest`.
  const Needles needles = needles_of(terms);
  std::optional<CoveringIntent> best;
  intent_log::RowKeys keys;
  keys.with_intent = true;
  auto walked = intent_log::walk_lines_backwards(intent_log::log_path(root), options, [&](std::string_view line) {
    const Marks marks = mark_line(line);
    if (!may_cover(line, marks, needles)) {
      if (surely_not_older(line, marks, oldest)) return false;
      const auto stamp = intent_log::row_timestamp(line);
      return stamp && *stamp != 0 && *stamp < oldest;
    }
    if (!intent_log::read_row_keys(line, keys)) return false;
    const std::uint64_t stamp = keys.timestamp;
    if (stamp != 0 && stamp < oldest) return true;
    if (stamp < from || stamp > to || (best && stamp < best->timestamp)) return false;
    if (!intent_covers(keys.intent, terms)) return false;
    auto row = intent_log::parse_intent_line(line);
    if (row) best = CoveringIntent{row->agent_id, row->intent, row->timestamp};
    return false;
  });
  if (!walked) return std::unexpected(walked.error());
  return best;
}

std::optional<CoveringIntent> recent_intent_covers(const std::filesystem::path& root, const CoverTerms& terms,
                                                   std::uint64_t now) {
  auto found = find_covering_intent(root, terms, now);
  return found ? *found : std::nullopt;
}

}  // namespace zelk::validate_tool
