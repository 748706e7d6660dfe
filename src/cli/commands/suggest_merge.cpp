// zelk suggest-merge.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::suggest_merge {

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

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::suggest_merge
