// zelk a2a-task: agent-to-agent tasks held by the cloud service.

#include <fmt/format.h>

#include "cloud/cloud_commands/common.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_commands {

namespace {

using namespace detail;

// Creates, reads, lists, changes and deletes agent-to-agent tasks through the cloud's HTTP
// interface. run_a2a_task obtains the session before it looks at the action, so a session error is
// reported ahead of a bad option. Creation has its own function; the verbs that address one task
// build their URL with task_url. Output is written only after the request has succeeded, as JSON
// or as short text.
constexpr const char* kNoSafe = "id contains no url-safe characters";

// Reduces the id with safe_id before it enters the path. If nothing is left the call fails, since
// the URL would otherwise end in "tasks/" and name no task.
Result<std::string> task_url(const Session& s, std::string_view id) {
  const std::string safe = safe_id(id);
  if (safe.empty()) return fail(kNoSafe);
  return fmt::format("{}/api/v2/a2a/tasks/{}", s.base, safe);
}

// Missing fields print as "?" or "-", so an incomplete reply still gives a full block. The error
// and result lines appear only when there is something to report.
std::string format_task(const Json& t) {
  std::string out;
  out += fmt::format("Task {}\n", text_or(t, "id", "?"));
  out += fmt::format("  status:     {}\n", text_or(t, "status", "?"));
  out += fmt::format("  agent_kind: {}\n", text_or(t, "agent_kind", "-"));
  out += fmt::format("  context_id: {}\n", text_or(t, "context_id", "-"));
  out += fmt::format("  created_at: {}\n", text_or(t, "created_at", "?"));
  out += fmt::format("  updated_at: {}\n", text_or(t, "updated_at", "?"));
  out += fmt::format("  input:      {}\n", truncate(text_or(t, "input_text", "-"), 200));
  if (auto e = json::string_member(t, "error_message")) out += fmt::format("  error:      {}\n", shown(*e));
  if (t.is_object())
    if (auto r = t.find("result"); r != t.end() && !r->is_null())
      out += "  result:     (set — use --json for full payload)\n";
  return out;
}

std::string format_list(const Json& reply) {
  std::string out = fmt::format("A2A tasks — returned={}\n", int_or_zero(reply, "returned"));
  // Points into reply without copying. It stays null if reply is no object or "tasks" is absent or
  // not an array; an empty array is a valid answer and gets its own message.
  const Json* tasks = nullptr;
  if (reply.is_object())
    if (auto it = reply.find("tasks"); it != reply.end() && it->is_array()) tasks = &*it;
  if (!tasks) return out + "  (malformed response — missing 'tasks' field)\n";
  if (tasks->empty()) return out + "  (no tasks)\n";
  auto line = [](std::string_view a, std::string_view b, std::string_view c, std::string_view d, std::string_view e) {
    return fmt::format("  {}  {}  {}  {}  {}\n", pad(a, 24), pad(b, 14), pad(c, 22), pad(d, 36), e);
  };
  out += line("created_at", "status", "agent_kind", "id", "input");
  for (const Json& t : *tasks) {
    // Cells are cut to their column width, except the id, which is printed whole so it can be used
    // in another command.
    out += line(truncate(text_or(t, "created_at", "?"), 24), truncate(text_or(t, "status", "-"), 14),
                truncate(text_or(t, "agent_kind", "-"), 22), text_or(t, "id", "?"),
                truncate(text_or(t, "input_text", "-"), 60));
  }
  return out;
}

// Adds the option's name to the parse error. Any valid JSON passes, not just objects.
Result<Json> parse_flag_json(const std::string& value, std::string_view flag) {
  auto parsed = json::parse(value);
  if (!parsed) return fail(fmt::format("{} is not valid JSON: {}", flag, parsed.error().message));
  return *parsed;
}

Result<void> create(const repo::Context& context, const Session& s, const a2a::Create& c, const Io& io) {
  if (blank(c.agent_kind)) return fail("--agent-kind is required");
  if (blank(c.input)) return fail("--input is required");
  // Without --kind these checks are skipped. plan, wave and task need non-blank acceptance
  // criteria; subtask does not.
  if (c.kind) {
    if (*c.kind != "plan" && *c.kind != "wave" && *c.kind != "task" && *c.kind != "subtask")
      return fail(fmt::format("--kind must be one of plan|wave|task|subtask, got '{}'", *c.kind));
    if (*c.kind != "subtask" && (!c.acceptance_criteria || blank(*c.acceptance_criteria)))
      return fail(fmt::format("--acceptance-criteria is required (non-empty) when --kind={}", *c.kind));
  }
  Json body = Json::object();
  body["agent_kind"] = c.agent_kind;
  body["input"] = c.input;
  if (c.repo) body["repo"] = *c.repo;
  if (c.context_id) body["context_id"] = *c.context_id;
  if (c.metadata_json) {
    Json metadata;
    ZELK_TAKE(metadata, parse_flag_json(*c.metadata_json, "--metadata-json"));
    body["metadata"] = std::move(metadata);
  }
  if (c.parent) body["parent_task_id"] = *c.parent;
  // With neither kind nor usable criteria the task is sent as a subtask. With criteria but no
  // kind, task_kind is left out of the body.
  if (c.kind) body["task_kind"] = *c.kind;
  else if (!c.acceptance_criteria || blank(*c.acceptance_criteria)) body["task_kind"] = "subtask";
  if (c.acceptance_criteria) body["acceptance_criteria"] = *c.acceptance_criteria;
  // git runs only if no branch was given; if it finds none either, the field is omitted.
  if (auto branch = c.branch ? c.branch : a2a::detect_current_branch(context)) body["branch"] = *branch;
  if (!c.tag.empty()) body["tags"] = c.tag;
  if (c.assignee) body["assignee_user_id"] = *c.assignee;
  if (c.status) {
    // Trimmed before comparing, so " draft " is accepted and sent as "draft".
    const std::string status(text::trim(*c.status));
    if (status != "draft" && status != "planned")
      return fail(fmt::format(
          "--status must be draft|planned (visibility states) — '{}' is a runtime state the server owns", status));
    body["status"] = status;
  }
  Json reply;
  ZELK_TAKE(reply, cloud_request::recall_post(s.client, s.base + "/api/v2/a2a/tasks", s.token, body));
  if (c.json) print_pretty(io.out, reply);
  else io.out << fmt::format("✓ a2a-task create id={} status={}\n", text_or(reply, "id", "?"), text_or(reply, "status", "?"));
  io.out.flush();
  return {};
}

}  // namespace

