// The two taste files: the append-only observation log and the rules
// document, with the aggregation that rebuilds one from the other.

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "taste/taste_core/let.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/uuid.hpp"

namespace zelk::taste {

namespace {

// Treats the rules as derived data: aggregate groups the readable log lines into buckets by
// template, language and layer, then turns each bucket into one rule with a statement, a
// confidence and a status. Ids, approvals and earlier first-seen times are carried over from the
// stored set. Both aggregate and set_user_decision take the rules lock before they load and save
// before they return, while rules_for_path and status_counts only read, without the lock. Missing
// files and unreadable lines count as no data, not as errors.
std::string simple_uuid() {
  std::string u = uuid::v4();
  std::string out;
  for (char c : u) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

std::vector<std::string> log_lines(const std::filesystem::path& root) {
  auto lines = fs::read_lines(observations_path(root));
  if (!lines) return {};
  return std::move(*lines);
}

using Key = std::tuple<std::string, std::string, std::string>;

// Running totals for one key. Both weights are non-negative sums, and 0 in first_seen or last_seen
// means no time yet. counts holds numeric detail fields under their own names, and string fields
// as a tally under `__choice__` plus the value.
struct Bucket {
  std::vector<std::string> examples;
  double positive = 0.0;
  double negative = 0.0;
  std::uint64_t first_seen = 0;
  std::uint64_t last_seen = 0;
  std::map<std::string, std::uint64_t> counts;
};

std::uint64_t count_of(const Bucket& b, std::string_view key) {
  const auto it = b.counts.find(std::string(key));
  return it == b.counts.end() ? 0 : it->second;
}

void statement_for(const std::string& tmpl, const std::string& language, const Bucket& b, Rule& r) {
  if (tmpl == "imports.style") {
    const auto ns = count_of(b, "namespace");
    const auto named = count_of(b, "named");
    const auto def = count_of(b, "default");
    std::uint64_t total = ns + named + def;
    if (total == 0) total = 1;
    // Named wins a tie with either other style, and namespace wins a tie with default: namespace
    // 2, named 1, default 2 gives the namespace statement.
    if (named >= ns && named >= def) {
      r.statement = fmt::format("Prefer named imports (`import {{ a, b }} from …`) — {}/{} adds use them.", named,
                                total);
    } else if (ns < def) {
      r.statement = fmt::format("Default imports lead in {} — {}/{} adds.", language, def, total);
    } else {
      r.statement = fmt::format("Namespace imports (`import * as X`) lead in {} — {}/{} adds.", language, ns, total);
    }
    r.summary = Json::object();
    r.summary["namespace"] = ns;
    r.summary["named"] = named;
    r.summary["default"] = def;
  } else if (tmpl == "naming.exports") {
    const auto named = count_of(b, "named");
    const auto def = count_of(b, "default");
    const auto total = named + def;
    const double ratio = total == 0 ? 0.0 : static_cast<double>(named) / static_cast<double>(total);
    // Both bounds are inclusive, so 7 of 10 reads as named and 3 of 10 as default; 2 of 3 falls
    // between them and is shown as 67%.
    if (ratio >= 0.7) {
      r.statement = fmt::format("Use named exports; default exports are rare here ({}: {}/{} are named).", language,
                                named, total);
    } else if (ratio <= 0.3) {
      r.statement = fmt::format("Default exports dominate in {} ({}/{} adds).", language, def, total);
    } else {
      r.statement = fmt::format("Export style is split in {} — named at {:.0f}%.", language, ratio * 100);
    }
    r.summary = Json::object();
    r.summary["named"] = named;
    r.summary["default"] = def;
    r.summary["ratio"] = ratio;
  } else if (tmpl == "formatting.indent") {
    std::string choice = "?";
    std::uint64_t support = 0;
    bool any = false;
    for (const auto& [k, c] : b.counts) {
      // Numeric fields share this map, so only the string tallies compete. The map iterates in key
      // order and the comparison is strict, so the first key survives a tie: one `2` and one `4`
      // give `2` with support 1.
      if (!k.starts_with("__choice__")) continue;
      if (!any || c > support) {
        // 10 is the length of `__choice__`, the prefix that aggregate writes; the two must change
        // together.
        choice = k.substr(10);
        support = c;
        any = true;
      }
    }
    const std::string shown = choice == "2" ? "2 spaces" : choice == "4" ? "4 spaces" : choice;
    r.statement = fmt::format("Indent {} files with {} ({} commits agree).", language, shown, support);
    r.summary = Json::object();
    r.summary["dominant"] = choice;
    r.summary["support"] = support;
  } else if (tmpl == "error_handling.with_context") {
    const auto bare = count_of(b, "bare");
    const auto wc = count_of(b, "with_context");
    const auto total = bare + wc;
    const double ratio = total == 0 ? 0.0 : static_cast<double>(wc) / static_cast<double>(total);
    if (ratio >= 0.7) {
      r.statement = fmt::format("Wrap errors with `.context()` before propagating ({}: {} / {} adds use context).",
                                language, wc, total);
    } else if (ratio <= 0.3) {
      r.statement = fmt::format("Bare `?` is the dominant style ({}: {} / {} adds), so don't add `.context()` mid-flow.",
                                language, bare, total);
    } else {
      r.statement = fmt::format("Mixed error handling in {} — context wrapping at {:.0f}% of recent adds.", language,
                                ratio * 100);
    }
    r.summary = Json::object();
    r.summary["with_context"] = wc;
    r.summary["bare"] = bare;
    r.summary["ratio"] = ratio;
  } else {
    // Fallback for a template without its own wording: the summary keeps the whole tally, string
    // choices still under their prefixed keys.
    r.statement = fmt::format("Pattern `{}` observed for {}.", tmpl, language);
    Json raw = Json::object();
    for (const auto& [k, c] : b.counts) raw[k] = c;
    r.summary = Json::object();
    r.summary["raw_counts"] = std::move(raw);
  }
}

}  // namespace

std::filesystem::path observations_path(const std::filesystem::path& root) {
  return repo::Layout(root).dir() / "taste" / "observations.jsonl";
}

std::filesystem::path rules_path(const std::filesystem::path& root) {
  return repo::Layout(root).dir() / "taste" / "rules.json";
}

RuleSet load_rules(const std::filesystem::path& root) {
  auto text = fs::read_file(rules_path(root));
  if (!text) return {};
  auto set = read_ruleset(*text);
  if (!set) return {};
  return std::move(*set);
}

Result<void> save_rules(const std::filesystem::path& root, const RuleSet& set) {
  fs::WriteOptions options;
  options.durable = false;
  return fs::write_json_pretty(rules_path(root), ruleset_to_json(set), options);
}

Result<fs::FileLock> lock_rules(const std::filesystem::path& root) {
  return fs::FileLock::acquire(fs::side_lock_file(rules_path(root)));
}

Result<void> append_observations(const std::filesystem::path& path, const std::vector<Observation>& records) {
  // Records are appended one by one: after a failure the earlier ones stay in the log and the rest
  // are not tried.
  for (const auto& o : records) {
    auto done = fs::append_line(path, observation_line(o), std::optional<mode_t>(0666));
    if (!done) return done;
  }
  return {};
}

StatusCounts status_counts(const std::filesystem::path& root) {
  StatusCounts out;
  std::map<std::string, std::uint64_t> by_template;
  std::map<std::string, std::uint64_t> by_language;
  for (const auto& line : log_lines(root)) {
    auto j = json::parse(line);
    if (!j) continue;
    // Counts any line that parses as JSON, even one that is not an object, so the total can exceed
    // the observations that aggregate uses.
    ++out.total;
    if (!j->is_object()) continue;
    if (auto it = j->find("rule_template"); it != j->end() && it->is_string()) ++by_template[it->get<std::string>()];
    if (auto it = j->find("language"); it != j->end() && it->is_string()) ++by_language[it->get<std::string>()];
    if (auto it = j->find("ts"); it != j->end() && it->is_number_unsigned()) {
      out.last_ts = std::max(out.last_ts, it->get<std::uint64_t>());
    }
  }
  out.by_template.assign(by_template.begin(), by_template.end());
  out.by_language.assign(by_language.begin(), by_language.end());
  return out;
}

Result<RuleSet> aggregate(const std::filesystem::path& root, std::uint64_t now) {
  // Must come before load_rules: a decision saved between the load and the save below would
  // otherwise be overwritten.
  TASTE_LET(lock, lock_rules(root));
  const RuleSet current = load_rules(root);
  std::map<Key, const Rule*> existing;
  // The pointers refer into current, which must outlive this map. If two stored rules share a key,
  // the later one wins.
  for (const auto& r : current.rules) existing[{r.template_, r.language, r.layer}] = &r;

  std::map<Key, Bucket> buckets;
  for (const auto& line : log_lines(root)) {
    auto o = read_observation(line);
    if (!o) continue;
    Bucket& b = buckets[{o->rule_template, o->language, o->layer}];
    if (o->weight >= 0) {
      b.positive += o->weight;
    } else {
      b.negative += -o->weight;
    }
    if (b.first_seen == 0 || b.first_seen > o->ts) b.first_seen = o->ts;
    if (o->ts > b.last_seen) b.last_seen = o->ts;
    if (o->detail.is_object()) {
      for (const auto& [k, v] : o->detail.items()) {
        // Non-negative integers may be held as unsigned or signed, so both forms are added.
        // Negatives, fractions, booleans and arrays add nothing: a detail with only `signal_only`
        // set to true moves the weights but no count.
        if (v.is_number_unsigned()) {
          b.counts[k] += v.get<std::uint64_t>();
        } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
          b.counts[k] += static_cast<std::uint64_t>(v.get<std::int64_t>());
        } else if (v.is_string()) {
          b.counts["__choice__" + v.get<std::string>()] += 1;
        }
      }
    }
    // Keeps the first three distinct commits in log order.
    if (b.examples.size() < 3 &&
        std::find(b.examples.begin(), b.examples.end(), o->commit_sha) == b.examples.end()) {
      b.examples.push_back(o->commit_sha);
    }
  }

