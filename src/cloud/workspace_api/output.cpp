/*
 * Turns parsed JSON answers into terminal text and writes them to a stream. Each renderer reads
 * its fields through small lookups that give null, nothing or an empty string for a field that is
 * absent or of the wrong type, so an odd answer yields a shorter text and no error. String fields
 * pass through the control-character replacement on the way. The renderers build rows that each
 * end in a line end and then cut the trailing blanks, because emit adds the single closing line
 * end itself.
 */
#include "cloud/workspace_api/output.hpp"

#include <fmt/format.h>

#include <vector>

#include "zelk/text.hpp"

namespace zelk::workspace_api::output {

namespace {

// Control characters but the line end (C0, DEL) as U+FFFD.
std::string shown(std::string_view text) { return text::controls_replaced(text, true); }

// The pointer leads into `object`, so it is good only while that value lives unchanged. Null for a
// non-object lets callers pass list elements of whatever type without checking them first.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A null or a number counts as absent here, so `"status":null` prints no row; value_text is the
// lookup that shows numbers.
std::optional<std::string> str(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return shown(m->get_ref<const std::string&>());
}

std::string str_or_empty(const Json& object, std::string_view key) { return str(object, key).value_or(""); }

// An empty string counts as absent, which lets a caller's value_or move on to its next choice.
std::optional<std::string> nonempty(const Json& object, std::string_view key) {
  auto s = str(object, key);
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// A JSON value as shown in a text: a string as itself, anything else as JSON.
std::string value_text(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || m->is_null()) return "";
  if (m->is_string()) return shown(m->get_ref<const std::string&>());
  return json::dump(*m);
}

// Cuts the padding of a last row with an empty value along with its line end: "  id" followed by
// blanks ends as "  id".
std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// The width pads but never cuts, so a label longer than 10 would push its value to the right.
std::string line(std::string_view label, std::string_view value) { return fmt::format("  {:<10} {}\n", label, value); }

}  // namespace

void emit(std::ostream& out, bool json, const Json& answer, const Renderer& render) {
  if (json) out << json::dump_pretty(answer) << "\n";
  else out << render(answer) << "\n";
  // Without the flush the answer could still sit in the buffer while the caller writes to another
  // stream.
  out.flush();
}

// An empty string is still a string: it gives a row with the label alone.
void opt_line(std::string& text, std::string_view label, const Json& object, std::string_view key) {
  if (auto v = str(object, key)) text += line(label, *v);
}

// The id row is there even without an id; the other rows appear only for string members.
std::string render_workspace(const Json& a) {
  std::string t = line("id", str_or_empty(a, "id"));
  // Pairs of shown label and JSON key, in the order of the output; "title", for one, is read from
  // "objective".
  const std::pair<const char*, const char*> rows[] = {
      {"status", "status"},   {"title", "objective"},  {"intent", "intent"},         {"agent", "agent"},
      {"branch", "branch"},   {"model", "model"},      {"created", "created_at"},    {"active", "last_activity_at"},
      {"ended", "ended_at"}};
  for (const auto& [label, key] : rows) opt_line(t, label, a, key);
  return trim_end(std::move(t));
}

std::string render_workspace_list(const Json& a) {
  if (!a.is_array() || a.empty()) return "  no workspaces";
  std::string t;
  for (const Json& w : a) {
    // The intent comes before the objective, and an empty one counts as missing: intent "" with
    // objective "Obj" shows "Obj".
    const std::string title = nonempty(w, "intent").value_or(nonempty(w, "objective").value_or("(untitled)"));
    t += fmt::format("  {:<36}  {:<9}  {}\n", str_or_empty(w, "id"), str_or_empty(w, "status"), title);
  }
  return trim_end(std::move(t));
}

std::string render_prompt_ack(const Json& a) {
  std::string t = "  queued  " + str_or_empty(a, "id");
  if (auto s = nonempty(a, "status")) t += fmt::format("  ({})", *s);
  return t;
}

std::string render_messages(const Json& a) {
  if (!a.is_array() || a.empty()) return "  no messages";
  std::string t;
  for (const Json& m : a) {
    std::vector<std::string> lines;
    // Split before the control characters are replaced: a "\r" before a line end goes.
    const Json* raw = member(m, "body");
    const std::string body = raw && raw->is_string() ? raw->get<std::string>() : std::string();
    std::size_t start = 0;
    // "one\r\ntwo\n" gives "one" from 0 to 4 and "two" from 5 to 8; start is then 9, the size, so
    // the final line end adds no blank line. Blank lines inside the body are kept.
    while (start < body.size()) {
      std::size_t end = body.find('\n', start);
      std::string l = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(shown(l));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    t += fmt::format("  [{}] {:<9} {}\n", str_or_empty(m, "created_at"), str_or_empty(m, "role"),
                     lines.empty() ? std::string() : lines.front());
    // Later lines are set under the first: 2 blanks, 26 for a bracketed 24-character time, a
    // blank, 9 for the role and a blank make 39. A time of another length does not line up.
    for (std::size_t i = 1; i < lines.size(); ++i) t += std::string(39, ' ') + lines[i] + "\n";
  }
  return trim_end(std::move(t));
}

std::string render_models(const Json& a) {
  const Json* models = member(a, "models");
  // This return comes before the footer, so an empty list also hides the default provider and the
  // catalog.
  if (!models || !models->is_array() || models->empty()) return "  no models";
  std::string t;
  for (const Json& m : *models) {
    // Only a boolean true counts as configured; a missing member or the string "true" shows "no
    // key".
    const Json* available = member(m, "available");
    t += fmt::format("  {:<32} {:<10} {:<8} {}\n", str_or_empty(m, "id"), str_or_empty(m, "provider"),
                     str_or_empty(m, "tier"),
                     available && available->is_boolean() && available->get<bool>() ? "key configured" : "no key");
  }
  if (auto p = nonempty(a, "default_provider")) t += "  default provider: " + *p + "\n";
  if (auto u = nonempty(a, "catalog_url")) t += "  full catalog: " + *u + "\n";
  return trim_end(std::move(t));
}

std::string render_whoami(const Json& a) {
  // One shared empty object replaces each missing part, so the pointers below can be dereferenced
  // without a check and every field of that part reads as absent.
  static const Json kNone = Json::object();
  const Json* user = member(a, "user");
  const Json* org = member(a, "org");
  const Json* key = member(a, "key");
  if (!user) user = &kNone;
  if (!org) org = &kNone;
  if (!key) key = &kNone;
  std::string t;
  // The id goes through value_text because it may be a number: 7 is shown as "7".
  if (auto login = nonempty(*user, "login")) t += line("user", fmt::format("{} ({})", *login, value_text(*user, "id")));
  else t += line("user", value_text(*user, "id"));
  t += fmt::format("  {:<10} {} ({})\n", "org", value_text(*org, "slug"), value_text(*org, "name"));
  if (auto l = nonempty(*key, "label")) t += line("key", fmt::format("{} \"{}\"", value_text(*key, "kind"), *l));
  else t += line("key", value_text(*key, "kind"));
  std::string scopes;
  const Json* unrestricted = member(*key, "unrestricted");
  // An unrestricted key wins over its scopes list, which is then not read.
  if (unrestricted && unrestricted->is_boolean() && unrestricted->get<bool>()) {
    scopes = "unrestricted (a person's token)";
  } else {
    std::vector<std::string> names;
    if (const Json* s = member(*key, "scopes"); s && s->is_array())
      for (const Json& e : *s)
        if (e.is_string()) names.push_back(shown(e.get_ref<const std::string&>()));
    scopes = names.empty() ? std::string("none") : text::join(names, ", ");
  }
  t += line("scopes", scopes);
  // The agent belongs to the key, while the token source and the origin stand at the top level of
  // the answer.
  opt_line(t, "agent", *key, "agent");
  opt_line(t, "token", a, "token_source");
  opt_line(t, "origin", a, "origin");
  return trim_end(std::move(t));
}

}  // namespace zelk::workspace_api::output
