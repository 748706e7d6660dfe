// `zelk radar` and `zelk identity`.

#include "awareness/radar_cmd/radar_cmd.hpp"

#include <fmt/format.h>

#include <chrono>

#include "cloud/live_sync/live_sync.hpp"
#include "code/impact/impact.hpp"
#include "setup/tool_gate/agent_hook.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"

namespace zelk::radar_cmd {

namespace {

using radar::Event;
namespace stdfs = std::filesystem;

// The line character takes several bytes in UTF-8, so the string is built by appending n copies;
// its byte length is larger than n.
std::string rule(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "─";
  return s;
}

// Adds a plain `s` unless the count is exactly one: `0 events`, `1 event`, `2 events`. Words with
// an irregular plural do not fit.
std::string plural(std::size_t n, std::string_view word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

// The switch has no default label, so a compiler that checks enum switches can point out a newly
// added kind; the question mark covers values outside the list.
std::string_view glyph(radar::Kind kind) {
  switch (kind) {
    case radar::Kind::Started: return "▶";
    case radar::Kind::Editing: return "✎";
    case radar::Kind::Intent: return "✦";
    case radar::Kind::Impact: return "⚡";
    case radar::Kind::Zone: return "▣";
    case radar::Kind::Paused: return "⏸";
    case radar::Kind::Abandoned: return "✕";
    case radar::Kind::Committed: return "✔";
  }
  return "?";
}

std::string party_tag(const term::Paint& p, bool agent) {
  return agent ? p.wrap("35", "agent") : p.blue("human");
}

std::string party_name(const term::Paint& p, bool agent, std::string_view name) {
  return agent ? p.wrap("1;35", name) : p.bold_cyan(name);
}

void print_header(const term::Paint& p, std::string_view title, const ViewHeader& head, std::ostream& out) {
  out << "\n  " << p.bold(title) << "   " << p.dim(head.repo) << " " << p.dim("@" + head.branch) << "\n";
}

void print_rule(const term::Paint& p, std::ostream& out) { out << "  " << p.dim(rule(58)) << "\n"; }

// Only the label is padded, and it must arrive without colour codes, because they would count
// towards the width. The detail comes last and may already be coloured.
std::string check_row(const term::Paint& p, bool ok, std::string_view label, std::string_view detail) {
  return fmt::format("  {} {:<19}{}\n", ok ? p.green("✓") : p.red("✗"), label, detail);
}

std::string hint_row(const term::Paint& p, std::string_view hint) {
  return fmt::format("      {} {}\n", p.dim("↳"), hint);
}

ViewHeader view_header(const repo::Context& ctx) {
  return {live_sync::repo_name(ctx), live_sync::current_branch(ctx)};
}

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string age_text(std::uint64_t now_ms, std::uint64_t ts_ms) {
  // A timestamp ahead of the local clock, as can happen between machines, gives age zero instead
  // of wrapping round to a huge unsigned number.
  const std::uint64_t a = now_ms > ts_ms ? now_ms - ts_ms : 0;
  // Each unit is rounded down: 59,999 ms is `59s`, 119,999 ms is `1m` and 90 minutes is `1h`. Days
  // have no upper bound.
  if (a < 60'000) return fmt::format("{}s", a / 1000);
  if (a < 3'600'000) return fmt::format("{}m", a / 60'000);
  if (a < 86'400'000) return fmt::format("{}h", a / 3'600'000);
  return fmt::format("{}d", a / 86'400'000);
}

// Width is counted in code points, not bytes, by skipping UTF-8 continuation bytes. `✎ editing`
// has 11 bytes but 9 characters, so padding to 12 adds 3 spaces. Longer text is returned whole.
// Pad before colouring, since escape codes would be counted too.
std::string pad(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0U) != 0x80U) ++chars;
  std::string out(text);
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// Prints the events in the order given; feed has already filtered, sorted and cut them. The
// collision count comes in separately because it is judged on more events than the ones shown.
void print_feed(const std::vector<Event>& events, const std::optional<std::string>& focus,
                std::size_t collisions, const ViewHeader& head, std::uint64_t now, Io io) {
  const term::Paint p{io.colour_out};
  print_header(p, "📡 Team Radar", head, io.out);
  if (focus) io.out << "  " << p.dim("focus") << " " << p.yellow(*focus) << "\n";
  print_rule(p, io.out);
  if (events.empty()) {
    io.out << "  " << p.dim("no awareness events yet — try `zelk radar emit`") << "\n\n";
    return;
  }
  for (const auto& e : events) {
    // Padding is applied inside the colour call, so the columns line up the same with and without
    // colour.
    io.out << "  " << p.dim(pad(age_text(now, e.ts), 4)) << "  "
           << pad(fmt::format("{} {}", glyph(e.kind), radar::kind_name(e.kind)), 12) << "  "
           << party_tag(p, e.is_agent) << "  " << party_name(p, e.is_agent, e.actor) << "\n";
    if (e.symbol && e.file) io.out << "        " << p.bold(*e.symbol) << "  " << p.dim(*e.file) << "\n";
    else if (e.symbol) io.out << "        " << p.bold(*e.symbol) << "\n";
    else if (e.file) io.out << "        " << p.dim(*e.file) << "\n";
    if (e.intent) io.out << "        " << p.dim("↳") << " " << *e.intent << "\n";
    if (e.impact) io.out << "        " << p.yellow("⚡") << " " << p.yellow(*e.impact) << "\n";
    if (e.sig && e.key_id) io.out << "        " << p.green("🔏") << " " << p.dim(*e.key_id) << "\n";
  }
  if (collisions > 0) {
    io.out << "\n  " << p.yellow("⚠") << " " << p.bold_yellow(plural(collisions, "collision"))
           << " touching your work — " << p.dim("zelk radar conflicts") << "\n";
  }
  io.out << "\n";
}

void print_conflicts(const std::vector<radar::Collision>& list, const ViewHeader& head, std::uint64_t now, Io io) {
  const term::Paint p{io.colour_out};
  print_header(p, "🛰  Collisions", head, io.out);
  print_rule(p, io.out);
  if (list.empty()) {
    io.out << "  " << p.bold_green("✓") << "  " << p.green("clear — no one is working where you are") << "\n"
           << "  " << p.dim("(judged against your dirty files + announced symbols)") << "\n\n";
    return;
  }
  for (const auto& c : list) {
    const std::string dot = c.severity == radar::Severity::Direct   ? p.red("●")
                            : c.severity == radar::Severity::Likely ? p.yellow("●")
                                                                    : p.blue("●");
    // A collision carries an age, while age_text takes a point in time, so the age is turned back
    // into one. With now at 100,000 and an age of 30,000 this gives 70,000, which prints as `30s`.
    // The guard keeps the unsigned subtraction from wrapping.
    const std::uint64_t at = now > c.age_ms ? now - c.age_ms : 0;
    io.out << "  " << dot << " " << p.bold(pad(radar::severity_name(c.severity), 8)) << "  "
           << p.dim(pad(age_text(now, at), 4)) << "  " << party_tag(p, c.peer_is_agent) << "  "
           << party_name(p, c.peer_is_agent, c.peer) << "\n";
    io.out << "        " << p.dim("↳") << " " << c.reason << "\n";
    if (c.their_intent) io.out << "          " << p.dim("why") << " " << p.dim(*c.their_intent) << "\n";
    // The same branch is highlighted because the two pieces of work meet there directly; otherwise
    // the peer's branch is named.
    io.out << "          " << (c.same_branch ? p.yellow("same branch") : p.dim("on " + c.their_branch)) << "\n";
  }
  io.out << "\n";
}

int run_show(const repo::Context& ctx, const std::optional<std::string>& focus, std::size_t limit, bool json, Io io,
             radar::Relay& relay) {
  // This branch returns before the pull below because radar::radar does its own pull and builds
  // its own feed and focus.
  if (json) {
    io.out << json::dump(radar::radar(ctx, focus, limit, std::nullopt, relay)) << "\n";
    return 0;
  }
  // A failed pull does not stop the view or change the exit status; the events already at hand are
  // shown.
  [[maybe_unused]] auto pulled = radar::pull_remote(ctx, false, relay);
  const auto events = radar::plane_for_this_repo(ctx);
  const std::uint64_t now = radar::now_ms(ctx);
  const auto shown = radar::feed(events, focus, limit, now);
  const auto mine = radar::focus_from_repo(ctx, std::nullopt);
  // Collisions are computed from all events of the repo, so a narrow focus or a small limit does
  // not lower the count in the closing notice.
  const auto collisions =
      radar::detect(mine, events, live_sync::current_branch(ctx), now, radar::kCollisionWindowMs);
  print_feed(shown.events, focus, collisions.size(), view_header(ctx), now, io);
  return 0;
}

// Unlike run_show, this takes a label: events announced under `as` then count as one's own,
// feeding the focus instead of being reported as a peer's.
int run_conflicts(const repo::Context& ctx, const std::optional<std::string>& as, bool all, bool json, Io io,
                  radar::Relay& relay) {
  [[maybe_unused]] auto pulled = radar::pull_remote(ctx, false, relay);
  const auto events = radar::plane_for_this_repo(ctx);
  // Calls out of one's own code are looked at only when every collision is wanted.
  const auto mine = radar::focus_from_repo(ctx, as, all);
  auto list = radar::detect(mine, events, live_sync::current_branch(ctx), radar::now_ms(ctx), radar::kCollisionWindowMs);
  // The weakest collisions are removed before the output splits, so the JSON count, the JSON array
  // and the printed list agree.
  if (!all) std::erase_if(list, [](const radar::Collision& c) { return c.severity == radar::Severity::Possible; });
  if (json) {
    Json doc = Json::object();
    doc["count"] = list.size();
    Json arr = Json::array();
    for (const auto& c : list) arr.push_back(radar::collision_json(c));
    doc["conflicts"] = std::move(arr);
    io.out << json::dump(doc) << "\n";
    return 0;
  }
  print_conflicts(list, view_header(ctx), radar::now_ms(ctx), io);
  return 0;
}

// The most telling fact wins: named features first, then the number of dependents, then the note
// that nothing calls the symbol. With none of these there is no text at all, so the caller can
// leave the impact out.
std::optional<std::string> impact_text(const std::vector<std::string>& features, std::uint64_t dependents,
                                       bool cut_short, bool leaf) {
  if (!features.empty()) {
    // Two names at most are spelled out. Four features a, b, c and d give `affects a and b, +2
    // more`.
    std::string text = "affects " + features[0];
    if (features.size() > 1) text += " and " + features[1];
    if (features.size() > 2) text += fmt::format(", +{} more", features.size() - 2);
    return text;
  }
  // A search that was cut short knows only a lower bound, which the plus sign shows: 50 becomes
  // `50+ dependents to re-check`.
  if (dependents != 0)
    return fmt::format("{}{} dependent{} to re-check", dependents, cut_short ? "+" : "", dependents == 1 ? "" : "s");
  // Reached only when there are no features and no dependents.
  if (leaf) return std::string("nothing else calls it");
  return std::nullopt;
}

std::optional<std::string> summarize_impact(const repo::Context& ctx, std::string_view file, std::string_view symbol) {
  // The root falls back to the working directory and then to `.`, so the analysis has a folder to
  // work from even with an empty context.
  const stdfs::path root = ctx.root ? *ctx.root : (ctx.cwd.empty() ? stdfs::path(".") : ctx.cwd);
  std::string rel(file);
  const stdfs::path given(rel);
  // Only absolute paths are rewritten; a relative one goes to the analysis as given.
  if (given.is_absolute()) {
    // The comparison works on the text of the paths alone, so the file need not exist and links
    // are not resolved. With root `/repo`, `/repo/src/a.cpp` becomes `src/a.cpp`.
    const stdfs::path below = given.lexically_normal().lexically_relative(root.lexically_normal());
    // An empty result means that no relative form exists, and a leading `..` means that the file
    // lies outside the root. In both cases the path stays as given.
    if (!below.empty() && *below.begin() != "..") rel = json::utf8_lossy(below.generic_string());
  }
  impact::ImpactEnv env;
  // The count is in milliseconds, the unit env.now_ms takes.
  const auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge number when made
  // unsigned, so zero is used.
  env.now_ms = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  // One file with one symbol is asked about, which is why only the first result is read below.
  const auto [impacts, _] = impact::analyze_changes(root, {{rel, {std::string(symbol)}}}, env);
  if (impacts.empty()) return std::nullopt;
  const impact::FileImpact& first = impacts.front();
  std::vector<std::string> names;
  for (const auto& f : first.features) names.push_back(f.name);
  return impact_text(names, first.transitive_caller_count, first.truncated, first.leaf);
}

int run_emit(const repo::Context& ctx, const EmitArgs& args, Io io, const radar::SyncLauncher& launcher) {
  const term::Paint pe{io.colour_err};
  auto kind = radar::parse_kind(args.kind);
  // The kind is checked before anything else, so a mistyped one costs no impact analysis and emits
  // no event.
  if (!kind) {
    io.err << pe.red("✗") << " unknown kind '" << args.kind << "' — use: " << radar::kKindList << "\n";
    return 1;
  }
  radar::EmitInput input;
  input.file = args.file;
  input.symbol = args.symbol;
  input.intent = args.intent;
  input.impact = args.impact;
  // An impact given by the caller wins. The analysis runs only when both file and symbol are
  // known, and if it finds nothing the field stays empty.
  if (!input.impact && args.file && args.symbol) input.impact = summarize_impact(ctx, *args.file, *args.symbol);
  input.actor = args.agent;
  input.kind = *kind;
  // The output below is taken from the returned event, not from the arguments, so it shows the
  // actor and signature the event really got.
  const Event e = radar::emit(ctx, std::move(input), launcher);
  if (args.json) {
    io.out << radar::event_line(e) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  io.out << p.green("✦ emitted") << " " << p.bold(radar::kind_name(e.kind)) << " by "
         << (e.is_agent ? p.wrap("35", e.actor) : p.cyan(e.actor));
  if (e.sig) io.out << " " << p.green("🔏 signed");
  io.out << "\n";
  return 0;
}

int run_status(const repo::Context& ctx, bool json, Io io) {
  const stdfs::path cwd = ctx.cwd.empty() ? stdfs::path(".") : ctx.cwd;
  // This usual location is only the fallback for when git cannot be run, fails, times out or
  // prints nothing.
  stdfs::path hook = cwd / ".git/hooks/pre-commit";
  proc::Command git;
  git.program = "git";
  // Git is asked because hooks can live elsewhere: core.hooksPath may move them, and in a linked
  // worktree `.git` is a file, not a folder.
  git.args = {"rev-parse", "--git-path", "hooks/pre-commit"};
  git.cwd = cwd;
  git.timeout = std::chrono::seconds(10);
  if (auto ran = proc::run(git); ran && ran->success()) {
    // Git ends its answer with a newline, which would otherwise become part of the file name.
    std::string out = json::utf8_lossy(ran->out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    // A relative answer is relative to the folder git ran in, so it is joined to cwd rather than
    // to this process's own working directory.
    if (!out.empty()) hook = stdfs::path(out).is_relative() ? cwd / out : stdfs::path(out);
  }
  // Links are followed because a hook is often a symlink to a script kept elsewhere.
  const auto text = fs::read_file(hook, {.follow_links = true});
  // A hook file alone is not enough, since it may belong to another tool; its text must contain
  // the capture command. A missing or unreadable hook counts as not installed.
  const bool git_hooks = text && text->find("capture-context") != std::string::npos;
  const auto key = radar::load_identity(ctx);
  const bool pretooluse = tool_gate::is_wired(cwd);
  const std::size_t local = radar::read_all(ctx).size();
  const std::size_t remote = radar::read_remote(ctx).size();
  const radar::Share level = radar::load_policy(ctx);
  // Readiness depends on the two hooks alone. A missing key, an empty event list or privacy set to
  // `off` does not change it.
  const bool ready = git_hooks && pretooluse;
  if (json) {
    Json doc = Json::object();
    doc["signing_key"] = key ? Json(key->key_id()) : Json(nullptr);
    doc["git_hooks"] = git_hooks;
    doc["pretooluse"] = pretooluse;
    doc["event_count"] = local;
    doc["remote_count"] = remote;
    doc["privacy"] = std::string(radar::share_name(level));
    doc["ready_without_mcp"] = ready;
    io.out << json::dump(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  // The report is collected in one string and written in a single step at the end.
  std::string s;
  s += "  " + p.bold("🛰  Awareness readiness") + "   " + p.dim("(no MCP required)") + "\n";
  s += "  " + p.dim(rule(58)) + "\n";
  if (key) {
    s += check_row(p, true, "signing identity", p.dim(key->key_id()));
  } else {
    s += check_row(p, false, "signing identity", p.dim("events would be unsigned"));
    s += hint_row(p, "emit once (e.g. `zelk radar emit editing`) to mint a key");
  }
  if (git_hooks) {
    s += check_row(p, true, "git hooks", p.dim("`committed` events fire on commit"));
  } else {
    s += check_row(p, false, "git hooks", p.dim("no `committed` events"));
    s += hint_row(p, "run `zelk enable`");
  }
  if (pretooluse) {
    s += check_row(p, true, "Claude PreToolUse", p.dim("live `editing` events fire on edit"));
  } else {
    s += check_row(p, false, "Claude PreToolUse", p.dim("no live `editing` events"));
    s += hint_row(p, "run `zelk radar wire`");
  }
  // The mark depends on local events only, so events from teammates without any of one's own still
  // show a cross.
  s += check_row(p, local > 0, "radar events",
                 p.bold(std::to_string(local)) + " local · " + p.bold(std::to_string(remote)) + " from teammates");
  // `off` is a setting, not a failure, so it gets a yellow dot instead of a cross. That is a third
  // state which check_row cannot show, so the row is formatted here with the same label width of
  // 19 to keep the columns aligned.
  const std::string mark = level == radar::Share::Off ? p.yellow("●") : p.green("✓");
  s += fmt::format("  {} {:<19}{} — {}\n", mark, "privacy", p.bold(radar::share_name(level)),
                   p.dim(radar::share_description(level)));
  s += "\n";
  if (ready) s += "  " + p.green("✓") + " Awareness plane is live without MCP.\n";
  else s += "  " + p.blue("→") + " Run the suggested command(s) above to complete the no-MCP setup.\n";
  io.out << s;
  return 0;
}

// With a level this saves the policy and confirms it; without one it only reports the current
// policy. Errors go to the error stream even when JSON is asked for.
int run_privacy(const repo::Context& ctx, const std::optional<std::string>& level, bool json, Io io) {
  const term::Paint p{io.colour_out};
  const term::Paint pe{io.colour_err};
  if (level) {
    // The word is parsed before saving, so an unknown level leaves the stored policy untouched.
    auto parsed = radar::parse_share(*level);
    if (!parsed) {
      io.err << pe.red("✗") << " unknown privacy level '" << *level << "' — use: off|intent-only|symbols|diffs\n";
      return 1;
    }
    // Success is reported only once the policy has been written, in text and JSON alike.
    if (auto saved = radar::save_policy(ctx, *parsed); !saved) {
      io.err << pe.red("✗") << " could not write .zelk/privacy.json: " << saved.error().message << "\n";
      return 1;
    }
    if (json) {
      Json doc = Json::object();
      doc["ok"] = true;
      doc["share"] = std::string(radar::share_name(*parsed));
      doc["description"] = std::string(radar::share_description(*parsed));
      io.out << json::dump(doc) << "\n";
      return 0;
    }
    io.out << p.green("✓") << " privacy set to " << p.bold(radar::share_name(*parsed)) << " — "
           << p.dim(radar::share_description(*parsed)) << "\n";
    // This default text serves `intent-only` and `symbols`; the two ends of the scale replace it
    // below.
    std::string_view follow = "Live function-body (code) sync stays blocked below `diffs`.";
    if (*parsed == radar::Share::Off) follow = "This repo is fully dark — it neither pushes nor pulls awareness events.";
    if (*parsed == radar::Share::Diffs) follow = "Live function-body sync (`zelk_live_sync_push`) is now allowed.";
    io.out << "  " << p.dim("↳") << " " << follow << "\n";
    return 0;
  }
  const radar::Share now = radar::load_policy(ctx);
  if (json) {
    Json doc = Json::object();
    doc["share"] = std::string(radar::share_name(now));
    doc["description"] = std::string(radar::share_description(now));
    // Both flags are derived from the level so that readers need not know the scale: `symbols`,
    // for example, allows broadcast but not code sync.
    doc["allows_broadcast"] = now != radar::Share::Off;
    doc["allows_code_sync"] = now == radar::Share::Diffs;
    io.out << json::dump(doc) << "\n";
    return 0;
  }
  io.out << "  " << p.bold("🔒 Broadcast privacy") << "\n  " << p.dim(rule(58)) << "\n";
  for (auto l : {radar::Share::Off, radar::Share::IntentOnly, radar::Share::Symbols, radar::Share::Diffs}) {
    // The name is padded before it is made bold, because escape codes would count towards the 12
    // columns.
    const std::string name = fmt::format("{:<12}", radar::share_name(l));
    io.out << "  " << (l == now ? p.green("●") : p.dim("○")) << " " << p.bold(name) << " "
           << p.dim(radar::share_description(l)) << "\n";
  }
  io.out << "\n  " << p.blue("→") << " `zelk radar privacy <off|intent-only|symbols|diffs>` to change\n";
  return 0;
}

// Push and pull are independent: the pull runs even after a failed push, and the exit status is 1
// if either fails.
int run_sync(const repo::Context& ctx, bool json, bool quiet, Io io, radar::Relay& relay) {
  // Both calls pass true here, where the radar views pass false to pull_remote.
  const auto pushed = radar::push_pending(ctx, true, relay);
  const auto pulled = radar::pull_remote(ctx, true, relay);
  const int status = (!pushed || !pulled) ? 1 : 0;
  // Quiet drops error messages as well, leaving the exit status as the only sign of failure. The
  // detached launcher runs the command this way, with its output going to /dev/null.
  if (quiet) return status;
  if (json) {
    Json doc = Json::object();
    // A failed half reports a count of 0, so a reader must look at the matching error field to
    // tell failure from nothing to do.
    doc["pushed"] = pushed ? *pushed : 0;
    doc["pulled"] = pulled ? *pulled : 0;
    doc["push_error"] = pushed ? Json(nullptr) : Json(pushed.error().message);
    doc["pull_error"] = pulled ? Json(nullptr) : Json(pulled.error().message);
    io.out << json::dump(doc) << "\n";
    return status;
  }
  const term::Paint p{io.colour_out};
  const term::Paint pe{io.colour_err};
  // Each half reports for itself, success on the normal stream and failure on the error stream, so
  // one run can write to both.
  if (pushed) io.out << p.green("✓") << " pushed " << plural(*pushed, "event") << "\n";
  else io.err << pe.red("✗") << " push failed: " << pushed.error().message << "\n";
  if (pulled) io.out << p.green("✓") << " pulled " << plural(*pulled, "event") << "\n";
  else io.err << pe.red("✗") << " pull failed: " << pulled.error().message << "\n";
  // Explains why the counts may be zero although both halves succeeded.
  if (radar::load_policy(ctx) == radar::Share::Off)
    io.out << "  " << p.dim("↳") << " policy is `off` — nothing crosses the wire. `zelk radar privacy` to change.\n";
  return status;
}

int run_wire(const repo::Context& ctx, bool undo, bool quiet, Io io) {
  const stdfs::path cwd = ctx.cwd.empty() ? stdfs::path(".") : ctx.cwd;
  const term::Paint p{io.colour_out};
  const term::Paint pe{io.colour_err};
  // Returns the exit status as well as printing, so both the undo and the wiring path can return
  // its result directly.
  auto fail_line = [&](const Error& e) {
    io.err << pe.red("✗") << " could not edit .claude/settings.json: " << e.message << "\n";
    return 1;
  };
  if (undo) {
    // The result has two levels: an error means the settings could not be edited, while a false
    // value means there was no hook to remove. The second case still exits with 0, so undo can be
    // repeated.
    auto removed = tool_gate::remove(cwd);
    if (!removed) return fail_line(removed.error());
    // Quiet is checked after the error, so a failed edit is still reported.
    if (quiet) return 0;
    if (*removed) io.out << p.green("✓") << " Removed Zelk's Claude Code PreToolUse hook.\n";
    else io.out << p.blue("ℹ") << " No Zelk PreToolUse hook was wired here — nothing to remove.\n";
    return 0;
  }
  auto wired = tool_gate::ensure(cwd);
  if (!wired) return fail_line(wired.error());
  if (quiet) return 0;
  // All three outcomes are successes. Running the command again is harmless to the exit status,
  // and the text tells whether the hook was added, already there or refreshed.
  switch (*wired) {
    case tool_gate::HookWiring::Added:
      io.out << p.green("✓") << " Team Radar wired into Claude Code — edits now emit live `editing` events (no MCP).\n"
             << "    " << p.dim("PreToolUse →") << " " << p.dim("zelk validate-tool") << "\n";
      break;
    case tool_gate::HookWiring::AlreadyWired:
      io.out << p.green("✓") << " Team Radar already wired into Claude Code — nothing to do.\n";
      break;
    case tool_gate::HookWiring::Refreshed:
      io.out << p.green("✓") << " Refreshed Zelk's Claude Code PreToolUse hook (tool set widened).\n";
      break;
  }
  return 0;
}

int run_identity(const repo::Context& ctx, bool json, Io io) {
  const radar::IdentityView v = radar::identity_view(ctx);
  if (json) {
    Json doc = Json::object();
    // Without an identity these two are null, while the key path and the exists flag are still
    // written.
    doc["key_id"] = opt_text(v.key_id);
    doc["pubkey"] = opt_text(v.pubkey);
    doc["key_path"] = v.key_path.string();
    doc["exists"] = v.exists;
    io.out << json::dump(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  io.out << "\n  " << p.bold("🔑 Awareness Identity") << "\n  " << p.dim(rule(46)) << "\n";
  // This relies on identity_view setting both key_id and pubkey whenever exists is true; they are
  // read below without a further check.
  if (v.exists) {
    io.out << "  " << p.dim("id  ") << "  " << p.bold_green(*v.key_id) << "\n";
    io.out << "  " << p.dim("pub ") << "  " << *v.pubkey << "\n";
    io.out << "  " << p.dim("share the pub line to be added as a delegate (`zelk refs quorum … --delegate NAME=<pub>`)")
           << "\n";
    io.out << "  " << p.dim("key ") << "  " << p.dim(v.key_path.string()) << "\n";
    io.out << "  " << p.dim("signs every `zelk radar emit` so events can't be spoofed") << "\n";
  } else {
    io.out << "  " << p.red("✗") << "  " << p.red("no identity — keystore could not be created") << "\n";
    io.out << "  " << p.dim("events still emit, just unsigned (awareness degrades gracefully)") << "\n";
  }
  io.out << "\n";
  // A missing identity is shown but is not an error for the exit status, because events can still
  // be emitted unsigned.
  return 0;
}

}  // namespace zelk::radar_cmd
