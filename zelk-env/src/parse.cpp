/*
 * Turns the text of a project's settings TOML into an EnvSpec and tells from the same text whether
 * a seal is required. read_settings fetches the text, parse_spec makes a toml::table of it, and
 * from_document walks that table through helpers that return a value or a ParseError carrying the
 * dotted path at fault. The loaders differ in how they treat a failed parse: load_checked reports
 * it, load falls back to the line scan in legacy_lifecycle_only, and load_declared falls back only
 * if the text has no env header. Settings that read_settings cannot deliver count as an empty spec
 * in all three.
 */
#include "zelk_env/parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <fmt/format.h>
#include <toml++/toml.h>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk_env::parse {

using spec::EnvSpec;

namespace {

// 4u << 20 is 4194304 bytes (4 MiB). read_settings applies it twice, to the size fstat reports and
// to the bytes it has really read.
constexpr std::size_t kMaxSettingsBytes = 4u << 20;

std::string trimmed(std::string_view s) { return std::string(zelk::text::trim(s)); }

// Turns a blank string into an unset value, so `check = "  "` in the settings means the same as no
// `check` at all.
std::optional<std::string> non_empty(std::string_view s) {
  std::string t = trimmed(s);
  if (t.empty()) return std::nullopt;
  return t;
}

// A table's entries in the order their keys appear in the document (the
// reader's tables are sorted maps).
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  struct Entry {
    std::string_view key;
    const toml::node* node;
    toml::source_position pos;
  };
  std::vector<Entry> entries;
  // The keys and nodes are views into the table, so the result must not outlive it.
  for (const auto& [key, value] : table) entries.push_back({key.str(), &value, key.source().begin});
  // Compares the line first and the column second, which also orders the keys of a table written
  // on one line: `{ b = "1", a = "2" }` gives b, then a.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
    return a.pos.column < b.pos.column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  for (const auto& e : entries) out.emplace_back(e.key, e.node);
  return out;
}

// A flat copy of one table's strings, integers and booleans, kept apart by type. Values of other
// types are dropped, and a lookup searches only the list of its own type, so a key with the wrong
// type looks absent: `version = 3` lands in ints and opt_string("version") finds nothing.
struct Table {
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::string, std::int64_t>> ints;
  std::vector<std::pair<std::string, bool>> bools;

  static Table from_table_like(const toml::table& table) {
    Table t;
    for (const auto& [key, node] : in_document_order(table)) {
      if (const auto* s = node->as_string()) t.strings.emplace_back(std::string(key), s->get());
      else if (const auto* i = node->as_integer()) t.ints.emplace_back(std::string(key), i->get());
      else if (const auto* b = node->as_boolean()) t.bools.emplace_back(std::string(key), b->get());
    }
    return t;
  }
  // A blank value gives nullopt, just as a missing key does.
  std::optional<std::string> opt_string(std::string_view key) const {
    for (const auto& [k, v] : strings)
      if (k == key) return non_empty(v);
    return std::nullopt;
  }
  // The pointer leads into this Table's own vector and is valid only while the Table lives
  // unchanged. Null means the key is absent or holds something other than an integer.
  const std::int64_t* integer(std::string_view key) const {
    for (const auto& [k, v] : ints)
      if (k == key) return &v;
    return nullptr;
  }
  const bool* boolean(std::string_view key) const {
    for (const auto& [k, v] : bools)
      if (k == key) return &v;
    return nullptr;
  }
};

// Accepts both `[[env.package]]`, giving one Table per entry, and a single `[env.package]`, giving
// a list of one. Array items that are not tables are skipped, so the index callers put in error
// paths counts tables only.
std::vector<Table> tables_at(const toml::table& table, std::string_view key) {
  std::vector<Table> out;
  const toml::node* node = table.get(key);
  if (!node) return out;
  if (const auto* arr = node->as_array()) {
    for (const auto& item : *arr)
      if (const auto* t = item.as_table()) out.push_back(Table::from_table_like(*t));
  } else if (const auto* t = node->as_table()) {
    out.push_back(Table::from_table_like(*t));
  }
  return out;
}