// Every failure, including a timeout after ten seconds, becomes nullopt, so a missing git or
// repository does not stop task creation.
std::optional<std::string> a2a::detect_current_branch(const repo::Context& context) {
  proc::Command git;
  git.program = "git";
  git.args = {"rev-parse", "--abbrev-ref", "HEAD"};
  git.cwd = context.cwd;
  git.timeout = std::chrono::seconds(10);
  auto ran = proc::run(git);
  if (!ran || !ran->success()) return std::nullopt;
  const std::string branch(text::trim(json::utf8_lossy(ran->out)));
  // git prints "HEAD" for a detached checkout, which is no branch name.
  if (branch.empty() || branch == "HEAD") return std::nullopt;
  return branch;
}

Result<void> run_a2a_task(const repo::Context& context, const a2a::Action& action, const Io& io) {
  Session s;
  ZELK_TAKE(s, session(context));
  if (const auto* c = std::get_if<a2a::Create>(&action)) return create(context, s, *c, io);
  if (const auto* g = std::get_if<a2a::Get>(&action)) {
    std::string url;
    ZELK_TAKE(url, task_url(s, g->id));
    Json reply;
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, url, s.token));
    if (g->json) print_pretty(io.out, reply);
    else io.out << format_task(reply) << "\n";
  } else if (const auto* l = std::get_if<a2a::List>(&action)) {
    std::string url = s.base + "/api/v2/a2a/tasks";
    char sep = '?';
    cloud_request::recall_push_str(url, sep, "status", l->status);
    cloud_request::recall_push_str(url, sep, "repo", l->repo);
    cloud_request::recall_push_i64(url, sep, "limit", l->limit);
    Json reply;
    ZELK_TAKE(reply, cloud_request::recall_get(s.client, url, s.token));
    if (l->json) print_pretty(io.out, reply);
    else io.out << format_list(reply) << "\n";
  } else if (const auto* d = std::get_if<a2a::Delete>(&action)) {
    std::string url;
    ZELK_TAKE(url, task_url(s, d->id));
    Json reply;
    ZELK_TAKE(reply, cloud_request::recall_delete(s.client, url, s.token));
    if (d->json) {
      Json line = Json::object();
      // Reports the reduced id, the one used in the URL, which can differ from what was typed.
      line["deleted"] = safe_id(d->id);
      io.out << json::dump(line) << "\n";
    } else {
      io.out << fmt::format("✓ a2a-task delete id={}\n", safe_id(d->id));
    }
  } else {
    // Patch is taken as the remaining alternative; a new action without its own branch above would
    // make std::get throw here.
    const auto& p = std::get<a2a::Patch>(action);
    std::string url;
    ZELK_TAKE(url, task_url(s, p.id));
    // Only blankness is checked; unlike in create, the value is not limited to certain states.
    if (blank(p.status)) return fail("--status is required");
    Json body = Json::object();
    body["status"] = p.status;
    if (p.result_json) {
      Json result;
      ZELK_TAKE(result, parse_flag_json(*p.result_json, "--result-json"));
      body["result"] = std::move(result);
    }
    if (p.error_message) body["error_message"] = *p.error_message;
    Json reply;
    ZELK_TAKE(reply, cloud_request::recall_patch(s.client, url, s.token, body));
    if (p.json) print_pretty(io.out, reply);
    else io.out << fmt::format("✓ a2a-task patch id={} status={}\n", safe_id(p.id), text_or(reply, "status", "?"));
  }
  // Shared by the branches above; create returns earlier and flushes for itself.
  io.out.flush();
  return {};
}

}  // namespace zelk::cloud_commands
