// Cedar text: a tokenizer, the entity-uid and policy grammar for scope-only
// policies, the entity store and the authorizer.
#include "zelk/cedar.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <set>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::cedar {
namespace {

// Turns Cedar text into entity uids and policies, loads entities from JSON, and decides requests
// against both. Text passes through Lexer, which yields a token list closed by an End token, and
// then through Parser, a recursive-descent reader that relies on that End token as its stop.
// Failures travel back as Result errors that mostly name a line and column, and the first one ends
// the parse. Entities keeps a map from uid to direct parents, and is_authorized tests each
// policy's three scope constraints against it. A matching forbid beats any permit, and no match
// means deny.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

// Words that cannot name an entity type.
bool is_reserved(std::string_view word) {
  // Words such as `permit`, `when` or `principal` are not in this list, so they remain usable as
  // type names; the parser recognises them only by where they stand.
  static constexpr std::string_view kReserved[] = {"true", "false", "if", "then", "else",
                                                   "in",   "is",    "like", "has"};
  for (auto r : kReserved)
    if (word == r) return true;
  return false;
}

// Returns -1 for a non-hex character, so callers can use the sign both as a test and as a loop
// condition.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The default kind is End, which lets the lexer push an untouched token, carrying only its
// position, when the text runs out.
struct Token {
  enum class Kind { End, Ident, String, Punct };
  Kind kind = Kind::End;
  std::string text;  // identifier, resolved string, or the punctuation itself
  std::size_t line = 1;
  std::size_t column = 1;
};

// Words a token for error messages. Identifiers and punctuation share the default branch because
// for both of them the text is exactly what stood in the source.
std::string describe(const Token& t) {
  switch (t.kind) {
    case Token::Kind::End:
      return "end of input";
    case Token::Kind::String:
      return fmt::format("string \"{}\"", t.text);
    default:
      return fmt::format("`{}`", t.text);
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Reads the whole text before any grammar is applied, so a lexical error late in the input is
  // reported ahead of a grammar error earlier on. The result is never empty: the End token is
  // pushed on empty input too.
  Result<std::vector<Token>> run() {
    std::vector<Token> out;
    for (;;) {
      skip_space();
      Token t;
      // The position is taken after spaces and comments are skipped and before any character is
      // consumed, so it marks the first character of the token.
      t.line = line_;
      t.column = column_;
      if (pos_ >= text_.size()) {
        out.push_back(t);
        return out;
      }
      const char c = text_[pos_];
      if (is_ident_start(c)) {
        t.kind = Token::Kind::Ident;
        while (pos_ < text_.size() && is_ident_char(text_[pos_])) t.text.push_back(take());
      } else if (c == '"') {
        t.kind = Token::Kind::String;
        auto s = string_literal(t);
        if (!s) return std::unexpected(s.error());
        t.text = std::move(*s);
      } else {
        t.kind = Token::Kind::Punct;
        // Two-character operators are tried first, otherwise `::` would come out as two `:`
        // tokens. Near the end of the text substr returns just one character, which matches none
        // of the pairs.
        const std::string_view two = text_.substr(pos_, 2);
        if (two == "::" || two == "==" || two == "!=" || two == "<=" || two == ">=" || two == "&&" || two == "||") {
          t.text = std::string(two);
          take();
          take();
        } else {
          // Any other character becomes a one-character Punct, digits and unknown symbols
          // included. The lexer refuses none of them; the parser does so when the token does not
          // fit the grammar.
          t.text = std::string(1, take());
        }
      }
      out.push_back(std::move(t));
    }
  }

 private:
  // The one place that advances pos_, which keeps line_ and column_ in step with it. Columns count
  // bytes, so a two-byte UTF-8 character moves the column by two. Callers must check that pos_ is
  // inside the text first.
  char take() {
    const char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }

  // Loops because spaces and `//` comments may alternate. A comment stops in front of its newline,
  // which the next round consumes as a space; a lone `/` is left to become punctuation.
  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        take();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') take();
      } else {
        return;
      }
    }
  }

  // A double-quoted string with Cedar's escapes: \n \r \t \\ \0 \' \" \xHH
  // (at most 7f) and \u{H...} (one to six digits, a Unicode scalar value).
  Result<std::string> string_literal(const Token& start) {
    // The caller has already seen the quote at pos_, so it is dropped unchecked.
    take();  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= text_.size())
        return std::unexpected(Error{
            fmt::format("unterminated string starting at line {} column {}", start.line, start.column), {}});
      const char c = text_[pos_];
      if (c == '"') {
        take();
        return out;
      }
      // Bytes other than a quote or backslash are copied as they are, so UTF-8 sequences and raw
      // line breaks pass through unchanged.
      if (c != '\\') {
        out.push_back(take());
        continue;
      }
      // Remembers where the backslash stands, since take() moves on before the escape is judged
      // and the error should point at its start.
      const std::size_t esc_line = line_, esc_col = column_;
      auto bad = [&](std::string_view why) {
        return std::unexpected(Error{fmt::format("{} at line {} column {}", why, esc_line, esc_col), {}});
      };
      take();
      if (pos_ >= text_.size()) return bad("unterminated escape");
      const char e = take();
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        case '0': out.push_back('\0'); break;
        case '\'': out.push_back('\''); break;
        case '"': out.push_back('"'); break;
        case 'x': {
          if (pos_ + 2 > text_.size()) return bad("invalid \\x escape");
          const int hi = hex_value(text_[pos_]), lo = hex_value(text_[pos_ + 1]);
          if (hi < 0 || lo < 0 || hi > 7) return bad("invalid \\x escape");
          take();
          take();
          out.push_back(static_cast<char>(hi * 16 + lo));
          break;
        }
        case 'u': {
          if (pos_ >= text_.size() || text_[pos_] != '{') return bad("invalid \\u escape, expected `{`");
          take();
          std::uint32_t cp = 0;
          int digits = 0;
          while (pos_ < text_.size() && hex_value(text_[pos_]) >= 0) {
            // The digit limit is checked before the digit is added, so cp never exceeds 0xFFFFFF
            // and cannot overflow 32 bits. Leading zeros count towards the six.
            if (++digits > 6) return bad("invalid \\u escape, more than six digits");
            cp = cp * 16 + static_cast<std::uint32_t>(hex_value(take()));
          }
          if (digits == 0 || pos_ >= text_.size() || text_[pos_] != '}') return bad("invalid \\u escape");
          take();
          // Six digits can still exceed the last code point, 0x10FFFF, and surrogates have no
          // valid UTF-8 encoding, so both are refused before the value is encoded.
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad("invalid \\u escape, not a Unicode scalar value");
          json::append_utf8(out, cp);
          break;
        }
        default:
          return bad(fmt::format("unknown escape `\\{}`", e));
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

