#include "session/token_ab/token_ab.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::token_ab {

namespace {

struct RawRun {
  std::string id, arm, task_class, size;
  bool run_error = false;
  bool expect_hit = false;
  bool has_result = false;
  bool has_usage = false;
  std::uint64_t tokens = 0;
  double cost = 0.0;
  std::uint64_t turns = 0;
};

using Node = json::Node;

// Each member once: a repeated key fails the line.
std::optional<std::map<std::string, const Node*>> members(const Node& n) {
  if (n.kind != Node::Kind::Object) return std::nullopt;
  std::map<std::string, const Node*> out;
  for (const auto& [k, v] : n.members)
    if (!out.emplace(k, &v).second) return std::nullopt;
  return out;
}

bool is_null(const Node* n) { return !n || n->kind == Node::Kind::Null; }

std::optional<RawRun> parse_run(std::string_view line) {
  auto node = json::parse_node(line);
  if (!node) return std::nullopt;
  auto m = members(*node);
  if (!m) return std::nullopt;
  RawRun r;
  for (auto [key, field] : {std::pair{"id", &r.id}, {"arm", &r.arm}, {"class", &r.task_class}, {"size", &r.size}}) {
    auto it = m->find(key);
    if (it == m->end() || it->second->kind != Node::Kind::String) return std::nullopt;
    *field = it->second->s;
  }
  if (auto it = m->find("run_error"); it != m->end()) {
    if (it->second->kind != Node::Kind::Bool) return std::nullopt;
    r.run_error = it->second->boolean;
  }
  if (auto it = m->find("expect_hit"); it != m->end() && !is_null(it->second)) {
    if (it->second->kind != Node::Kind::Bool) return std::nullopt;
    r.expect_hit = it->second->boolean;
  }
  if (auto it = m->find("result"); it != m->end() && !is_null(it->second)) {
    auto res = members(*it->second);
    if (!res) return std::nullopt;
    r.has_result = true;
    if (auto u = res->find("usage"); u != res->end() && !is_null(u->second)) {
      auto um = members(*u->second);
      if (!um) return std::nullopt;
      r.has_usage = true;
      for (const char* k : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
        auto f = um->find(k);
        if (f == um->end() || is_null(f->second)) continue;
        if (f->second->kind != Node::Kind::Unsigned) return std::nullopt;
        r.tokens += f->second->u;
      }
    }
    if (auto c = res->find("total_cost_usd"); c != res->end() && !is_null(c->second)) {
      const Node& v = *c->second;
      if (v.kind == Node::Kind::Float) r.cost = v.f;
      else if (v.kind == Node::Kind::Unsigned) r.cost = static_cast<double>(v.u);
      else if (v.kind == Node::Kind::Signed) r.cost = static_cast<double>(v.i);
      else return std::nullopt;
    }
    if (auto t = res->find("num_turns"); t != res->end() && !is_null(t->second)) {
      if (t->second->kind != Node::Kind::Unsigned) return std::nullopt;
      r.turns = t->second->u;
    }
  }
  return r;
}

std::size_t rank(std::size_t n, int p) {
  auto k = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * (p / 100.0)));
  return k == 0 ? 1 : std::min(k, n);
}

std::string tokens_text(std::int64_t v) {
  if (v >= -9999 && v <= 9999) return fmt::format("{:+}", v);
  return fmt::format("{:+.1f}k", static_cast<double>(v) / 1000.0);
}

std::string bolded(bool on, std::string_view s) { return on ? fmt::format("\x1b[1m{}\x1b[0m", s) : std::string(s); }

}  // namespace

std::int64_t percentile(const std::vector<std::int64_t>& values, int p) {
  std::vector<std::int64_t> v = values;
  std::sort(v.begin(), v.end());
  return v[rank(v.size(), p) - 1];
}

double percentile_f(const std::vector<double>& values, int p) {
  std::vector<double> v = values;
  std::sort(v.begin(), v.end());
  return v[rank(v.size(), p) - 1];
}

