#include "session/usage_by_dev/usage_by_dev.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "identity/dev_identity/dev_identity.hpp"
#include "intent/scope/scope.hpp"
#include "session/cost_reporter/cost_reporter.hpp"
#include "session/usage_report/usage_report.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/term.hpp"

namespace zelk::usage_by_dev {

namespace stdfs = std::filesystem;

namespace {

using usage::pad;

std::string folded(std::string_view s) { return text::to_lower_ascii(std::string(text::trim(s))); }

std::optional<DevUsageRow> row_of(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::nullopt;
  auto f = json::Fields::of(*node, "a map", json::Duplicates::error);
  if (!f) return std::nullopt;
  DevUsageRow r;
  auto month = f->text("month");
  auto developer = f->text("developer");
  auto agent = f->text("agent_id");
  if (!month || !developer || !agent) return std::nullopt;
  r.month = *month;
  r.developer = *developer;
  r.agent_id = *agent;
  auto handle = f->opt_text("handle");
  auto in = f->opt_u64("input_tokens");
  auto out = f->opt_u64("output_tokens");
  auto cache = f->opt_u64("cache_read_tokens");
  auto cost = f->opt_f64("cost_usd");
  auto sessions = f->opt_field("sessions", json::as_u32);
  auto updated = f->opt_u64("updated_at");
  auto origin = f->opt_text("origin");
  if (!handle || !in || !out || !cache || !cost || !sessions || !updated || !origin) return std::nullopt;
  r.handle = handle->value_or("");
  r.input_tokens = in->value_or(0);
  r.output_tokens = out->value_or(0);
  r.cache_read_tokens = cache->value_or(0);
  r.cost_usd = cost->value_or(0);
  r.sessions = sessions->value_or(0);
  r.updated_at = updated->value_or(0);
  r.origin = origin->value_or("");
  if (const json::Node* s = f->get("scope")) r.scope = json::to_json(*s);
  return r;
}

}  // namespace

std::string row_line(const DevUsageRow& r) {
  Json j = Json::object();
  j["month"] = r.month;
  j["developer"] = r.developer;
  j["handle"] = r.handle;
  j["agent_id"] = r.agent_id;
  j["input_tokens"] = r.input_tokens;
  j["output_tokens"] = r.output_tokens;
  j["cache_read_tokens"] = r.cache_read_tokens;
  j["cost_usd"] = r.cost_usd;
  j["sessions"] = r.sessions;
  j["updated_at"] = r.updated_at;
  j["origin"] = r.origin;
  if (r.scope) j["scope"] = *r.scope;
  return json::dump(j);
}

std::vector<DevUsageRow> load_rows(const stdfs::path& path) {
  std::vector<DevUsageRow> out;
  auto text = fs::read_file(path);
  if (!text) return out;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto r = row_of(line)) out.push_back(std::move(*r));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

void sort_rows(std::vector<DevUsageRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DevUsageRow& a, const DevUsageRow& b) {
    return std::tie(a.month, a.developer, a.agent_id, a.origin) < std::tie(b.month, b.developer, b.agent_id, b.origin);
  });
}

Refreshed refresh(const repo::Context& ctx, const session::SessionDerudur& store) {
  Refreshed out;
  const stdfs::path root = ctx.root.value_or(ctx.cwd);
  const stdfs::path dir = repo::Layout(root).dir();
  std::error_code ec;
  if (!stdfs::is_directory(dir, ec)) return out;
  const stdfs::path target = dir / "usage_by_dev.jsonl";
  const dev_identity::DevIdentity me = dev_identity::dev_identity(root);
  out.self = me.email;
  const auto now_i = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  const std::uint64_t now = now_i < 0 ? 0 : static_cast<std::uint64_t>(now_i);

  std::map<std::tuple<std::string, std::string, std::string>, DevUsageRow> fresh;
  std::vector<std::tuple<std::string, std::string, std::string>> order;
  for (const session::AgentSession& s : store.list_sessions()) {
    std::string developer = s.developer ? folded(*s.developer) : std::string();
    if (developer.empty()) developer = me.email;
    std::string handle = s.developer_handle ? folded(*s.developer_handle) : std::string();
    if (handle.empty())
      handle = developer == me.email ? me.handle : text::to_lower_ascii(developer.substr(0, developer.find('@')));
    const std::string month = usage::secs_to_date(s.started_at).substr(0, 7);
    const session::TokenUsage u = s.token_usage.value_or(session::TokenUsage{});
    const double cost = cost_reporter::breakdown_for(s.model_name.value_or("claude-sonnet"), u.input_tokens,
                                                     u.output_tokens, u.cache_read_tokens, u.cache_creation_tokens)
                            .total_cost;
    auto key = std::make_tuple(month, developer, s.agent_id);
    auto [it, made] = fresh.try_emplace(key);
    DevUsageRow& r = it->second;
    if (made) {
      r.month = month;
      r.developer = developer;
      r.agent_id = s.agent_id;
      r.handle = handle;
      r.origin = me.email;
      r.updated_at = now;
      order.push_back(key);
    }
    r.input_tokens += u.input_tokens;
    r.output_tokens += u.output_tokens;
    r.cache_read_tokens += u.cache_read_tokens;
    r.cost_usd += cost;
    r.sessions += 1;
  }
  const std::optional<Json> stamp = scope::scope_value(root, "usage-refresh", std::nullopt, ctx);
  for (const DevUsageRow& r : load_rows(target)) {
    const std::string& owner = r.origin.empty() ? r.developer : r.origin;
    if (owner != me.email) out.rows.push_back(r);
  }
  for (const auto& key : order) {
    DevUsageRow r = fresh.at(key);
    r.scope = stamp;
    out.rows.push_back(std::move(r));
  }
  sort_rows(out.rows);
  std::string text;
  for (const DevUsageRow& r : out.rows) text += row_line(r) + "\n";
  fs::WriteOptions opts;
  opts.mode = 0600;
  if (auto w = fs::write_bytes(target, text, opts); !w) out.write_error = w.error().message;
  return out;
}

