#include "continuity/carryover/render.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "continuity/carryover/assemble.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::continuity::render {

namespace {

std::string addressee(const model::ZelkCarryover& r) { return r.target_agent ? *r.target_agent : "the next agent"; }

std::string location(const model::NodeState& n) {
  if (!n.file_path) return n.node_id;
  return n.start_line ? fmt::format("{}:{}", *n.file_path, *n.start_line) : *n.file_path;
}

// An attribute value reader normalises a raw line feed, tab or carriage
// return to a space: written as character references they read back as
// themselves.
std::string attr_value(std::string_view v) {
  std::string out;
  for (char c : xml_text(v)) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

class Xml {
 public:
  void open(int level, std::string_view name, const std::vector<std::pair<std::string, std::string>>& attrs) {
    out_ += indent(level) + "<" + std::string(name) + attributes(attrs) + ">\n";
  }
  void close(int level, std::string_view name) { out_ += indent(level) + "</" + std::string(name) + ">\n"; }
  void leaf(int level, std::string_view name, std::string_view content,
            const std::vector<std::pair<std::string, std::string>>& attrs = {}) {
    out_ += indent(level) + "<" + std::string(name) + attributes(attrs) + ">" + xml_text(content) + "</" +
            std::string(name) + ">\n";
  }
  std::string take() { return std::move(out_); }

 private:
  static std::string indent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }
  static std::string attributes(const std::vector<std::pair<std::string, std::string>>& attrs) {
    std::string s;
    for (const auto& [k, v] : attrs) s += " " + k + "=\"" + attr_value(v) + "\"";
    return s;
  }
  std::string out_;
};

}  // namespace

std::string fmt_ts(std::uint64_t seconds) {
  std::tm tm{};
  const auto t = static_cast<std::time_t>(seconds);
  if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max()) || !gmtime_r(&t, &tm)) {
    return std::to_string(seconds);
  }
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &tm) == 0) return std::to_string(seconds);
  return buf;
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char c = text::utf8_at(text, i);
    const std::string_view bytes = text.substr(i, c.length);
    i += c.length;
    // XML 1.0 has no way to write control characters (but tab, line feed and
    // carriage return) or bytes that are not UTF-8: they become U+FFFD so the
    // document stays well-formed.
    if (!c.valid || (c.value < 0x20 && c.value != '\t' && c.value != '\n' && c.value != '\r') ||
        c.value == 0xFFFE || c.value == 0xFFFF) {
      out += "\uFFFD";
      continue;
    }
    switch (c.value) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // A reader turns a raw carriage return (and CR LF) into a line feed.
      case '\r': out += "&#13;"; break;
      default: out += bytes;
    }
  }
  return out;
}

std::string to_markdown(const model::ZelkCarryover& r) {
  std::string md;
  auto line = [&](std::string_view s) {
    md += s;
    md += '\n';
  };
  line("# Zelk carryover → " + addressee(r));
  line("");
  line("You are continuing work that was in progress under a different brain. The state below is reconstructed "
       "from Zelk's semantic record (signed intent log, AST checkpoints, session, working tree) — continue the "
       "*work*, don't restart it. Pick up from the open items; re-verify before assuming earlier steps landed, "
       "and report plainly if the reconstructed state doesn't match what you find.");
  line("");
  line(fmt::format("- **mode**: {} · **generated**: {} · **branch**: {}", model::mode_name(r.mode),
                   fmt_ts(r.generated_at), r.branch ? *r.branch : "—"));
  line("- **repo**: " + r.repo);
  line("");
  if (r.session) {
    const auto& s = *r.session;
    line("## Session");
    line("");
    line(fmt::format("- {} on `{}`{}{}", s.agent_id, s.branch ? *s.branch : "—",
                     s.model ? fmt::format(" · model `{}`", *s.model) : "",
                     s.base_commit ? fmt::format(" · base `{}`", *s.base_commit) : ""));
    if (s.first_prompt) line("- **first ask**: " + assemble::truncate(*s.first_prompt, 280));
    if (s.summary) {
      if (!s.summary->intent.empty()) line("- **goal**: " + s.summary->intent);
      if (!s.summary->outcome.empty()) line("- **so far**: " + s.summary->outcome);
      if (!s.summary->open_items.empty()) {
        line("- **open items**:");
        for (const auto& item : s.summary->open_items) line("  - [ ] " + item);
      }
    }
    if (!s.files_touched.empty()) {
      line(fmt::format("- **files touched** ({}): {}", s.files_touched.size(), text::join(s.files_touched, ", ")));
    }
    line("");
  }
  if (!r.intents.empty()) {
    line("## Recent intents (why)");
    line("");
    for (const auto& i : r.intents) {
      std::string l = "- ";
      if (i.intent_type) l += "[" + *i.intent_type + "] ";
      l += i.intent;
      if (i.signed_block_id) {
        l += fmt::format("  ·  signed `{}` (verify: `zelk attest verify {}`)", *i.signed_block_id, *i.signed_block_id);
      }
      line(l);
    }
    line("");
  }
  if (!r.touched_nodes.empty()) {
    line("## Functions in play (function-level intent)");
    line("");
    for (const auto& n : r.touched_nodes) {
      line(fmt::format("- `{}` ({}){} — {}", n.identifier ? *n.identifier : n.node_id, location(n),
                       n.is_stub ? " ⚠️ STUB/unfinished" : "", n.intent));
    }
    line("");
  }
  line("## Working tree (uncommitted)");
  line("");
  const auto& wt = r.working_tree;
  if (!wt.files.empty()) {
    line(fmt::format("- {} file(s), +{} / -{}", std::max<std::uint64_t>(wt.files_changed, wt.files.size()),
                     wt.insertions, wt.deletions));
    for (const auto& f : wt.files) line("  - " + f.status + " " + f.path);
    if (wt.files_elided > 0) line(fmt::format("  - … +{} more files (elided)", wt.files_elided));
    line("");
  } else {
    line("- clean");
    line("");
  }
  if (r.memory) {
    line("## Project memory");
    line("");
    line("```json");
    line(json::dump_pretty(*r.memory));
    line("```");
    line("");
  }
  if (!r.recent_turns.empty()) {
    line("## Recent conversation");
    line("");
    for (const auto& t : r.recent_turns) {
      line("**" + t.role + "**: " + t.text);
      line("");
    }
  }
  return md;
}

