#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "code/atlas/atlas.hpp"
#include "zelk/in_order.hpp"
#include "zelk/paint.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::atlas {

Json to_json(const AtlasEntry& e) {
  Json j = Json::object();
  j["key"] = e.key;
  j["name"] = e.name;
  j["title"] = e.title;
  j["role"] = e.role;
  j["kind"] = e.kind;
  j["layer"] = e.layer;
  if (e.file) j["file"] = *e.file;
  if (e.line) j["line"] = *e.line;
  if (e.signature) j["signature"] = *e.signature;
  j["summary"] = e.summary;
  j["summarySource"] = e.summarySource;
  if (e.feature) j["feature"] = *e.feature;
  if (e.entryKind) j["entryKind"] = *e.entryKind;
  j["fanIn"] = e.fanIn;
  j["confidentCallers"] = e.confidentCallers;
  j["fanOut"] = e.fanOut;
  j["callers"] = e.callers;
  j["calls"] = e.calls;
  j["tags"] = e.tags;
  if (e.doc) j["doc"] = *e.doc;
  return j;
}

Json to_json(const Atlas& a) {
  Json j = Json::object();
  j["version"] = a.version;
  j["generatedAt"] = a.generatedAt;
  j["repo"] = a.repo;
  j["graphSource"] = a.graphSource;
  if (a.stalenessSecs) j["stalenessSecs"] = *a.stalenessSecs;
  Json counts = Json::object();
  counts["total"] = a.counts.total;
  counts["features"] = a.counts.features;
  counts["components"] = a.counts.components;
  counts["atoms"] = a.counts.atoms;
  counts["patterns"] = a.counts.patterns;
  counts["files"] = a.counts.files;
  j["counts"] = std::move(counts);
  Json layers = Json::array();
  for (const auto& l : a.layers) layers.push_back(Json{{"label", l.label}, {"count", l.count}});
  j["layers"] = std::move(layers);
  for (const auto& [key, list] : {std::pair{"features", &a.features}, std::pair{"components", &a.components},
                                  std::pair{"atoms", &a.atoms}}) {
    Json arr = Json::array();
    for (const auto& e : *list) arr.push_back(to_json(e));
    j[key] = std::move(arr);
  }
  Json patterns = Json::array();
  for (const auto& p : a.patterns) {
    Json o = Json::object();
    o["label"] = p.label;
    o["glyph"] = p.glyph;
    o["count"] = p.count;
    o["description"] = p.description;
    o["members"] = p.members;
    patterns.push_back(std::move(o));
  }
  j["patterns"] = std::move(patterns);
  j["summarySource"] = a.summarySource;
  return j;
}

namespace {

// The text the writers give of to_json(e), json::dump_pretty at `level`
// (the entry's own braces there, its members a level further) or json::dump,
// written straight from the entry: an atlas writes hundreds of thousands of
// entries, and a value tree for each costs more than the text.
class EntryText {
 public:
  EntryText(std::string& out, bool pretty, std::size_t level) : out_(out), pretty_(pretty), level_(level) {}

  void write(const AtlasEntry& e) {
    out_.push_back('{');
    text("key", e.key);
    text("name", e.name);
    text("title", e.title);
    text("role", e.role);
    text("kind", e.kind);
    text("layer", e.layer);
    if (e.file) text("file", *e.file);
    if (e.line) number("line", *e.line);
    if (e.signature) text("signature", *e.signature);
    text("summary", e.summary);
    text("summarySource", e.summarySource);
    if (e.feature) text("feature", *e.feature);
    if (e.entryKind) text("entryKind", *e.entryKind);
    number("fanIn", e.fanIn);
    number("confidentCallers", e.confidentCallers);
    number("fanOut", e.fanOut);
    texts("callers", e.callers);
    texts("calls", e.calls);
    texts("tags", e.tags);
    if (e.doc) text("doc", *e.doc);
    line_break(level_);
    out_.push_back('}');
  }

