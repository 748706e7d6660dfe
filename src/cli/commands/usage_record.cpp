// zelk usage-record.

#include <string>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/usage_record.hpp"

#include <unistd.h>

#include "session/usage_record/usage_record.hpp"

namespace zelk::app::cmd::usage_record {

// Records the token usage of one finished agent turn in the session store. The command is hidden
// from the help because a program calls it, not a person. The three token counts default to 0,
// given to the grammar as text, so a caller may leave out what it does not know. Read turns the
// parsed values into a UsageRecord, and run passes them with a session store to record_turn_usage,
// whose result becomes the exit status.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kInputDefault = std::to_string(0);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kOutputDefault = std::to_string(0);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kCacheDefault = std::to_string(0);
  return cli::Command("usage-record")
      .about("Internal: record one completed agent turn's token usage into a repo-local session so the team "
             "usage surface lights up without a cloud account. Driven by the desktop app at end-of-turn — not "
             "meant for humans. Project-scoped by construction (writes `.zelk/sessions`)")
      .hidden()
      .arg(Arg::option("session").required().help(
          "Stable id for the chat/agent session (accumulates across turns)"))
      .arg(Arg::option("agent").required().help(
          "Which AI drove the turn: \"zelk\", \"claude\", \"gemini\", \"codex\", …"))
      .arg(Arg::option("model").help("Model name (for cost lookup), if known"))
      .arg(Arg::option("input", Kind::U64).default_value(kInputDefault).help("Input (prompt) tokens this turn"))
      .arg(Arg::option("output", Kind::U64).default_value(kOutputDefault).help(
          "Output (completion) tokens this turn"))
      .arg(Arg::option("cache", Kind::U64).default_value(kCacheDefault).help(
          "Cache-read tokens this turn, if the provider reported them"));
}

// Session and agent are required by the grammar, and the counts have defaults, so the model is the
// one field that can be missing.
Result<UsageRecord> read(const cli::Matches& m) {
  UsageRecord r;
  ZELK_TAKE(r.session, reading::text(m, "session"));
  ZELK_TAKE(r.agent, reading::text(m, "agent"));
  // Stays empty when no model was given, so an unknown model is not mistaken for one with an empty
  // name.
  r.model = m.opt_text("model");
  // With only --input 1200 given, input becomes 1200 while output and cache come from their
  // defaults as 0.
  ZELK_TAKE(r.input, reading::u64(m, "input"));
  ZELK_TAKE(r.output, reading::u64(m, "output"));
  ZELK_TAKE(r.cache, reading::u64(m, "cache"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  // A record that could not be read stops here, before the store is created and anything is
  // recorded.
  if (!record) return Exit::error(record.error().message);
  const UsageRecord& r = *record;
  const session::SessionDerudur store(ctx.process, static_cast<std::uint32_t>(::getpid()));
  // The values are passed by position. Input, output and cache have the same type, so swapping
  // them would compile and book the tokens under the wrong kind.
  return Exit::error_or_success(zelk::usage_record::record_turn_usage(
      ctx.process, store, {r.session, r.agent, r.model, r.input, r.output, r.cache}));
}

}  // namespace zelk::app::cmd::usage_record
