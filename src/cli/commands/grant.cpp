// zelk grant.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/grant.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "guard/grants/grants.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::grant {

// Issues, lists and revokes grants for protected operations in the repository around the process.
// The reader turns the verb into one of three records, and run finds the working tree before it
// acts on them, so each verb needs a repository. Issuing passes the grants module a small terminal
// interface, through which it prompts and reads the typed confirmation. The module makes the
// decisions, while the code here checks ranges, converts units and words the output.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kTtlMinsDefault = std::to_string(15);
  return cli::Command("grant")
      .about("Signed, expiring human grants for protected operations (AUDIT-SEC-04): delete / hard reset / "
             "force-push need a grant a human issues at a terminal — a logged intent alone never authorizes "
             "them")
      .sub(cli::Command("issue")
          .about("Issue a signed, expiring, one-time grant for a protected operation. Human-only: refuses "
                 "outside an interactive terminal and asks you to type the operation back. Signed with this "
                 "repo's identity key (`zelk identity` creates one)")
          .arg(Arg::option("op").required().help("The protected operation: delete | reset | force-push"))
          .arg(Arg::option("target").required().help(
              "What to authorize: a repo-relative path for `delete`, or the command form for shell ops (e.g. "
              "\"git reset --hard\")"))
          .arg(Arg::option("ttl_mins", Kind::U64).default_value(kTtlMinsDefault).help(
              "Minutes until the grant expires (default 15)"))
          .arg(Arg::flag("no_pin").help(
              "Skip pinning the current content/ref hash. Pinned grants (the default) void automatically if "
              "the file or HEAD moves")))
      .sub(cli::Command("list")
          .about("List pending grants with their validity")
          .arg(Arg::flag("json")))
      .sub(cli::Command("revoke")
          .about("Revoke a pending grant by id (always safe — no confirmation needed)")
          .arg(Arg::positional("grant_id").required().help("The grant id (from `zelk grant list`)")))
      .subcommand_required();
}