 private:
  void line_break(std::size_t level) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(level * 2, ' ');
  }
  // Keys are plain ASCII words: no escapes.
  void key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    line_break(level_ + 1);
    out_.push_back('"');
    out_ += k;
    out_ += pretty_ ? "\": " : "\":";
  }
  void text(std::string_view k, std::string_view value) {
    key(k);
    out_ += json::quote(value);
  }
  void number(std::string_view k, std::uint64_t value) {
    key(k);
    fmt::format_to(std::back_inserter(out_), "{}", value);
  }
  void texts(std::string_view k, const std::vector<std::string>& values) {
    key(k);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out_.push_back(',');
      line_break(level_ + 2);
      out_ += json::quote(values[i]);
    }
    if (!values.empty()) line_break(level_ + 1);
    out_.push_back(']');
  }

  std::string& out_;
  const bool pretty_;
  const std::size_t level_;
  bool first_ = true;
};

}  // namespace

bool write_atlas_json(const Atlas& a, bool pretty, const std::function<bool(std::string_view)>& put) {
  // The atlas without its three lists is written whole, and each list's
  // place is filled with its entries, each written on its own. The text is
  // that of the writer over to_json; a large atlas then never stands as a
  // value tree, nor as one whole text, beside itself.
  Atlas frame;
  frame.version = a.version;
  frame.generatedAt = a.generatedAt;
  frame.repo = a.repo;
  frame.graphSource = a.graphSource;
  frame.stalenessSecs = a.stalenessSecs;
  frame.counts = a.counts;
  frame.layers = a.layers;
  frame.patterns = a.patterns;
  frame.summarySource = a.summarySource;
  const std::string frame_text = pretty ? json::dump_pretty(to_json(frame)) : json::dump(to_json(frame));
  // Keys are members of the top object; neither a raw line feed (pretty) nor
  // an unescaped quote after a comma (compact) occurs inside a string. The
  // lists are written in the order their places stand in the frame.
  struct Slot {
    std::size_t at;  // where the list's "[]" stands in the frame
    const EntryList* list;
  };
  std::vector<Slot> slots;
  for (const auto& [key, list] : {std::pair{"features", &a.features}, std::pair{"components", &a.components},
                                  std::pair{"atoms", &a.atoms}}) {
    const std::string slot = pretty ? fmt::format("\n  \"{}\": []", key) : fmt::format(",\"{}\":[]", key);
    const std::size_t at = frame_text.find(slot);
    if (at == std::string::npos || list->empty()) continue;
    slots.push_back(Slot{at + slot.size() - 2, list});
  }
  std::sort(slots.begin(), slots.end(), [](const Slot& x, const Slot& y) { return x.at < y.at; });
  // The entries are made and written in runs of this many, each run on one
  // of a few threads (an entry of a large atlas is made again from its node
  // as it is read, which costs more than its text), and handed over in
  // order, with the frame's text between the lists.
  constexpr std::size_t kRun = 128;
  struct Run {
    const Slot* slot;
    std::size_t from, to;
  };
  std::vector<Run> runs;
  for (const Slot& slot : slots)
    for (std::size_t from = 0; from < slot.list->size(); from += kRun)
      runs.push_back(Run{&slot, from, std::min(slot.list->size(), from + kRun)});
  const auto make = [&](std::size_t r, std::string& text) {
    const Run& run = runs[r];
    for (std::size_t i = run.from; i < run.to; ++i) {
      if (i) text.push_back(',');
      // An entry stands two levels down: in the top object's list.
      if (pretty) text += "\n    ";
      EntryText(text, pretty, 2).write((*run.slot->list)[i]);
    }
  };
  // Handed over in pieces of at least this size.
  constexpr std::size_t kPiece = std::size_t{1} << 18;
  std::string text;
  text.reserve(kPiece + kPiece / 4);
  auto flush = [&](std::size_t at_least) {
    if (text.size() < at_least) return true;
    const bool ok = text.empty() || put(text);
    text.clear();
    return ok;
  };
  std::size_t from = 0;
  const auto take = [&](std::size_t r, std::string& piece) {
    const Run& run = runs[r];
    if (run.from == 0) {
      text.append(frame_text, from, run.slot->at - from);
      from = run.slot->at + 2;
      text.push_back('[');
    }
    text += piece;
    if (run.to == run.slot->list->size()) text += pretty ? "\n  ]" : "]";
    return flush(kPiece);
  };
  // Up to eight threads, more than the scan parses on: the scan's memory is
  // given back by now, and what the threads hold (a few runs of entries
  // each) is small. An atlas of a run a list or less is made on this thread.
  const std::size_t threads =
      runs.size() > slots.size() ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) : 1;
  if (!zelk::threads::in_order<std::string>(runs.size(), threads, make, take)) return false;
  text.append(frame_text, from, std::string::npos);
  return flush(0);
}

