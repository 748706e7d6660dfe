// zelk scope.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/scope.hpp"
#include "intent/scope/scope.hpp"

namespace zelk::app::cmd::scope {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("scope")
      .about("Canonical scope manifest (AUDIT-CAP-01): show this checkout's repository/worktree/session "
             "identity, print the schema, or migrate legacy event rows")
      .arg(Arg::flag("schema").help(
          "Print the machine-readable JSON schema for the scope envelope (the contract desktop/cloud/console "
          "validate against)"))
      .arg(Arg::flag("migrate").help(
          "Stamp legacy (pre-scope) rows in .zelk/intent_log.jsonl with the scope_version:0 migration marker"));
}

Result<Scope> read(const cli::Matches& m) {
  Scope r;
  r.schema = m.flag("schema");
  r.migrate = m.flag("migrate");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto status = zelk::scope::scope_command({record->schema, record->migrate}, ctx.process, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  if (!status) return Exit::error(status.error().message);
  return Exit::status(*status);
}

}  // namespace zelk::app::cmd::scope
