/*
 * Compares the dependencies of functions found both before and after a change and reports the
 * targets that vanished or appeared. diff_edges pairs the nodes, turns each node's dependencies
 * into a normalised edge_set and records the keys found on one side only, marking a target as
 * sensitive when one of its words is in a fixed list. The result can be narrowed to some files,
 * and unexplained_removals picks the removed edges whose target a given text does not name. Texts
 * are walked by whole UTF-8 characters, not bytes.
 */
#include "code/edge_delta/edge_delta.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "zelk/text.hpp"

namespace zelk::edge_delta {

namespace {

bool is_upper(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lower(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
// Wider than the digit test in is_word_char: letter numbers and other numbers such as ½ count too.
bool is_numeric(char32_t c) {
  const auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

// A regex word character in the Unicode sense: alphabetic, a mark, a decimal
// digit or connector punctuation.
bool is_word_char(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(static_cast<UChar32>(c));
  return cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_COMBINING_SPACING_MARK ||
         cat == U_DECIMAL_DIGIT_NUMBER || cat == U_CONNECTOR_PUNCTUATION;
}

// The pieces are views into s and must not outlive its text. Runs of whitespace give no empty
// pieces, and a blank text gives an empty list, by which edge_set skips blank names.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = text::utf8_at(s, i);
    if (text::is_unicode_space(c.value)) {
      i += c.length;
      continue;
    }
    std::size_t j = i;
    while (j < s.size()) {
      const auto d = text::utf8_at(s, j);
      if (text::is_unicode_space(d.value)) break;
      j += d.length;
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Compared with whole lower-cased words, so each inflection needs its own entry: "tokens" would
// not match through "token". An entry must be a form that is_sensitive_target can produce, a
// lower-case word without separators, and the array size has to follow when words are added.
constexpr std::array<std::string_view, 80> kSensitive = {
    "auth", "authn", "authz", "authenticate", "authenticated", "authentication", "authorize", "authorized",
    "authorization", "login", "logout", "sso", "oauth", "acl", "rbac", "role", "roles", "permission", "permissions",
    "perm", "perms", "privilege", "privileges", "csrf", "xsrf", "cors", "token", "tokens", "jwt", "session",
    "sessions", "cookie", "cookies", "password", "passwords", "passcode", "secret", "secrets", "credential",
    "credentials", "apikey", "keychain", "sanitize", "sanitized", "sanitizer", "escape", "escaped", "unescape",
    "encrypt", "encrypted", "encryption", "decrypt", "decrypted", "cipher", "sign", "signed", "signature",
    "signatures", "hmac", "checksum", "digest", "verify", "verified", "verification", "validate", "validated",
    "validation", "guard", "guards", "gatekeeper", "audit", "policy", "policies", "scope", "scopes", "grant", "grants",
    "revoke", "ratelimit", "throttle",
};

// Needs a node with an identifier; diff_edges skips the others first. Caller and file come from
// the node after the change, so a removed edge of a moved function carries the new path.
EdgeChange change_of(const models::AstNode& after, const std::pair<std::string, EdgeKind>& key, Resolution r) {
  return EdgeChange{*after.identifier, key.first, after.file_path, key.second, r, is_sensitive_target(key.first)};
}

}  // namespace

// Import targets are rebuilt from their words, so "use  std::io" and "use std::io;" give one key,
// while other targets keep their inner spacing. The keyword must equal the whole first word, case
// included, so "Import x" and "#include <a.h>" count as calls.
EdgeSet edge_set(const std::vector<models::DependencyUri>& deps) {
  EdgeSet set;
  for (const auto& dep : deps) {
    const std::string_view trimmed = text::trim(dep.name);
    const auto words = words_of(trimmed);
    if (words.empty()) continue;
    static constexpr std::array<std::string_view, 5> kImport = {"use", "from", "import", "require", "include"};
    const bool is_import = std::find(kImport.begin(), kImport.end(), words.front()) != kImport.end();
    std::string target;
    if (is_import) {
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) target += ' ';
        target += words[i];
      }
      while (target.ends_with(';')) target.pop_back();
    } else {
      target = std::string(trimmed);
    }
    if (target.empty()) continue;
    const Resolution r = dep.uri ? Resolution::Resolved : Resolution::NameOnly;
    // A target listed twice stays one edge, and a resolved mention wins whichever of the two comes
    // first.
    auto [it, inserted] = set.try_emplace({std::move(target), is_import ? EdgeKind::Import : EdgeKind::Call}, r);
    if (!inserted && r == Resolution::Resolved) it->second = Resolution::Resolved;
  }
  return set;
}

EdgeDelta diff_edges(const std::vector<models::AstNode>& before, const std::vector<models::AstNode>& after) {
  std::map<std::pair<std::string, std::string>, const models::AstNode*> by_file;
  std::unordered_map<std::string, const models::AstNode*> by_name;
  for (const auto& n : before) {
    if (!n.identifier) continue;
    // try_emplace keeps the first node of a repeated key, so later namesakes are not compared. The
    // maps hold pointers into before, which outlives them.
    by_file.try_emplace({n.file_path.value_or(""), *n.identifier}, &n);
    by_name.try_emplace(*n.identifier, &n);
  }
  EdgeDelta delta;
  for (const auto& a : after) {
    if (!a.identifier) continue;
    // File and name together are the preferred match; the bare name is the fallback that follows a
    // function into another file. One node of before can thus be paired with several nodes of
    // after.
    const models::AstNode* b = nullptr;
    if (auto it = by_file.find({a.file_path.value_or(""), *a.identifier}); it != by_file.end())
      b = it->second;
    else if (auto jt = by_name.find(*a.identifier); jt != by_name.end())
      b = jt->second;
    if (!b) continue;
    const EdgeSet bs = edge_set(b->dependencies);
    const EdgeSet as = edge_set(a.dependencies);
    // Only keys are looked up, so an edge that merely went from resolved to name-only is no
    // change. A removed edge reports its old resolution, an added one its new.
    for (const auto& [key, r] : bs)
      if (!as.contains(key)) delta.removed.push_back(change_of(a, key, r));
    for (const auto& [key, r] : as)
      if (!bs.contains(key)) delta.added.push_back(change_of(a, key, r));
  }
  return delta;
}

// Consumes the delta, so call it on a temporary, a copy or a moved value. Edges without a file are
// dropped, and an empty set of paths drops them all.
EdgeDelta EdgeDelta::within_files(const std::set<std::string>& files) && {
  auto keep = [&](std::vector<EdgeChange>& list) {
    std::erase_if(list, [&](const EdgeChange& e) { return !e.file || !files.contains(*e.file); });
  };
  keep(removed);
  keep(added);
  return std::move(*this);
}

std::string EdgeChange::evidence() const {
  std::string out = caller + " → " + callee + " (" + (kind == EdgeKind::Call ? "call" : "import") + ", " +
                    (resolution == Resolution::Resolved ? "resolved" : "name-only");
  if (security_sensitive) out += ", security-sensitive";
  out += ")";
  return out;
}

// Picks the last identifier of a target: "check(user)" splits into check, user and an empty piece,
// and the search from the back yields user. A lone underscore is passed over, and when nothing
// else is left the trimmed text itself is returned.
std::string evidence_ident(std::string_view target) {
  while (target.ends_with(';')) target.remove_suffix(1);
  while (target.ends_with('}')) target.remove_suffix(1);
  const std::string_view t = text::trim(target);
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < t.size()) {
    const auto c = text::utf8_at(t, i);
    if (!(text::is_alphanumeric(c.value) || c.value == '_')) {
      pieces.push_back(t.substr(start, i - start));
      start = i + c.length;
    }
    i += c.length;
  }
  pieces.push_back(t.substr(start));
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    if (!it->empty() && *it != "_") return std::string(*it);
  return std::string(t);
}

// Splits at characters that are not alphanumeric and at a capital after a lower-case letter or
// number: verifyToken gives verify and token. Capitals in a row do not split, so XMLParser stays
// xmlparser; auth2Check gives auth2 and check, neither of them listed.
bool is_sensitive_target(std::string_view target) {
  std::vector<std::string> words;
  std::string current;
  char32_t prev = 0;
  bool in_word = false;
  auto close = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string has no specified content, so it is cleared before the next word is
    // collected.
    current.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < target.size();) {
    const auto c = text::utf8_at(target, i);
    const std::string_view bytes = target.substr(i, c.length);
    i += c.length;
    if (!text::is_alphanumeric(c.value)) {
      close();
      continue;
    }
    if (in_word && is_upper(c.value) && (is_lower(prev) || is_numeric(prev))) close();
    current += text::to_lower(bytes);
    in_word = true;
    prev = c.value;
  }
  close();
  for (const auto& w : words)
    if (std::find(kSensitive.begin(), kSensitive.end(), w) != kSensitive.end()) return true;
  return false;
}

// The returned pointers refer to elements of delta.removed, so delta must outlive them and stay
// unchanged. An edge whose callee yields an empty identifier cannot be named by any text and is
// kept as unexplained.
std::vector<const EdgeChange*> unexplained_removals(const EdgeDelta& delta, std::string_view text_in) {
  std::vector<const EdgeChange*> out;
  for (const auto& e : delta.removed) {
    const std::string ident = text::to_lower(evidence_ident(e.callee));
    bool explained = false;
    if (!ident.empty()) {
      for (std::size_t at = text_in.find(ident); at != std::string_view::npos && !explained;
           at = text_in.find(ident, at + 1)) {
        // Word boundaries on both sides, in the Unicode sense.
        bool before_ok = true;
        if (at > 0) {
          // The byte before the match may be the tail of a multi-byte character, so step back to
          // where that character starts.
          const std::size_t back = text::floor_char_boundary(text_in, at - 1);
          const bool before_word = is_word_char(text::utf8_at(text_in, back).value);
          const bool first_word = is_word_char(text::utf8_at(ident, 0).value);
          before_ok = before_word != first_word;
        }
        bool after_ok = true;
        const std::size_t end = at + ident.size();
        if (end < text_in.size()) {
          const std::size_t last = text::floor_char_boundary(ident, ident.size() - 1);
          const bool last_word = is_word_char(text::utf8_at(ident, last).value);
          // Two neighbours of the same sort form no boundary: check_permission inside
          // "check_permissionx" ends in n and is followed by x, both word characters, so that
          // match is refused and the search moves on.
          after_ok = is_word_char(text::utf8_at(text_in, end).value) != last_word;
        } else {
          const std::size_t last = text::floor_char_boundary(ident, ident.size() - 1);
          after_ok = is_word_char(text::utf8_at(ident, last).value);
        }
        // At the edge of the text there is no neighbour, so the identifier's own outer character
        // must be a word character.
        if (at == 0) before_ok = is_word_char(text::utf8_at(ident, 0).value);
        explained = before_ok && after_ok;
      }
    }
    if (!explained) out.push_back(&e);
  }
  return out;
}

}  // namespace zelk::edge_delta
