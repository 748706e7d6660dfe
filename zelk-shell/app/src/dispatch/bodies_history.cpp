// The conflict records and impact alerts of a repository: the page's
// arguments are read here and the record modules do the work.

#include <algorithm>
#include <chrono>

#include "cmd_change_note/change_note.hpp"
#include "cmd_changes/changes.hpp"
#include "cmd_conflicts/conflicts.hpp"
#include "cmd_zelk/grants.hpp"
#include "cmd_zelk/radar.hpp"
#include "cmd_zelk_fs/audit.hpp"
#include "cmd_zelk_fs/cli_detect.hpp"
#include "cmd_zelk_fs/coordination.hpp"
#include "cmd_zelk_fs/impacts.hpp"
#include "cmd_zelk_fs/usage.hpp"
#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace cf = zelk_shell::conflicts;

namespace {

// Whole seconds since 1970; 0 when the clock reads before it.
std::uint64_t unix_seconds(const Call& call) {
  // The cast drops the fraction, so 1700000000.9 seconds becomes 1700000000.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(call.services.context.now().time_since_epoch());
  // The clamp has to come before the unsigned cast: -5 would otherwise wrap round to
  // 18446744073709551611.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs.count()));
}

}  // namespace

Outcome zelk_conflicts_record(Call& call) {
  // Both arguments are read before the record module is called, so a malformed request changes
  // nothing. The root comes first, and its error is the one reported when both are bad.
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto record = args.read("args", cf::read_record_args);
  if (!record) return std::unexpected(record.error());
  auto opened = cf::record(*root, *record, unix_seconds(call));
  if (!opened) return std::unexpected(zelk::Json(opened.error()));
  // The result has the stored node as one member, and only that member is sent.
  return cf::to_json(opened->node);
}

Outcome zelk_conflicts_resolve(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto resolve = args.read("args", cf::read_resolve_args);
  if (!resolve) return std::unexpected(resolve.error());
  // The time is taken from the call's clock and passed in, as it is when a conflict is recorded,
  // so both stamps come from the same source.
  auto resolved = cf::resolve(*root, *resolve, unix_seconds(call));
  if (!resolved) return std::unexpected(zelk::Json(resolved.error()));
  return cf::to_json(*resolved);
}

Outcome zelk_conflicts_list(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto all = cf::read_all(*root);
  if (!all) return std::unexpected(zelk::Json(all.error()));
  // Starting from an array and not from a default value makes an empty result reach the page as []
  // instead of null.
  zelk::Json out = zelk::Json::array();
  for (const cf::ConflictedNode& node : *all) out.push_back(cf::to_json(node));
  return out;
}

Outcome zelk_read_impacts(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto open = zelk_shell::impacts::read_open(*root);
  if (!open) return std::unexpected(zelk::Json(open.error()));
  zelk::Json out = zelk::Json::array();
  for (const auto& alert : *open) out.push_back(zelk_shell::impacts::to_json(alert));
  return out;
}

// A severe alert, once resolved, leaves an open conflict on its function
// against the branch it came from; that record's failure is not the page's.
Outcome zelk_resolve_impact(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto id = args.text("alertId");
  if (!id) return std::unexpected(id.error());
  // Success wraps a second value that may be empty, so there are two checks: the outer one for
  // failure, the inner one for an alert that needs a conflict record.
  auto severe = zelk_shell::impacts::resolve(*root, *id);
  if (!severe) return std::unexpected(zelk::Json(severe.error()));
  if (*severe) {
    // The record's fields below are matched by position: the alert's branch fills both the third
    // and the last, and the fourth is left empty. Reordering the record's members could therefore
    // change what is stored without a compile error.
    const auto& a = **severe;
    // The alert is resolved either way; the conflict row is its notice.
    (void)cf::record(*root, {a.file, a.function, a.branch, "", a.message, "local", a.branch}, unix_seconds(call));
  }
  // The reply is null whether or not a conflict was recorded, so the page must list the conflicts
  // to see a new one.
  return zelk::Json(nullptr);
}

Outcome zelk_changes_list(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto commits = args.read("commitShas", [](const zelk::json::Node& n) { return zelk::json::as_list(n, zelk::json::as_text); });
  if (!commits) return std::unexpected(commits.error());
  zelk::Json out = zelk::Json::array();
  // The rows come back directly with no error to test, so only the arguments can make this body
  // return an error.
  for (const auto& row : zelk_shell::changes::list(*root, *commits)) out.push_back(zelk_shell::changes::to_json(row));
  return out;
}

Outcome zelk_changes_resolve(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto commit = args.text("commitSha");
  if (!commit) return std::unexpected(commit.error());
  auto row = zelk_shell::changes::resolve(*root, *commit);
  if (!row) return std::unexpected(zelk::Json(row.error()));
  // Answers with the row that resolve returned, unlike zelk_resolve_impact and zelk_grant_revoke,
  // which answer null.
  return zelk_shell::changes::to_json(*row);
}

Outcome zelk_grants_pending(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  zelk::Json out = zelk::Json::array();
  // The seconds are already clamped to 0 or more and a present-day count is far below the signed
  // limit, so the cast keeps the value.
  const auto now = static_cast<std::int64_t>(unix_seconds(call));
  for (const auto& grant : zelk_shell::grants::pending(*root, now)) out.push_back(zelk_shell::grants::to_json(grant));
  return out;
}

