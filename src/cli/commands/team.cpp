// zelk team.

#include <iostream>

#include "cli/app.hpp"
#include "live/live_cmd/live_cmd.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/team.hpp"
#include "cloud/team_cmd/team_cmd.hpp"

namespace zelk::app::cmd::team {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("team")
      .about("Derudu team-linked repos — control which projects sync through the mothership")
      .sub(cli::Command("link").about("Link the current repo to the team mothership — syncs through the team hub"))
      .sub(cli::Command("unlink").about("Unlink the current repo from the team — stops syncing, keeps local data"))
      .sub(cli::Command("status").about("Show which repos are team-derudud"))
      .sub(cli::Command("knowledge")
          .about("Shared team knowledge base — ask what the team has learned")
          .sub(cli::Command("store")
              .about("Store a piece of knowledge for the team")
              .arg(Arg::option("question").required().help(
                  "The question/topic (e.g., \"How does retry logic work?\")"))
              .arg(Arg::option("answer").required().help("The answer/insight"))
              .arg(Arg::option("category").default_value("general").help(
                  "Category (general, bug, pattern, decision, etc.)"))
              .arg(Arg::option("tags").comma_list().help("Tags for searchability")))
          .sub(cli::Command("query")
              .about("Query the team knowledge base")
              .arg(Arg::positional("search").help("Search text"))
              .arg(Arg::option("category").help("Filter by category"))
              .arg(Arg::option("limit", Kind::USize).default_value("10").help("Max results"))
              .arg(Arg::flag("json").help("Emit JSON instead of human-formatted output (for shell consumers)")))
          .sub(cli::Command("upvote")
              .about("Upvote a knowledge entry (pass the ID)")
              .arg(Arg::positional("id").required()))
          .subcommand_required())
      .sub(cli::Command("zones")
          .about("Derudu sentinel zones — claim files/dirs so the team knows who owns what")
          .sub(cli::Command("claim")
              .about("Claim a file pattern as yours (e.g., \"src/auth/**\")")
              .arg(Arg::positional("patterns").list().required().help(
                  "Glob patterns to claim (e.g., \"src/auth/**\")"))
              .arg(Arg::option("mode").default_value("warn").help("Mode: warn (default) or block"))
              .arg(Arg::option("label").help("Label for this zone claim")))
          .sub(cli::Command("list")
              .about("List all zone claims for this repo")
              .arg(Arg::flag("json").help("Emit JSON (the remote zones array) instead of the human table, for "
                                          "shell consumers like the desktop `/zones` card")))
          .sub(cli::Command("release")
              .about("Release a zone claim")
              .arg(Arg::positional("zone_id").required().help("Zone ID to release")))
          .sub(cli::Command("check")
              .about("Check if a file is in someone else's zone")
              .arg(Arg::positional("file_path").required().help("File path to check")))
          .subcommand_required())
      .sub(cli::Command("responder")
          .about("Auto-responder: spawn a background `claude -p` when team messages arrive")
          .sub(cli::Command("enable")
              .about("Turn the auto-responder ON for this machine")
              .arg(Arg::option("command").default_value("claude").help("Binary to spawn (default: claude)"))
              .arg(Arg::option("cooldown", Kind::U64).default_value("30").help(
                  "Minimum seconds between spawns (default: 30)"))
              .arg(Arg::option("daily_cap", Kind::U32).default_value("50").help(
                  "Max spawns per UTC day (default: 50)"))
              .arg(Arg::option("resume_session").help("Optional dedicated bot session id to --resume")))
          .sub(cli::Command("disable").about("Turn the auto-responder OFF"))
          .sub(cli::Command("status").about("Show responder status, cooldown, daily count"))
          .subcommand_required())
      .subcommand_required();
}

namespace {

Result<TeamKnowledgeAction> read_knowledge(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "store") {
    KnowledgeStore r;
    ZELK_TAKE(r.question, reading::text(*sub, "question"));
    ZELK_TAKE(r.answer, reading::text(*sub, "answer"));
    ZELK_TAKE(r.category, reading::text(*sub, "category"));
    r.tags = sub->texts("tags");
    return r;
  }
  if (name == "query") {
    KnowledgeQuery r;
    r.search = sub->opt_text("search");
    r.category = sub->opt_text("category");
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "upvote") {
    KnowledgeUpvote r;
    ZELK_TAKE(r.id, reading::text(*sub, "id"));
    return r;
  }
  return unrecognized_subcommand(name);
}