// A cursor over the token list. The list must hold at least one token and end with End, as
// Lexer::run guarantees; peek and next depend on it. The list is never changed after construction,
// so token references stay valid while the cursor moves.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Looking past the end yields the final End token instead of reading out of range.
  const Token& peek(std::size_t ahead = 0) const {
    const std::size_t i = std::min(pos_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  // The cursor stays on the last token once it gets there, so repeated calls at the end keep
  // returning End.
  const Token& next() {
    const Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  bool at_end() const { return peek().kind == Token::Kind::End; }
  bool is_punct(std::string_view p, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::Punct && peek(ahead).text == p;
  }
  bool is_ident(std::string_view word) const { return peek().kind == Token::Kind::Ident && peek().text == word; }

  static Error error_at(const Token& t, std::string_view what) {
    return Error{fmt::format("{} at line {} column {}", what, t.line, t.column), {}};
  }
  // Describes the current token without consuming it, so it has to be called while the offending
  // token is still under the cursor.
  Error unexpected(std::string_view expected) const {
    return error_at(peek(), fmt::format("unexpected {}, expected {}", describe(peek()), expected));
  }

  // Advances only on a match; on failure the cursor stays put and the error names the token found
  // there.
  Result<void> expect_punct(std::string_view p) {
    if (!is_punct(p)) return std::unexpected(unexpected(fmt::format("`{}`", p)));
    next();
    return {};
  }

  // Ident ('::' Ident)* '::' String
  Result<EntityUid> entity_uid() {
    EntityUid uid;
    for (;;) {
      const Token& t = peek();
      if (t.kind != Token::Kind::Ident) return std::unexpected(unexpected("an entity type name"));
      if (is_reserved(t.text)) return std::unexpected(error_at(t, fmt::format("`{}` is a reserved word and cannot name an entity type", t.text)));
      uid.type_path.push_back(t.text);
      next();
      if (auto r = expect_punct("::"); !r) return std::unexpected(r.error());
      // A string right after `::` closes the uid; anything else must be a further type name, which
      // the next round checks. `App::User::"a"` thus gives the path App, User and the id a.
      if (peek().kind == Token::Kind::String) {
        uid.id = next().text;
        return uid;
      }
    }
  }

  Result<std::vector<Policy>> policies() {
    std::vector<Policy> out;
    while (!at_end()) {
      auto p = policy();
      if (!p) return std::unexpected(p.error());
      // Ids follow position in the text, counted before the push, so the first policy is policy0.
      // An `@id` annotation does not alter them.
      p->id = fmt::format("policy{}", out.size());
      out.push_back(std::move(*p));
    }
    return out;
  }

 private:
  // Reads one policy: annotations, effect, the three scope elements in fixed order, then the
  // semicolon. scope_element leaves the `,` or `)` that follows it, and this method consumes it.
  Result<Policy> policy() {
    Policy p;
    while (is_punct("@")) {
      next();
      // The reference is still used after the cursor has moved on, which works because next() only
      // changes the index.
      const Token& key = peek();
      if (key.kind != Token::Kind::Ident) return std::unexpected(unexpected("an annotation name"));
      next();
      // Stays empty when the annotation has no parenthesised string, so `@name` and `@name("")`
      // are stored alike.
      std::string value;
      if (is_punct("(")) {
        next();
        if (peek().kind != Token::Kind::String) return std::unexpected(unexpected("an annotation string"));
        value = next().text;
        if (auto r = expect_punct(")"); !r) return std::unexpected(r.error());
      }
      p.annotations.emplace_back(key.text, std::move(value));
    }
    if (is_ident("permit")) {
      p.effect = Effect::Permit;
    } else if (is_ident("forbid")) {
      p.effect = Effect::Forbid;
    } else {
      return std::unexpected(unexpected("`permit` or `forbid`"));
    }
    next();
    if (auto r = expect_punct("("); !r) return std::unexpected(r.error());
    auto principal = scope_element("principal", false);
    if (!principal) return std::unexpected(principal.error());
    p.principal = std::move(*principal);
    if (auto r = expect_punct(","); !r) return std::unexpected(r.error());
    auto action = scope_element("action", true);
    if (!action) return std::unexpected(action.error());
    p.action = std::move(*action);
    if (auto r = expect_punct(","); !r) return std::unexpected(r.error());
    auto resource = scope_element("resource", false);
    if (!resource) return std::unexpected(resource.error());
    p.resource = std::move(*resource);
    if (auto r = expect_punct(")"); !r) return std::unexpected(r.error());
    // Tested before the semicolon so that a condition gets its own message and the policy is
    // refused, not accepted with its condition dropped, which would widen its reach.
    if (is_ident("when") || is_ident("unless"))
      return std::unexpected(error_at(peek(), fmt::format("`{}` conditions are not supported", peek().text)));
    if (auto r = expect_punct(";"); !r) return std::unexpected(r.error());
    return p;
  }

  // Parses a variable name and its optional constraint. allow_list is true for the action alone,
  // and even there a bracketed list needs `in`.
  Result<ScopeConstraint> scope_element(std::string_view var, bool allow_list) {
    if (!is_ident(var)) return std::unexpected(unexpected(fmt::format("`{}`", var)));
    next();
    ScopeConstraint c;
    // A bare variable keeps the default constraint, and the separator is left for the caller to
    // consume.
    if (is_punct(",") || is_punct(")")) return c;
    if (is_ident("is")) return std::unexpected(error_at(peek(), "the `is` operator is not supported"));
    if (is_punct("==")) {
      c.op = ScopeConstraint::Op::Eq;
    } else if (is_ident("in")) {
      c.op = ScopeConstraint::Op::In;
    } else {
      return std::unexpected(unexpected("`==`, `in`, `,` or `)`"));
    }
    next();
    // Checked ahead of entity_uid, which would otherwise report a slot such as `?principal` merely
    // as a missing type name.
    if (is_punct("?")) return std::unexpected(error_at(peek(), "policy templates are not supported"));
    if (is_punct("[")) {
      if (!allow_list || c.op != ScopeConstraint::Op::In)
        return std::unexpected(error_at(peek(), fmt::format("a list is only allowed after `action in`")));
      next();
      // The closing bracket is tested before each element, so `[]` yields an empty list and a
      // comma directly before `]` is accepted. With Op::In an empty list matches nothing.
      while (!is_punct("]")) {
        auto uid = entity_uid();
        if (!uid) return std::unexpected(uid.error());
        c.entities.push_back(std::move(*uid));
        if (is_punct(",")) {
          next();
        } else if (!is_punct("]")) {
          return std::unexpected(unexpected("`,` or `]`"));
        }
      }
      next();
      return c;
    }
    auto uid = entity_uid();
    if (!uid) return std::unexpected(uid.error());
    c.entities.push_back(std::move(*uid));
    return c;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

// Any accepts every value, Eq compares with the single stored uid, and In succeeds if the value
// equals or descends from at least one listed entity.
bool scope_matches(const ScopeConstraint& c, const EntityUid& value, const Entities& entities) {
  switch (c.op) {
    case ScopeConstraint::Op::Any:
      return true;
    case ScopeConstraint::Op::Eq:
      return !c.entities.empty() && value == c.entities.front();
    case ScopeConstraint::Op::In:
      for (const auto& e : c.entities)
        if (entities.in(value, e)) return true;
      return false;
  }
  return false;
}

// A type path in the JSON form, "App::User": identifiers joined by "::".
Result<std::vector<std::string>> parse_type_path(std::string_view text) {
  // Works on the raw text instead of the lexer, so spaces and comments inside a path are refused
  // here although Cedar text allows them between tokens.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find("::", start);
    const std::string_view part = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    bool ok = !part.empty() && is_ident_start(part.front()) && !is_reserved(part);
    for (char c : part) ok = ok && is_ident_char(c);
    if (!ok) return fail(fmt::format("invalid entity type `{}`", text));
    out.emplace_back(part);
    if (sep == std::string_view::npos) return out;
    // For `A::` the separator is at 1 and start becomes 3, the length of the text. The next part
    // is then empty and fails the check, so a trailing separator is refused.
    start = sep + 2;
  }
}

Result<void> no_duplicate_members(const json::Node& node) {
  // The views point at keys owned by the node, which outlives this set.
  std::set<std::string_view> seen;
  for (const auto& [key, value] : node.members) {
    // insert reports false for a key already present, so the position given is that of the
    // repeated field's value, not the first one's.
    if (!seen.insert(key).second)
      return fail(fmt::format("duplicate field `{}` at line {} column {}", key, value.pos.line, value.pos.column));
  }
  return {};
}

// Accepts the plain form with `type` and `id` as well as the same object wrapped in `__entity`.
// Shape, duplicates, presence and string kinds are checked in that order, and the first failure
// decides the message.
Result<EntityUid> uid_from_json(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "an entity uid object"));
  if (auto r = no_duplicate_members(node); !r) return std::unexpected(r.error());
  if (const auto* inner = node.find("__entity")) return uid_from_json(*inner);
  const auto* type = node.find("type");
  const auto* id = node.find("id");
  if (type == nullptr)
    return fail(fmt::format("missing field `type` at line {} column {}", node.pos.line, node.pos.column));
  if (id == nullptr) return fail(fmt::format("missing field `id` at line {} column {}", node.pos.line, node.pos.column));
  if (type->kind != json::Node::Kind::String) return std::unexpected(json::invalid_type(*type, "a string"));
  if (id->kind != json::Node::Kind::String) return std::unexpected(json::invalid_type(*id, "a string"));
  auto path = parse_type_path(type->s);
  if (!path) return std::unexpected(path.error());
  return EntityUid{std::move(*path), id->s};
}

}  // namespace

