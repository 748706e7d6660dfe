// zelk rewind.

#include <chrono>
#include <filesystem>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/rewind.hpp"
#include "rewind/rewind_plan/rewind_flow.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::rewind {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("rewind")
      .about("Surgically revert a specific function or class to a previous safe state")
      .arg(Arg::positional("identifier").required().help(
          "The name of the function or class to revert (e.g., \"calculate_tax\")"))
      .arg(Arg::positional("file_path").required().help("The file containing the logic block"))
      .arg(Arg::flag("amnesia").help("Wipe the local AI chat history of this hallucination"))
      .arg(Arg::flag("preview").help(
          "Work the whole recovery out and show what would change, without writing anything. The one verb "
          "whose job is undoing a change you did not want should not be the one you have to run blind"))
      .arg(Arg::flag("json").help(
          "Emit the answer as JSON for another surface to draw. Implies the quiet output — a banner in the "
          "middle of a machine's input is a bug"))
      .arg(Arg::flag("undo").help(
          "Put back what the last rewind of this piece displaced, from the safety snapshot that rewind took "
          "before it wrote"));
}

Result<Rewind> read(const cli::Matches& m) {
  Rewind r;
  ZELK_TAKE(r.identifier, reading::text(m, "identifier"));
  ZELK_TAKE(r.file_path, reading::text(m, "file_path"));
  r.amnesia = m.flag("amnesia");
  r.preview = m.flag("preview");
  r.json = m.flag("json");
  r.undo = m.flag("undo");
  return r;
}

namespace {

// A rewound edit counts against the house-style rules in force for its file,
// on the commit the checkout stands on. Best effort: the rewind is done.
void record_rewind_signal(const repo::Context& context, const std::string& file) {
  auto repo = git::open(context.cwd, git::Search::upwards);
  if (!repo) return;
  auto head = git::head_commit(repo->get());
  auto work = git::workdir(repo->get());
  if (!head || !work) return;
  std::error_code ec;
  const auto root = std::filesystem::weakly_canonical(*work, ec);
  const auto target = std::filesystem::weakly_canonical(context.cwd / file, ec);
  const auto rel = target.lexically_relative(root);
  if (rel.empty() || rel.begin()->string() == "..") return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  [[maybe_unused]] auto recorded = taste::record_negative_signal(root, head->hex(), rel.generic_string(), "rewind",
                                                                 "human", secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
}

}  // namespace

// Text mode prints what the body says and refuses on standard error; JSON mode prints exactly
// one line. Failing to open the repository, start the parser or parse the file is the common
// error exit in either mode.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  rewind_plan::RewindArgs args;
  args.identifier = record->identifier;
  args.file = record->file_path;
  args.undo = record->undo;
  args.preview = record->preview;
  args.json = record->json;
  args.amnesia = record->amnesia;
  const rewind_plan::RewindOutcome out = rewind_plan::rewind_command(ctx.process, args);
  process_edge::write_stdout(out.printed);
  if (out.failure) {
    const std::string& reason = out.failure->reason;
    if (reason == "no_repository" || reason == "parser_init_failed" || reason == "parse_failed")
      return Exit::error(out.failure->message);
    // An ambiguous name is answered with the matches; every other refusal by the refusal routine.
    if (args.json && out.failure->matches) {
      process_edge::write_stdout(json::dump(out.error_json()) + "\n");
      return Exit::status(1);
    }
    zelk::main::bail(args.json, reason, out.failure->message);
  }
  if (!args.preview && !args.undo) record_rewind_signal(ctx.process, args.file);
  if (args.json) process_edge::write_stdout(json::dump(out.json) + "\n");
  return Exit::success();
}

}  // namespace zelk::app::cmd::rewind
