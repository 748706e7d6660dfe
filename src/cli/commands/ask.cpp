// zelk ask.

#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/ask.hpp"
#include "cli/commands/reading.hpp"
#include "intent/ask_local/ask_local.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::ask {

// Declares the `ask` command, turns its parsed values into an `Ask` record and runs the query
// against the repository. `run` goes through `read` first, so a value that cannot be read ends the
// command before any search. The search prints to standard output itself and reports back only
// whether it came up empty, which decides the exit status.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kLimitDefault = std::to_string(5);
  return cli::Command("ask")
      .about("Ask this repository why it is the way it is. Answers come from what was actually recorded here "
             "— the intent log and the checkpoint notes — ranked so a record naming the file or symbol you "
             "asked about always beats one that merely reads like your question")
      .arg(Arg::positional("query").default_value("recent").help(
          "A question, a file path, or a symbol. `recent` shows the newest records from both stores"))
      .arg(Arg::flag("json").help("Emit the ranked answer as JSON"))
      .arg(Arg::option("limit", Kind::U64).default_value(kLimitDefault).help("How many records to show"));
}

Result<Ask> read(const cli::Matches& m) {
  Ask r;
  ZELK_TAKE(r.query, reading::text(m, "query"));
  r.json = m.flag("json");
  // The grammar's default of 5 fills this when the option is left out, so the 0 in the record's
  // declaration is only a placeholder.
  ZELK_TAKE(r.limit, reading::u64(m, "limit"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  const bool empty = zelk::ask_local::run(context, record->query, record->json,
                                          static_cast<std::size_t>(record->limit), std::cout, ctx.colour_stdout);
  std::cout.flush();
  // A script can branch on the status: 1 means empty, 0 means something was found.
  return Exit::status(empty ? 1 : 0);
}

}  // namespace zelk::app::cmd::ask