std::vector<DevUsageRow> rows_in_window(const std::vector<DevUsageRow>& rows, std::optional<std::uint64_t> since) {
  if (!since) return rows;
  const std::string cutoff = usage::secs_to_date(*since).substr(0, 7);
  std::vector<DevUsageRow> out;
  for (const DevUsageRow& r : rows)
    if (r.month >= cutoff) out.push_back(r);
  return out;
}

Json rows_to_json(const std::vector<DevUsageRow>& rows) {
  Json out = Json::array();
  for (const DevUsageRow& r : rows)
    out.push_back({{"month", r.month},
                   {"developer", r.developer},
                   {"handle", r.handle},
                   {"agent_id", r.agent_id},
                   {"input_tokens", r.input_tokens},
                   {"output_tokens", r.output_tokens},
                   {"cache_read_tokens", r.cache_read_tokens},
                   {"cost_usd", usage::round4(r.cost_usd)},
                   {"sessions", r.sessions},
                   {"updated_at", r.updated_at}});
  return out;
}

void print_by_dev(std::ostream& out, const std::vector<DevUsageRow>& rows, bool c) {
  if (rows.empty()) {
    out << "  " << term::styled(c, "2", "ℹ")
        << " No per-developer usage yet — rows appear after agent sessions run in this repo.\n";
    return;
  }
  struct Group {
    std::vector<const DevUsageRow*> rows;
    std::uint64_t tokens = 0;
    double cost = 0;
    std::uint64_t sessions = 0;
  };
  std::map<std::string, Group> groups;
  for (const DevUsageRow& r : rows) {
    Group& g = groups[r.developer.empty() ? "(unattributed)" : r.developer];
    g.rows.push_back(&r);
    g.tokens += r.input_tokens + r.output_tokens;
    g.cost += r.cost_usd;
    g.sessions += r.sessions;
  }
  out << "\n  " << term::styled(c, "1", "👥") << " " << term::styled(c, "1", "By Developer") << "\n";
  double top = 0;
  for (const auto& [k, g] : groups) top = std::max(top, g.cost);
  for (const auto& [key, g] : groups) {
    const std::string name = g.rows.front()->handle.empty() ? key : g.rows.front()->handle;
    out << fmt::format("    {} {}  ${:.4f}  ({} session{}, {}k tok)\n", term::styled(c, "36", pad(name, 18)),
                       usage::bar_chart(g.cost, top, 12, c), g.cost, g.sessions, g.sessions == 1 ? "" : "s",
                       g.tokens / 1000);
    struct Sub {
      std::uint64_t in = 0, out = 0;
      double cost = 0;
    };
    std::map<std::pair<std::string, std::string>, Sub> subs;  // (agent, month)
    for (const DevUsageRow* r : g.rows) {
      Sub& s = subs[{r->agent_id, r->month}];
      s.in += r->input_tokens;
      s.out += r->output_tokens;
      s.cost += r->cost_usd;
    }
    std::vector<std::pair<std::pair<std::string, std::string>, Sub>> sorted(subs.begin(), subs.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      if (a.first.second != b.first.second) return a.first.second > b.first.second;
      return a.first.first < b.first.first;
    });
    for (const auto& [k, s] : sorted)
      out << fmt::format("      {} {} {} ${:.4f}  ({}k in / {}k out)\n", term::styled(c, "2", "↳"),
                         term::styled(c, "2", pad(k.first, 10)), term::styled(c, "2", pad(k.second, 8)), s.cost, s.in / 1000,
                         s.out / 1000);
  }
}

}  // namespace zelk::usage_by_dev
