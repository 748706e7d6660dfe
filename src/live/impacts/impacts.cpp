/*
 * Shows the cross-branch impacts document as terminal text and marks alerts as handled, by id
 * prefix or all together. Both jobs read the document leniently: a missing or wrongly typed member
 * becomes a default or is passed over, so an odd reply still gives output. Resolving fetches the
 * outstanding alerts first, picks its targets from them, and then calls the cloud once per target.
 * The cloud is reached through two callbacks, which keeps the selection logic apart from the
 * network. `resolve` returns nothing, so its errors appear solely in what it writes to the stream.
 */
#include "live/impacts/impacts.hpp"

#include <fmt/format.h>

#include "cloud/live_sync/live_sync.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"

namespace zelk::impacts {

namespace {

using term::Paint;

// The fallback covers a non-object, a missing key and a value that is not a string; an empty
// string counts as present and is returned as it is.
std::string member_text(const Json& object, std::string_view key, std::string_view fallback) {
  if (!object.is_object()) return std::string(fallback);
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// The type check has to come first, since `get_ref` throws on a value of another type. A blank
// name counts as no name.
std::optional<std::string> trimmed_name(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string name(text::trim(value.get_ref<const std::string&>()));
  if (name.empty()) return std::nullopt;
  return name;
}

// Returns a reference into `document`, or to a static empty array that outlives the call, so the
// document must stay alive while the result is used.
const Json& alerts_of(const Json& document) {
  static const Json kNone = Json::array();
  if (!document.is_object()) return kNone;
  auto it = document.find("alerts");
  return it != document.end() && it->is_array() ? *it : kNone;
}

// Changes ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass through unharmed.
std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : std::string()) + items[i];
  return out;
}

void emit(std::ostream& out, bool as_json, const Json& object, const std::string& sentence) {
  if (as_json) {
    out << json::dump_pretty(object) << "\n";
  } else {
    out << sentence << "\n";
  }
}

}  // namespace

// Entries may be plain names or objects. For example `["f", {"name": " g ", "depends_on": "h"},
// {"depends_on": "x"}]` gives `f` without a dependency and `g` with `h`; the last entry has no
// name and is dropped.
std::vector<std::pair<std::string, std::optional<std::string>>> affected(const Json& alert) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  if (!alert.is_object()) return out;
  auto list = alert.find("affected_functions");
  if (list == alert.end() || !list->is_array()) return out;
  for (const Json& entry : *list) {
    if (entry.is_string()) {
      if (auto name = trimmed_name(entry)) out.emplace_back(*name, std::nullopt);
      continue;
    }
    if (!entry.is_object()) continue;
    // `contains` must be asked first: `[]` on a constant JSON object requires that the key exists.
    auto name = entry.contains("name") ? trimmed_name(entry["name"]) : std::nullopt;
    if (!name) continue;
    auto dep = entry.contains("depends_on") ? trimmed_name(entry["depends_on"]) : std::nullopt;
    out.emplace_back(*name, dep);
  }
  return out;
}

// Counts eight characters, not bytes, so a multi-byte character is not cut in half. Shorter ids
// come back whole.
std::string short_id(std::string_view id) {
  std::size_t at = 0;
  for (int n = 0; n < 8 && at < id.size(); ++n) at = text::utf8_next(id, at);
  return std::string(id.substr(0, at));
}

// Matches by prefix without regard to case and returns the ids in their original spelling, which
// is what the cloud is sent. With `ab12`, `abff` and `cd34` outstanding, `AB` gives the first two.
// A blank query would match everything, so `resolve` rejects it beforehand.
std::vector<std::string> match_alert(const std::vector<std::string>& outstanding, std::string_view query) {
  const std::string wanted = text::to_lower(text::trim(query));
  std::vector<std::string> out;
  for (const std::string& id : outstanding) {
    if (text::to_lower(id).starts_with(wanted)) out.push_back(id);
  }
  return out;
}

void render(const Json& document, std::string_view branch, std::ostream& out, bool colour) {
  const Paint p{colour};
  out << p.bold("⚠️  Zelk Live — Cross-Branch Impacts") << "\n\n";
  const Json& alerts = alerts_of(document);
  // The document's own `total` wins over the number of alerts listed: with a total of 5 and two
  // alerts, the heading says 5 and two are shown. A negative, fractional or non-numeric total is
  // ignored.
  std::uint64_t total = alerts.size();
  if (document.is_object()) {
    if (auto it = document.find("total"); it != document.end() && it->is_number_unsigned()) total = it->get<std::uint64_t>();
  }
  if (total == 0) {
    out << fmt::format("  {} No impacts detected on your branch.\n", p.wrap("1;32", "✓"));
    out << fmt::format("  {} Your dependencies are safe across all active branches.\n", p.dim("↳"));
    return;
  }
  out << fmt::format("  {} {} impact{} on {}\n\n", p.wrap("1;33", "⚠️"), p.wrap("1;31", std::to_string(total)),
                     total == 1 ? "" : "s", p.wrap("36", branch));
  for (const Json& alert : alerts) {
    const std::string type = member_text(alert, "impact_type", "modified");
    std::string label;
    // An unknown type is shown in capitals without colour, so a kind of impact added later still
    // appears.
    if (type == "modified") label = p.wrap("1;33", "MODIFIED");
    else if (type == "deleted") label = p.wrap("1;31", "DELETED");
    else label = upper_ascii(type);
    const std::string source =
        fmt::format("{} {} {} on {}", label, p.wrap("1;36", member_text(alert, "source_function", "?")),
                    p.dim(fmt::format("by {}", member_text(alert, "source_user", "?"))),
                    p.wrap("32", member_text(alert, "source_branch", "?")));
    out << fmt::format("  {} {}  {}\n", p.dim("│"), p.bold(short_id(member_text(alert, "id", ""))), source);
    for (const auto& [name, dep] : affected(alert)) {
      if (dep) {
        out << fmt::format("  {}   {} your {} depends on {}\n", p.dim("│"), p.wrap("33", "→"), p.wrap("36", name),
                           p.wrap("33", *dep));
      } else {
        out << fmt::format("  {}   {} your {} uses it\n", p.dim("│"), p.wrap("33", "→"), p.wrap("36", name));
      }
    }
    out << fmt::format("  {}\n", p.dim("│"));
  }
  // The suggested command uses the first alert's short id, which `resolve` accepts as a prefix.
  // The placeholder remains when the total is above zero but no usable id is listed first.
  std::string hint = "<id>";
  if (!alerts.empty() && alerts[0].is_object() && alerts[0].contains("id") && alerts[0]["id"].is_string()) {
    hint = short_id(alerts[0]["id"].get<std::string>());
  }
  out << fmt::format("  {} Handled one? {}\n", p.wrap("34", "💡"), p.wrap("36", fmt::format("zelk live resolve {}", hint)));
  out << fmt::format("  {} A merge cleared them all? {}\n", p.dim("↳"), p.wrap("36", "zelk live resolve --all"));
}