  RuleSet out;
  out.version = 1;
  out.updated_at = now;
  // Only keys found in the log yield a rule; a stored rule without a readable observation is not
  // carried over. Buckets come in key order, which the stable sort below keeps among equals.
  for (const auto& [key, b] : buckets) {
    const auto& [tmpl, language, layer] = key;
    Rule r;
    r.template_ = tmpl;
    r.language = language;
    r.layer = layer;
    statement_for(tmpl, language, b, r);
    const double sum = b.positive + b.negative;
    double c = sum > 0 ? b.positive / sum : 0.0;
    // Confidence loses a tenth per whole 30 days (2592000 seconds) since the last observation. The
    // comparison of now with last_seen guards the unsigned subtraction, which would wrap for an
    // observation dated in the future.
    if (b.last_seen != 0 && now > b.last_seen && now - b.last_seen >= 2592000) {
      c *= std::pow(0.9, static_cast<double>((now - b.last_seen) / 2592000));
    }
    r.confidence = c;
    const double p = b.positive;
    // Judged on the decayed confidence. Weights 5 for and 3 against give 0.625, provisional; 5 and
    // 8 give 0.385, deprecated; 6 and 6 give 0.5, candidate. Without any negative weight, an
    // active rule still turns provisional after four idle periods (0.656).
    if (p >= 5 && c < 0.4) {
      r.status = RuleStatus::deprecated;
    } else if (p >= 5 && c >= 0.7) {
      r.status = RuleStatus::active;
    } else if (c >= 0.6 && p >= 3) {
      r.status = RuleStatus::provisional;
    } else {
      r.status = RuleStatus::candidate;
    }
    if (auto it = existing.find(key); it != existing.end()) {
      r.id = it->second->id;
      r.user_approved = it->second->user_approved;
      // Keeps the older known time, so the value does not move forward when early log lines are
      // gone; a stored 0 counts as unknown.
      r.first_seen = (it->second->first_seen != 0 && it->second->first_seen <= b.first_seen) ? it->second->first_seen
                                                                                              : b.first_seen;
    } else {
      r.id = "rule_" + simple_uuid();
      r.first_seen = b.first_seen;
    }
    r.last_seen = b.last_seen;
    r.positive_weight = b.positive;
    r.negative_weight = b.negative;
    r.examples = b.examples;
    out.rules.push_back(std::move(r));
  }
  sort_rules(out.rules);
  auto saved = save_rules(root, out);
  if (!saved) return std::unexpected(saved.error());
  return out;
}

Result<bool> set_user_decision(const std::filesystem::path& root, std::string_view id, bool approve) {
  TASTE_LET(lock, lock_rules(root));
  RuleSet set = load_rules(root);
  for (auto& r : set.rules) {
    if (r.id != id) continue;
    // Approval leaves status and confidence alone. A rejection holds in those two fields until the
    // next aggregate, which computes them from the weights again and copies just user_approved.
    r.user_approved = approve;
    if (!approve) {
      r.status = RuleStatus::deprecated;
      r.confidence = 0.0;
    }
    auto saved = save_rules(root, set);
    if (!saved) return std::unexpected(saved.error());
    return true;
  }
  return false;
}

std::vector<Rule> rules_for_path(const std::filesystem::path& root, std::string_view file_path) {
  const std::string language = detect_language(file_path);
  const std::string layer = detect_layer(file_path);
  std::vector<Rule> kept;
  for (auto& r : load_rules(root).rules) {
    if (r.status == RuleStatus::deprecated) continue;
    // A path with no detected language takes rules of every language.
    if (!language.empty() && r.language != language) continue;
    if (r.layer != layer && r.layer != "core") continue;
    kept.push_back(std::move(r));
  }
  if (layer == "core") return kept;
  std::set<std::pair<std::string, std::string>> own;
  for (const auto& r : kept) {
    // A rule of the path's own layer displaces the core rule with the same template and language;
    // other core rules stay, and the order is unchanged.
    if (r.layer == layer) own.insert({r.template_, r.language});
  }
  std::vector<Rule> out;
  for (auto& r : kept) {
    if (r.layer == "core" && own.contains({r.template_, r.language})) continue;
    out.push_back(std::move(r));
  }
  return out;
}

std::uint64_t now_seconds(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time and decay every dated rule.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace zelk::taste
