// Tracking, live collaboration, the `zelk` passthrough and the conflict
// overview: the page's arguments are read here and the modules do the work.

#include <cstdio>

#include "cmd_zelk/cli_run.hpp"
#include "cmd_zelk/live.hpp"
#include "cmd_zelk_fs/conflict_list.hpp"
#include "cmd_zelk_track/track.hpp"
#include "dispatch/bodies.hpp"
#include "telemetry/events.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {

track::Options track_options() {
  track::Options o;
  o.warn = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  return o;
}

}  // namespace

Outcome zelk_ensure_tracked(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto s = track::ensure_tracked(call.services.context, *root, track_options());
  if (!s) return std::unexpected(zelk::Json(s.error()));
  return track::to_json(*s);
}

Outcome zelk_git_init_and_track(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto s = track::git_init_and_track(call.services.context, *root, track_options());
  if (!s) return std::unexpected(zelk::Json(s.error()));
  return track::to_json(*s);
}

namespace {
// The live worker table, one per program, registered at start-up.
Arg<std::shared_ptr<live::Registry>> live_registry(const Call& call) {
  auto r = call.services.state.get<live::Registry>();
  if (!r) return std::unexpected(zelk::Json(state_not_managed("registry", call.entry.name)));
  return r;
}
}  // namespace

Outcome zelk_live_start(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto collab = args.boolean("collab");
  if (!collab) return std::unexpected(collab.error());
  auto registry = live_registry(call);
  if (!registry) return std::unexpected(registry.error());
  auto s = (*registry)->start(call.services.context, *root, *collab);
  if (!s) return std::unexpected(zelk::Json(s.error()));
  return live::to_json(*s);
}

Outcome zelk_live_stop(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto registry = live_registry(call);
  if (!registry) return std::unexpected(registry.error());
  return live::to_json((*registry)->stop(*root));
}

Outcome zelk_live_status(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto registry = live_registry(call);
  if (!registry) return std::unexpected(registry.error());
  auto s = (*registry)->status(*root);
  if (!s) return std::unexpected(zelk::Json(s.error()));
  return live::to_json(*s);
}

Outcome zelk_live_peers(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto r = live::peers(call.services.context, *root);
  if (!r) return std::unexpected(zelk::Json(r.error()));
  return live::to_json(*r);
}

Outcome zelk_ask(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto question = args.text("question");
  if (!question) return std::unexpected(question.error());
  auto limit_json = args.opt_json("limit");
  if (!limit_json) return std::unexpected(limit_json.error());
  std::optional<std::uint64_t> limit;
  if (*limit_json && !(*limit_json)->is_null()) {
    auto v = zelk::json::as_u64(zelk::json::from_json(**limit_json));
    if (!v) return std::unexpected(zelk::Json(invalid_args_text("limit", call.entry.name, v.error().message)));
    limit = *v;
  }
  auto answer = zelk_run::ask(call.services.context, *root, *question, limit);
  if (!answer) return std::unexpected(zelk::Json(answer.error()));
  return zelk_run::to_json(*answer);
}

Outcome zelk_cli(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto list = args.read("args", [](const zelk::json::Node& n) { return zelk::json::as_list(n, zelk::json::as_text); });
  if (!list) return std::unexpected(list.error());
  if (auto verb = zelk_run::reported_verb(*list)) {
    if (auto payload = telemetry::payload_for(call.services.context, "zelk_command", zelk::Json{{"verb", *verb}}, false, false))
      call.services.rt().spawn([p = std::move(*payload)] { telemetry::deliver(p, std::chrono::seconds(8)); });
  }
  auto ran = zelk_run::run_cli(call.services.context, *root, *list);
  if (!ran) return std::unexpected(zelk::Json(ran.error()));
  return zelk_run::to_json(*ran);
}

Outcome zelk_list_conflicts(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  zelk::Json out = zelk::Json::array();
  for (const auto& item : conflict_list::list(*root)) out.push_back(conflict_list::to_json(item));
  return out;
}

}  // namespace zelk_shell::dispatch::bodies
