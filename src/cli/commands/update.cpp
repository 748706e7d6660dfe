// zelk update.

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/update.hpp"
#include "setup/integrations/integrations.hpp"
#include "startup/self_update/self_update.hpp"
#include "startup/update_check/update_check.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::update {

// Wires the self-update to this process and runs it. The command takes no options; what can be
// changed comes from environment variables with built-in defaults. Run fills a settings record and
// a set of callbacks for checking, asking, refreshing integrations and finding the running
// program, then hands both to perform_update. Its result becomes the exit status.
cli::Command declare() {
  return cli::Command("update")
      .about("Check for and install updates to the Zelk CLI");
}

Result<Update> read(const cli::Matches& m) {
  (void)m;
  return Update{};
}

namespace {

// A variable that is set but empty counts as unset, so an empty value cannot blank out a default.
std::string var_or(const repo::Context& process, std::string_view name, std::string_view fallback) {
  auto v = process.var(name);
  return v && !v->empty() ? *v : std::string(fallback);
}

// The question goes to the terminal of standard error, in the prompt theme
// ("? " green, the question bold), with no default: only y or n answers it.
Result<bool> ask_on_stderr_terminal(std::string_view question, bool colour) {
  // Each way of failing to get an answer ends in this same error, so the caller can tell no answer
  // apart from a plain no.
  auto closed = [] { return std::unexpected(Error{"IO error: not a terminal", Reason::io}); };
  if (!::isatty(STDERR_FILENO)) return closed();
  // The terminal is opened directly, so input piped into standard input cannot answer the
  // question. O_NOCTTY keeps the open from changing the controlling terminal.
  fs::UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return closed();
  auto theme = [colour](std::string_view code, std::string_view text) {
    return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
  };
  // Asks again until the answer is recognised; an empty line matches neither word and brings the
  // question back.
  for (;;) {
    if (!fs::write_all(tty.get(), fmt::format("{} {} {} ", theme("\x1b[32m", "?"), theme("\x1b[1m", question),
                                              theme("\x1b[2m", "(y/n)"))))
      return closed();
    std::string line;
    char ch = 0;
    for (;;) {
      // Reads byte by byte up to the newline, so nothing typed after the answer is taken. An
      // interrupted read is retried, while end of input or another error ends the question.
      const ssize_t n = ::read(tty.get(), &ch, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return closed();
      if (ch == '\n') break;
      // Only the first 64 characters are kept. The rest of a longer line is still read and
      // dropped, so it does not spill into the next answer.
      if (line.size() < 64) line.push_back(ch);
    }
    std::string w;
    // Blanks are dropped and letters lowered before comparing, so " Yes" followed by a carriage
    // return becomes "yes".
    for (char x : line)
      if (x != ' ' && x != '\t' && x != '\r') w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(x))));
    if (w == "y" || w == "yes") return true;
    if (w == "n" || w == "no") return false;
  }
}

}  // namespace

Exit run(Context& ctx, const cli::Matches&) {
  const repo::Context& process = ctx.process;
  self_update::Settings settings;
  settings.current_version = std::string(kVersion);
  settings.download_base = var_or(process, "ZELK_RELEASE_DOWNLOAD_URL", self_update::kDefaultDownloadBase);
  settings.release_key = var_or(process, "ZELK_RELEASE_KEY", self_update::kDefaultReleaseKey);
  settings.colour = ctx.colour_stdout;
  const std::string release_url = var_or(process, "ZELK_UPDATE_URL", update_check::kDefaultReleaseUrl);
  const bool colour_stderr = ctx.colour_stderr;

  self_update::Services services;
  // The address is copied into the callback, so it does not depend on the local variable.
  services.check = [release_url] { return update_check::check_for_updates(release_url, kVersion); };
  services.confirm = [colour_stderr](std::string_view q) { return ask_on_stderr_terminal(q, colour_stderr); };
  const bool colour = ctx.colour_stdout;
  // The process context is captured by reference; it belongs to the caller's ctx, which outlives
  // the update call below.
  services.refresh_integrations = [&process, colour] {
    integrations::refresh_integrations(process.cwd, std::cout, colour);
  };
  services.refresh_owned_integrations = [&process, colour] {
    integrations::refresh_owned_integrations(
        integrations::InstallCtx::current(process, process_edge::verified_program()), std::cout, colour);
  };
  services.executable = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    // Resolves the link to the real path of the running file, so an installed symlink leads to the
    // file it points at. A failure is returned as an error and not thrown.
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error{fmt::format("cannot find the running program: {}", ec.message())});
    return p;
  };
  auto done = self_update::perform_update(settings, services, std::cout);
  std::cout << std::flush;
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::update
