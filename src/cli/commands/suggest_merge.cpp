// zelk suggest-merge.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "pr/arbitrator/arbitrator.hpp"
#include "cli/commands/suggest_merge.hpp"

namespace zelk::app::cmd::suggest_merge {

// Prints suggestions for resolving the merge conflict in one file. The required path goes through
// read into the record, and run passes it on with the configured model and standard output.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("suggest-merge")
      .about("(Internal) Generate merge conflict resolution suggestions")
      .alias("arbitrate")
      .hidden()
      .arg(Arg::positional("file_path").required());
}

Result<SuggestMerge> read(const cli::Matches& m) {
  SuggestMerge r;
  ZELK_TAKE(r.file_path, reading::text(m, "file_path"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::pr::resolve_conflict(ctx.process, record->file_path, zelk::pr::configured_model(ctx.process), std::cout, ctx.colour_stdout);
  // Only a failed read gives an error exit; after the call the output is flushed and run returns
  // success.
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::suggest_merge
