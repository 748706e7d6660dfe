// Writes the C++ source of default_raw_policy(): the raw records of the
// built-in policy text as the reader reads them, so that the program builds
// them directly instead of reading the TOML on every start.
//
// usage: zelk_policy_table_gen <output.cpp>
//
// Run at build time from the same text the library holds; a test compares the
// records the table builds with those reading the text gives.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "zelk_policy/schema.hpp"

namespace {

namespace zs = zelk_policy::schema;

// A C++ string literal holding exactly the bytes, with its length, so that
// any byte (a NUL too) stands as it is.
std::string literal(std::string_view bytes) {
  // The bytes a, quote, newline come out as std::string("a\042\012", 3u): the length counts the
  // bytes given, not the characters of their escapes.
  std::string out = "std::string(\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // A quote or backslash would end or change the literal, and two question marks in a row could
    // begin a trigraph in older language modes, so these are escaped along with control and
    // non-ASCII bytes.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += ch;
    } else {
      char esc[8];
      // An octal escape ends after three digits, so a digit that follows cannot join it: newline
      // then 7 is written \0127 and reads back as two characters. A hex escape has no such limit.
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
  }
  out += "\", " + std::to_string(bytes.size()) + "u)";
  return out;
}

std::string u64(std::uint64_t v) { return "std::uint64_t{" + std::to_string(v) + "u}"; }

// Prints the statements that fill a RawPolicy named p, which main declares in the output. Each
// grant and rule gets its own braces, so the names g and r can be reused, while value variables
// take their numbers from one counter and never clash.
class Writer {
 public:
  explicit Writer(std::ostream& out) : out_(out) {}

  // Declares a TomlValue variable holding the value and gives its name.
  std::string value(const zs::TomlValue& v) {
    // The number is taken before the children are written, so a parent v0 has v1 as its first
    // child.
    std::string name = std::to_string(next_++);
    name.insert(name.begin(), 'v');
    out_ << "  TomlValue " << name << " = at(static_cast<TomlValue::Kind>(" << static_cast<int>(v.kind) << "), "
         << v.line << "u, " << v.column << "u);\n";
    // From here on a member is written only when it is not empty, zero or false; otherwise it
    // keeps what at() leaves in it.
    if (!v.text.empty()) out_ << "  " << name << ".text = " << literal(v.text) << ";\n";
    // The integer travels as its unsigned bit pattern, since the smallest int64 has no direct
    // literal: -1 is written as 18446744073709551615u and cast back.
    if (v.integer != 0)
      out_ << "  " << name << ".integer = std::bit_cast<std::int64_t>(" << u64(std::bit_cast<std::uint64_t>(v.integer))
           << ");\n";
    // Testing the bits and not the value keeps -0.0, which compares equal to 0.0 but has its sign
    // bit set. Infinities and NaNs also pass through unchanged.
    if (std::bit_cast<std::uint64_t>(v.floating) != 0)
      out_ << "  " << name << ".floating = std::bit_cast<double>(" << u64(std::bit_cast<std::uint64_t>(v.floating))
           << ");\n";
    if (v.boolean) out_ << "  " << name << ".boolean = true;\n";
    for (const auto& item : v.array) {
      // The recursive call prints all statements of the child first, so the child is complete when
      // the next line moves it into its parent.
      const std::string child = value(item);
      out_ << "  " << name << ".array.push_back(std::move(" << child << "));\n";
    }
    for (const auto& [key, item] : v.table) {
      const std::string child = value(item);
      out_ << "  " << name << ".table.emplace_back(" << literal(key) << ", std::move(" << child << "));\n";
    }
    return name;
  }

  void strings(std::string_view target, const std::vector<std::string>& list) {
    for (const auto& s : list) out_ << "  " << target << ".push_back(" << literal(s) << ");\n";
  }

