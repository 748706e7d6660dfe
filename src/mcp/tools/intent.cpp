// The intent-log readers: the typed listing and the typed summary.

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// The window argument: any integer in the signed 64-bit range, else the default.
std::int64_t window_hours(const Json& args, std::int64_t fallback) {
  return arg_i64(args, "since_hours").value_or(fallback);
}

// Longest prefix of at most `max` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

std::string sample_text(const std::string& intent) {
  if (intent.size() <= 80) return intent;
  return utf8_prefix(intent, 77) + "...";
}

}  // namespace

Json tool_intent_query(const ToolCall& call) {
  const Json& args = call.args;
  std::optional<std::string> filter;
  if (const Json* t = arg(args, "intent_type"); t && !t->is_null()) {
    if (!t->is_string()) return error_result("intent_type must be a string, got " + json::dump(*t));
    std::string text = t->get<std::string>();
    if (!text.empty()) {
      if (!intent_query::is_canonical_intent_type(text))
        return error_result(invalid_intent_type(text));
      filter = std::move(text);
    }
  }
  const std::int64_t since = window_hours(args, 168);
  const std::uint64_t limit = std::min<std::uint64_t>(arg_u64(args, "limit").value_or(50), 500);
  const auto& ctx = call.server.context();
  std::filesystem::path root = repo_root_or_cwd(ctx.cwd);
  auto rows = intent_query::read_all_rows(intent_log::log_path(root));
  if (auto question = arg_nonblank(args, "question")) {
    auto stores = ask_local::read_stores(ctx.cwd);
    auto answer = ask_local::answer(trim_copy(*question), rows, stores.second, limit);
    return text_result(json::dump(answer.to_json()));
  }
  auto result = intent_query::query_rows(std::move(rows), filter, since, limit, intent_log::now_seconds());
  return text_result(json::dump(result.to_json()));
}

std::optional<TypedIntentSummary> typed_intent_summary(const McpContext& ctx, std::int64_t since_hours,
                                                      std::uint64_t per_type) {
  auto rows = intent_query::read_all_rows(intent_log::log_path(ctx.cwd));
  auto window = intent_query::query_rows(std::move(rows), std::nullopt, since_hours,
                                         std::numeric_limits<std::uint64_t>::max(), intent_log::now_seconds());
  TypedIntentSummary out;
  std::map<std::string, std::size_t> index;
  for (const auto& row : window.entries) {  // newest first
    if (!row.intent_type) continue;
    ++out.typed;
    auto [it, fresh] = index.try_emplace(*row.intent_type, out.buckets.size());
    if (fresh) out.buckets.push_back(TypedIntentSummary::Bucket{*row.intent_type, 0, {}});
    auto& b = out.buckets[it->second];
    ++b.count;
    if (b.samples.size() < per_type) b.samples.push_back(sample_text(row.intent));
  }
  if (out.typed == 0) return std::nullopt;
  out.untyped = static_cast<std::uint64_t>(window.entries.size()) - out.typed;
  std::stable_sort(out.buckets.begin(), out.buckets.end(), [](const auto& a, const auto& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.type < b.type;
  });
  return out;
}

Json tool_intent_summary(const ToolCall& call) {
  const Json& args = call.args;
  const std::int64_t since = window_hours(args, 24);
  const std::uint64_t per_type = std::min<std::uint64_t>(arg_u64(args, "sample_per_type").value_or(1), 20);
  auto summary = typed_intent_summary(call.server.context(), since, per_type);
  if (!summary) {
    Json empty = Json::object();
    empty["status"] = "empty";
    empty["since_hours"] = since;
    empty["typed_total"] = 0;
    empty["untyped"] = 0;
    empty["type_count"] = 0;
    empty["buckets"] = Json::array();
    return text_result(json::dump(empty));
  }
  Json out = Json::object();
  out["since_hours"] = since;
  out["typed_total"] = summary->typed;
  out["untyped"] = summary->untyped;
  out["type_count"] = static_cast<std::uint64_t>(summary->buckets.size());
  Json list = Json::array();
  for (auto& b : summary->buckets) {
    Json o = Json::object();
    o["intent_type"] = b.type;
    o["count"] = b.count;
    o["samples"] = b.samples;
    list.push_back(std::move(o));
  }
  out["buckets"] = std::move(list);
  return text_result(json::dump(out));
}

}  // namespace zelk::mcp
