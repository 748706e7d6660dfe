// zelk suggest-merge.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/suggest_merge.hpp"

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
