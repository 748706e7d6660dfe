// zelk history.

#include <iostream>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/history.hpp"
#include "cli/commands/reading.hpp"
#include "intent/intent_query/history.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::history {

// Prints the repository's intent log as a short timeline, one line per entry. The file filter and
// the limit go from read into the timeline query, and run only formats the rows that come back.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("history")
      .about("Semantic history — who changed what function, when, and why")
      .arg(Arg::option("file").help("Filter to a specific file"))
      .arg(Arg::option("limit", Kind::USize).default_value("20").help("Max entries"));
}

Result<History> read(const cli::Matches& m) {
  History r;
  r.file = m.opt_text("file");
  // The option's declared default of 20 supplies this value when the user gives none, not the 0 in
  // the record.
  ZELK_TAKE(r.limit, reading::u64(m, "limit"));
  return r;
}

// The newest rows of the repository's intent log (the one the MCP tools
// write, found from any directory of the checkout), newest appended first.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  const repo::Context& context = ctx.process;
  std::cout << styled(c, "\x1b[1m", "📜 Zelk History — Semantic Timeline") << "\n\n";
  // Outside a repository there is no root, so the log is looked for under the current directory.
  const auto log = repo::Layout(context.root.value_or(context.cwd)).intent_log();
  const auto rows = zelk::intent_query::timeline(log, record->file, record->limit);
  // A missing result and an empty list are separate cases: the first must be ruled out before rows
  // is dereferenced below.
  if (!rows) {
    std::cout << "  " << styled(c, "\x1b[34m", "ℹ") << " No intent history found\n\n";
  } else if (rows->empty()) {
    std::cout << "  " << styled(c, "\x1b[34m", "ℹ") << " No history yet. Use `zelk save` to start tracking.\n\n";
  } else {
    for (const auto& row : *rows) {
      std::cout << fmt::format("  {} {} by {}\n", styled(c, "\x1b[2m", zelk::intent_query::timeline_time(row.timestamp)),
                               row.intent, styled(c, "\x1b[36m", row.agent_id));
    }
    std::cout << "\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::history
