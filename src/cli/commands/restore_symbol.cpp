// zelk restore-symbol.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/restore_symbol.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "guard/verify_intent/restore.hpp"

namespace zelk::app::cmd::restore_symbol {

// Restores one symbol by handing its name to the verify_intent module, and reports through the
// same gate_edge helpers that supply the invocation. Text for both output streams is collected in
// memory first, and only finish decides what becomes of it.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("restore-symbol")
      .about("Put one deleted symbol back from the approved baseline, stage it, and re-run verification. "
             "Leaves every other change the agent made intact")
      .arg(Arg::positional("symbol").required().help("The function/class name to restore"))
      .arg(Arg::flag("json"));
}

Result<RestoreSymbol> read(const cli::Matches& m) {
  RestoreSymbol r;
  ZELK_TAKE(r.symbol, reading::text(m, "symbol"));
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  std::ostringstream out, err;
  // Kept in a variable because the restore and finish must work from the same invocation.
  const auto inv = gate_edge::invocation(ctx);
  const auto status = zelk::verify_intent::run_restore(inv, args->symbol, args->json, out, err);
  return gate_edge::finish(out, err, status, inv);
}

}  // namespace zelk::app::cmd::restore_symbol
