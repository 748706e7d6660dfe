// zelk keys.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/keys.hpp"
#include "config/config.hpp"
#include "zelk/repo.hpp"
#include "signed/key_chain/key_chain.hpp"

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

namespace {

// The signing-key verbs take one flag, `--json`.
Result<bool> json_flag(const std::vector<std::string>& args) {
  bool json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else {
      return fail("unexpected argument '" + args[i] + "' found");
    }
  }
  return json;
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const auto& args = record->args;
  const bool rotate = !args.empty() && args[0] == "sigstore-rotate";
  const bool pull = !args.empty() && args[0] == "sigstore-pull";
  if (!rotate && !pull) return not_built(ctx, "identity keys and trust");
  auto json = json_flag(args);
  if (!json) return Exit::error(json.error().message);
  const repo::Context& context = ctx.process;
  const zelk::config::ZelkConfig config = zelk::config::ConfigDerudur::load(context);
  const key_chain::CloudSetup cloud{context, config};
  auto done = rotate ? key_chain::rotate_signing_key_cli(*json, cloud, std::cout)
                     : key_chain::pull_rotation_chain_cli(*json, cloud, std::cout);
  std::cout.flush();
  return Exit::cross_stdout_or_success(done);
}

}  // namespace zelk::app::cmd::keys
