// zelk validate-tool: the pre-tool-use gate. The tool call arrives as JSON on standard input,
// the verdict leaves as JSON on standard output.

#include <cstdio>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include <chrono>

#include "awareness/radar/radar.hpp"
#include "cli/commands/radar.hpp"
#include "guard/validate_tool/hook.hpp"
#include "guard/grants/grants.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::validate_tool {

cli::Command declare() {
  return cli::Command("validate-tool")
      .about("Classify a pending agent tool call (JSON on STDIN) and emit an allow/ask/deny gate verdict (JSON on "
             "STDOUT)");
}

namespace {

// A hook payload is small; more than this is not a tool call.
constexpr std::size_t kMaxPayload = 16 * 1024 * 1024;

// The gate's editing announcements go to the awareness log of the
// repository the call was made in.
class LogRadar final : public zelk::validate_tool::RadarEmitter {
 public:
  explicit LogRadar(const repo::Context& process) : process_(process) {}
  void emit_throttled(const std::filesystem::path& repo_root, const zelk::validate_tool::EmitInput& input,
                      std::uint64_t window_ms) override {
    repo::Context at = process_;
    at.cwd = repo_root;
    ::zelk::radar::EmitInput e;
    e.file = input.file;
    e.symbol = input.symbol;
    e.intent = input.intent;
    e.impact = input.impact;
    e.actor = input.actor;
    e.kind = static_cast<::zelk::radar::Kind>(static_cast<int>(input.kind));
    [[maybe_unused]] auto sent =
        ::zelk::radar::emit_throttled(at, std::move(e), window_ms, ::zelk::app::cmd::radar::sync_launcher());
  }

 private:
  const repo::Context& process_;
};

}  // namespace

Exit run(Context& ctx, const cli::Matches&) {
  const std::string payload = process_edge::read_stdin(kMaxPayload);
  auto services = zelk::validate_tool::hook_services(ctx.process);
  // Protected operations are allowed by a human grant, spent once.
  const repo::Context clock_of = ctx.process;
  zelk::grants::FileGrantService grants([clock_of] {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(clock_of.now().time_since_epoch()).count();
    return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
  });
  services.gate.grants = &grants;
  LogRadar radar(ctx.process);
  services.radar = &radar;
  const auto result = zelk::validate_tool::run(payload, ctx.process, services);
  std::fputs(result.stdout_text.c_str(), stdout);
  std::fflush(stdout);
  return Exit::status_if_nonzero(result.exit_code);
}

}  // namespace zelk::app::cmd::validate_tool