std::string to_xml(const model::ZelkCarryover& r) {
  Xml x;
  std::vector<std::pair<std::string, std::string>> root{
      {"for", addressee(r)}, {"mode", std::string(model::mode_name(r.mode))}, {"generated", fmt_ts(r.generated_at)}};
  if (r.branch) root.emplace_back("branch", *r.branch);
  root.emplace_back("repo", r.repo);
  x.open(0, "zelk_semantic_context", root);
  if (r.session) {
    const auto& s = *r.session;
    std::vector<std::pair<std::string, std::string>> a{{"agent", s.agent_id}};
    if (s.branch) a.emplace_back("branch", *s.branch);
    if (s.model) a.emplace_back("model", *s.model);
    if (s.base_commit) a.emplace_back("base", *s.base_commit);
    x.open(1, "session", a);
    if (s.first_prompt) x.leaf(2, "first_ask", assemble::truncate(*s.first_prompt, 280));
    if (s.summary) {
      if (!s.summary->intent.empty()) x.leaf(2, "goal", s.summary->intent);
      if (!s.summary->outcome.empty()) x.leaf(2, "so_far", s.summary->outcome);
      for (const auto& item : s.summary->open_items) x.leaf(2, "open_item", item);
    }
    for (const auto& f : s.files_touched) x.leaf(2, "file_touched", f);
    x.close(1, "session");
  }
  if (!r.intents.empty()) {
    x.open(1, "intents", {});
    for (const auto& i : r.intents) {
      std::vector<std::pair<std::string, std::string>> a;
      if (i.intent_type) a.emplace_back("type", *i.intent_type);
      if (i.signed_block_id) a.emplace_back("signed", *i.signed_block_id);
      x.leaf(2, "intent", i.intent, a);
    }
    x.close(1, "intents");
  }
  if (!r.touched_nodes.empty()) {
    x.open(1, "functions_in_play", {});
    for (const auto& n : r.touched_nodes) {
      std::vector<std::pair<std::string, std::string>> a{{"name", n.identifier ? *n.identifier : n.node_id},
                                                         {"kind", n.kind}};
      if (n.file_path) a.emplace_back("at", location(n));
      if (n.is_stub) a.emplace_back("stub", "true");
      x.leaf(2, "node", n.intent, a);
    }
    x.close(1, "functions_in_play");
  }
  const auto& wt = r.working_tree;
  std::vector<std::pair<std::string, std::string>> wa{
      {"files", std::to_string(std::max<std::uint64_t>(wt.files_changed, wt.files.size()))},
      {"insertions", std::to_string(wt.insertions)},
      {"deletions", std::to_string(wt.deletions)}};
  if (wt.files_elided > 0) wa.emplace_back("elided", std::to_string(wt.files_elided));
  x.open(1, "working_tree", wa);
  for (const auto& f : wt.files) x.leaf(2, "file", f.path, {{"status", f.status}});
  x.close(1, "working_tree");
  if (r.memory) x.leaf(1, "project_memory", json::dump(*r.memory));
  if (!r.recent_turns.empty()) {
    x.open(1, "recent_conversation", {});
    for (const auto& t : r.recent_turns) x.leaf(2, "turn", t.text, {{"role", t.role}});
    x.close(1, "recent_conversation");
  }
  x.close(0, "zelk_semantic_context");
  return x.take();
}

Json InjectResult::to_json() const {
  Json o = Json::object();
  o["path"] = path;
  o["created"] = created;
  o["launch"] = launch;
  o["auth"] = auth;
  o["on_path"] = on_path;
  return o;
}

}  // namespace zelk::continuity::render