// Missing, blank and non-string values all end in the same error. With context `env.package[0]`
// and key `name`, its path is `env.package[0].name`.
ParseResult<std::string> required(const Table& table, std::string_view key, std::string_view context) {
  for (const auto& [k, v] : table.strings) {
    if (k != key) continue;
    std::string t = trimmed(v);
    if (!t.empty()) return t;
    // TOML allows a key once per table, so no later entry can match after a blank one.
    break;
  }
  return std::unexpected(ParseError::field(fmt::format("{}.{}", context, key),
                                           fmt::format("missing — every {} entry needs a `{}`", context, key)));
}

// Saturates instead of wrapping: -5 becomes 0 and 5000000000 becomes 4294967295. A plain cast
// would turn -1 into the largest value.
std::uint32_t clamp_u32(std::int64_t v) {
  if (v <= 0) return 0;
  if (v > static_cast<std::int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

// Every key but `derudur` is the name of a tool, given either as a version string (`x = "20"`) or
// as a table with `version` and optional `check` and `install`. On an error `out` may be partly
// filled; from_document then drops the whole spec.
ParseResult<void> read_toolchain(const toml::table& tc, spec::Toolchain& out) {
  // A `derudur` that is not a string is ignored here and skipped by the loop below, so it is
  // neither an error nor read as a tool.
  if (const auto* d = tc.get("derudur"); d && d->as_string()) out.derudur = non_empty(d->as_string()->get());
  for (const auto& [key, node] : in_document_order(tc)) {
    if (key == "derudur") continue;
    const std::string path = fmt::format("env.toolchain.{}", key);
    if (const auto* s = node->as_string()) {
      std::string version = trimmed(s->get());
      // A blank version string drops the tool without an error. In the table form a blank
      // `version` is an error, because it goes through required().
      if (version.empty()) continue;
      out.tools.push_back({std::string(key), std::move(version), std::nullopt, std::nullopt});
    } else if (const auto* t = node->as_table()) {
      Table table = Table::from_table_like(*t);
      spec::Tool tool;
      tool.name = std::string(key);
      auto version = required(table, "version", path);
      if (!version) return std::unexpected(version.error());
      tool.version = std::move(*version);
      tool.check = table.opt_string("check");
      tool.install = table.opt_string("install");
      out.tools.push_back(std::move(tool));
    } else {
      return std::unexpected(ParseError::field(path, "expected a version string or a table with a `version`"));
    }
  }
  // Sorting by name makes the tool list, and with it the digest, independent of the order in the
  // file. The document order used above decides only which faulty entry is reported first.
  std::stable_sort(out.tools.begin(), out.tools.end(),
                   [](const spec::Tool& a, const spec::Tool& b) { return a.name < b.name; });
  return {};
}

// Plain ASCII ranges keep the test free of the locale. Colons and brackets are not in the set, so
// allow_entry refuses an IPv6 address such as `[::1]:80`.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// The port text (already trimmed): digits with at most one leading '+'.
std::optional<std::uint32_t> parse_port(std::string_view text) {
  // Only one sign is removed, so `+443` reads as 443 while in `++443` the second sign fails the
  // digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v at 65535 or less before the next multiplication, so a digit
    // string of any length cannot overflow. Zero passes here; allow_entry refuses it with its own
    // message.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Checks one allow entry and brings it to the form `host:port`, with 443 where no port is given.
// `a.com`, `a.com:443` and `a.com : +443` all become `a.com:443`, which lets read_network drop
// duplicates by comparing text.
ParseResult<std::string> allow_entry(const toml::node& node, std::size_t i) {
  const std::string path = fmt::format("env.network.allow[{}]", i);
  auto fault = [&](std::string detail) { return std::unexpected(ParseError::field(path, std::move(detail))); };
  const auto* s = node.as_string();
  if (!s) return fault("expected a host, written as a string");
  const std::string entry = trimmed(s->get());
  if (entry.empty()) return fault("an empty host allows nothing — take it out");
  if (auto scheme = entry.find("://"); scheme != std::string::npos)
    return fault(fmt::format("write the host on its own, without `{}://` — the allowlist is host and port, not a URL",
                             entry.substr(0, scheme)));
  if (entry.find_first_of("/@?") != std::string::npos)
    return fault(fmt::format("`{}` is not a host — the allowlist names machines, not paths on them", entry));
  if (entry.find('*') != std::string::npos)
    return fault(fmt::format("`{}` cannot be allowed: a wildcard names no address to allow, and every host it would "
                             "cover has to be resolvable before the work starts. Name them one per line",
                             entry));
  std::string host;
  std::uint32_t port = 443;
  // Splitting at the last colon leaves any earlier one in the host: `a:b:80` gives host `a:b`,
  // which the character test below refuses.
  if (auto colon = entry.rfind(':'); colon != std::string::npos) {
    const std::string port_text = entry.substr(colon + 1);
    auto parsed = parse_port(zelk::text::trim(port_text));
    if (!parsed) return fault(fmt::format("`{}` is not a port — write a number from 1 to 65535", port_text));
    if (*parsed == 0) return fault("port 0 is not a port to reach");
    port = *parsed;
    host = trimmed(std::string_view(entry).substr(0, colon));
  } else {
    host = entry;
  }
  // Reached by entries such as `:443`. The entry itself is not empty at this point, so only the
  // branch with a colon can leave the host empty.
  if (host.empty()) return fault(fmt::format("`{}` names a port but no host", entry));
  if (!std::all_of(host.begin(), host.end(), is_host_char))
    return fault(fmt::format("`{}` is not a hostname — letters, digits, dots and dashes only", host));
  return fmt::format("{}:{}", host, port);
}

// A network table without `allow` leaves the list empty and is no error. Any other shape than an
// array is one, and the first bad entry ends the reading.
ParseResult<void> read_network(const toml::table& net, spec::Network& out) {
  const toml::node* allow = net.get("allow");
  if (!allow) return {};
  const auto* arr = allow->as_array();
  // An array of tables (`[[env.network.allow]]`) is no list of hosts either.
  const bool of_tables = arr && !arr->empty() && std::all_of(arr->begin(), arr->end(), [](const toml::node& n) {
                           return n.is_table() && !n.as_table()->is_inline();
                         });
  if (!arr || of_tables)
    return std::unexpected(ParseError::field(
        "env.network.allow", "expected a list of hosts, like [\"registry.npmjs.org\", \"api.github.com:443\"]"));
  std::size_t i = 0;
  for (const auto& item : *arr) {
    // The index is the entry's place in the file, taken before the sort below, so an error points
    // at what the user wrote.
    auto entry = allow_entry(item, i++);
    if (!entry) return std::unexpected(entry.error());
    out.allow.push_back(std::move(*entry));
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. `["b.com",
  // "a.com:443", "a.com"]` ends as `a.com:443`, `b.com:443`.
  std::sort(out.allow.begin(), out.allow.end());
  out.allow.erase(std::unique(out.allow.begin(), out.allow.end()), out.allow.end());
  return {};
}

// Cannot fail: a missing `worktree`, or one that is not a table, gives an empty Lifecycle, and
// values that are not strings stay unset.
spec::Lifecycle read_worktree(const toml::table& root) {
  spec::Lifecycle lc;
  const auto* wt = root.get_as<toml::table>("worktree");
  if (!wt) return lc;
  Table t = Table::from_table_like(*wt);
  lc.setup = t.opt_string("setup");
  lc.run = t.opt_string("run");
  lc.archive = t.opt_string("archive");
  return lc;
}

// Builds the whole spec or returns the first error, never a partly filled spec. The sections are
// read in a fixed order (toolchain, packages, services, network), which decides the error reported
// when several are faulty. get_as gives null for a value of another type, so `toolchain = 1` is
// passed over like a missing section.
ParseResult<EnvSpec> from_document(const toml::table& doc) {
  EnvSpec spec;
  spec.lifecycle = read_worktree(doc);
  const auto* env = doc.get_as<toml::table>("env");
  // The lifecycle has been read by now, so a file with only `[worktree]` still yields its
  // commands.
  if (!env) return spec;
  if (const auto* v = env->get_as<std::int64_t>("version")) spec.version = clamp_u32(v->get());
  if (const auto* tc = env->get_as<toml::table>("toolchain")) {
    if (auto r = read_toolchain(*tc, spec.toolchain); !r) return std::unexpected(r.error());
  }
  std::size_t i = 0;
  for (const Table& t : tables_at(*env, "package")) {
    const std::string context = fmt::format("env.package[{}]", i++);
    spec::Package p;
    auto derudur = required(t, "derudur", context);
    if (!derudur) return std::unexpected(derudur.error());
    auto name = required(t, "name", context);
    if (!name) return std::unexpected(name.error());
    p.derudur = std::move(*derudur);
    p.name = std::move(*name);
    p.version = t.opt_string("version");
    const bool* global = t.boolean("global");
    // Global is the default, and it also applies when `global` holds something other than a
    // boolean.
    p.global = global ? *global : true;
    p.check = t.opt_string("check");
    p.install = t.opt_string("install");
    spec.packages.push_back(std::move(p));
  }
  // The counter is shared with the package loop and must restart, or the service paths would not
  // begin at `env.service[0]`.
  i = 0;
  for (const Table& t : tables_at(*env, "service")) {
    const std::string context = fmt::format("env.service[{}]", i++);
    spec::Service s;
    std::int64_t secs = 60;
    // `wait_secs` wins if both spellings are present. With neither, the wait is 60 seconds.
    if (const auto* w = t.integer("wait_secs")) secs = *w;
    else if (const auto* w2 = t.integer("wait")) secs = *w2;
    // Limiting comes before the narrowing cast, so a negative number becomes 0 rather than a huge
    // wait, and 7200 becomes 3600.
    s.wait_secs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(secs, 0, 3600));
    auto name = required(t, "name", context);
    if (!name) return std::unexpected(name.error());
    auto start = required(t, "start", context);
    if (!start) return std::unexpected(start.error());
    s.name = std::move(*name);
    s.start = std::move(*start);
    s.ready = t.opt_string("ready");
    s.stop = t.opt_string("stop");
    spec.services.push_back(std::move(s));
  }
  if (const auto* net = env->get_as<toml::table>("network")) {
    if (auto r = read_network(*net, spec.network); !r) return std::unexpected(r.error());
  }
  return spec;
}

// Cuts at the first `#` without regard to quotes, which is enough for header lines: `[worktree] #
// note` becomes `[worktree]`.
std::string_view before_hash(std::string_view line) {
  auto hash = line.find('#');
  return zelk::text::trim(hash == std::string_view::npos ? line : line.substr(0, hash));
}

// Looks for an env header line by line, without the TOML parser, because parse_declared needs the
// answer for text that failed to parse. `[env]`, `[ env ]` and `[[env.package]]` count;
// `[environment]` does not, since the name must be `env` or start with `env.`. A dotted key such
// as `env.version = 1` is no header and is not seen.
bool declares_env(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Going one past the end stops the loop after the last line. A text that ends in a newline
    // gives one more, empty line, which is skipped.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = zelk::text::trim(line);
    if (line.empty() || line.front() != '[') continue;
    std::string_view name = before_hash(line);
    while (!name.empty() && name.front() == '[') name.remove_prefix(1);
    while (!name.empty() && name.back() == ']') name.remove_suffix(1);
    name = zelk::text::trim(name);
    if (name == "env" || name.starts_with("env.")) return true;
  }
  return false;
}

}  // namespace

// A Toml error uses only `message`, a field error only `path` and `detail`. Since a field path
// does not name the file, only the Toml form puts it in front.
std::string ParseError::display() const {
  if (kind == Kind::Toml) return ".zelk/settings.toml: " + message;
  return path + ": " + detail;
}

std::string ParseError::debug() const {
  if (kind == Kind::Toml) return "Toml(" + zelk::json::quote(message) + ")";
  return "Field { path: " + zelk::json::quote(path) + ", detail: " + zelk::json::quote(detail) + " }";
}

namespace {

// A number literal that is well formed but lies outside what the reader holds
// (integers beyond 64 bits, floats beyond the double range) is TOML all the
// same; it is replaced by the nearest value the reader takes (the largest
// integer of its sign, or infinity) and parsing goes on. None of those values
// is used as written: integers are limited and floats are not read.
bool widen_out_of_range(std::string& text, const toml::parse_error& e) {
  // The two cases are told apart by the wording of toml++'s messages. If the library words them
  // differently, this returns false and the number is reported as an ordinary parse error.
  const std::string_view what = e.description();
  const bool integer = what.find("is not representable in 64 bits") != std::string_view::npos;
  const bool floating = what.starts_with("Error while parsing floating-point") &&
                        what.find("could not be interpreted as a value") != std::string_view::npos;
  if (!integer && !floating) return false;
  // The error names the place just after the literal: find its line, then
  // walk its characters.
  std::size_t pos = 0;
  // Lines and columns in toml++ count from 1, so both walks start there.
  for (std::size_t line = 1; line < e.source().begin.line; ++line) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return false;
    ++pos;
  }
  for (std::size_t col = 1; col < e.source().begin.column && pos < text.size(); ++col) {
    // Columns count characters, not bytes, so each step covers a whole UTF-8 sequence. A length of
    // 0 still moves one byte on, which keeps the walk going forward.
    std::size_t len = zelk::json::utf8_sequence_length(std::string_view(text).substr(pos));
    pos += len == 0 ? 1 : len;
  }
  // The position is the end of the literal; walking back over number characters finds its start.
  // In `n = 99999999999999999999` the walk stops at the space before the digits.
  std::size_t start = pos;
  auto literal_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '+' ||
           c == '-' || c == '.';
  };
  while (start > 0 && literal_char(text[start - 1])) --start;
  const std::string literal = text.substr(start, pos - start);
  // The patterns restate TOML's number forms, so that only a well-formed literal is replaced.
  // `007` and `1__0` match none of them and stay errors, and flt matches only numbers with an
  // exponent.
  static const std::regex dec("[+-]?(0|[1-9](_?[0-9])*)");
  static const std::regex based("0x[0-9A-Fa-f](_?[0-9A-Fa-f])*|0o[0-7](_?[0-7])*|0b[01](_?[01])*");
  static const std::regex flt("[+-]?(0|[1-9](_?[0-9])*)(\\.[0-9](_?[0-9])*)?[eE][+-]?[0-9](_?[0-9])*");
  const bool negative = !literal.empty() && literal.front() == '-';
  std::string replacement;
  if (integer && (std::regex_match(literal, dec) || std::regex_match(literal, based)))
    replacement = negative ? "-9223372036854775808" : "9223372036854775807";
  else if (floating && std::regex_match(literal, flt))
    replacement = negative ? "-inf" : "inf";
  else
    return false;
  // The new literal is within range, so each successful call removes one cause of failure and the
  // retry loops in parse_spec and require_seal come to an end.
  text.replace(start, pos - start, replacement);
  return true;
}

}  // namespace

