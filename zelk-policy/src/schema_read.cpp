// Reading a policy text into the raw records: TOML is parsed by toml++, turned
// into TomlValue trees with the file's key order, then each table is walked
// key by key into its record.
#include <toml++/toml.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <sstream>

#include "zelk/error.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

using Kind = TomlValue::Kind;

// Declared ahead because convert and convert_table call each other, one level of the document at a
// time.
TomlValue convert(const toml::node& node);

void set_position(TomlValue& out, const toml::source_region& src) {
  out.line = src.begin.line;
  out.column = src.begin.column;
}

// Copies keys and values out, so the result does not depend on the toml++ table afterwards. The
// order matters to the readers: they walk the keys in sequence and stop at the first error, so the
// problem reported is the one that comes first in the file.
TomlValue convert_table(const toml::table& table) {
  TomlValue out;
  out.kind = Kind::Table;
  set_position(out, table.source());
  // toml++ keeps keys sorted; their source positions give back the file's order.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  for (const auto& [key, value] : entries) out.table.emplace_back(std::string(key->str()), convert(*value));
  return out;
}

// Fills the one payload field that belongs to the kind and leaves the others at their defaults, so
// readers must check `kind` before they use a value.
TomlValue convert(const toml::node& node) {
  if (const auto* t = node.as_table()) return convert_table(*t);
  TomlValue out;
  set_position(out, node.source());
  if (const auto* a = node.as_array()) {
    out.kind = Kind::Array;
    for (const auto& item : *a) out.array.push_back(convert(item));
  } else if (const auto* s = node.as_string()) {
    out.kind = Kind::String;
    out.text = s->get();
  } else if (const auto* i = node.as_integer()) {
    out.kind = Kind::Integer;
    out.integer = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    out.kind = Kind::Float;
    out.floating = f->get();
  } else if (const auto* b = node.as_boolean()) {
    out.kind = Kind::Boolean;
    out.boolean = b->get();
  } else {
    // Dates, times and date-times are kept in their TOML form.
    out.kind = Kind::DateTime;
    // At most one of the three casts below gives a pointer, so the text holds a single value.
    std::ostringstream text;
    if (const auto* d = node.as_date()) text << *d;
    if (const auto* t = node.as_time()) text << *t;
    if (const auto* dt = node.as_date_time()) text << *dt;
    out.text = text.str();
  }
  return out;
}

std::string at(const TomlValue& v) {
  if (v.line == 0) return {};
  return fmt::format(" at line {} column {}", v.line, v.column);
}

std::string describe(const TomlValue& v) {
  switch (v.kind) {
    case Kind::String: return fmt::format("string \"{}\"", v.text);
    case Kind::Integer: return fmt::format("integer `{}`", v.integer);
    case Kind::Float: return fmt::format("floating point `{}`", v.floating);
    case Kind::Boolean: return fmt::format("boolean `{}`", v.boolean);
    case Kind::DateTime: return fmt::format("date-time `{}`", v.text);
    case Kind::Array: return "array";
    case Kind::Table: return "table";
  }
  return "value";
}

zelk::Error invalid_type(const TomlValue& v, std::string_view key, std::string_view expected) {
  return zelk::Error{fmt::format("invalid type for `{}`: {}, expected {}{}", key, describe(v), expected, at(v)), {}};
}

zelk::Result<std::string> to_string(const TomlValue& v, std::string_view key) {
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, key, "a string"));
  return v.text;
}

// TOML integers arrive as signed 64-bit values, so narrower or unsigned fields need a range check
// before the cast. `width` only serves the error text and must be given to suit Int.
template <class Int>
zelk::Result<Int> to_int(const TomlValue& v, std::string_view key, std::string_view width) {
  if (v.kind != Kind::Integer) return std::unexpected(invalid_type(v, key, fmt::format("{} integer", width)));
  const std::int64_t n = v.integer;
  // A signed target is checked against both of its bounds. An unsigned one first rules out
  // negatives and then compares as unsigned, since the largest u64 cast to a signed type would be
  // -1 and refuse everything. For u32, 4294967295 passes while 4294967296 and -1 fail.
  const bool fits = std::is_signed_v<Int>
                        ? (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
                           n <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
                        : (n >= 0 && static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()));
  if (!fits)
    return zelk::fail(fmt::format("invalid value for `{}`: integer `{}`, expected {}{}", key, n, width, at(v)));
  return static_cast<Int>(n);
}