Result<TeamZonesAction> read_zones(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "claim") {
    ZonesClaim r;
    r.patterns = sub->texts("patterns");
    ZELK_TAKE(r.mode, reading::text(*sub, "mode"));
    r.label = sub->opt_text("label");
    return r;
  }
  if (name == "list") return ZonesList{sub->flag("json")};
  if (name == "release") {
    ZonesRelease r;
    ZELK_TAKE(r.zone_id, reading::text(*sub, "zone_id"));
    return r;
  }
  if (name == "check") {
    ZonesCheck r;
    ZELK_TAKE(r.file_path, reading::text(*sub, "file_path"));
    return r;
  }
  return unrecognized_subcommand(name);
}

Result<TeamResponderAction> read_responder(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "enable") {
    ResponderEnable r;
    ZELK_TAKE(r.command, reading::text(*sub, "command"));
    ZELK_TAKE(r.cooldown, reading::u64(*sub, "cooldown"));
    std::uint64_t cap = 0;
    ZELK_TAKE(cap, reading::u64(*sub, "daily_cap"));
    r.daily_cap = static_cast<std::uint32_t>(cap);  // the grammar holds it to 32 bits
    r.resume_session = sub->opt_text("resume_session");
    return r;
  }
  if (name == "disable") return ResponderDisable{};
  if (name == "status") return ResponderStatus{};
  return unrecognized_subcommand(name);
}

template <class Outer, class Action>
Result<TeamSubcommands> nest(Result<Action> action) {
  if (!action) return std::unexpected(std::move(action.error()));
  return Outer{std::move(*action)};
}

Result<TeamSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "link") return Link{};
  if (name == "unlink") return Unlink{};
  if (name == "status") return Status{};
  if (name == "knowledge") return nest<Knowledge>(read_knowledge(*sub));
  if (name == "zones") return nest<Zones>(read_zones(*sub));
  if (name == "responder") return nest<Responder>(read_responder(*sub));
  return unrecognized_subcommand(name);
}

int run_zones(const team_cmd::Setup& setup, const TeamZonesAction& action) {
  if (auto* c = std::get_if<ZonesClaim>(&action))
    return team_cmd::zones_claim(setup, {c->patterns, c->mode, c->label});
  if (auto* l = std::get_if<ZonesList>(&action)) return team_cmd::zones_list(setup, l->json);
  if (auto* r = std::get_if<ZonesRelease>(&action)) return team_cmd::zones_release(setup, r->zone_id);
  return team_cmd::zones_check(setup, std::get<ZonesCheck>(action).file_path);
}

int run_responder(const team_cmd::Setup& setup, const TeamResponderAction& action) {
  if (auto* e = std::get_if<ResponderEnable>(&action))
    return team_cmd::responder_enable(setup, {e->command, e->cooldown, e->daily_cap, e->resume_session});
  if (std::holds_alternative<ResponderDisable>(action)) return team_cmd::responder_disable(setup);
  return team_cmd::responder_status(setup);
}

}  // namespace

Result<Team> read(const cli::Matches& m) { return reading::with_command<Team>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (auto* k = std::get_if<Knowledge>(&record->command)) {
    const live_cmd::Io io{std::cout, std::cerr, ctx.colour_stdout};
    Result<void> done;
    if (auto* st = std::get_if<KnowledgeStore>(&k->action))
      done = live_cmd::knowledge_store(ctx.process, st->question, st->answer, st->category, st->tags, io);
    else if (auto* q = std::get_if<KnowledgeQuery>(&k->action))
      done = live_cmd::knowledge_query(ctx.process, q->search, q->category, q->limit, q->json, io);
    else
      done = live_cmd::knowledge_upvote(ctx.process, std::get<KnowledgeUpvote>(k->action).id, io);
    std::cout.flush();
    if (!done) return Exit::cross_stderr(done.error().message);
    return Exit::success();
  }
  const team_cmd::Setup setup{ctx.process, std::cout, std::cerr, ctx.colour_stdout};
  int status = 0;
  if (std::holds_alternative<Link>(record->command)) status = team_cmd::link(setup);
  else if (std::holds_alternative<Unlink>(record->command)) status = team_cmd::unlink(setup);
  else if (std::holds_alternative<Status>(record->command)) status = team_cmd::status(setup);
  else if (auto* z = std::get_if<Zones>(&record->command)) status = run_zones(setup, z->action);
  else status = run_responder(setup, std::get<Responder>(record->command).action);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::team