  // Enums are written as their numeric values and cast back, so the output has to be compiled
  // against the same enum definitions as this tool.
  void grant(const zs::RawAgentGrant& g) {
    out_ << "  {\n  RawAgentGrant g;\n";
    out_ << "  g.id = " << literal(g.id) << ";\n";
    out_ << "  g.did_pattern = " << literal(g.did_pattern) << ";\n";
    out_ << "  g.trust_tier = static_cast<TrustTier>(" << static_cast<int>(g.trust_tier) << ");\n";
    strings("g.can_propose_kinds", g.can_propose_kinds);
    out_ << "  p.agents.push_back(std::move(g));\n  }\n";
  }

  void rule(const zs::RawRule& r) {
    out_ << "  {\n  RawRule r;\n";
    out_ << "  r.id = " << literal(r.id) << ";\n";
    out_ << "  r.kind = static_cast<RuleKind>(" << static_cast<int>(r.kind) << ");\n";
    out_ << "  r.priority = " << r.priority << ";\n";
    out_ << "  r.verdict = static_cast<RawVerdict>(" << static_cast<int>(r.verdict) << ");\n";
    // The variables of the match values are declared inside the rule's braces and moved into the
    // map there.
    for (const auto& [key, item] : r.match) {
      const std::string child = value(item);
      out_ << "  r.match.emplace(" << literal(key) << ", std::move(" << child << "));\n";
    }
    if (r.window) {
      out_ << "  r.window = RateWindow{" << u64(r.window->duration_seconds) << ", " << r.window->max_count
           << "u, static_cast<RateScope>(" << static_cast<int>(r.window->scope) << ")};\n";
    }
    strings("r.applies_to_agents", r.applies_to_agents);
    out_ << "  r.reason = " << literal(r.reason) << ";\n";
    out_ << "  p.rules.push_back(std::move(r));\n  }\n";
  }

 private:
  std::ostream& out_;
  std::size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zelk_policy_table_gen <output.cpp>\n";
    return 2;
  }
  // The text is read here because default_raw_policy() is the very function the output defines.
  auto raw = zs::read_raw_policy(zs::default_policy_text());
  if (!raw) {
    std::cerr << "zelk_policy_table_gen: the built-in policy cannot be read: " << raw.error().message << "\n";
    return 1;
  }
  // The source is built in memory, so the output file is not touched until the policy has been
  // read and formatted.
  std::ostringstream out;
  out << "// Made by zelk_policy_table_gen from the built-in policy text at build time.\n"
         "#include <bit>\n#include <cstdint>\n#include <string>\n#include <utility>\n\n"
         "#include \"zelk_policy/schema.hpp\"\n\n"
         "namespace zelk_policy::schema {\nnamespace {\n\n"
         "TomlValue at(TomlValue::Kind kind, std::size_t line, std::size_t column) {\n"
         "  TomlValue v;\n  v.kind = kind;\n  v.line = line;\n  v.column = column;\n  return v;\n}\n\n"
         "}  // namespace\n\n"
         "RawPolicy default_raw_policy() {\n  RawPolicy p;\n";
  out << "  p.version = " << literal(raw->version) << ";\n";
  out << "  p.schema = " << raw->schema << "u;\n";
  Writer w(out);
  out << "  p.agents.reserve(" << raw->agents.size() << ");\n";
  for (const auto& g : raw->agents) w.grant(g);
  out << "  p.rules.reserve(" << raw->rules.size() << ");\n";
  for (const auto& r : raw->rules) w.rule(r);
  if (raw->advisor) {
    out << "  p.advisor = AdvisorConfig{" << raw->advisor->suggest_rule_threshold_approvals << "u, "
        << raw->advisor->suggest_rule_min_window_days << "u};\n";
  }
  out << "  return p;\n}\n\n}  // namespace zelk_policy::schema\n";

  const std::string text = out.str();
  // Binary mode keeps the line ends the same on every platform.
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, so the check after it also sees a write that failed late, and the
  // exit code can stop the build.
  file.close();
  if (!file) {
    std::cerr << "zelk_policy_table_gen: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