Outcome zelk_grant_revoke(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto id = args.text("grantId");
  if (!id) return std::unexpected(id.error());
  // Here !done means failure. A successful revoke has nothing to send, so the page gets null.
  if (auto done = zelk_shell::grants::revoke(*root, *id); !done) return std::unexpected(zelk::Json(done.error()));
  return zelk::Json(nullptr);
}

Outcome zelk_strict_mode(Call& call) {
  // The mode is looked up under the home directory and not under a repository, which is why this
  // command reads no repoRoot.
  auto mode = zelk_shell::grants::strict_mode(call.services.context.home);
  if (!mode) return std::unexpected(zelk::Json(mode.error()));
  return zelk::Json{{"mode", *mode}};
}

Outcome zelk_change_note(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // The check after this is for a sha that cannot be read. One that was left out is no error, and
  // its absence is passed on to note.
  auto sha = args.opt_text("sha");
  if (!sha) return std::unexpected(sha.error());
  auto note = zelk_shell::change_note::note(call.services.context, *root, *sha);
  if (!note) return std::unexpected(zelk::Json(note.error()));
  // The move is needed because *note is not itself a local variable, so a plain return would copy
  // the JSON.
  return std::move(*note);
}

Outcome resolve_pr_range(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto base = args.text("baseRef");
  if (!base) return std::unexpected(base.error());
  auto head = args.text("headRef");
  if (!head) return std::unexpected(head.error());
  auto range = zelk_shell::change_note::pr_range(*root, *base, *head);
  if (!range) return std::unexpected(zelk::Json(range.error()));
  // There are three outcomes: an error, a range, and success without a range, which the page sees
  // as null. The first star opens the result and the second the range inside it.
  return *range ? zelk::Json(**range) : zelk::Json(nullptr);
}

Outcome zelk_radar(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto wide = args.boolean("includePossible");
  if (!wide) return std::unexpected(wide.error());
  // The flag is dereferenced because wide itself only tells whether the argument could be read,
  // not whether it was true.
  auto report = zelk_shell::radar::report(call.services.context, *root, *wide);
  if (!report) return std::unexpected(zelk::Json(report.error()));
  return std::move(*report);
}

Outcome cli_detect(Call& call) {
  auto name = Args(call).text("name");
  if (!name) return std::unexpected(name.error());
  // Nothing is tested after detect, so a tool that was not found has to be expressed in the value
  // turned into JSON.
  return zelk_shell::cli_detect::to_json(zelk_shell::cli_detect::detect(call.services.context, *name));
}

Outcome zelk_count_audit_unacked(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto n = zelk_shell::audit::count_unacked(*root);
  if (!n) return std::unexpected(zelk::Json(n.error()));
  return zelk::Json(*n);
}

Outcome zelk_read_audit_log_v2(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto limit = args.u64("limit");
  if (!limit) return std::unexpected(limit.error());
  // Taken as raw JSON first, so that a missing member and an explicit null can both mean that no
  // bound was given; other values go on to the integer reader.
  auto before = args.opt_json("beforeTs");
  if (!before) return std::unexpected(before.error());
  std::optional<std::int64_t> before_ts;
  // The order of the tests matters: the second one dereferences what the first has shown to be
  // present.
  if (*before && !(*before)->is_null()) {
    // The reader works on nodes, so the JSON is turned back into one. If it is refused, the error
    // is built from the argument's name, the command's name and the reader's message.
    auto v = zelk::json::as_i64(zelk::json::from_json(**before));
    if (!v)
      return std::unexpected(zelk::Json(invalid_args_text("beforeTs", call.entry.name, v.error().message)));
    before_ts = *v;
  }
  // An empty before_ts is passed on as it is; no default time is put in its place here.
  auto page = zelk_shell::audit::read_page(*root, *limit, before_ts);
  if (!page) return std::unexpected(zelk::Json(page.error()));
  return std::move(*page);
}

Outcome zelk_usage_summary(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  // The current time is passed in, so the summary follows the call's clock.
  return zelk_shell::usage::summary(*root, static_cast<std::int64_t>(unix_seconds(call)));
}

Outcome zelk_count_snapshots_today(Call& call) {
  Args args(call);
  auto root = args.text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto since = args.opt_json("sinceTs");
  if (!since) return std::unexpected(since.error());
  // The start of the day is set first and replaced only by a number. With sinceTs missing or null
  // the count starts from day_start, with 1700000000 it starts there, and 0 is a real threshold,
  // not a missing one.
  std::int64_t threshold = zelk_shell::usage::day_start(static_cast<std::int64_t>(unix_seconds(call)));
  if (*since && !(*since)->is_null()) {
    auto v = zelk::json::as_i64(zelk::json::from_json(**since));
    if (!v) return std::unexpected(zelk::Json(invalid_args_text("sinceTs", call.entry.name, v.error().message)));
    threshold = *v;
  }
  return zelk::Json(zelk_shell::usage::count_snapshots(*root, threshold));
}

Outcome zelk_list_snapshots(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return zelk_shell::coordination::list_snapshots(*root);
}

Outcome zelk_list_waves(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  auto waves = zelk_shell::coordination::list_waves(*root);
  if (!waves) return std::unexpected(zelk::Json(waves.error()));
  // Moved for the same reason as the other JSON replies: the value sits inside a result that is
  // about to go away.
  return std::move(*waves);
}

Outcome zelk_read_orchestrate(Call& call) {
  auto root = Args(call).text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return zelk_shell::coordination::read_orchestrate(*root);
}

}  // namespace zelk_shell::dispatch::bodies
