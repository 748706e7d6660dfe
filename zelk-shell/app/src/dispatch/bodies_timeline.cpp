// The intent timeline and the intent edits: the page's arguments are read
// here and cmd_intents does the work.

#include <algorithm>
#include <chrono>

#include "cmd_intents/edit.hpp"
#include "cmd_intents/timeline.hpp"
#include "dispatch/bodies.hpp"
#include "telemetry/events.hpp"

namespace zelk_shell::dispatch::bodies {

namespace in = zelk_shell::intents;

namespace {

// Whole seconds since the epoch of the context's clock, with the fraction cut off, so 1.9 seconds
// gives 1. A time before the epoch is raised to 0, because casting a negative count to unsigned
// would give a huge number.
std::uint64_t now_secs(const Call& call) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call.services.context.now().time_since_epoch());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs.count()));
}

// An absent argument gives an empty optional. One that is present but not a valid unsigned number
// is an error naming both the key and the command, so it is not mistaken for absent.
Arg<std::optional<std::uint64_t>> opt_u64(const Call& call, std::string_view key) {
  auto v = Args(call).opt_json(key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::uint64_t>{};
  auto n = zelk::json::as_u64(zelk::json::from_json(**v));
  if (!n) return std::unexpected(zelk::Json(invalid_args_text(key, call.entry.name, n.error().message)));
  return std::optional<std::uint64_t>(*n);
}

Arg<std::vector<std::string>> texts(const Call& call, std::string_view key) {
  return Args(call).read(key, [](const zelk::json::Node& n) { return zelk::json::as_list(n, zelk::json::as_text); });
}

// Turns a cmd_intents result into an answer: the error text becomes a JSON string, and the value
// must be of a type that converts to JSON.
template <class T>
Outcome reply(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(zelk::Json(r.error()));
  return zelk::Json(*r);
}

}  // namespace

Outcome zelk_intent_recent(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto limit = opt_u64(call, "limit");
  if (!limit) return std::unexpected(limit.error());
  zelk::Json out = zelk::Json::array();
  // The range expression is evaluated once, so all rows are produced against a single current
  // time. An empty limit is passed on for recent to interpret.
  for (const auto& row : in::recent(call.services.context, *root, *limit, now_secs(call))) out.push_back(in::to_json(row));
  return out;
}

// The intent is logged before any usage event is prepared, so a failed log sends nothing.
Outcome zelk_log_intent(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto text = args.text("intent");
  if (!text) return std::unexpected(text.error());
  auto agent = args.opt_text("agentId");
  if (!agent) return std::unexpected(agent.error());
  auto session = args.opt_text("claudeSessionId");
  if (!session) return std::unexpected(session.error());
  auto cs_value = args.opt_json("changeset");
  if (!cs_value) return std::unexpected(cs_value.error());
  // Filled by position. The changeset slot starts empty and is set below only when the page gave
  // one.
  in::LogIntent log{*text, *agent, std::nullopt, *session};
  if (*cs_value) {
    auto cs = in::read_changeset(**cs_value);
    // A changeset of the wrong shape is reported as a bad argument of this command, before
    // anything is logged.
    if (!cs) return std::unexpected(zelk::Json(invalid_args_text("changeset", call.entry.name, cs.error().message)));
    log.changeset = std::move(*cs);
  }
  // A changeset with an empty file list counts as none in the usage event, though it is still
  // handed to log_intent.
  const bool has_changeset = log.changeset && !log.changeset->files.empty();
  auto logged = in::log_intent(call.services.context, *root, log, now_secs(call));
  if (!logged) return std::unexpected(zelk::Json(logged.error()));
  // Usage events go out in the background, only as the user's consent allows.
  auto send_later = [&call](telemetry::Payload p) {
    // The payload is moved into the task, which therefore owns its data and does not touch the
    // call after the command has answered.
    call.services.rt().spawn([p = std::move(p)] { telemetry::deliver(p, std::chrono::seconds(8)); });
  };
  // Only these two flags go into the event, not the intent text or file names.
  const zelk::Json props{{"has_changeset", has_changeset}, {"signed", logged->is_signed}};
  if (auto p = telemetry::payload_for(call.services.context, "intent_logged", props, false, false)) send_later(std::move(*p));
  // This event goes through once_keyed under its own marker, apart from the one above. Nothing is
  // sent when no payload comes back.
  if (auto p = telemetry::once_keyed(call.services.context, "activation_intent_logged", "activation_step",
                                     zelk::Json{{"step", "intent_logged"}}))
    send_later(std::move(*p));
  // The answer is the timestamp from the logged record. The merge, split and attribute commands
  // also address intents by timestamp.
  return zelk::Json(logged->timestamp);
}

Outcome zelk_snapshot(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto path = args.text("filePath");
  if (!path) return std::unexpected(path.error());
  if (auto done = in::snapshot(call.services.context, *root, *path, now_secs(call)); !done)
    return std::unexpected(zelk::Json(done.error()));
  return zelk::Json(nullptr);
}

Outcome zelk_recent_blocks(Call& call) {
  // The limit is required here, while zelk_intent_recent lets it be left out.
  auto limit = Args(call).u64("limit");
  if (!limit) return std::unexpected(limit.error());
  auto blocks = in::recent_blocks(call.services.context, *limit);
  if (!blocks) return std::unexpected(zelk::Json(blocks.error()));
  return std::move(*blocks);
}

Outcome zelk_intent_merge(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto a = args.u64("intentTsA");
  if (!a) return std::unexpected(a.error());
  auto b = args.u64("intentTsB");
  if (!b) return std::unexpected(b.error());
  // The two timestamps keep the page's order, A then B, and are not compared here.
  return reply(in::merge(*root, *a, *b, now_secs(call)));
}

Outcome zelk_intent_split(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto ts = args.u64("intentTs");
  if (!ts) return std::unexpected(ts.error());
  auto keep = texts(call, "keepFiles");
  if (!keep) return std::unexpected(keep.error());
  auto move = texts(call, "moveFiles");
  if (!move) return std::unexpected(move.error());
  auto text = args.text("newIntent");
  if (!text) return std::unexpected(text.error());
  // Both file lists are passed on as given. Overlaps or files missing from both are not checked
  // here.
  return reply(in::split(*root, *ts, *keep, *move, *text, now_secs(call)));
}

Outcome zelk_intent_attribute(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto paths = texts(call, "filePaths");
  if (!paths) return std::unexpected(paths.error());
  // Leaving the timestamp out is allowed, and attribute then receives an empty optional.
  auto ts = opt_u64(call, "intentTs");
  if (!ts) return std::unexpected(ts.error());
  return reply(in::attribute(*root, *paths, *ts, now_secs(call)));
}

Outcome zelk_intent_coverage(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto dirty = texts(call, "dirtyPaths");
  if (!dirty) return std::unexpected(dirty.error());
  // Takes no current time, unlike merge, split and attribute.
  auto cov = in::coverage(*root, *dirty);
  if (!cov) return std::unexpected(zelk::Json(cov.error()));
  return in::to_json(*cov);
}

}  // namespace zelk_shell::dispatch::bodies