// One element that is no string fails the whole list, and the error gives the list's key with that
// element's own position.
zelk::Result<std::vector<std::string>> to_string_list(const TomlValue& v, std::string_view key) {
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, key, "an array of strings"));
  std::vector<std::string> out;
  for (const auto& item : v.array) {
    auto s = to_string(item, key);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Looks the text up in a table of names; the array reference lets the compiler deduce both the
// enum type and the table's length. The comparison is exact, so `Deny` is not `deny`.
template <class E, std::size_t N>
zelk::Result<E> to_enum(const TomlValue& v, std::string_view key, const std::pair<std::string_view, E> (&values)[N]) {
  // Built ahead of the checks because both failures list the accepted names, for verdicts as
  // `auto`, `gate`, `deny`.
  std::string accepted;
  for (const auto& [name, value] : values) accepted += fmt::format("{}`{}`", accepted.empty() ? "" : ", ", name);
  if (v.kind != Kind::String) return std::unexpected(invalid_type(v, key, fmt::format("one of {}", accepted)));
  for (const auto& [name, value] : values)
    if (v.text == name) return value;
  return zelk::fail(fmt::format("unknown variant `{}` for `{}`, expected one of {}{}", v.text, key, accepted, at(v)));
}

// Used for the tier of an agent grant. A tier inside a rule's match table goes through
// parse_trust_tier instead, so a new tier has to be added in both places.
constexpr std::pair<std::string_view, TrustTier> kTiers[] = {
    {"untrusted", TrustTier::Untrusted}, {"standard", TrustTier::Standard}, {"privileged", TrustTier::Privileged}};
constexpr std::pair<std::string_view, RawVerdict> kVerdicts[] = {
    {"auto", RawVerdict::Auto}, {"gate", RawVerdict::Gate}, {"deny", RawVerdict::Deny}};
// The names must agree with rule_kind_name, and a kind also needs its case in matcher_for. A kind
// left out of this table cannot be written in a policy text.
constexpr std::pair<std::string_view, RuleKind> kRuleKinds[] = {
    {"path-write", RuleKind::PathWrite},
    {"network", RuleKind::Network},
    {"command-pattern", RuleKind::CommandPattern},
    {"declared-impact", RuleKind::DeclaredImpact},
    {"zone", RuleKind::Zone},
    {"intent-divergence", RuleKind::IntentDivergence},
    {"rate-limit", RuleKind::RateLimit},
    {"human-state", RuleKind::HumanState}};
constexpr std::pair<std::string_view, RateScope> kScopes[] = {
    {"per_actor", RateScope::PerActor}, {"per_block_kind", RateScope::PerBlockKind}, {"global", RateScope::Global}};

// The position is that of the enclosing table, as the absent field has none of its own.
zelk::Error missing(std::string_view key, std::string_view what, const TomlValue& table) {
  return zelk::Error{fmt::format("missing field `{}` in {}{}", key, what, at(table)), {}};
}

zelk::Result<void> expect_table(const TomlValue& v, std::string_view key) {
  if (v.kind != Kind::Table) return std::unexpected(invalid_type(v, key, "a table"));
  return {};
}

// All three fields are required. Keys that are not known here are passed over, as in the other
// table readers below.
zelk::Result<RateWindow> read_window(const TomlValue& t) {
  if (auto r = expect_table(t, "window"); !r) return std::unexpected(r.error());
  RateWindow w;
  // Presence is tracked apart from the values, because a field left at its default looks the same
  // as one written with that value: `max_count = 0` is present and accepted.
  bool has_duration = false, has_max = false, has_scope = false;
  for (const auto& [key, v] : t.table) {
    if (key == "duration_seconds") {
      ZELK_TAKE(w.duration_seconds, to_int<std::uint64_t>(v, key, "u64"));
      has_duration = true;
    } else if (key == "max_count") {
      ZELK_TAKE(w.max_count, to_int<std::uint32_t>(v, key, "u32"));
      has_max = true;
    } else if (key == "scope") {
      ZELK_TAKE(w.scope, to_enum(v, key, kScopes));
      has_scope = true;
    }
  }
  if (!has_duration) return std::unexpected(missing("duration_seconds", "the rate window", t));
  if (!has_max) return std::unexpected(missing("max_count", "the rate window", t));
  if (!has_scope) return std::unexpected(missing("scope", "the rate window", t));
  return w;
}

// Both fields are optional and keep the defaults of AdvisorConfig when absent. An empty table
// still counts as an advisor, so compile() then copies those defaults into the policy.
zelk::Result<AdvisorConfig> read_advisor(const TomlValue& t) {
  if (auto r = expect_table(t, "advisor"); !r) return std::unexpected(r.error());
  AdvisorConfig a;
  for (const auto& [key, v] : t.table) {
    if (key == "suggest_rule_threshold_approvals") {
      ZELK_TAKE(a.suggest_rule_threshold_approvals, to_int<std::uint32_t>(v, key, "u32"));
    } else if (key == "suggest_rule_min_window_days") {
      ZELK_TAKE(a.suggest_rule_min_window_days, to_int<std::uint32_t>(v, key, "u32"));
    }
  }
  return a;
}

// All four fields are required, so a grant that may propose nothing has to say so with
// `can_propose_kinds = []`. The kind names stay plain strings here; compile_agent resolves them.
zelk::Result<RawAgentGrant> read_grant(const TomlValue& t) {
  if (auto r = expect_table(t, "agents"); !r) return std::unexpected(r.error());
  RawAgentGrant g;
  bool has_id = false, has_pattern = false, has_tier = false, has_kinds = false;
  for (const auto& [key, v] : t.table) {
    if (key == "id") {
      ZELK_TAKE(g.id, to_string(v, key));
      has_id = true;
    } else if (key == "did_pattern") {
      ZELK_TAKE(g.did_pattern, to_string(v, key));
      has_pattern = true;
    } else if (key == "trust_tier") {
      ZELK_TAKE(g.trust_tier, to_enum(v, key, kTiers));
      has_tier = true;
    } else if (key == "can_propose_kinds") {
      ZELK_TAKE(g.can_propose_kinds, to_string_list(v, key));
      has_kinds = true;
    }
  }
  if (!has_id) return std::unexpected(missing("id", "an agent grant", t));
  if (!has_pattern) return std::unexpected(missing("did_pattern", "an agent grant", t));
  if (!has_tier) return std::unexpected(missing("trust_tier", "an agent grant", t));
  if (!has_kinds) return std::unexpected(missing("can_propose_kinds", "an agent grant", t));
  return g;
}

// Requires id, kind, verdict and reason; priority, match, window and applies_to_agents may be left
// out. Rules that tie fields together, such as a rate limit needing a window, wait for
// compile_rule, since keys come in any order and the kind may not have been read yet.
zelk::Result<RawRule> read_rule(const TomlValue& t) {
  if (auto r = expect_table(t, "rules"); !r) return std::unexpected(r.error());
  RawRule rule;
  bool has_id = false, has_kind = false, has_verdict = false, has_reason = false;
  for (const auto& [key, v] : t.table) {
    if (key == "id") {
      ZELK_TAKE(rule.id, to_string(v, key));
      has_id = true;
    } else if (key == "kind") {
      ZELK_TAKE(rule.kind, to_enum(v, key, kRuleKinds));
      has_kind = true;
    } else if (key == "priority") {
      ZELK_TAKE(rule.priority, to_int<std::int32_t>(v, key, "i32"));
    } else if (key == "verdict") {
      ZELK_TAKE(rule.verdict, to_enum(v, key, kVerdicts));
      has_verdict = true;
    } else if (key == "match") {
      if (auto r = expect_table(v, key); !r) return std::unexpected(r.error());
      rule.match.clear();
      // The values are stored without a check, because their meaning depends on the rule's kind;
      // matcher_for interprets them later. The map sorts by key, so the file's order ends here.
      for (const auto& [k, value] : v.table) rule.match.insert_or_assign(k, value);
    } else if (key == "window") {
      ZELK_TAKE(rule.window, read_window(v));
    } else if (key == "applies_to_agents") {
      ZELK_TAKE(rule.applies_to_agents, to_string_list(v, key));
    } else if (key == "reason") {
      ZELK_TAKE(rule.reason, to_string(v, key));
      has_reason = true;
    }
  }
  if (!has_id) return std::unexpected(missing("id", "a rule", t));
  if (!has_kind) return std::unexpected(missing("kind", "a rule", t));
  if (!has_verdict) return std::unexpected(missing("verdict", "a rule", t));
  if (!has_reason) return std::unexpected(missing("reason", "a rule", t));
  return rule;
}

// `read_one` turns one element into a record and does its own check that the element is a table.
// The first failure ends the list, so no partial list gets out. An empty array is accepted and
// gives an empty list.
template <class T, class F>
zelk::Result<std::vector<T>> read_list(const TomlValue& v, std::string_view key, F read_one) {
  if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, key, "an array of tables"));
  std::vector<T> out;
  for (const auto& item : v.array) {
    auto one = read_one(item);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

// Needs no check that the root is a table, since convert_table always produces one. Absent agents
// or rules leave empty lists.
zelk::Result<RawPolicy> read_policy(const TomlValue& root) {
  RawPolicy p;
  bool has_version = false, has_schema = false;
  for (const auto& [key, v] : root.table) {
    if (key == "version") {
      ZELK_TAKE(p.version, to_string(v, key));
      has_version = true;
    } else if (key == "schema") {
      // Only the range is checked here; whether the schema number is supported is decided by
      // compile().
      ZELK_TAKE(p.schema, to_int<std::uint32_t>(v, key, "u32"));
      has_schema = true;
    } else if (key == "agents") {
      ZELK_TAKE(p.agents, read_list<RawAgentGrant>(v, key, read_grant));
    } else if (key == "rules") {
      ZELK_TAKE(p.rules, read_list<RawRule>(v, key, read_rule));
    } else if (key == "advisor") {
      ZELK_TAKE(p.advisor, read_advisor(v));
    }
  }
  // These two messages carry no position, as the fields belong to the document as a whole.
  if (!has_version) return zelk::fail("missing field `version`");
  if (!has_schema) return zelk::fail("missing field `schema`");
  return p;
}

// Tables nest one level deeper for every part of a dotted key, and the TOML
// reader (like the conversion above) walks that nesting recursively, so a
// key of some ten thousand parts in a repository's policy file would exhaust
// the stack. Every such level beyond the reader's own cap on inline nesting
// needs a dot outside strings and comments; counting those dots bounds the
// depth before the text reaches the reader. Floats and date-times count too,
// which only errs on the safe side: the format has no use for them.
constexpr std::size_t kMaxStructuralDots = 1024;

// A small scanner that knows just enough TOML to step over comments and the four kinds of string.
// `a.b.c = 1` counts 2. `"a.b".c = 1.5` also counts 2, one for the key and one for the float,
// while the quoted dot is skipped. It does not validate: malformed text merely gets some count,
// and the parser reports the error.
std::size_t structural_dots(std::string_view text) {
  std::size_t dots = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  // The test `k < n` is needed because substr throws when its start lies beyond the end, and an
  // escape at the end of the text can carry `i` past `n`.
  auto at = [&](std::size_t k, std::string_view token) { return k < n && text.substr(k, token.size()) == token; };
  // Skips a closing run of quotes: a multi-line string may end in up to two
  // quotes of its own before its three closing ones.
  auto close_multiline = [&](char quote) {
    // Five is two quotes of content plus the three that close. In `"""a"""""` the scan stops after
    // the `a`, and all five quotes must be consumed; taking only three would leave two that read
    // as a new, empty string.
    std::size_t run = 0;
    while (i < n && text[i] == quote && run < 5) {
      ++i;
      ++run;
    }
  };
  while (i < n) {
    const char c = text[i];
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (at(i, "\"\"\"")) {
      // The triple quotes are tested before the single ones; otherwise `"""` would be taken for an
      // empty string followed by an opening quote. A backslash skips the next character too, so an
      // escaped quote does not end the string.
      i += 3;
      while (i < n && !at(i, "\"\"\"")) i += text[i] == '\\' ? 2 : 1;
      close_multiline('"');
    } else if (at(i, "'''")) {
      i += 3;
      while (i < n && !at(i, "'''")) ++i;
      close_multiline('\'');
    } else if (c == '"') {
      // Also stops at a newline, which a one-line string cannot contain. An unclosed quote
      // therefore hides dots only to the end of its line, and those on later lines still count.
      ++i;
      while (i < n && text[i] != '"' && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '\'') {
      // Literal strings have no escapes, so a backslash is an ordinary character here and the next
      // quote closes the string.
      ++i;
      while (i < n && text[i] != '\'' && text[i] != '\n') ++i;
      ++i;
    } else {
      if (c == '.') ++dots;
      ++i;
    }
  }
  return dots;
}

}  // namespace

// A linear search that returns the first match. The pointer refers into this value and is valid
// only while it stays alive and unchanged; a value without entries in `table` gives null.
const TomlValue* TomlValue::find(std::string_view key) const {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// Turns text into raw records in three steps: bound the nesting, parse and convert, then read the
// fields. Failures of parsing and of shape come back as error results, so a caller handles both in
// the same way.
zelk::Result<RawPolicy> read_raw_policy(std::string_view text) {
  // Has to run before toml::parse, because a stack overflow inside the parser is no exception and
  // the handlers below could not catch it. Exactly 1024 dots still pass.
  if (structural_dots(text) > kMaxStructuralDots)
    return zelk::fail(fmt::format("TOML parse error: more than {} dotted-key separators; the document nests too deeply",
                                  kMaxStructuralDots));
  // Declared outside the try block because it outlives the toml++ table, which is destroyed at the
  // end of that block.
  TomlValue root;
  try {
    const toml::table table = toml::parse(text);
    root = convert_table(table);
  } catch (const toml::parse_error& e) {
    // parse_error derives from a standard exception, so its handler must come first; behind the
    // general one the line and column would be lost.
    const auto& src = e.source().begin;
    return zelk::fail(fmt::format("TOML parse error at line {} column {}: {}", src.line, src.column, e.description()));
  } catch (const std::exception& e) {
    return zelk::fail(fmt::format("TOML parse error: {}", e.what()));
  }
  return read_policy(root);
}

}  // namespace zelk_policy::schema