// Both callbacks hold the context by reference, so it must outlive the returned `Cloud`.
Cloud cloud_of(const repo::Context& context) {
  return {[&context] { return live_sync::fetch_impacts_json(context); },
          [&context](const std::string& id) { return live_sync::resolve_impact(context, id); }};
}

void resolve(const Cloud& cloud, const ResolveAsk& ask, std::ostream& out, bool colour) {
  const Paint p{colour};
  const std::string cross = p.red("✗");
  // Contradictory arguments are refused before the fetch, so they cost no request.
  if (ask.id && ask.all) {
    return emit(out, ask.json, Json{{"error", "pass an id or --all, not both"}},
                fmt::format("  {} Pass an id or {}, not both.", cross, p.wrap("36", "--all")));
  }
  auto document = cloud.fetch();
  if (!document) {
    return emit(out, ask.json, Json{{"error", document.error().message}},
                fmt::format("  {} {}", cross, document.error().message));
  }
  std::vector<std::string> outstanding;
  for (const Json& alert : alerts_of(*document)) {
    // An alert without a string id cannot be addressed, so it does not count as outstanding here
    // even though `render` would list it.
    if (alert.is_object() && alert.contains("id") && alert["id"].is_string()) outstanding.push_back(alert["id"].get<std::string>());
  }
  std::vector<std::string> shorts;
  for (const auto& id : outstanding) shorts.push_back(short_id(id));
  std::vector<std::string> targets;
  if (ask.all) {
    if (outstanding.empty()) {
      return emit(out, ask.json, Json{{"resolved", Json::array()}, {"note", "nothing was outstanding"}},
                  fmt::format("  {} Nothing to resolve — no impacts are outstanding.", p.green("✓")));
    }
    targets = outstanding;
  } else {
    if (!ask.id || text::trim(*ask.id).empty()) {
      return emit(out, ask.json, Json{{"error", "an alert id is required, or --all"}},
                  fmt::format("  {} Which one? {} lists them, each with a short id.", cross, p.wrap("36", "zelk live impacts")));
    }
    const std::string query(text::trim(*ask.id));
    auto matches = match_alert(outstanding, query);
    // A prefix with several matches resolves none of them. The sentence lists short ids, while the
    // JSON carries the full ones for a script to choose from.
    if (matches.size() > 1) {
      std::vector<std::string> match_shorts;
      for (const auto& m : matches) match_shorts.push_back(short_id(m));
      return emit(out, ask.json, Json{{"error", "ambiguous"}, {"matches", matches}},
                  fmt::format("  {} `{}` matches {} impacts: {}. Type more of it.", cross, query, matches.size(),
                              p.wrap("36", joined(match_shorts, ", "))));
    }
    // An empty list gets its own sentence, since there would be no ids to offer after
    // "Outstanding:".
    if (matches.empty()) {
      const std::string sentence =
          outstanding.empty()
              ? fmt::format("  {} No impact `{}` — nothing is outstanding on this repo.", cross, query)
              : fmt::format("  {} No impact `{}`. Outstanding: {}", cross, query, p.wrap("36", joined(shorts, ", ")));
      return emit(out, ask.json, Json{{"error", "no such impact"}, {"outstanding", shorts}}, sentence);
    }
    targets = matches;
  }
  std::vector<std::string> resolved;
  std::vector<std::pair<std::string, std::string>> failed;
  // A failure is noted and the loop goes on, so with `--all` one rejected id does not keep the
  // others from being resolved.
  for (const std::string& id : targets) {
    auto done = cloud.resolve(id);
    if (done) resolved.push_back(id);
    else failed.emplace_back(id, done.error().message);
  }
  // Both lists are written even when empty, so a partial success shows in a single object.
  if (ask.json) {
    Json failures = Json::array();
    for (const auto& [id, message] : failed) failures.push_back(Json{{"alert_id", id}, {"error", message}});
    out << json::dump_pretty(Json{{"resolved", resolved}, {"failed", failures}}) << "\n";
    return;
  }
  if (!resolved.empty()) {
    out << fmt::format("  {} {} impact{} marked handled. It will not be counted again.\n", p.wrap("1;32", "✓"),
                       resolved.size(), resolved.size() == 1 ? "" : "s");
  }
  for (const auto& [id, message] : failed) out << fmt::format("  {} {} — {}\n", cross, p.bold(short_id(id)), message);
}

}  // namespace zelk::impacts
