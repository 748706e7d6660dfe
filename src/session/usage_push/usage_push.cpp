/*
 * Turns local transcript turns into one cost row per date and model, then posts the rows in
 * batches. The push obtains its sender first, works out the start of the window, and has the
 * transcripts read and grouped before the first request goes out. Batches run strictly in
 * sequence, and the first failure ends the push, so the running result describes exactly the
 * batches that were accepted. Nothing is stored locally between runs; the external id built from
 * date and model is what identifies a row when it is sent again.
 */
#include "session/usage_push/usage_push.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "session/usage_report/usage_attrib.hpp"
#include "session/usage_report/usage_report.hpp"

namespace zelk::usage_push {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kBatch = 20;
// Upper limit of one push, that is 25 requests of 20 rows.
constexpr std::size_t kMaxEntries = 500;

// Reads a counter leniently: a reply that is no object, a missing key, or a negative, fractional
// or text value gives 0 and does not fail a batch that was accepted.
std::uint64_t count_of(const Json& reply, const char* key) {
  if (!reply.is_object()) return 0;
  auto it = reply.find(key);
  return it != reply.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

double line_estimate(std::string_view model, std::uint64_t in, std::uint64_t out, std::uint64_t cache_read,
                     std::uint64_t cache_creation) {
  double ir = 0.003, orate = 0.015;
  if (model.find("opus") != std::string_view::npos) {
    ir = 0.015, orate = 0.075;
  } else if (model.find("sonnet") != std::string_view::npos) {
    ir = 0.003, orate = 0.015;
  } else if (model.find("haiku") != std::string_view::npos) {
    ir = 0.00025, orate = 0.00125;
  }
  return static_cast<double>(out) / 1000 * orate + static_cast<double>(in) / 1000 * ir +
         static_cast<double>(cache_read) / 1000 * ir * 0.1 + static_cast<double>(cache_creation) / 1000 * ir * 1.25;
}

std::vector<DailyModelSpend> daily_model_spend(const repo::Context& ctx, std::uint64_t since) {
  std::vector<DailyModelSpend> out;
  if (!ctx.home) return out;
  const stdfs::path projects = *ctx.home / ".claude" / "projects";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  const std::string today = usage::secs_to_date(now < 0 ? 0 : static_cast<std::uint64_t>(now));
  // The ordered key (date, model) gives the sort order of the result, since ISO dates sort as
  // text.
  std::map<std::pair<std::string, std::string>, DailyModelSpend> groups;
  std::error_code ec;
  // The error-code forms make a missing or unreadable folder end its loop without throwing. Only
  // files directly inside a project folder are read.
  for (stdfs::directory_iterator dir(projects, ec), end; !ec && dir != end; dir.increment(ec)) {
    std::error_code ec2;
    if (!dir->is_directory(ec2)) continue;
    for (stdfs::directory_iterator f(dir->path(), ec2); !ec2 && f != end; f.increment(ec2)) {
      if (f->path().extension() != ".jsonl") continue;
      for (const usage_attrib::Turn& t : usage_attrib::parse_transcript(f->path(), since)) {
        // An undated turn would otherwise be grouped under 1970-01-01.
        if (t.timestamp == 0) continue;
        const std::string date = usage::secs_to_date(t.timestamp);
        if (date == today) continue;
        auto [it, fresh] = groups.try_emplace({date, t.model});
        DailyModelSpend& g = it->second;
        if (fresh) {
          g.date = date;
          g.model = t.model;
          // Floors to UTC midnight: 1714521605 % 86400 is 5, giving 1714521600. Any turn of the
          // group yields the same value, so the first one sets it.
          g.day_start = t.timestamp - t.timestamp % 86400;
        }
        g.messages += 1;
        g.input_tokens += t.usage.input_tokens;
        g.output_tokens += t.usage.output_tokens;
        g.estimated_cost += line_estimate(t.model, t.usage.input_tokens, t.usage.output_tokens,
                                          t.usage.cache_read_tokens, t.usage.cache_creation_tokens);
      }
    }
  }
  for (auto& [k, g] : groups) out.push_back(std::move(g));
  return out;
}

Result<PushResult> push(const repo::Context& ctx, std::uint64_t days, const std::function<Result<Post>()>& connect) {
  auto post = connect();
  if (!post) return std::unexpected(post.error());
  const auto now_i = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  const std::uint64_t now = now_i < 0 ? 0 : static_cast<std::uint64_t>(now_i);
  // Saturates where the product would wrap; the next line then turns a span reaching past the
  // epoch into 0, meaning all history.
  const std::uint64_t span = days > UINT64_MAX / 86400 ? UINT64_MAX : days * 86400;
  const std::uint64_t since = span >= now ? 0 : now - span;
  std::vector<Json> entries;
  for (const DailyModelSpend& r : daily_model_spend(ctx, since)) {
    if (r.input_tokens == 0 && r.output_tokens == 0) continue;
    if (entries.size() == kMaxEntries) break;
    entries.push_back({{"provider", "anthropic"},
                       {"model", r.model},
                       {"tokens_in", r.input_tokens},
                       {"tokens_out", r.output_tokens},
                       {"cost_usd", std::round(r.estimated_cost * 1e6) / 1e6},
                       {"external_id", fmt::format("claude-code:{}:{}", r.date, r.model)},
                       {"occurred_at", r.day_start}});
  }
  PushResult result;
  for (std::size_t at = 0; at < entries.size(); at += kBatch) {
    const std::size_t n = std::min(kBatch, entries.size() - at);
    Json batch = Json::array();
    for (std::size_t i = at; i < at + n; ++i) batch.push_back(entries[i]);
    Json body = Json::object();
    body["entries"] = std::move(batch);
    auto reply = (*post)(body);
    if (!reply) {
      // With nothing accepted yet the sender's error passes through as it is; later failures also
      // say how many rows got through.
      if (result.sent == 0) return std::unexpected(reply.error());
      return std::unexpected(Error{fmt::format(
          "{} — {} of {} rows were reported before this and are already saved; re-run to send the rest",
          reply.error().message, result.sent, entries.size())});
    }
    result.recorded += count_of(*reply, "recorded");
    result.duplicate += count_of(*reply, "duplicate");
    result.rejected += count_of(*reply, "rejected");
    // Keeps the first id that is not empty.
    if (result.developer_id.empty() && reply->is_object())
      if (auto d = reply->find("developer_id"); d != reply->end() && d->is_string()) result.developer_id = d->get<std::string>();
    result.sent += n;
  }
  return result;
}

}  // namespace zelk::usage_push
