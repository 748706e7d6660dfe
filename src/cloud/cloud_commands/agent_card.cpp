// zelk agent-card: the agent card a cloud deployment publishes.

#include <fmt/format.h>

#include "cloud/cloud_commands/common.hpp"
#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_commands {

namespace {

using namespace detail;

// The pointer returned points into `object`, so it is good only while that Json lives. A
// non-object and an absent key both give null, which lets format_card walk down nested levels with
// one test per level.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string format_card(const Json& card) {
  std::string out = fmt::format("Agent Card — {} v{} (A2A protocol {})\n", text_or(card, "name", "?"),
                                text_or(card, "version", "?"), text_or(card, "protocolVersion", "?"));
  out += fmt::format("  endpoint: {}\n", text_or(card, "url", "?"));
  if (auto d = json::string_member(card, "description"))
    out += fmt::format("  description: {}\n", truncate(shown(*d), 200));
  if (const Json* caps = member(card, "capabilities")) {
    // A flag that is absent or not a boolean reads "false". The line itself depends only on the
    // member being there, so `"capabilities":{}` prints three times false.
    auto flag = [&](const char* k) { return bool_or_false(*caps, k) ? "true" : "false"; };
    out += fmt::format("  capabilities: streaming={} pushNotifications={} stateTransitionHistory={}\n",
                       flag("streaming"), flag("pushNotifications"), flag("stateTransitionHistory"));
  }
  if (const Json* meta = member(card, "metadata"))
    if (const Json* z = member(*meta, "zelk"))
      if (const Json* ext = member(*z, "capabilities_extended"); ext && ext->is_array()) {
        // Entries that are not strings are skipped. A list such as [1,2] leaves `names` empty, the
        // joined text is empty too, and no line is printed.
        std::vector<std::string> names;
        for (const Json& e : *ext)
          if (e.is_string()) names.push_back(shown(e.get_ref<const std::string&>()));
        const std::string joined = text::join(names, ", ");
        if (!joined.empty()) out += fmt::format("  capabilities_extended: {}\n", joined);
      }
  const Json* skills = member(card, "skills");
  // A missing or non-array `skills` counts as 0, which also keeps the loop below from following a
  // null pointer.
  const std::size_t count = skills && skills->is_array() ? skills->size() : 0;
  out += fmt::format("  skills: {}\n", count);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& skill = (*skills)[i];
    out += fmt::format("    - {} ({})\n", text_or(skill, "id", "?"), text_or(skill, "name", "?"));
    if (auto d = json::string_member(skill, "description"); d && !d->empty())
      out += fmt::format("        {}\n", truncate(shown(*d), 140));
  }
  if (count == 0) out += "    (none advertised)\n";
  return out;
}

}  // namespace

Result<void> run_agent_card(const repo::Context& context, const AgentCard& args, const Io& io) {
  const config::ZelkConfig cfg = config::ConfigDerudur::load(context);
  std::string base = args.cloud ? *args.cloud
                                : cloud_endpoint::origin(context, cfg.cloud_url)
                                      .value_or(std::string(cloud_endpoint::kPublicApiOrigin));
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Request request;
  request.url = base + "/.well-known/agent-card.json";
  // Replaces the host header while the connection still goes to `base`. A blank value is refused
  // before anything is sent; other values are trimmed.
  if (args.host) {
    if (blank(*args.host)) return fail("--host cannot be empty");
    request.headers.push_back({"host", std::string(text::trim(*args.host)), false});
  }
  // No token: the card is public, and the address may be any the user typed.
  auto response = cloud_endpoint::cloud_http_client(cfg, context).send(std::move(request));
  if (!response) return fail(fmt::format("request failed: {}", response.error().message));
  Json card;
  // Decoding comes before the first write, so a failed request leaves io.out untouched.
  ZELK_TAKE(card, cloud_request::recall_decode(*response));
  if (args.json) print_pretty(io.out, card);
  else io.out << format_card(card);
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_commands
