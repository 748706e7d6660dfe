// zelk blocks.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/blocks.hpp"
#include "cli/commands/reading.hpp"
#include "signed/local_blocks/local_blocks.hpp"
#include "zelk/json.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::app::cmd::blocks {

// Declares `blocks list`, reads its options, fetches recent blocks from the local store and prints
// them as JSON or as a coloured digest. The output is built up as one string and written at the
// end, so a failure on the way leaves standard output empty. Errors go to standard error with
// their own statuses.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("blocks")
      .about("Inspect the local block substrate (S0.3+ spike surface)")
      .sub(cli::Command("list")
          .about("List recent blocks from the local store, newest first")
          .arg(Arg::option("kind").help("Filter to a specific kind (e.g. command, message, proposal)"))
          .arg(Arg::option("limit", Kind::U32).default_value("20").help("Max blocks to show"))
          .arg(Arg::flag("json").help("Output the raw JSON envelopes instead of the digest")))
      .subcommand_required();
}

namespace {

Result<BlocksSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    r.kind = sub->opt_text("kind");
    // The value is read as 64 bits into a 32-bit field. The grammar declares it as `Kind::U32`, so
    // widening that kind means widening the field too.
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Blocks> read(const cli::Matches& m) { return reading::with_command<Blocks>(read_nested(m)); }

namespace {

// "2025-03-04 9:05:07.25 +00:00:00": the wall-clock time the stamp holds (in its own offset), the
// hour unpadded, the fraction without trailing zeros, the offset to the second.
std::string shown_time(const zelk_blocks::block::Timestamp& t) {
  using namespace std::chrono;
  // The stamp holds a day of the year counted from 1, so one less is added to January 1. Day 63 of
  // 2025 is January 1 plus 62 days, which gives March 4.
  const year_month_day ymd{sys_days{year{t.year} / January / 1} + days{t.day_of_year - 1}};
  // Padding to nine digits first keeps the leading zeros that carry the value. 250000000 ends as
  // `25`, 7 stays `000000007`, and 0 shrinks to a single `0`, since the loop keeps one digit.
  std::string fraction = fmt::format("{:09}", t.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // All three parts are checked because the hours alone can be zero: an offset of minus 30 minutes
  // has hours 0 and still needs the minus. The parts are then printed as absolute values, giving
  // `-00:30:00`.
  const bool negative = t.offset_hours < 0 || t.offset_minutes < 0 || t.offset_seconds < 0;
  const int y = static_cast<int>(ymd.year());
  // Years above 9999 get a plus sign, and negative years get the minus before the padding, so -5
  // becomes `-0005`.
  const std::string year_text = y > 9999 ? fmt::format("+{}", y) : y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y);
  return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year_text,
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), t.hour, t.minute,
                     t.second, fraction, negative ? '-' : '+', std::abs(t.offset_hours),
                     std::abs(t.offset_minutes), std::abs(t.offset_seconds));
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // `List` is the variant's only alternative, so this cannot throw. A second alternative would
  // need a choice made here.
  const auto& list = std::get<List>(record->command);
  std::optional<zelk_blocks::BlockKind> kind;
  if (list.kind) {
    kind = zelk_blocks::BlockKind::from_serde_name(*list.kind);
    // An unknown kind ends with status 2 before the store is read, which sets it apart from a
    // failed listing, which ends with 1.
    if (!kind) {
      (void)fs::write_all(2, fmt::format("Unknown --kind '{}'. See `zelk-blocks::BlockKind`.\n", *list.kind));
      return Exit::status(2);
    }
  }
  repo::Context context = ctx.process;
  auto blocks = local_blocks::list_recent(context, kind, list.limit);
  if (!blocks) {
    (void)fs::write_all(2, fmt::format("list blocks: {}\n", blocks.error().message));
    return Exit::status(1);
  }
  std::string out;
  // JSON is chosen before the empty check, so a store without blocks yields an empty array, not
  // the hint meant for people.
  if (list.json) {
    Json all = Json::array();
    for (const auto& b : *blocks) all.push_back(zelk_blocks::block::to_json(b));
    out = json::dump_pretty(all) + "\n";
  } else if (blocks->empty()) {
    out = styled(ctx.colour_stdout, "\x1b[2m", "(no blocks recorded yet — try `zelk save \"...\"`)") + "\n";
  } else {
    out = fmt::format("{} {} block{}\n", styled(ctx.colour_stdout, "\x1b[36m", "📦"), blocks->size(),
                      blocks->size() == 1 ? "" : "s");
    for (const auto& b : *blocks) {
      out += fmt::format("  {} BlockId({})  {}  {}\n", styled(ctx.colour_stdout, "\x1b[36m", b.kind.variant_name()),
                         b.id.to_string(), styled(ctx.colour_stdout, "\x1b[2m", b.intent.summary),
                         styled(ctx.colour_stdout, "\x1b[2m", "@ " + shown_time(b.created_at)));
    }
  }
  process_edge::write_stdout(out);
  return Exit::success();
}

}  // namespace zelk::app::cmd::blocks