std::string EntityUid::type_name() const {
  std::string out;
  for (std::size_t i = 0; i < type_path.size(); ++i) {
    if (i > 0) out += "::";
    out += type_path[i];
  }
  return out;
}

// Quotes and escapes the id, giving for example `User::"alice"`, a form meant to be read back by
// parse_entity_uid.
std::string EntityUid::to_string() const { return type_name() + "::" + text::debug_quoted(id); }

Result<EntityUid> parse_entity_uid(std::string_view text) {
  auto tokens = Lexer(text).run();
  if (!tokens) return std::unexpected(tokens.error());
  Parser parser(std::move(*tokens));
  auto uid = parser.entity_uid();
  if (!uid) return std::unexpected(uid.error());
  // entity_uid stops after the id string, so leftover tokens have to be refused here; otherwise
  // `User::"x" extra` would pass as a valid uid.
  if (!parser.at_end()) return std::unexpected(parser.unexpected("end of input"));
  return uid;
}

// Parents need not be listed as entities themselves; such a uid can still be matched but leads no
// further up.
Result<Entities> Entities::from_entities(std::vector<Entity> entities) {
  Entities out;
  for (auto& e : entities) {
    // Tested before the moves below, as the error message still needs the uid intact.
    if (out.parents_.contains(e.uid)) return fail(fmt::format("duplicate entity {}", e.uid.to_string()));
    out.parents_.emplace(std::move(e.uid), std::move(e.parents));
  }
  return out;
}

