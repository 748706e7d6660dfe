/*
 * Decides whether a memory entry's claim still agrees with the code it is anchored to. evaluate
 * runs its tests in a fixed order and the first that settles the matter returns: replacement or
 * closing, the form of the anchor, the symbol lookup, the fingerprint, and last the words of the
 * claim. For that last test claim_atoms picks identifiers out of the prose and atom_present looks
 * for them in the symbol's text on identifier boundaries. The functions here keep no state between
 * calls.
 */
#include "memory/truth/truth.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "zelk/text.hpp"

namespace zelk::memory::truth {

namespace pv = provenance;

std::string_view state_name(TruthState state) {
  switch (state) {
    case TruthState::supported: return "supported";
    case TruthState::contradicted: return "contradicted";
    case TruthState::stale: return "stale";
    case TruthState::unverified: return "unverified";
    case TruthState::superseded: return "superseded";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unverified";
}

namespace {

bool is_ident_char(char32_t cp) { return cp == '_' || text::is_alphanumeric(cp); }

// Strips, from both ends, every character neither alphanumeric nor in `keep`.
std::string strip_ends(std::string_view s, std::string_view keep) {
  auto ok = [&](char32_t cp) {
    // The range test comes before the cast because the cast drops high bits: U+012E would turn
    // into 0x2E and pass for a '.'.
    return text::is_alphanumeric(cp) || (cp < 0x80 && keep.find(static_cast<char>(cp)) != std::string_view::npos);
  };
  std::size_t b = 0;
  while (b < s.size()) {
    auto c = text::utf8_at(s, b);
    if (c.valid && ok(c.value)) break;
    b += c.length;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Continuation bytes have the form 10xxxxxx, so stepping back over them finds the start of the
    // last character without going below b.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto c = text::utf8_at(s, start);
    if (c.valid && ok(c.value)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// True when a lowercase letter is directly followed by an uppercase one: "readFile" matches at the
// F, while "Parser" and "HTTP" do not. A digit or an invalid byte in between resets the step, so
// "v2Api" does not match either.
bool has_camel_step(std::string_view s) {
  bool prev_lower = false;
  for (std::size_t i = 0; i < s.size();) {
    auto c = text::utf8_at(s, i);
    const bool upper = c.valid && u_isUUppercase(static_cast<UChar32>(c.value));
    if (prev_lower && upper) return true;
    prev_lower = c.valid && u_isULowercase(static_cast<UChar32>(c.value));
    i += c.length;
  }
  return false;
}

// Empty pieces are kept, so there is one more piece than there are separators: "src/a.cpp" gives
// "src", "a" and "cpp", and an empty string gives one empty piece.
std::vector<std::string> split_any(std::string_view s, std::string_view seps) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (seps.find(ch) != std::string_view::npos) {
      out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

}  // namespace

std::vector<std::string> claim_atoms(std::string_view claim, std::string_view identifier, std::string_view path) {
  std::vector<std::string> atoms;
  const auto path_pieces = split_any(path, "/.");
  // The one gate into atoms, used by both passes below. It refuses what would prove nothing about
  // the anchored code: names under three bytes, the anchor's own identifier, a piece of its path,
  // and repeats.
  auto admit = [&](std::string_view raw) {
    std::string c(text::trim(raw));
    while (c.ends_with("()")) c.resize(c.size() - 2);
    c = strip_ends(c, ".:_");
    if (c.size() < 3) return;
    if (c == identifier) return;
    if (std::find(path_pieces.begin(), path_pieces.end(), c) != path_pieces.end()) return;
    auto first = text::utf8_at(c, 0);
    const char32_t cp = first.value;
    // An atom has to start like an identifier, so "3rd_arg" is refused at its digit. Outside ASCII
    // any alphabetic character from U+00AA up will do.
    const bool ascii_letter = cp < 0x80 && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
    if (!(ascii_letter || cp == '_' || (first.valid && cp >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(cp)))))
      return;
    if (std::find(atoms.begin(), atoms.end(), c) != atoms.end()) return;
    atoms.push_back(std::move(c));
  };
  // Backtick spans.
  for (std::size_t at = 0;;) {
    const auto open = claim.find('`', at);
    if (open == std::string_view::npos) break;
    const auto close = claim.find('`', open + 1);
    // A backtick without a partner ends this pass; the word pass still reads the text after it.
    if (close == std::string_view::npos) break;
    admit(claim.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  // Words that look like code.
  std::string word;
  // Closes the current word and admits it only if its shape suggests code: an underscore, "::", a
  // trailing "()" or a camel step. Plain prose such as "cache" is dropped, and a name already
  // taken from a backtick span is refused by admit as a repeat.
  auto judge = [&] {
    if (word.empty()) return;
    const std::string w = strip_ends(word, "().:_");
    word.clear();
    if (w.find('`') != std::string::npos) return;
    if (w.find('_') != std::string::npos || w.find("::") != std::string::npos || w.ends_with("()") ||
        has_camel_step(w))
      admit(w);
  };
  for (std::size_t i = 0; i < claim.size();) {
    auto c = text::utf8_at(claim, i);
    if (c.valid && text::is_unicode_space(c.value)) judge();
    else word.append(claim.substr(i, c.length));
    i += c.length;
  }
  // The last word has no space after it to close it.
  judge();
  return atoms;
}

// Finds needle in hay as a whole identifier. A side is tested only if the needle has an identifier
// character there: "read" is refused inside "read_all" but found in "read(x)". An empty needle
// matches everything.
bool ident_boundary_match(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  const bool first_ident = is_ident_char(text::utf8_at(needle, 0).value);
  std::size_t last_start = needle.size() - 1;
  while (last_start > 0 && (static_cast<unsigned char>(needle[last_start]) & 0xC0) == 0x80) --last_start;
  const bool last_ident = is_ident_char(text::utf8_at(needle, last_start).value);
  for (std::size_t from = 0; from <= hay.size();) {
    const auto at = hay.find(needle, from);
    if (at == std::string_view::npos) return false;
    bool ok_before = !first_ident || at == 0;
    if (!ok_before) {
      std::size_t p = at - 1;
      while (p > 0 && (static_cast<unsigned char>(hay[p]) & 0xC0) == 0x80) --p;
      ok_before = !is_ident_char(text::utf8_at(hay, p).value);
    }
    const std::size_t end = at + needle.size();
    const bool ok_after = !last_ident || end == hay.size() || !is_ident_char(text::utf8_at(hay, end).value);
    if (ok_before && ok_after) return true;
    // Moves on by one character, not by the needle's length, because hits can overlap: in
    // "xa::a::a" the hit for "a::a" at 1 fails on the x, and the good one starts at 4, inside the
    // first.
    from = at + std::max<std::size_t>(1, text::utf8_at(hay, at).length);
  }
  return false;
}

// A qualified name also counts as present when only its last part is found, since code often uses
// the short form: "Store::open" is satisfied by "open(". A name without "::" or '.' has no such
// second chance.
bool atom_present(std::string_view code, std::string_view atom) {
  if (ident_boundary_match(code, atom)) return true;
  if (atom.find("::") == std::string_view::npos && atom.find('.') == std::string_view::npos) return false;
  const auto cut = atom.find_last_of(".:");
  const std::string_view piece = atom.substr(cut + 1);
  return !piece.empty() && ident_boundary_match(code, piece);
}

TruthReport evaluate(const MemoryEntry& e, const std::optional<std::string>& successor,
                     parser::SemanticParser& parser, const std::filesystem::path& root) {
  using S = TruthState;
  if (successor) return {S::superseded, "replaced by " + *successor, {"superseded_by: " + *successor}};
  if (e.valid_to) return {S::superseded, "closed at " + *e.valid_to, {"valid_to: " + *e.valid_to}};
  if (!e.source_symbol) return {S::unverified, "no code anchor recorded — nothing to check the claim against", {}};
  auto ref = pv::parse_symbol_ref(*e.source_symbol);
  if (!ref)
    return {S::unverified, fmt::format("anchor '{}' is not in <path>#<identifier> form", *e.source_symbol), {}};
  const auto& [path, ident] = *ref;
  const std::string stamped = e.source_commit.value_or("it was stamped");
  auto found = pv::locate_symbol_text(parser, root, path, ident);
  if (std::holds_alternative<pv::FileMissing>(found))
    return {S::stale, fmt::format("anchor removed — {} no longer exists (stamped at {})", path, stamped),
            {"file missing: " + path}};
  if (std::holds_alternative<pv::SymbolMissing>(found))
    return {S::stale,
            fmt::format("anchor removed — '{}' is no longer defined in {} (stamped at {})", ident, path, stamped),
            {fmt::format("symbol missing: {}#{}", path, ident)}};
  // A failed or refused lookup says nothing about the symbol itself, so the verdict is unverified
  // and not stale.
  if (auto* f = std::get_if<pv::Failed>(&found)) return {S::unverified, f->message, {}};
  if (auto* r = std::get_if<pv::Refused>(&found)) return {S::unverified, r->message, {}};
  // The four other outcomes have returned by now; std::get would throw on an alternative added
  // without its own branch above.
  const std::string& code = std::get<pv::Found>(found).text;
  std::string first_line;
  if (!e.source_symbol_hash) {
    first_line = fmt::format("no write-time fingerprint — {}#{} checked against live text only", path, ident);
  } else if (pv::hash_symbol_text(code) != *e.source_symbol_hash) {
    // Returns before the claim is read, so identifiers are never compared with text that differs
    // from what was stamped.
    return {S::stale, "anchor changed since " + stamped,
            {fmt::format("fingerprint of {}#{} differs from the stamped hash", path, ident)}};
  } else {
    first_line = fmt::format("anchor fingerprint of {}#{} unchanged", path, ident);
  }
  const auto atoms = claim_atoms(e.content, ident, path);
  if (atoms.empty())
    return {S::unverified,
            "anchor unchanged, but the claim makes no code-checkable assertion — an unchanged fingerprint does not "
            "make a statement true",
            {first_line}};
  // Starts as supported; a single missing atom turns the verdict to contradicted, however many
  // others were found.
  TruthReport report{S::supported, {}, {first_line}};
  std::vector<std::string> missing;
  for (const auto& a : atoms) {
    if (atom_present(code, a)) {
      report.evidence.push_back(fmt::format("claim names `{}` — present in {}#{}", a, path, ident));
    } else {
      report.evidence.push_back(fmt::format("claim names `{}` — NOT found in {}#{}", a, path, ident));
      missing.push_back(a);
    }
  }
  if (!missing.empty()) {
    report.state = S::contradicted;
    // The format string supplies the outermost backticks and the separator the inner ones, so two
    // names read as `a`, `b`.
    report.reason = fmt::format("the claim names `{}` but the anchored code does not contain {}",
                                text::join(missing, "`, `"), missing.size() == 1 ? "it" : "them");
  } else {
    report.reason = fmt::format("all {} identifier{} the claim names appear in the anchored code", atoms.size(),
                                atoms.size() == 1 ? "" : "s");
  }
  return report;
}

// Makes a parser for this one call. If the factory fails, the caller still gets a report,
// unverified with the parser's message, and not an error.
TruthReport evaluate_entry(const MemoryEntry& entry, const std::optional<std::string>& successor,
                           const std::filesystem::path& root, const provenance::ParserFactory& parsers) {
  auto parser = parsers();
  if (!parser) return {TruthState::unverified, "parser unavailable: " + parser.error().message, {}};
  return evaluate(entry, successor, *parser, root);
}

}  // namespace zelk::memory::truth
