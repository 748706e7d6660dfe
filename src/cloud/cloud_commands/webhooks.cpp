// zelk webhooks: the organisation's outgoing webhook configurations.

#include <fmt/format.h>

#include <iterator>

#include "cloud/cloud_commands/common.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_commands {

namespace {

using namespace detail;

// Joins the hook's event names with commas for both the list and the single view. The fallback
// covers an absent or non-array `events` only: an empty array gives an empty text. Entries that
// aren't strings are dropped, and the rest pass through `shown` before they are joined.
std::string events_of(const Json& w, std::string_view fallback) {
  if (!w.is_object()) return std::string(fallback);
  auto it = w.find("events");
  if (it == w.end() || !it->is_array()) return std::string(fallback);
  std::vector<std::string> names;
  for (const Json& e : *it)
    if (e.is_string()) names.push_back(shown(e.get_ref<const std::string&>()));
  return text::join(names, ",");
}

std::string format_list(const Json& reply) {
  std::string out = fmt::format("Webhooks — total={}\n", int_or_zero(reply, "total"));
  const Json* hooks = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("webhooks"); it != reply.end() && it->is_array()) hooks = &*it;
  // A missing list and an empty one get different lines, so a malformed answer isn't taken for an
  // organisation without webhooks.
  if (!hooks) return out + "  (malformed response — missing 'webhooks' field)\n";
  if (hooks->empty()) return out + "  (no webhooks configured)\n";
  // Header and rows share this one lambda, which keeps their columns aligned. Type and events are
  // cut to their column widths, 10 and 30; the last column needs no padding.
  auto line = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    return fmt::format("  {}  {}  {}  {}  {}\n", pad(a, 36), pad(b, 10), pad(c, 7), pad(d, 30), e);
  };
  out += line("id", "type", "enabled", "events", "url");
  for (const Json& w : *hooks) {
    out += line(text_or(w, "id", "?"), truncate(text_or(w, "webhook_type", "-"), 10),
                bool_or_false(w, "enabled") ? "true" : "false", truncate(events_of(w, "-"), 30),
                truncate(text_or(w, "webhook_url", "-"), 60));
  }
  return out;
}

// The address of a new webhook: typed, or with "-" the first line of
// standard input, so the secret in it stays out of the process list and the
// shell's history.
Result<std::string> webhook_url(const std::string& typed, std::istream& in) {
  // A typed address is returned untouched, while a piped line is trimmed. Empty input isn't a read
  // error here: it gives an empty text, which the caller's `blank` check rejects.
  if (typed != "-") return typed;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return fail("failed to read --webhook-url from stdin");
  return std::string(text::trim(line));
}

}  // namespace

// Accepts the hook either wrapped in a `webhook` member or as the bare object.
std::string webhooks::format_one(const Json& value) {
  const Json* w = &value;
  if (value.is_object())
    if (auto it = value.find("webhook"); it != value.end()) w = &*it;
  std::string out;
  out += fmt::format("Webhook {}\n", text_or(*w, "id", "?"));
  out += fmt::format("  type:    {}\n", text_or(*w, "webhook_type", "-"));
  out += fmt::format("  url:     {}\n", text_or(*w, "webhook_url", "-"));
  out += fmt::format("  events:  {}\n", events_of(*w, "-"));
  out += fmt::format("  enabled: {}\n", bool_or_false(*w, "enabled") ? "true" : "false");
  return out;
}

// Each branch sends one request, and a failure returns before anything is printed. A branch prints
// its readable text only without the JSON flag; otherwise the reply is printed once, after the
// branches.
Result<void> run_webhooks(const repo::Context& context, const webhooks::Action& action, const Io& io) {
  Session s;
  ZELK_TAKE(s, session(context));
  const std::string root = s.base + "/api/v1/webhooks";
  Json reply;
  bool json_out = false;
  if (const auto* l = std::get_if<webhooks::List>(&action)) {
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, root, s.token));
    json_out = l->json;
    if (!json_out) io.out << format_list(reply) << "\n";
  } else if (const auto* c = std::get_if<webhooks::Create>(&action)) {
    // Checked before the address is resolved, so a missing type fails without waiting on standard
    // input.
    if (blank(c->webhook_type)) return fail("--webhook-type is required (e.g. 'slack' or 'discord')");
    std::string url;
    ZELK_TAKE(url, webhook_url(c->webhook_url, io.in));
    if (blank(url)) return fail("--webhook-url is required");
    Json events = Json::array();
    // The default applies only when no event list was given. A given but empty list sends an empty
    // array.
    if (!c->events) {
      events.push_back("impact_alert");
    } else {
      // Splits at commas, trims each piece and skips empty ones. With "a, b,,c" `start` goes 0, 2,
      // 5, 6 and the array becomes a, b, c; the piece without a following comma ends the loop.
      for (std::size_t start = 0;;) {
        const std::size_t comma = c->events->find(',', start);
        const std::string_view piece = text::trim(std::string_view(*c->events).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) events.push_back(std::string(piece));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    Json body = Json::object();
    body["webhook_type"] = c->webhook_type;
    body["webhook_url"] = url;
    body["events"] = std::move(events);
    ZELK_TAKE(reply, cloud_request::recall_post(s.client, root, s.token, body));
    json_out = c->json;
    if (!json_out) io.out << webhooks::format_one(reply) << "\n";
  } else if (const auto* d = std::get_if<webhooks::Delete>(&action)) {
    // The id becomes a path segment, so the reduced form is used for both the request and the
    // message. An empty one is refused, since the path would then end at the collection.
    const std::string id = safe_id(d->id);
    if (id.empty()) return fail("id contains no url-safe characters");
    ZELK_TAKE(reply, cloud_request::recall_delete(s.client, root + "/" + id, s.token));
    json_out = d->json;
    if (!json_out) io.out << fmt::format("✓ webhook deleted id={}\n", id);
  } else {
    // `std::get` throws for any other alternative, so a new kind of action needs its own branch
    // above this one.
    const auto& t = std::get<webhooks::Toggle>(action);
    const std::string id = safe_id(t.id);
    if (id.empty()) return fail("id contains no url-safe characters");
    Json body = Json::object();
    body["enabled"] = t.enabled;
    ZELK_TAKE(reply, cloud_request::recall_post(s.client, root + "/" + id + "/toggle", s.token, body));
    json_out = t.json;
    // The state in the reply wins over the requested one; the request's value is shown only when
    // the reply has no boolean `enabled`.
    bool enabled = t.enabled;
    if (reply.is_object())
      if (auto it = reply.find("enabled"); it != reply.end() && it->is_boolean()) enabled = it->get<bool>();
    if (!json_out) io.out << fmt::format("✓ webhook toggle id={} enabled={}\n", id, enabled ? "true" : "false");
  }
  if (json_out) print_pretty(io.out, reply);
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_commands
