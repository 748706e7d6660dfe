// zelk radar.

#include "cli/app.hpp"
#include "cli/commands/radar.hpp"

namespace zelk::app::cmd::radar {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("radar")
      .about("Team Radar — live awareness of who (human or agent) is building what, why, and what it impacts, "
             "BEFORE a commit/PR. Bare `zelk radar` shows the feed; `zelk radar emit ...` announces in-flight "
             "work (used by agents)")
      .arg(Arg::option("focus").help("Only show events touching this path fragment or symbol"))
      .arg(Arg::option("limit", Kind::USize).help("Max events to show"))
      .arg(Arg::flag("json"))
      .rest();
}

Result<Radar> read(const cli::Matches& m) {
  Radar r;
  r.focus = m.opt_text("focus");
  if (auto v = m.opt_u64("limit")) r.limit = static_cast<std::size_t>(*v);
  r.json = m.flag("json");
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "team radar and checkout coordination");
}

}  // namespace zelk::app::cmd::radar