Result<Entities> Entities::from_json(std::string_view text) {
  auto root = json::parse_node(text);
  if (!root) return std::unexpected(root.error());
  if (root->kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(*root, "an array of entities"));
  std::vector<Entity> entities;
  for (const auto& item : root->items) {
    if (item.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(item, "an entity object"));
    if (auto r = no_duplicate_members(item); !r) return std::unexpected(r.error());
    Entity e;
    const auto* uid = item.find("uid");
    if (uid == nullptr)
      return fail(fmt::format("missing field `uid` at line {} column {}", item.pos.line, item.pos.column));
    auto parsed = uid_from_json(*uid);
    if (!parsed) return std::unexpected(parsed.error());
    e.uid = std::move(*parsed);
    // Attributes are checked for being an object and then dropped, because scope matching uses
    // only uids and parents.
    if (const auto* attrs = item.find("attrs"); attrs != nullptr && attrs->kind != json::Node::Kind::Object)
      return std::unexpected(json::invalid_type(*attrs, "a map"));
    // A missing `parents` field means the entity has none.
    if (const auto* parents = item.find("parents")) {
      if (parents->kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(*parents, "a sequence"));
      for (const auto& p : parents->items) {
        auto parent = uid_from_json(p);
        if (!parent) return std::unexpected(parent.error());
        e.parents.push_back(std::move(*parent));
      }
    }
    entities.push_back(std::move(e));
  }
  return from_entities(std::move(entities));
}