ParseResult<EnvSpec> parse_spec(std::string_view text_in) {
  // A byte-order mark is no TOML character.
  if (text_in.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(ParseError::toml("unexpected byte-order mark at line 1 column 1"));
  // Works on a copy, because widen_out_of_range edits the text between attempts.
  std::string text(text_in);
  toml::table doc;
  for (;;) {
    try {
      doc = toml::parse(text);
      break;
    } catch (const toml::parse_error& e) {
      // The document is parsed again from the start after each replacement, so several oversized
      // numbers take one round each. Any other error leaves the loop with its position.
      if (widen_out_of_range(text, e)) continue;
      const auto& at = e.source().begin;
      return std::unexpected(
          ParseError::toml(fmt::format("{} at line {} column {}", e.description(), at.line, at.column)));
    }
  }
  return from_document(doc);
}

// The error is passed on only if the text has an env header, since dropping a declared environment
// would then go unnoticed. A broken file without one gives whatever lifecycle commands the line
// scan finds.
ParseResult<EnvSpec> parse_declared(std::string_view text) {
  auto parsed = parse_spec(text);
  if (parsed || declares_env(text)) return parsed;
  return legacy_lifecycle_only(text);
}

// Reads `key = value` lines under `[worktree]` without needing valid TOML around them. Any other
// line that starts with `[` closes the section, unknown keys are passed over, and the last of
// several equal keys wins.
EnvSpec legacy_lifecycle_only(std::string_view text) {
  EnvSpec spec;
  bool in_worktree = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    line = zelk::text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_worktree = before_hash(line) == "[worktree]";
      continue;
    }
    if (!in_worktree) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = zelk::text::trim(line.substr(0, eq));
    std::string_view value = zelk::text::trim(line.substr(eq + 1));
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. The text between the quotes is taken as it stands, with escapes left undecoded.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    } else {
      // In a bare value a comment needs a space before the `#`, so `make a#b` stays whole and
      // `make a # b` becomes `make a`.
      if (auto c = value.find(" #"); c != std::string_view::npos) value = zelk::text::trim(value.substr(0, c));
    }
    // An empty value is skipped, so it does not erase a command set by an earlier line.
    if (value.empty()) continue;
    if (key == "setup") spec.lifecycle.setup = std::string(value);
    else if (key == "run") spec.lifecycle.run = std::string(value);
    else if (key == "archive") spec.lifecycle.archive = std::string(value);
  }
  return spec;
}

