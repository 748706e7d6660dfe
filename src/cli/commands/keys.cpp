// zelk keys.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::keys {

cli::Command declare() {
  return cli::Command("keys")
      .about("Derudu end-to-end encryption keys (W6)")
      .help_when_bare()
      .rest();
}

Result<Keys> read(const cli::Matches& m) {
  Keys r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "identity keys and trust");
}

}  // namespace zelk::app::cmd::keys
