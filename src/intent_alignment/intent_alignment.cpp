/*
 * Decides whether the reason given for a change is connected to that change. The reason's text is
 * lower-cased once and then tested against the changed symbols, the files it was logged against
 * and the names of the changed files, in that order; the first hit settles the result, which can
 * then be worded as a sentence. Names are lower-cased the same way before they are compared, so
 * case does not matter. The symbol and file lists come from the changed syntax nodes, and nothing
 * is kept between calls.
 */
#include "intent_alignment/intent_alignment.hpp"

// Must come before pcre2.h is included: it makes the generic pcre2_ names used below stand for the
// 8-bit functions, which take UTF-8 bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "intent_log/text.hpp"

namespace zelk::intent_alignment {

namespace {

// Full Unicode lower-casing, the same in every locale.
std::string lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // With the root locale "I" becomes "i" even when the process runs under a Turkish locale, where
  // it would become a dotless i and miss its match.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Every ASCII character that is not a letter, digit or underscore is escaped;
// a backslash before such a character is always a literal in PCRE2.
std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are copied as they are, since a
    // backslash inside a sequence would break it. So "a.b" becomes "a\.b", while "é" is unchanged.
    bool word = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
    if (!word) out += '\\';
    out += c;
  }
  return out;
}

// Bounds the work of one match; the patterns are literals, so this is never near.
constexpr uint32_t kMatchLimit = 1'000'000;

// Repeated prefixes go too: "././a" becomes "a", while "../a" stays whole because it does not
// begin with "./".
std::string_view strip_dot_slash(std::string_view p) {
  while (p.starts_with("./")) p.remove_prefix(2);
  return p;
}

// Each changed file must be among the logged ones, but the log may list more: a reason logged
// against a and b covers a change to a alone, not one to a and c. An empty change has to be
// refused up front, because all_of over no files is true.
bool covers(const Stated& stated, const std::vector<std::string>& files) {
  if (files.empty() || stated.files.empty()) return false;
  std::vector<std::string> logged;
  logged.reserve(stated.files.size());
  for (const auto& f : stated.files) logged.push_back(normalize(f));
  return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
    return std::find(logged.begin(), logged.end(), normalize(f)) != logged.end();
  });
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::string Stated::searchable() const {
  std::string out = lower(text);
  if (logged_text) {
    // The line break is a word boundary. Without it a text ending in "fix" and a logged text
    // starting with "parser" would run together as "fixparser", and neither word would be found.
    out += '\n';
    out += lower(*logged_text);
  }
  return out;
}

std::string Alignment::reason() const {
  if (const auto* s = std::get_if<NamesSymbol>(&value)) return "the reason names " + s->symbol;
  if (const auto* f = std::get_if<NamesFile>(&value)) return "the reason names " + f->file;
  if (std::holds_alternative<LoggedAgainst>(value)) return "the reason was logged against exactly these files";
  return "nothing ties the reason to the change";
}

// Lower-cases the name but not the haystack, so the caller must pass text that is already
// lower-cased, as searchable returns it. A blank name is never mentioned; without that check the
// pattern would be bare word boundaries and match almost any text.
bool mentions(std::string_view haystack, std::string_view name) {
  const std::string needle = lower(intent_log::trim(name));
  if (needle.empty()) return false;
  // Whole words only: "run" is found in "run()" but not in "rerun" or "run_all", because the
  // underscore counts as a word character.
  const std::string pattern = "\\b" + escape_literal(needle) + "\\b";
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) return false;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  bool found = false;
  if (data && context) {
    pcre2_set_match_limit(context, kMatchLimit);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(haystack.data()), haystack.size(), 0, 0, data, context);
    // Negative results cover both no match and errors, such as the match limit being reached or a
    // haystack that is not valid UTF-8, so an error reads as not mentioned.
    found = rc >= 0;
  }
  // The PCRE2 free functions accept null, so a failed allocation above needs no separate path.
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return found;
}

// Gives paths one spelling for comparison: " ./Src\Main.cpp " becomes "src/main.cpp". The result
// is for matching, not for opening files, since its case is lost.
std::string normalize(std::string_view path) {
  std::string out(strip_dot_slash(intent_log::trim(path)));
  std::replace(out.begin(), out.end(), '\\', '/');
  return lower(out);
}

Alignment align(const Stated& stated, const std::vector<std::string>& symbols, const std::vector<std::string>& files) {
  const std::string haystack = stated.searchable();
  // Symbols go first as the most specific tie; the first one in list order that the reason
  // mentions is reported.
  for (const auto& symbol : symbols) {
    if (mentions(haystack, symbol)) return Alignment{NamesSymbol{symbol}};
  }
  if (covers(stated, files)) return Alignment{LoggedAgainst{}};
  if (files.empty()) return Alignment{Unconnected{}};
  for (const auto& file : files) {
    const std::string whole = normalize(file);
    // Tries the full path, then the last component, then its stem. For "src/Main.cpp" these are
    // "src/main.cpp", "main.cpp" and "main".
    std::vector<std::string> candidates{whole};
    std::size_t slash = whole.rfind('/');
    std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (last != whole) candidates.push_back(last);
    // The stem counts from three characters up, so "db.py" adds no "db" and ".gitignore", whose
    // dot is at 0, adds no empty candidate.
    if (std::size_t dot = last.rfind('.'); dot != std::string::npos && dot >= 3) {
      candidates.push_back(last.substr(0, dot));
    }
    for (const auto& c : candidates) {
      // Reports the path as the caller gave it, not the normalized candidate that matched.
      if (mentions(haystack, c)) return Alignment{NamesFile{file}};
    }
  }
  return Alignment{Unconnected{}};
}

std::vector<std::string> how_to_connect(const std::vector<std::string>& symbols, const std::vector<std::string>& files) {
  std::vector<std::string> lines;
  // Symbols are listed when there are any, and files otherwise.
  lines.push_back("What changed: " + join(symbols.empty() ? files : symbols, ", "));
  lines.push_back("Either say which file the change is in, as part of your reason — a sentence that mentions it counts.");
  lines.push_back("Or record the reason against the files it covers: zelk log-intent --writes " +
                  (files.empty() ? std::string("src/file.py") : files.front()) + " \"<why>\"");
  lines.push_back(
      "You do not have to name the function. A reason that says why is worth more than one that repeats what the "
      "diff already shows.");
  return lines;
}

// Files are kept once each, in the order first seen; symbols are not deduplicated, so two nodes
// with one identifier give it twice. A node lacking an identifier or a path adds just the part it
// has.
Change change_of(std::span<const models::AstNode> changed_nodes) {
  Change change;
  for (const auto& node : changed_nodes) {
    if (node.identifier) change.symbols.push_back(*node.identifier);
    if (node.file_path &&
        std::find(change.files.begin(), change.files.end(), *node.file_path) == change.files.end()) {
      change.files.push_back(*node.file_path);
    }
  }
  return change;
}

}  // namespace zelk::intent_alignment