namespace {

// Picks the record type by verb name and fills it from the nested matches. The names must agree
// with those in declare.
Result<GrantAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "issue") {
    Issue r;
    ZELK_TAKE(r.op, reading::text(*sub, "op"));
    ZELK_TAKE(r.target, reading::text(*sub, "target"));
    // Whole minutes, 15 when the option is left out. The upper limit is checked later, in
    // run_issue.
    ZELK_TAKE(r.ttl_mins, reading::u64(*sub, "ttl_mins"));
    r.no_pin = sub->flag("no_pin");
    return r;
  }
  if (name == "list") {
    List r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "revoke") {
    Revoke r;
    ZELK_TAKE(r.grant_id, reading::text(*sub, "grant_id"));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Grant> read(const cli::Matches& m) { return reading::with_command<Grant>(read_nested(m)); }

namespace {

// The working directory of the git repository around the process's directory; none for a
// bare repository, or a directory that only holds zelk's own state.
std::optional<std::filesystem::path> work_tree(const repo::Context& process) {
  // An empty root means no repository was found around the process's directory.
  if (!process.root) return std::nullopt;
  std::error_code ec;
  // Looks at the entry itself without following links, so .git may be a directory or a file, as it
  // is in a linked worktree. With the error code passed in, a failed lookup doesn't throw and
  // counts as absent.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*process.root / ".git", ec))) return std::nullopt;
  return process.root;
}

// Texts of a grant file as prose: control characters become U+FFFD.
std::string shown(std::string_view text) { return text::controls_replaced(text); }

// The largest number of minutes that can be turned into seconds without wrapping:
// 18446744073709551615 / 60 gives 307445734561825860, and that times 60 is still 15 below the
// maximum.
constexpr std::uint64_t kMaxTtlMins = std::numeric_limits<std::uint64_t>::max() / 60;
// A typed confirmation is one short word; more than this is not one.
constexpr std::size_t kMaxConfirmation = 4096;

std::uint64_t now_seconds(const repo::Context& process) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(process.now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would become a huge unsigned number, so
  // it is held at 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Checks the operation and lifetime, then lets the grants module hold the dialogue through
// terminal and reports the signed grant it returns.
Exit run_issue(Context& ctx, const std::filesystem::path& root, const Issue& issue) {
  auto op = zelk::grants::parse_op(issue.op);
  if (!op) return Exit::error(fmt::format("unknown operation `{}` — use delete, reset or force-push", issue.op));
  // Has to come before the multiplication by 60 in the call to issue, which relies on this bound.
  if (issue.ttl_mins > kMaxTtlMins) {
    return Exit::error(fmt::format("--ttl-mins {} is too long: a grant lives at most {} minutes", issue.ttl_mins,
                                   kMaxTtlMins));
  }
  zelk::grants::Terminal terminal;
  // ZELK_AGENT set at all, even empty, names an agent at the keyboard.
  terminal.human = std::getenv("ZELK_AGENT") == nullptr && ::isatty(0) == 1 && ::isatty(1) == 1;
  std::ostringstream prompt;
  terminal.out = &prompt;
  // The module writes its question into prompt and then calls this. The question is shown before
  // the read blocks, and the buffer is emptied so the same text isn't printed again next time.
  terminal.read_line = [&prompt]() -> Result<std::optional<std::string>> {
    process_edge::write_stdout(prompt.str());
    prompt.str("");
    const term::TypedLine typed = term::read_line(0, false, kMaxConfirmation);
    // Input that ends with nothing typed gives no value, while a bare Enter gives an empty string.
    // Text typed just before the end of input still counts as a line.
    if (typed.ended && typed.text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(typed.text);
  };
  // Minutes become seconds here, so 15 is passed as 900. The flag is turned round because the
  // module asks whether to pin, not whether to skip it.
  auto granted = zelk::grants::issue(ctx.process, root, *op, issue.target, issue.ttl_mins * 60, !issue.no_pin, terminal);
  // Prints what the module wrote after its last read, before any error is reported.
  process_edge::write_stdout(prompt.str());
  if (!granted) return Exit::error(granted.error().message);
  term::Paint paint{ctx.colour_stdout};
  std::string text = paint.green("Issued") + " grant " + zelk::grants::short_id(granted->grant_id) + " — `" +
                     granted->operation + "` on `" + granted->target + "`\n";
  // The lifetime comes from the signed grant itself: 900 seconds between its two times shows as 15
  // minutes.
  text += "  signed by " + granted->issued_by + " (" + granted->key_id + "), expires in " +
          std::to_string((granted->expires_at - granted->issued_at) / 60) + " minute(s), one-time" +
          (granted->expected_hash ? ", pinned to current content" : "") + "\n";
  process_edge::write_stdout(text);
  return Exit::success();
}

Exit run_list(Context& ctx, const std::filesystem::path& root, const List& list) {
  const auto pending = zelk::grants::list_pending(root);
  // Scripts get the grants as stored, without the validity check that the text form makes.
  if (list.json) {
    Json all = Json::array();
    for (const auto& g : pending) all.push_back(g.to_json());
    process_edge::write_stdout(json::dump_pretty(all) + "\n");
    return Exit::success();
  }
  if (pending.empty()) {
    process_edge::write_stdout("No pending grants.\n");
    return Exit::success();
  }
  term::Paint paint{ctx.colour_stdout};
  // Taken once, so that the whole list is judged at the same moment.
  const std::uint64_t now = now_seconds(ctx.process);
  std::string text;
  for (const auto& g : pending) {
    std::string status;
    if (auto op = zelk::grants::parse_op(g.operation)) {
      // Checks the grant against its own operation and target, so the status tells whether it
      // would hold for exactly what it names.
      auto checked = zelk::grants::check_grant(root, g, *op, {g.target}, now);
      status = checked ? paint.green("valid") : paint.red("invalid: " + checked.error().message);
    } else {
      status = paint.red("invalid: unknown op");
    }
    text += paint.yellow(zelk::grants::short_id(g.grant_id)) + "  " + paint.bold(shown(g.operation)) + " `" +
            shown(g.target) + "`  by " + shown(g.issued_by) + "  [" + status + "]\n";
  }
  process_edge::write_stdout(text);
  return Exit::success();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto root = work_tree(ctx.process);
  if (!root) return Exit::error("zelk grant: not inside a git repository");
  if (const auto* issue = std::get_if<Issue>(&record->command)) return run_issue(ctx, *root, *issue);
  if (const auto* list = std::get_if<List>(&record->command)) return run_list(ctx, *root, *list);
  // Safe to get directly, since the other two types have returned above. A fourth type in the
  // variant would throw here unless it is handled first.
  const auto& revoke = std::get<Revoke>(record->command);
  auto removed = zelk::grants::revoke(*root, revoke.grant_id);
  if (!removed) return Exit::error(removed.error().message);
  // False means that no such grant was pending. That still ends in success, so revoking the same
  // id twice does no harm.
  process_edge::write_stdout(*removed ? "Revoked grant " + revoke.grant_id + ".\n"
                                      : "No pending grant " + revoke.grant_id + " — nothing to revoke.\n");
  return Exit::success();
}

}  // namespace zelk::app::cmd::grant
