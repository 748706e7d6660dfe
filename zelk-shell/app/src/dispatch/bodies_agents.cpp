// The coding-agent catalog's commands: the page's arguments are read here
// and the catalog's desktop library does the work.

#include "dispatch/bodies.hpp"
#include "zelk_agents/agent_versions.hpp"
#include "zelk_agents/agents_toml.hpp"
#include "zelk_agents/cmd_agents.hpp"
#include "zelk_agents/generic_cli.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_shell::dispatch::bodies {

namespace ca = zelk_agents::cmd_agents;

namespace {
// A library failure reaches the caller as a plain JSON string with the message alone. Argument
// errors do not pass through here: the reader's error is returned unchanged.
zelk::Json error_text(const zelk::Error& e) { return zelk::Json(e.message); }

struct SendArgs {
  std::string agent_id, prompt, repo_root;
  bool continue_session = false;
};

// Reads the arguments shared by both send commands, in a fixed order, and stops at the first that
// fails: if agentId and prompt are both bad, the error is the one for agentId. Nothing has been
// sent by then.
Arg<SendArgs> send_args(const Call& call) {
  Args a(call);
  SendArgs s;
  auto id = a.text("agentId");
  if (!id) return std::unexpected(id.error());
  auto prompt = a.text("prompt");
  if (!prompt) return std::unexpected(prompt.error());
  auto root = a.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto cont = a.boolean("continueSession");
  if (!cont) return std::unexpected(cont.error());
  return SendArgs{std::move(*id), std::move(*prompt), std::move(*root), *cont};
}

// Events from a command go to every window; without a sink they are dropped.
class NullSink final : public zelk_agents::EventSink {
 public:
  // Discards the event and answers false.
  bool emit(const std::string&, const zelk::Json&) override { return false; }
};
}  // namespace

Outcome agents_list(Call& call) { return ca::agents_list(call.services.context); }
Outcome agents_reload(Call& call) { return ca::agents_reload(call.services.context); }

// Cannot fail in this body: the registry and the context's PATH go in, and whatever is found is
// turned into JSON.
Outcome agent_discover(Call& call) {
  auto registry = zelk_agents::registry(call.services.context);
  return ca::to_json(ca::agent_discover(*registry, call.services.context.var("PATH")));
}

Outcome agents_installs_get(Call& call) {
  auto r = ca::agents_installs_get(call.services.context);
  if (!r) return std::unexpected(error_text(r.error()));
  return std::move(*r);
}

Outcome agent_send(Call& call) {
  auto a = send_args(call);
  if (!a) return std::unexpected(a.error());
  auto registry = zelk_agents::registry(call.services.context);
  // The reply comes back as this command's result, unlike the streaming form below, which answers
  // with null and gets a sink for its events.
  auto out = ca::agent_send(*registry, a->agent_id, a->prompt, a->repo_root, a->continue_session);
  if (!out) return std::unexpected(error_text(out.error()));
  return std::move(*out);
}

Outcome agent_send_streaming(Call& call) {
  auto a = send_args(call);
  if (!a) return std::unexpected(a.error());
  // Read after the shared arguments, so a bad channel is reported only when those are in order.
  auto channel = Args(call).text("channel");
  if (!channel) return std::unexpected(channel.error());
  auto registry = zelk_agents::registry(call.services.context);
  std::shared_ptr<zelk_agents::EventSink> sink = call.services.events;
  // Gives the library a real object in every case, so a program without an event sink can still
  // run the command.
  if (!sink) sink = std::make_shared<NullSink>();
  auto r = ca::agent_send_streaming(*registry, a->agent_id, a->prompt, a->repo_root, a->continue_session, *channel,
                                    sink);
  if (!r) return std::unexpected(error_text(r.error()));
  // Null only says that the call reported no error.
  return nullptr;
}

Outcome agents_versions_get(Call& call) {
  auto store = call.services.state.get<zelk_agents::agent_versions::AgentVersionStore>();
  // The store is looked up at each call and may be absent. The error then names the field "store"
  // and the command, here agents_versions_get, instead of using a null pointer.
  if (!store) return std::unexpected(zelk::Json(state_not_managed("store", call.entry.name)));
  return zelk_agents::agent_versions::to_json(store->versions_get());
}

Outcome settings_agents_toml_list(Call& call) {
  auto r = zelk_agents::agents_toml::settings_agents_toml_list(call.services.context.home);
  if (!r) return std::unexpected(error_text(r.error()));
  return std::move(*r);
}

Outcome settings_agents_toml_upsert(Call& call) {
  // The converter builds the typed provider entry first, so an argument it rejects ends the
  // command before the upsert is called.
  auto entry = Args(call).read("entry", zelk_agents::generic_provider_config_from_json);
  if (!entry) return std::unexpected(entry.error());
  auto r = zelk_agents::agents_toml::settings_agents_toml_upsert(call.services.context.home, *entry);
  if (!r) return std::unexpected(error_text(r.error()));
  return nullptr;
}

Outcome settings_agents_toml_remove(Call& call) {
  auto id = Args(call).text("id");
  if (!id) return std::unexpected(id.error());
  // Whether an unknown id counts as an error is left to the library; this body only passes its
  // verdict on, with null for success.
  auto r = zelk_agents::agents_toml::settings_agents_toml_remove(call.services.context.home, *id);
  if (!r) return std::unexpected(error_text(r.error()));
  return nullptr;
}

}  // namespace zelk_shell::dispatch::bodies
