// zelk handover-cloud: the cloud service's hand-over ledger.

#include <fmt/format.h>

#include "cloud/cloud_commands/common.hpp"

namespace zelk::cloud_commands {

namespace {

using namespace detail;

std::string format_list(const Json& reply) {
  const std::int64_t total = int_or_zero(reply, "total");
  const Json* rows = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("handovers"); it != reply.end() && it->is_array()) rows = &*it;
  // A reply without the array is told apart from an empty ledger, and the total is still shown
  // since it is read on its own.
  if (!rows)
    return fmt::format("Cloud handover ledger — total={}\n  (malformed response — missing 'handovers' field)\n", total);
  std::string out = fmt::format("Cloud handover ledger — total={} returned={}\n", total, rows->size());
  if (rows->empty()) return out + "  (no handovers)\n";
  auto line = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    // Token counts are right-aligned under their six-letter heading, so 1234 gets two leading
    // blanks and the digits line up.
    return fmt::format("  {}  {}  {}  {}  {}\n", pad(a, 24), pad(b, 14), pad(c, 22), pad_left(d, 6), e);
  };
  out += line("created_at", "agent_name", "session_id", "tokens", "summary");
  for (const Json& h : *rows) {
    // Each text is cut to its column's width because pad does not shorten. A count that is no
    // integer, such as 1.5, shows as 0.
    out += line(truncate(text_or(h, "created_at", "?"), 24), truncate(text_or(h, "agent_name", "-"), 14),
                truncate(text_or(h, "session_id", "-"), 22), std::to_string(int_or_zero(h, "token_count")),
                truncate(text_or(h, "summary", "-"), 60));
  }
  return out;
}

}  // namespace

Result<void> run_handover_cloud(const repo::Context& context, const handover_cloud::Action& action, const Io& io) {
  Session s;
  ZELK_TAKE(s, session(context));
  // Listing and pushing share this address; only the method differs.
  std::string url = s.base + "/api/v2/handovers";
  Json reply;
  if (const auto* l = std::get_if<handover_cloud::List>(&action)) {
    // The first parameter given takes "?" and the next one "&": page 2 and limit 5 give
    // "?page=2&limit=5", limit alone gives "?limit=5", and neither leaves the address bare.
    char sep = '?';
    cloud_request::recall_push_i64(url, sep, "page", l->page);
    cloud_request::recall_push_i64(url, sep, "limit", l->limit);
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, url, s.token));
    if (l->json) print_pretty(io.out, reply);
    else io.out << format_list(reply) << "\n";
  } else {
    const auto& p = std::get<handover_cloud::Push>(action);
    // Trimming serves the test only. The values are sent as typed, so " s " keeps its blanks.
    if (blank(p.session_id)) return fail("--session-id is required");
    if (blank(p.agent_name)) return fail("--agent-name is required");
    if (blank(p.summary)) return fail("--summary is required");
    Json body = Json::object();
    body["session_id"] = p.session_id;
    body["agent_name"] = p.agent_name;
    body["summary"] = p.summary;
    // An explicit 0 is sent, while a count that was not given leaves the key out, so the service
    // can tell them apart.
    if (p.token_count) body["token_count"] = *p.token_count;
    ZELK_TAKE(reply, cloud_request::recall_post(s.client, url, s.token, body));
    // The fallbacks cover a successful reply with an empty body, which prints "push ok id=?".
    if (p.json) print_pretty(io.out, reply);
    else io.out << fmt::format("✓ handover-cloud push {} id={}\n", text_or(reply, "status", "ok"), text_or(reply, "id", "?"));
  }
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_commands
