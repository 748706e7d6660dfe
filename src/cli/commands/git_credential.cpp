// zelk git-credential.

#include <cstdio>
#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "config/config.hpp"
#include "identity/push_credential/push_credential.hpp"
#include "cli/commands/git_credential.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::git_credential {

// Answers git's credential requests: the verb comes from the command line, the request from
// standard input, and the push_credential module produces the reply. The record is read first,
// then the input, then the configuration, and all three go to the module along with two string
// buffers. Its result decides the exit.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("git-credential")
      .about("Git's credential helper, answering with a short-lived token minted for the member this box is "
             "acting for (`ZELK_ACTING_MEMBER`) from the org's own GitHub App — scoped to the one repository "
             "being pushed, and never written to disk. Git invokes this; you rarely will")
      .hidden()
      .arg(Arg::positional("action").required().help(
          "get | store | erase — git's own verbs. `store` is deliberately a no-op: keeping the token is what "
          "made it the box's credential instead of the member's"));
}

Result<GitCredential> read(const cli::Matches& m) {
  GitCredential r;
  ZELK_TAKE(r.action, reading::text(m, "action"));
  return r;
}

namespace {

// What git writes to a helper is a few short lines.
constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Read to its end first, whatever the action: git waits for the helper to take it.
  const std::string input = process_edge::read_stdin(kMaxInput);
  const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(ctx.process);
  // Two buffers keep the reply that git parses on standard output apart from the messages for
  // standard error.
  std::ostringstream out;
  std::ostringstream err;
  auto done = zelk::push_credential::run(ctx.process, config, record->action, input, out, err);
  process_edge::write_stdout(out.str());
  std::fputs(err.str().c_str(), stderr);
  std::fflush(stderr);
  // Looked at only after both buffers are written, so text produced before a failure still gets
  // out.
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::git_credential
