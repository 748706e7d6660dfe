// Reviewer agent runs and the diff they read.

#include "review/reviewer/reviewer.hpp"

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::review {
namespace {

// Cuts to at most `cap` bytes without splitting a UTF-8 character.
std::string cut_at_char(std::string text, std::size_t cap) {
  if (text.size() <= cap) return text;
  // text[end] is the first byte that would be dropped, and it exists because the text is longer
  // than cap. If it is a continuation byte, the cut falls inside a character, so it moves back to
  // that character's first byte. With "abc…" (3 + 3 bytes) and a cap of 4, byte 4 is a
  // continuation byte, byte 3 is not, and "abc" is left.
  std::size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// An empty string stands both for no output and for a git that could not be run or exited
// non-zero, so callers cannot tell these apart.
std::string git_output(const repo::Context& ctx, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = ctx.cwd;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(120);
  auto out = proc::run(c);
  if (!out || out->exit_code != 0) return {};
  return json::utf8_lossy(out->out);
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<AgentRun> run_agent_prompt(const zelk_agents::Registry& agents, const repo::Context& ctx,
                                  std::string_view agent_id, const std::string& prompt,
                                  std::chrono::seconds timeout) {
  auto provider = agents.get(agent_id);
  if (!provider) return fail(fmt::format("'{}' is not a known agent", agent_id), Reason::unknown_agent);
  if (!provider->is_available()) return fail(fmt::format("'{}' binary not found on PATH — skipped", agent_id));
  zelk_agents::InvokeRequest request;
  request.prompt = prompt;
  request.mode = zelk_agents::InvokeMode::OneShot;
  auto invocation = provider->build_invocation(request);
  if (!invocation) return fail(fmt::format("build invocation: {}", invocation.error().message));

  proc::Command c;
  c.program = invocation->program;
  c.args = invocation->args;
  c.cwd = ctx.cwd;
  for (const auto& [k, v] : invocation->env) c.env.emplace_back(k, v);
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.env.emplace_back("ZELK_DERUDUR_SESSION_ID", std::nullopt);
  if (provider->id() == "claude") c.env.emplace_back("CLAUDECODE", std::nullopt);
  c.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  c.stdin_data = std::string();
  // An agent that writes without end is read to its end and no further kept.
  c.max_output = kAgentOutputCap;

  auto started = std::chrono::steady_clock::now();
  auto out = proc::run(c);
  if (!out) return fail(fmt::format("spawn {}: {}", c.program, out.error().message));
  AgentRun run;
  run.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // A time-out is not a failure here: what the agent wrote up to then is returned with the flag
  // set. The exit code is not looked at either.
  run.timed_out = out->timed_out;
  std::string both = std::move(out->out);
  both += out->err;
  // Capped again after joining, because the two streams together can be longer than either one.
  run.output = cut_at_char(json::utf8_lossy(both), kAgentOutputCap);
  return run;
}

Result<std::string> capture_diff(const repo::Context& ctx, std::string_view base) {
  // With an empty base git would see "...HEAD", which it reads as HEAD...HEAD, an empty diff that
  // looks like a branch without changes.
  if (base.empty() || base.starts_with('-'))
    return fail(fmt::format("base '{}' must be a revision, not an option", base), Reason::usage);
  // Three dots compare HEAD with the merge base, so commits made on the base since the branch left
  // it do not show up as changes.
  std::string text = git_output(ctx, {"diff", "--end-of-options", std::string(base) + "...HEAD"});
  std::string local = git_output(ctx, {"diff", "HEAD"});
  // The local changes go last, so a cut at kDiffCap takes from them first. The truncation notice
  // is added after the cut and comes on top of the cap.
  if (!blank(local)) text += "\n# --- uncommitted working-tree changes ---\n" + local;
  if (text.size() > kDiffCap) text = cut_at_char(std::move(text), kDiffCap) + "\n… [diff truncated for review prompt] …\n";
  return text;
}

}  // namespace zelk::review
