// Agent detection, one agent run, the token estimates and the action classifier.

#include "orchestrate/orchestrate_run/agents.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/bin_resolve.hpp"

namespace zelk::orchestrate_run {

namespace stdfs = std::filesystem;

// Finds out which of the two agents are installed, runs one of them once on a prompt and prices
// the run from byte counts. The catalog id is the key under which the registry is asked for a
// provider. invoke_agent lets that provider build the command line, starts it through run_child
// and fills in the usage with estimate_tokens and calculate_cost. git and zelk are started through
// run_child too, so they get the same PATH lookup and environment. Beside this, keyword scores
// choose an agent for an action, and a directory walk estimates the size of the source.
std::string_view catalog_id(AgentType agent) { return agent == AgentType::ClaudeCode ? "claude" : "gemini"; }

// An agent whose id is not in the catalog counts as not available.
bool is_agent_available(const zelk_agents::Registry& catalog, AgentType agent) {
  auto provider = catalog.get(catalog_id(agent));
  return provider && provider->is_available();
}

std::optional<std::string> get_agent_version(const zelk_agents::Registry& catalog, AgentType agent) {
  auto provider = catalog.get(catalog_id(agent));
  if (!provider) return std::nullopt;
  return provider->version();
}

Result<std::vector<AgentType>> report_agent_availability(const zelk_agents::Registry& catalog, std::ostream& err) {
  std::vector<AgentType> found;
  err << "\nAgent Detection:\n";
  struct Row {
    AgentType agent;
    const char* missing;
  };
  // The order of the rows is the order of the result, and a caller that takes the front element as
  // its agent depends on it.
  const Row rows[] = {
      {AgentType::ClaudeCode, "  \xE2\x9C\x97 Claude Code \xE2\x80\x94 not found (install: npm i -g @anthropic-ai/claude-code)\n"},
      {AgentType::GeminiCli,
       "  \xE2\x9C\x97 Gemini CLI \xE2\x80\x94 not found (install: npm i -g @anthropic/gemini-cli or npx "
       "@anthropic/gemini-cli)\n"},
  };
  for (const Row& row : rows) {
    if (is_agent_available(catalog, row.agent)) {
      err << "  \xE2\x9C\x93 " << orchestrate_records::display(row.agent) << " "
          << get_agent_version(catalog, row.agent).value_or("unknown") << " \xE2\x80\x94 available\n";
      found.push_back(row.agent);
    } else {
      err << row.missing;
    }
  }
  if (found.empty()) {
    err << "  \xE2\x86\x92 No agents found. Install at least one to use orchestration.\n\n";
    return fail("No agents available. Install 'claude' (npm i -g @anthropic-ai/claude-code) or 'gemini' CLI.");
  }
  // The empty case has returned above and there are two rows, so the other branch means both
  // agents.
  if (found.size() == 1) {
    err << "  \xE2\x86\x92 Single-agent mode (" << orchestrate_records::display(found[0]) << ")\n\n";
  } else {
    err << "  \xE2\x86\x92 Dual-agent mode \xE2\x80\x94 both available\n\n";
  }
  return found;
}

Result<proc::Output> run_child(const repo::Context& ctx, const std::string& program, std::vector<std::string> args,
                               std::chrono::seconds timeout, const std::optional<stdfs::path>& workdir,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env) {
  auto found = proc::which(program, ctx.var("PATH"));
  // A program that is not found gets the system's text for ENOENT, without a child being started.
  if (!found) return fail(std::error_code(ENOENT, std::generic_category()).message());
  proc::Command cmd;
  cmd.program = found->string();
  cmd.args = std::move(args);
  cmd.cwd = workdir ? *workdir : ctx.cwd;
  // The child sees the context's environment, not whatever this process was started with.
  cmd.clear_env = true;
  for (const auto& [name, value] : ctx.env) cmd.env.emplace_back(name, value);
  // The caller's pairs go in after the context's, so a name given in both has the caller's entry
  // last.
  for (auto& pair : env) cmd.env.push_back(std::move(pair));
  cmd.timeout = timeout;
  return proc::run(cmd);
}

Result<std::string> get_repo_root(const repo::Context& ctx) {
  auto out = run_child(ctx, "git", {"rev-parse", "--show-toplevel"}, std::chrono::seconds(60));
  // Two failures are kept apart: git could not be run at all, or it ran and refused the directory.
  if (!out) return fail("git error: " + out.error().message);
  if (!out->success()) return fail("Not in a git repository");
  return std::string(text::trim(out->out));
}

// 7 bytes give 2 tokens; 8 bytes give 2.29 and so 3.
std::uint64_t estimate_tokens(std::size_t bytes) {
  const double t = std::ceil(static_cast<double>(bytes) / 3.5);
  if (!(t > 0)) return 0;
  // Casting a double outside the integer's range is undefined. The maximum itself rounds up to
  // 2^64 as a double, which is why the test is >= and not >.
  if (t >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

namespace {

// Takes the first lower-case UUID anywhere in the text. The pattern is static because building a
// regex is costly.
std::optional<std::string> first_conversation_id(const std::string& text) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::smatch m;
  if (std::regex_search(text, m, pattern)) return m.str(0);
  return std::nullopt;
}

}  // namespace

Result<Invoked> invoke_agent(const repo::Context& ctx, const zelk_agents::Registry& catalog, AgentType agent,
                             std::string_view prompt, std::uint64_t timeout_secs,
                             const std::optional<std::string>& conversation, const std::optional<stdfs::path>& workdir) {
  std::string root;
  // The root is asked for even when `workdir` is given, so an agent run outside a git repository
  // fails before anything is started.
  ZELK_TAKE(root, get_repo_root(ctx));
  const std::string id(catalog_id(agent));
  auto provider = catalog.get(id);
  if (!provider) return fail(fmt::format("agent '{}' not in registry", id));
  zelk_agents::InvokeRequest request;
  request.prompt = std::string(prompt);
  request.resume = conversation;
  request.mode = zelk_agents::InvokeMode::OneShot;
  auto invocation = provider->build_invocation(request);
  if (!invocation) return fail(fmt::format("build invocation for {}: {}", id, invocation.error().message));

  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (const auto& [name, value] : invocation->env) env.emplace_back(name, value);
  // Claude Code refuses to start inside what looks like another Claude Code session.
  if (agent == AgentType::ClaudeCode) env.emplace_back("CLAUDECODE", std::nullopt);
  std::string program = invocation->program;
  // A program with a slash is already a path and is left alone. If the install directories do not
  // have it either, the bare name stays and run_child reports it as not found.
  if (program.find('/') == std::string::npos && !proc::which(program, ctx.var("PATH"))) {
    // Not on PATH: the catalog also knows the usual install directories.
    if (auto where = zelk_agents::bin_resolve::resolve({program}, zelk_agents::bin_resolve::Lookup::of(ctx))) {
      program = *where;
    }
  }
  const std::string display(orchestrate_records::display(agent));
  auto out = run_child(ctx, program, invocation->args, std::chrono::seconds(timeout_secs),
                       workdir ? *workdir : stdfs::path(root), std::move(env));
  if (!out) return fail(fmt::format("Failed to spawn {}: {}", provider->label(), out.error().message));
  // Tested before the exit status, so a run that was cut off is reported as a time-out and not as
  // an agent error.
  if (out->timed_out) return fail(fmt::format("Agent {} timed out after {}s", display, timeout_secs));
  const std::string so = json::utf8_lossy(out->out);
  const std::string se = json::utf8_lossy(out->err);
  if (!out->success()) return fail(fmt::format("Agent {} exited with error.\nStdout: {}\nStderr: {}", display, so, se));

  Invoked r;
  r.output = so + "\n" + se;
  // A resumed conversation keeps the id it was called with; a new one is looked for in standard
  // error alone. Gemini CLI runs leave the id empty.
  if (agent == AgentType::ClaudeCode) r.conversation_id = conversation ? conversation : first_conversation_id(se);
  r.usage.input_tokens = estimate_tokens(prompt.size());
  r.usage.output_tokens = estimate_tokens(r.output.size());
  r.usage.total_tokens = r.usage.input_tokens + r.usage.output_tokens;
  r.usage.cost_usd = calculate_cost(catalog, agent, r.usage.input_tokens, r.usage.output_tokens);
  r.usage.saved_by_handover = 0;
  // Resuming is credited with half of the prompt's tokens: 1001 input tokens give 500.
  r.usage.saved_by_resume = agent == AgentType::ClaudeCode && conversation ? r.usage.input_tokens / 2 : 0;
  return r;
}

// Rates are dollars per million tokens. The fixed ones hold only while the agent is missing from
// the catalog; a catalog entry without prices makes the run cost 0. At the fixed Claude Code
// rates, 200,000 tokens in and 10,000 out cost 0.60 + 0.15 = 0.75.
double calculate_cost(const zelk_agents::Registry& catalog, AgentType agent, std::uint64_t input, std::uint64_t output) {
  double in_rate = agent == AgentType::ClaudeCode ? 3.00 : 1.25;
  double out_rate = agent == AgentType::ClaudeCode ? 15.00 : 10.00;
  if (auto provider = catalog.get(catalog_id(agent))) {
    const auto prices = provider->cost_per_1k();
    in_rate = prices ? prices->input_usd * 1000.0 : 0.0;
    out_rate = prices ? prices->output_usd * 1000.0 : 0.0;
  }
  return static_cast<double>(input) / 1'000'000.0 * in_rate + static_cast<double>(output) / 1'000'000.0 * out_rate;
}

// The unit is chosen before rounding, so 999,999 prints as 1000.0k and 1,000,000 as 1.0M.
std::string format_num(std::uint64_t n) {
  if (n >= 1'000'000) return fmt::format("{:.1f}M", static_cast<double>(n) / 1'000'000.0);
  if (n < 1'000) return std::to_string(n);
  return fmt::format("{:.1f}k", static_cast<double>(n) / 1'000.0);
}

std::uint64_t estimate_full_context_tokens(const repo::Context& ctx) {
  static const std::vector<std::string> kExtensions = {"rs",  "py",   "ts", "tsx", "js", "jsx",
                                                       "go",  "java", "rb", "cpp", "c",  "h"};
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  walk_dir(ctx.cwd, kExtensions, bytes, files);
  // 100,000 bytes of source become 40,000 bytes re-read, which the division by four turns into
  // 10,000 tokens.
  const double scaled = static_cast<double>(bytes) * 0.4;
  const std::uint64_t whole = scaled >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(scaled);
  return whole / 4;
}

void walk_dir(const stdfs::path& dir, const std::vector<std::string>& extensions, std::uint64_t& bytes,
              std::uint64_t& files) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  // A directory that cannot be opened adds nothing and is not an error, so the totals are what
  // could be read.
  if (ec) return;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const stdfs::path p = it->path();
    const std::string name = p.filename().string();
    std::error_code tec;
    // symlink_status looks at the link itself and status at what it points to; both are needed to
    // recognise a link to a directory.
    const auto link = it->symlink_status(tec);
    if (tec) continue;
    const bool is_link = stdfs::is_symlink(link);
    const bool is_dir = stdfs::is_directory(it->status(tec)) && !tec;
    if (is_dir) {
      // A link to a directory is passed over: it may lead back up and never end.
      if (is_link) continue;
      // A name that is not UTF-8 is not held against the skip list, so its directory is walked.
      if (text::is_utf8(name) && !name.empty()) {
        if (name.front() == '.' || name == "dist" || name == "build" || name == "target" || name == "node_modules") {
          continue;
        }
      }
      walk_dir(p, extensions, bytes, files);
      continue;
    }
    const auto dot = name.rfind('.');
    // Names without an extension drop out here: `Makefile`, `.h` and `name.` alike. `a.test.ts`
    // counts as ts.
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) continue;
    const std::string ext = name.substr(dot + 1);
    if (!text::is_utf8(ext)) continue;
    bool wanted = false;
    for (const auto& e : extensions) wanted = wanted || e == ext;
    if (!wanted) continue;
    struct stat st {};
    // stat follows links, so a link to a file adds its target's size and a dangling link is passed
    // over.
    if (::stat(p.c_str(), &st) != 0) continue;
    bytes += static_cast<std::uint64_t>(st.st_size);
    files += 1;
  }
}

// Keywords match as substrings, and each counts once however often it occurs. "debug the latest
// build" gives Claude Code 2 for debug, and Gemini CLI 3 for the test in latest plus 1 for build.
// Overlapping entries add up: "add endpoint" scores 1 for itself and 1 for add.
ActionScores action_scores(std::string_view action) {
  struct Keyword {
    const char* word;
    int weight;
    bool claude;
  };
  static constexpr std::array<Keyword, 21> kTable = {{
      {"refactor", 3, true},     {"migrate", 3, true},      {"rewrite", 3, true},     {"complex logic", 3, true},
      {"fix bug", 2, true},      {"debug", 2, true},        {"architect", 2, true},   {"research", 3, false},
      {"test", 3, false},        {"document", 3, false},    {"analyze", 2, false},    {"review", 2, false},
      {"implement", 1, false},   {"add endpoint", 1, false}, {"add feature", 1, false}, {"write code", 1, false},
      {"build", 1, false},       {"create", 1, false},      {"add", 1, false},        {"set up", 1, false},
      {"configure", 1, false},
  }};
  const std::string lower = text::to_lower(action);
  ActionScores s;
  for (const Keyword& k : kTable) {
    if (lower.find(k.word) == std::string::npos) continue;
    (k.claude ? s.claude : s.gemini) += k.weight;
  }
  return s;
}

AgentType classify_action(std::string_view action) {
  const ActionScores s = action_scores(action);
  return s.gemini >= s.claude ? AgentType::GeminiCli : AgentType::ClaudeCode;
}

std::string generate_handover(const repo::Context& ctx) {
  auto out = run_child(ctx, "zelk", {"handover", "orchestrator"}, std::chrono::seconds(600));
  // A failed handover is not passed on as an error; callers get the fallback text and go on.
  if (!out || !out->success()) return std::string(kHandoverFallback);
  return json::utf8_lossy(out->out);
}

}  // namespace zelk::orchestrate_run
