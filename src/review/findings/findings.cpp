// Findings: JSON form, severity words, merging, calibration and reading agent answers.

#include "review/findings/findings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::review::findings {
namespace {

// Indexed by the numeric value of Severity, so the order must follow the enum. The same spellings
// go into the JSON form and are looked up again by finding_from_json, so renaming one makes
// earlier JSON unreadable.
constexpr std::string_view kSeverityNames[] = {"Info", "Advisory", "Moderate", "High", "Critical"};
// Answers are searched for their JSON object from at most this many openings.
constexpr int kJsonAttempts = 32;

// The first `keep` characters and "…" when the text has more than keep + 1.
std::string shorten(std::string_view text, std::size_t chars) {
  // Walks whole UTF-8 characters and notes in `cut` the byte offset where the last allowed one
  // begins. With chars = 200, a text of 200 characters comes back whole and one of 201 becomes 199
  // characters plus the ellipsis, so the result stays within the limit and no character is split.
  std::size_t count = 0, at = 0, cut = 0;
  while (at < text.size()) {
    if (count == chars - 1) cut = at;
    at = text::utf8_next(text, at);
    ++count;
  }
  if (count <= chars) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

// One past the brace that closes the object opened at `start`, reading JSON
// strings (and their escapes) as opaque; nothing when it never closes.
std::optional<std::size_t> balanced_end(std::string_view text, std::size_t start) {
  // Braces and brackets share one depth counter, so their kinds are not matched against each
  // other; the JSON parser that gets the slice decides that. The caller passes the offset of an
  // opening brace, which takes the depth to 1. In {"a":"}"} the brace inside the string is skipped
  // and the last one closes the object.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Compares whole entries of the comma-joined list, so "claude" is not found in "claude:security".
// A plain substring search would miss a new reporter whose label is part of another's.
bool contains_source(std::string_view joined, std::string_view one) {
  std::size_t at = 0;
  while (at <= joined.size()) {
    auto comma = joined.find(", ", at);
    std::string_view part = joined.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (part == one) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 2;
  }
  return false;
}

// Absent and null members both come back as nullptr, so callers treat them alike. The scan goes on
// past a hit to notice a repeated key; that is reported through `bad`, which holds success until
// then, and the last value is the one returned.
const json::Node* member(const json::Node& obj, std::string_view key, Result<void>& bad) {
  const json::Node* found = nullptr;
  for (const auto& [k, v] : obj.members)
    if (k == key) {
      if (found != nullptr) bad = fail(fmt::format("duplicate field `{}`", key));
      found = &v;
    }
  if (found != nullptr && found->kind == json::Node::Kind::Null) return nullptr;
  return found;
}

// Reads one candidate text strictly: a wrong type, a repeated known key or a non-object entry
// gives up the whole document with nullopt, so parse_json_findings can try the next candidate. An
// empty list is a valid result, distinct from nullopt. Keys not asked for are ignored.
std::optional<std::vector<Finding>> read_findings_doc(std::string_view label, std::string_view dimension,
                                                     std::string_view text) {
  auto doc = json::parse_node(text);
  if (!doc || doc->kind != json::Node::Kind::Object) return std::nullopt;
  Result<void> bad;
  const json::Node* list = member(*doc, "findings", bad);
  if (!bad || list == nullptr || list->kind != json::Node::Kind::Array) return std::nullopt;
  std::vector<Finding> out;
  for (const auto& entry : list->items) {
    if (entry.kind != json::Node::Kind::Object) return std::nullopt;
    // Two optionals are nested: the outer is empty for a wrong type, the inner for an absent or
    // null member. Only the outer case rejects the document.
    auto text_of = [&](std::string_view key) -> std::optional<std::optional<std::string>> {
      const auto* n = member(entry, key, bad);
      if (n == nullptr) return std::optional<std::string>();
      if (n->kind != json::Node::Kind::String) return std::nullopt;
      return std::optional<std::string>(n->s);
    };
    auto u32_of = [&](std::string_view key) -> std::optional<std::optional<std::uint32_t>> {
      const auto* n = member(entry, key, bad);
      if (n == nullptr) return std::optional<std::uint32_t>();
      if (n->kind != json::Node::Kind::Unsigned || n->u > 0xFFFFFFFFu) return std::nullopt;
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>(n->u));
    };
    auto file = text_of("file"), quoted = text_of("quoted_line"), severity = text_of("severity"),
         title = text_of("title"), rationale = text_of("rationale"), fix = text_of("suggested_fix");
    auto line = u32_of("line"), start = u32_of("start_line");
    std::optional<float> confidence;
    if (const auto* c = member(entry, "confidence", bad)) {
      if (c->kind == json::Node::Kind::Unsigned) confidence = static_cast<float>(c->u);
      else if (c->kind == json::Node::Kind::Signed) confidence = static_cast<float>(c->i);
      else if (c->kind == json::Node::Kind::Float) confidence = static_cast<float>(c->f);
      else return std::nullopt;
    }
    if (!bad || !file || !quoted || !severity || !title || !rationale || !fix || !line || !start) return std::nullopt;
    Finding f;
    f.source = std::string(label);
    f.dimension = std::string(dimension);
    f.severity = *severity ? severity_from_label(**severity) : Severity::Moderate;
    if (confidence) f.confidence = std::clamp(*confidence, 0.0f, 1.0f);
    // A title of only blanks counts as missing. The quoted line then stands in, trimmed and cut to
    // 120 characters, and the fixed word is the last resort, so the title is never empty.
    if (*title && !text::trim(**title).empty()) f.title = shorten(**title, 200);
    else if (*quoted && !text::trim(**quoted).empty()) f.title = shorten(shorten(text::trim(**quoted), 120), 200);
    else f.title = "finding";
    f.file = *file;
    f.line = *line;
    if (*start && *line && **start < **line) f.start_line = *start;
    if (f.line) f.side = "RIGHT";
    if (*rationale) f.rationale = shorten(**rationale, 600);
    if (*fix) f.suggestion = shorten(**fix, 600);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::string_view to_string(Severity s) { return kSeverityNames[static_cast<int>(s)]; }

// The word is trimmed and lower-cased first, so "  Blocker " is Critical. "moderate" and "medium"
// have no branch of their own and reach the final return together with unknown words.
Severity severity_from_label(std::string_view label) {
  std::string w = text::to_lower_ascii(text::trim(label));
  if (w == "crit" || w == "critical" || w == "blocker") return Severity::Critical;
  if (w == "high" || w == "major") return Severity::High;
  if (w == "low" || w == "minor" || w == "advisory") return Severity::Advisory;
  if (w == "info" || w == "nit" || w == "nitpick" || w == "trivial" || w == "style") return Severity::Info;
  return Severity::Moderate;
}

Json to_json(const Finding& f) {
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json o = Json::object();
  o["source"] = f.source;
  o["severity"] = to_string(f.severity);
  o["title"] = f.title;
  o["file"] = opt(f.file);
  o["line"] = opt(f.line);
  o["start_line"] = opt(f.start_line);
  o["side"] = opt(f.side);
  o["dimension"] = opt(f.dimension);
  o["confidence"] = f.confidence ? Json(static_cast<double>(*f.confidence)) : Json(nullptr);
  o["rationale"] = opt(f.rationale);
  o["suggestion"] = opt(f.suggestion);
  o["agreement"] = f.agreement;
  return o;
}

// Reads the form written by to_json and is stricter than the agent reader: source, severity and
// title are required, and the severity must be spelled exactly as in kSeverityNames. The text and
// number helpers keep their first error in `wrong`, and repeated keys go to `bad`; both hold
// success until something fails.
Result<Finding> finding_from_json(std::string_view text) {
  auto parsed = json::parse_node(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json::Node& doc = *parsed;
  if (doc.kind != json::Node::Kind::Object) return fail("invalid type: expected a map");
  Result<void> bad;
  Finding f;
  Result<void> wrong;
  auto need_text = [&](std::string_view key) -> std::string {
    const auto* n = member(doc, key, bad);
    if (n == nullptr) {
      if (wrong) wrong = fail(fmt::format("missing field `{}`", key));
      return {};
    }
    auto v = json::as_text(*n);
    if (!v && wrong) wrong = std::unexpected(v.error());
    return v ? *v : std::string();
  };
  auto opt_text = [&](std::string_view key, std::optional<std::string>& slot) {
    if (const auto* n = member(doc, key, bad)) {
      auto v = json::as_text(*n);
      if (!v && wrong) wrong = std::unexpected(v.error());
      if (v) slot = *v;
    }
  };
  auto opt_u32 = [&](std::string_view key, std::optional<std::uint32_t>& slot) {
    if (const auto* n = member(doc, key, bad)) {
      auto v = json::as_u32(*n);
      if (!v && wrong) wrong = std::unexpected(v.error());
      if (v) slot = *v;
    }
  };
  f.source = need_text("source");
  std::string sev = need_text("severity");
  f.title = need_text("title");
  // Stops before the lookup, since a missing severity leaves `sev` empty and would be reported as
  // an unknown variant instead.
  if (!wrong) return std::unexpected(wrong.error());
  auto at = std::find(std::begin(kSeverityNames), std::end(kSeverityNames), sev);
  if (at == std::end(kSeverityNames))
    return fail(fmt::format("unknown variant `{}`, expected one of `Info`, `Advisory`, `Moderate`, `High`, `Critical`", sev));
  f.severity = static_cast<Severity>(at - std::begin(kSeverityNames));
  opt_text("file", f.file);
  opt_u32("line", f.line);
  opt_u32("start_line", f.start_line);
  opt_text("side", f.side);
  opt_text("dimension", f.dimension);
  opt_text("rationale", f.rationale);
  opt_text("suggestion", f.suggestion);
  if (const auto* c = member(doc, "confidence", bad)) {
    auto v = json::as_f64(*c);
    if (!v) return std::unexpected(v.error());
    f.confidence = static_cast<float>(*v);
  }
  if (const auto* a = member(doc, "agreement", bad)) {
    auto v = json::as_u64(*a);
    if (!v) return std::unexpected(v.error());
    if (*v > 255) return fail(fmt::format("invalid value: integer `{}`, expected u8", *v));
    f.agreement = static_cast<std::uint8_t>(*v);
  }
  if (!wrong) return std::unexpected(wrong.error());
  if (!bad) return std::unexpected(bad.error());
  return f;
}

void sort_severity_then_strength(std::vector<Finding>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Finding& a, const Finding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.agreement != b.agreement) return a.agreement > b.agreement;
    float ca = a.confidence.value_or(0.0f), cb = b.confidence.value_or(0.0f);
    return ca > cb;  // false for NaN either side: equal
  });
}

std::string dedup_key(std::string_view title) {
  std::string kept;
  // Punctuation is removed, not turned into a blank, before the words are split: "off-by-one"
  // becomes "offbyone", and "SQL  injection!" ends as "sql injection". Bytes outside ASCII are
  // dropped as well.
  for (char c : title) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                c == '\t' || c == '\n' || c == '\r';
    if (keep) kept += c;
  }
  std::string out;
  std::size_t at = 0;
  while (at < kept.size()) {
    while (at < kept.size() && (kept[at] == ' ' || kept[at] == '\t' || kept[at] == '\n' || kept[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < kept.size() && !(kept[end] == ' ' || kept[end] == '\t' || kept[end] == '\n' || kept[end] == '\r')) ++end;
    if (end > at) out += (out.empty() ? "" : " ") + kept.substr(at, end - at);
    at = end;
  }
  return text::to_lower_ascii(out);
}

// `keys` and `out` grow in step, so an index into one addresses the other, and the first finding
// of a key supplies the title. Later ones add to it: the highest severity and confidence win, and
// absent fields are filled in. Three reports of one title from a, a and b, each with agreement 1,
// end with source "a, b" and agreement 2.
std::vector<Finding> aggregate(std::vector<Finding> list) {
  std::vector<Finding> out;
  std::vector<std::string> keys;
  for (auto& f : list) {
    std::string key = dedup_key(f.title);
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(std::move(key));
      out.push_back(std::move(f));
      continue;
    }
    Finding& kept = out[static_cast<std::size_t>(at - keys.begin())];
    kept.severity = std::max(kept.severity, f.severity);
    bool new_reporter = !contains_source(kept.source, f.source);
    if (new_reporter) kept.source += ", " + f.source;
    if (f.dimension) {
      if (!kept.dimension) kept.dimension = f.dimension;
      else if (!contains_source(*kept.dimension, *f.dimension)) *kept.dimension += ", " + *f.dimension;
    }
    // Raised by one for a new reporter, and held at 255 because the eight-bit counter would wrap
    // to 0.
    if (new_reporter && kept.agreement < 255) ++kept.agreement;
    if (f.confidence && (!kept.confidence || *f.confidence > *kept.confidence)) kept.confidence = f.confidence;
    // Line, start and side move together, so a range never mixes the ends of two findings.
    if (!kept.line && f.line) {
      kept.line = f.line;
      kept.start_line = f.start_line;
      kept.side = f.side;
    }
    if (!kept.file) kept.file = f.file;
    if (!kept.rationale) kept.rationale = f.rationale;
    if (!kept.suggestion) kept.suggestion = f.suggestion;
  }
  sort_severity_then_strength(out);
  return out;
}

// Moves each finding at most one level by its lower-cased path; findings without a file keep their
// level. A second call on the same list would shift the levels again.
std::vector<Finding> calibrate(std::vector<Finding> list) {
  for (auto& f : list) {
    if (!f.file) continue;
    std::string p = text::to_lower_ascii(*f.file);
    auto has = [&](std::string_view s) { return p.find(s) != std::string::npos; };
    auto ends = [&](std::string_view s) { return std::string_view(p).ends_with(s); };
    bool non_production = has("/test") || has("test/") || ends("_test.rs") || ends(".test.ts") || ends(".test.tsx") ||
                          ends(".spec.ts") || ends(".spec.tsx") || has("/tests/") || has("/__tests__/") ||
                          has("fixture") || has("/mocks/") || has("__mocks__") || has("/examples/") || ends(".snap");
    if (non_production) {
      // Info is the floor, and the `continue` keeps a test path from also being raised:
      // "src/tests/auth.rs" at High ends at Moderate.
      if (f.severity != Severity::Info) f.severity = static_cast<Severity>(static_cast<int>(f.severity) - 1);
      continue;
    }
    for (std::string_view word : {"auth", "login", "session", "token", "secret", "crypt", "password", "payment", "billing",
                                  "permission"})
      if (has(word)) {
        // One step, however many words match: "src/auth/login.py" contains both auth and login,
        // yet Advisory becomes Moderate, not High. Critical is the ceiling.
        if (f.severity != Severity::Critical) f.severity = static_cast<Severity>(static_cast<int>(f.severity) + 1);
        break;
      }
  }
  sort_severity_then_strength(list);
  return list;
}

// Tries three readings in turn: the whole trimmed answer, balanced objects inside it, then list
// lines. The first document that reads wins, even with an empty findings list, so an agent that
// reports nothing does not fall through to the free-text rules.
std::vector<Finding> parse_json_findings(std::string_view label, std::string_view dimension, std::string_view output) {
  if (auto whole = read_findings_doc(label, dimension, text::trim(output))) return *whole;
  // Prose or a code fence around the object: try the balanced object at
  // each opening brace.
  std::size_t at = output.find('{');
  for (int attempt = 0; at != std::string_view::npos && attempt < kJsonAttempts; ++attempt) {
    if (auto end = balanced_end(output, at)) {
      if (auto found = read_findings_doc(label, dimension, output.substr(at, *end - at))) return *found;
    }
    // Moves on by one character, not past the rejected object, so a nested one is tried too: in
    // {"result":{"findings":[]}} the outer object has no findings member and the inner one is
    // read.
    at = output.find('{', at + 1);
  }
  auto free = parse_agent_output(label, output);
  for (auto& f : free) f.dimension = std::string(dimension);
  return free;
}

// Turns bulleted and numbered lines into findings; headings, plain prose and empty items yield
// nothing. Only source, severity and title are set from the text, so parse_json_findings adds the
// dimension itself.
std::vector<Finding> parse_agent_output(std::string_view label, std::string_view output) {
  std::vector<Finding> out;
  std::size_t at = 0;
  while (at < output.size()) {
    auto nl = output.find('\n', at);
    std::string_view line = text::trim(output.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    at = nl == std::string_view::npos ? output.size() : nl + 1;
    if (line.starts_with('#')) continue;
    std::string_view body;
    if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("• ")) {
      body = line.substr(line.find(' ') + 1);
    } else {
      std::size_t d = 0;
      while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
      // Digits count as a list number only before a dot or closing parenthesis: "2) typo" gives
      // "typo", while "2024 was fine" is skipped.
      if (d == 0 || d >= line.size() || (line[d] != '.' && line[d] != ')')) continue;
      body = line.substr(d + 1);
    }
    body = text::trim(body);
    if (body.empty()) continue;
    std::string lower = text::to_lower_ascii(body);
    Finding f;
    f.source = std::string(label);
    std::string word = lower.substr(0, lower.find_first_of(" :]-"));
    if (word.starts_with('[') || word.starts_with('*')) word = word.substr(word.find_first_not_of("[*"));
    auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    // An explicit leading word beats the keyword search, so "info: error text is long" stays Info.
    // Below that, the first matching group wins: "should correct the typo" is Moderate because
    // "should" is tested before "typo".
    if (word == "critical") f.severity = Severity::Critical;
    else if (word == "high") f.severity = Severity::High;
    else if (word == "moderate") f.severity = Severity::Moderate;
    else if (word == "advisory") f.severity = Severity::Advisory;
    else if (word == "info") f.severity = Severity::Info;
    else if (has("critical") || has("vulnerab") || has("security") || has("data loss") || has("must fix"))
      f.severity = Severity::Critical;
    else if (has("bug") || has("error") || has("incorrect") || has("broken") || has("race") || has("panic"))
      f.severity = Severity::High;
    else if (has("should") || has("consider") || has("warning")) f.severity = Severity::Moderate;
    else if (has("nit") || has("style") || has("typo")) f.severity = Severity::Info;
    else f.severity = Severity::Moderate;
    f.title = shorten(body, 200);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace zelk::review::findings