// Gives nullopt for a file that is missing, a symbolic link, not a regular file, too large,
// unreadable or not valid UTF-8. Callers cannot tell these cases apart.
std::optional<std::string> read_settings(const std::filesystem::path& root) {
  const std::filesystem::path path = zelk::repo::Layout(root).settings();
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and O_NONBLOCK
  // keeps it from hanging on a FIFO that has no writer. The type is then checked on the open
  // descriptor, so the answer concerns the very file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxSettingsBytes;
  while (ok) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      data.append(buf, static_cast<std::size_t>(n));
      // The file can grow after fstat, so the limit is checked again after each block. The buffer
      // thus exceeds it by at most one block of 65536 bytes.
      if (data.size() > kMaxSettingsBytes) ok = false;
    }
  }
  ::close(fd);
  // A failed read discards what was already collected, so a cut-off file is not parsed as if it
  // were complete.
  if (!ok || !zelk::json::is_valid_utf8(data)) return std::nullopt;
  return data;
}

ParseResult<EnvSpec> load_checked(const std::filesystem::path& root) {
  auto text = read_settings(root);
  if (!text) return EnvSpec{};
  return parse_spec(*text);
}

// Returns no error at all: on any failure, even one bad field under `env`, the tools, packages,
// services and network are dropped and only the lifecycle commands remain.
EnvSpec load(const std::filesystem::path& root) {
  auto text = read_settings(root);
  if (!text) return EnvSpec{};
  auto parsed = parse_spec(*text);
  if (parsed) return std::move(*parsed);
  return legacy_lifecycle_only(*text);
}

// Leans towards true in doubt. Text that does not parse requires a seal, and so does a value that
// is not a boolean, such as `require_seal = "no"`. The answer is false if there is no `env` table,
// no such key, or a plain `false`.
bool require_seal(std::string_view settings_text) {
  std::string text(settings_text);
  toml::table doc;
  for (;;) {
    try {
      doc = toml::parse(text);
      break;
    } catch (const toml::parse_error& e) {
      if (!widen_out_of_range(text, e)) return true;
    }
  }
  const auto* env = doc.get_as<toml::table>("env");
  if (!env) return false;
  const toml::node* value = env->get("require_seal");
  if (!value) return false;
  const auto* flag = value->as_boolean();
  return !flag || flag->get();
}

ParseResult<EnvSpec> load_declared(const std::filesystem::path& root) {
  auto text = read_settings(root);
  if (!text) return EnvSpec{};
  return parse_declared(*text);
}

}  // namespace zelk_env::parse