// Breadth-first walk up the parent links. An entity is in itself, even when the store does not
// know it, and a uid without a record simply ends its branch.
bool Entities::in(const EntityUid& a, const EntityUid& b) const {
  if (a == b) return true;
  // Each uid is queued at most once, which makes the walk end on cyclic hierarchies and spares
  // shared ancestors a second visit.
  std::set<EntityUid> seen{a};
  // Holds pointers to avoid copying uids. They refer to the argument and to the stored parent
  // lists, neither of which changes during the walk.
  std::deque<const EntityUid*> queue{&a};
  while (!queue.empty()) {
    const EntityUid* cur = queue.front();
    queue.pop_front();
    const auto it = parents_.find(*cur);
    if (it == parents_.end()) continue;
    for (const auto& parent : it->second) {
      if (parent == b) return true;
      if (seen.insert(parent).second) queue.push_back(&parent);
    }
  }
  return false;
}

// All or nothing: one malformed policy fails the whole text, so a set never holds only the
// policies that happened to parse.
Result<PolicySet> PolicySet::parse(std::string_view text) {
  auto tokens = Lexer(text).run();
  if (!tokens) return std::unexpected(tokens.error());
  Parser parser(std::move(*tokens));
  auto policies = parser.policies();
  if (!policies) return std::unexpected(policies.error());
  PolicySet out;
  out.policies_ = std::move(*policies);
  return out;
}

// Looks at every policy without stopping at the first match, because the response lists all
// determining policies of the winning effect, in policy order.
Response is_authorized(const Request& request, const PolicySet& policies, const Entities& entities) {
  std::vector<std::string> permits, forbids;
  for (const auto& p : policies.policies()) {
    if (!scope_matches(p.principal, request.principal, entities)) continue;
    if (!scope_matches(p.action, request.action, entities)) continue;
    if (!scope_matches(p.resource, request.resource, entities)) continue;
    (p.effect == Effect::Forbid ? forbids : permits).push_back(p.id);
  }
  // Forbids are checked first so that they override permits; the permits that also matched are
  // then left out of the response.
  if (!forbids.empty()) return Response{Decision::Deny, std::move(forbids)};
  if (!permits.empty()) return Response{Decision::Allow, std::move(permits)};
  // Nothing matched: the request is denied, and the empty list tells this apart from a denial by a
  // forbid.
  return Response{Decision::Deny, {}};
}

}  // namespace zelk::cedar