std::string group_line(std::string_view label, const std::vector<const Pair*>& pairs) {
  std::vector<std::int64_t> in, turns;
  std::vector<double> cost;
  std::size_t zh = 0, ph = 0;
  for (const Pair* p : pairs) {
    in.push_back(p->input_delta);
    cost.push_back(p->cost_delta);
    turns.push_back(p->turns_delta);
    zh += p->zelk_hit;
    ph += p->plain_hit;
  }
  const std::size_t n = pairs.size();
  return fmt::format("  {:<8} n={:<3} Δinput p50 {:>10} p95 {:>10}   Δcost p50 {:>8} p95 {:>8}   Δturns p50 {:>4}   "
                     "hits zelk {}/{} plain {}/{}",
                     label, n, tokens_text(percentile(in, 50)), tokens_text(percentile(in, 95)),
                     fmt::format("${:+.3f}", percentile_f(cost, 50)), fmt::format("${:+.3f}", percentile_f(cost, 95)),
                     fmt::format("{:+}", percentile(turns, 50)), zh, n, ph, n);
}

Report render_text(std::string_view text, bool bold) {
  Report rep;
  std::vector<RawRun> runs;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty()) continue;
    if (auto r = parse_run(line)) runs.push_back(std::move(*r));
    else ++rep.bad_lines;
  }
  struct Arms {
    const RawRun* zelk = nullptr;
    const RawRun* plain = nullptr;
  };
  std::map<std::string, Arms> table;
  for (const RawRun& r : runs) {
    Arms& a = table[r.id];
    if (r.arm == "plain") a.plain = &r;
    if (r.arm == "zelk") a.zelk = &r;
  }
  std::vector<Pair> pairs;
  std::size_t excluded = 0;
  for (const auto& [id, a] : table) {
    if (!a.zelk || !a.plain || a.zelk->run_error || a.plain->run_error || !a.zelk->has_usage || !a.plain->has_usage) {
      ++excluded;
      continue;
    }
    pairs.push_back({a.zelk->task_class, a.zelk->size,
                     static_cast<std::int64_t>(a.plain->tokens - a.zelk->tokens), a.plain->cost - a.zelk->cost,
                     static_cast<std::int64_t>(a.plain->turns - a.zelk->turns), a.zelk->expect_hit,
                     a.plain->expect_hit});
  }
  std::string& out = rep.text;
  out += bolded(bold, "TOKEN A/B — measured provider telemetry (plain − zelk; positive = Zelk arm used less)");
  out += "\n";
  out += fmt::format("  {} clean pairs of {} questions; {} question(s) excluded (a run errored, was truncated, or an "
                     "arm is missing — its tokens would understate the failing arm).\n",
                     pairs.size(), table.size(), excluded);
  if (pairs.empty()) {
    out += "  No clean pairs — nothing to report.\n";
    return rep;
  }
  auto section = [&](std::string_view heading, auto key) {
    out += "\n" + bolded(bold, heading) + "\n";
    std::map<std::string, std::vector<const Pair*>> groups;
    for (const Pair& p : pairs) groups[key(p)].push_back(&p);
    for (const auto& [label, g] : groups) out += group_line(label, g) + "\n";
  };
  section("BY TASK CLASS", [](const Pair& p) { return p.task_class; });
  section("BY REPO SIZE", [](const Pair& p) { return p.repo_size; });
  out += "\n" + bolded(bold, "OVERALL") + "\n";
  std::vector<const Pair*> all;
  for (const Pair& p : pairs) all.push_back(&p);
  out += group_line("all", all) + "\n";
  out += "\n  Every number above is the provider's own measured usage/cost from the recorded runs — nothing is "
         "estimated.\n";
  return rep;
}

Result<void> run(const std::filesystem::path& data, std::ostream& out, std::ostream& err, bool bold) {
  fs::ReadOptions opts;
  opts.follow_links = true;
  auto text = fs::read_file(data, opts);
  if (!text) return std::unexpected(text.error());
  if (!text::is_utf8(*text)) return fail(fmt::format("{} is not valid UTF-8", data.string()));
  const Report rep = render_text(*text, bold);
  out << rep.text;
  out.flush();
  if (rep.bad_lines > 0) err << fmt::format("warning: {} line(s) did not parse and were ignored\n", rep.bad_lines);
  return {};
}

}  // namespace zelk::token_ab
