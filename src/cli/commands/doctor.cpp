// zelk doctor.

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/doctor.hpp"
#include "plugins/registry/registry.hpp"

#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "cli/commands/intent_gate_edge.hpp"
#include "config/config.hpp"
#include "health/doctor/doctor.hpp"
#include "session/cost_reporter/cost_reporter.hpp"
#include "session/session_store/session_store.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::doctor {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("doctor")
      .about("Diagnose and repair stuck sessions, orphaned data, and other issues")
      .arg(Arg::flag("json").help(
          "Emit a read-only structured JSON report instead of the interactive text output. JSON mode performs "
          "NO repairs (no force-end, no prune, no stale cleanup) — it only reports"));
}

Result<Doctor> read(const cli::Matches& m) {
  Doctor r;
  r.json = m.flag("json");
  return r;
}

namespace {

bool blank(const std::optional<std::string>& v) { return !v || zelk::text::trim(*v).empty(); }

zelk::doctor::Services services(const zelk::repo::Context& rc) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  zelk::doctor::Services s = zelk::doctor::store_services(rc, pid);
  // Cloud credentials as the cloud clients find them: ZELK_CLOUD_TOKEN, else (unless the address
  // comes from ZELK_CLOUD_URL) the stored token.
  s.cloud_credentials = [rc] {
    if (!blank(rc.var("ZELK_CLOUD_TOKEN"))) return true;
    if (!blank(rc.var("ZELK_CLOUD_URL"))) return false;
    return !blank(zelk::config::ConfigDerudur::load(rc).cloud_api_token);
  };
  s.cloud_rotation = [rc] {
    const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(rc);
    return zelk::key_chain::cloud_rotation_chain_drift({rc, config}, zelk::key_chain::kRotationAgentId);
  };
  s.plugin_count = [rc] { return zelk::plugin::plugin_count(rc, std::cerr); };
  s.session_cost = [rc, pid]() -> std::optional<std::string> {
    auto cost = zelk::cost_reporter::calculate_session_cost(zelk::session::SessionDerudur(rc, pid), std::nullopt);
    if (!cost) return std::nullopt;
    return cost->format_compact();
  };
  return s;
}

// The most an answer to a yes/no question may hold; the rest of its line is dropped.
constexpr std::size_t kMaxAnswer = 256;

// One line typed at the terminal on standard input; none at its end.
std::optional<std::string> answer_line() {
  std::string line;
  char c = 0;
  ssize_t n = 0;
  while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n')
    if (line.size() < kMaxAnswer) line.push_back(c);
  if (n != 1 && line.empty()) return std::nullopt;
  return line;
}

// A yes/no question at the terminal: what was printed so far goes out first, then the question
// with its choices; an empty answer takes the default, another answer than y/yes/n/no asks
// again. None when standard input is no terminal or ends.
std::optional<bool> ask(std::ostringstream& pending, std::string_view question, bool default_yes) {
  process_edge::write_stdout(pending.str());
  pending.str("");
  if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
  for (;;) {
    process_edge::write_stdout(fmt::format("{} {} ", question, default_yes ? "[Y/n]" : "[y/N]"));
    auto line = answer_line();
    if (!line) {
      process_edge::write_stdout("\n");
      return std::nullopt;
    }
    std::string word(zelk::text::trim(*line));
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (word.empty()) return default_yes;
    if (word == "y" || word == "yes") return true;
    if (word == "n" || word == "no") return false;
  }
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  zelk::doctor::Probe probe;
  probe.context = ctx.process;
  probe.running_path = gate_edge::program_path();
  probe.running_version = std::string(kVersion);
  auto svc = services(probe.context);
  if (args->json) {
    const auto report = zelk::doctor::collect_report(probe, svc);
    process_edge::write_stdout(json::dump_pretty(zelk::doctor::to_json(report)) + "\n");
    return Exit::success();
  }
  std::ostringstream out;
  svc.confirm = [&out](std::string_view question, bool default_yes) { return ask(out, question, default_yes); };
  auto done = zelk::doctor::run_interactive(probe, svc, ctx.colour_stdout, out);
  process_edge::write_stdout(out.str());
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::doctor