std::string human_duration(std::uint64_t s) {
  if (s < 90) return fmt::format("{}s", s);
  if (s < 5'400) return fmt::format("{}m", s / 60);
  if (s < 172'800) return fmt::format("{}h", s / 3600);
  return fmt::format("{}d", s / 86'400);
}

namespace {

std::string age_suffix(const Atlas& a) {
  return a.stalenessSecs ? fmt::format(" · {} old", human_duration(*a.stalenessSecs)) : std::string();
}

void elision_note(std::string& out, std::size_t total, std::size_t cap) {
  if (total > cap)
    out += fmt::format("\n_… +{} more not shown — run `zelk atlas --full` for the complete directory._\n", total - cap);
}

void render_entry_md(std::string& out, const AtlasEntry& e, bool is_feature) {
  out += fmt::format("### {}  `{}`\n\n", e.title, e.name);
  out += fmt::format("{}\n\n", e.summary);
  if (e.signature) out += fmt::format("```\n{}\n```\n\n", text::trim(*e.signature));
  std::vector<std::string> facts;
  if (e.file && e.line)
    facts.push_back(fmt::format("📍 `{}:{}`", *e.file, *e.line));
  else if (e.file)
    facts.push_back(fmt::format("📍 `{}`", *e.file));
  facts.push_back(fmt::format("layer: {}", e.layer));
  if (is_feature) {
    if (!e.calls.empty()) facts.push_back(fmt::format("reaches: {}", text::join(e.calls, " → ")));
  } else {
    facts.push_back(fmt::format("used by {} · uses {}", e.fanIn, e.fanOut));
  }
  if (!e.tags.empty()) facts.push_back(fmt::format("[{}]", text::join(e.tags, ", ")));
  out += text::join(facts, " · ") + "\n\n";
}

}  // namespace

std::string render_markdown(const Atlas& a, bool full) {
  std::string out = fmt::format("# Code Atlas — {}\n\n", a.repo);
  out += fmt::format("_{} symbols across {} files · source: {}{} · summaries: {}_\n\n", a.counts.total, a.counts.files,
                     a.graphSource, age_suffix(a), a.summarySource);
  out += "> A plain-English directory of this project: the **features** people use, the **components** that build "
         "them, the **atoms** underneath, and the **patterns** the code keeps reusing.\n\n";
  if (!a.layers.empty()) {
    std::vector<std::string> parts;
    for (const auto& l : a.layers) parts.push_back(fmt::format("{} ({})", l.label, l.count));
    out += "**Layers:** " + text::join(parts, " · ") + "\n\n";
  }
  auto cap = [&](std::size_t n, std::size_t c) { return full ? n : std::min(n, c); };
  out += fmt::format("## 🎯 Features ({})\n\n_What a person can actually do with this project._\n\n", a.features.size());
  for (std::size_t i = 0; i < cap(a.features.size(), 40); ++i) render_entry_md(out, a.features[i], true);
  if (!full) elision_note(out, a.features.size(), 40);
  out += fmt::format("\n## 🧩 Components ({})\n\n_Reusable building blocks — types, modules, UI, and the glue between "
                     "them._\n\n",
                     a.components.size());
  for (std::size_t i = 0; i < cap(a.components.size(), 60); ++i) render_entry_md(out, a.components[i], false);
  if (!full) elision_note(out, a.components.size(), 60);
  out += fmt::format("\n## ⚛ Atoms ({})\n\n_Small leaf helpers at the bottom of the stack._\n\n", a.atoms.size());
  for (std::size_t i = 0; i < cap(a.atoms.size(), 80); ++i) {
    const auto& e = a.atoms[i];
    std::string loc;
    if (e.file && e.line)
      loc = fmt::format(" <sub>`{}:{}`</sub>", *e.file, *e.line);
    else if (e.file)
      loc = fmt::format(" <sub>`{}`</sub>", *e.file);
    out += fmt::format("- **{}** `{}` — {}{}\n", e.title, e.name, e.summary, loc);
  }
  if (!full) elision_note(out, a.atoms.size(), 80);
  out += fmt::format("\n## 🔁 Patterns ({})\n\n_Recurring shapes — the grammar of the codebase._\n\n", a.patterns.size());
  for (std::size_t i = 0; i < cap(a.patterns.size(), 30); ++i) {
    const auto& p = a.patterns[i];
    std::string members = text::join(p.members, ", ");
    if (p.count > p.members.size()) members += fmt::format(", +{} more", p.count - p.members.size());
    out += fmt::format("- **{}** ×{} — {}\n  <sub>{}</sub>\n", p.label, p.count, p.description, members);
  }
  if (!full) elision_note(out, a.patterns.size(), 30);
  return out;
}

namespace {


constexpr std::string_view kTrivial[] = {"eq",    "ne",      "new",      "fmt",      "cmp",        "from",     "drop",
                                         "hash",  "deref",   "clone",    "borrow",   "as_ref",     "default",  "from_str",
                                         "try_from", "try_into", "deref_mut", "partial_cmp", "default_value"};

}  // namespace

std::string render_story(const Atlas& a, bool colour) {
  const term::Paint s{colour};
  std::string out = fmt::format("\n{} {}\n", s.wrap("1", "📖 Code Atlas —"), s.wrap("1", a.repo));
  out += fmt::format("{}\n", s.wrap("2", fmt::format("{} symbols · {} files · {}{}", a.counts.total, a.counts.files,
                                                  a.graphSource, age_suffix(a))));
  out += fmt::format("\n  {} {}   {} {}   {} {}   {} {}\n", s.wrap("1", std::to_string(a.counts.features)),
                     s.wrap("32", "features"), s.wrap("1", std::to_string(a.counts.components)), s.wrap("34", "components"),
                     s.wrap("1", std::to_string(a.counts.atoms)), s.wrap("35", "atoms"),
                     s.wrap("1", std::to_string(a.counts.patterns)), s.wrap("33", "patterns"));
  if (!a.features.empty()) {
    out += fmt::format("\n{}\n", s.wrap("1;32", "🎯 What people do here"));
    for (std::size_t i = 0; i < a.features.size() && i < 12; ++i)
      out += fmt::format("   {} {}  {}\n", s.wrap("32", "•"), s.wrap("1", a.features[i].title), s.wrap("2", a.features[i].summary));
    if (a.features.size() > 12) out += fmt::format("   {}\n", s.wrap("2", fmt::format("… +{} more", a.features.size() - 12)));
  }
  if (!a.patterns.empty()) {
    out += fmt::format("\n{}\n", s.wrap("1;33", "🔁 Recurring shapes"));
    for (std::size_t i = 0; i < a.patterns.size() && i < 7; ++i)
      out += fmt::format("   {} {} {}\n", s.wrap("1", fmt::format("×{}", a.patterns[i].count)), s.wrap("33", a.patterns[i].label),
                         s.wrap("2", a.patterns[i].description));
  }
  std::vector<AtlasEntry> relied;
  for (const AtlasEntry& e : a.components) {
    if (relied.size() == 6) break;
    if (e.confidentCallers == 0) continue;
    if (std::find(std::begin(kTrivial), std::end(kTrivial), e.name) != std::end(kTrivial)) continue;
    relied.push_back(e);
  }
  if (!relied.empty()) {
    out += fmt::format("\n{}\n", s.wrap("1;34", "🧩 Most-relied-on building blocks"));
    for (const AtlasEntry& e : relied)
      out += fmt::format("   {} {}  {}\n", s.wrap("1", fmt::format("⇐{}", e.confidentCallers)), s.wrap("1", e.title),
                         s.wrap("2", e.summary));
  }
  return out;
}

}  // namespace zelk::atlas
