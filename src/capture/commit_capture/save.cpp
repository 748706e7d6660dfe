/*
 * Runs one save as a chain of steps over a single list of changed paths: snapshot the files, log
 * the intent, leave the message and a marker on disk, commit, record a block and share with the
 * team. An empty list ends the run before any of them. The steps do not undo each other, so a
 * failed commit leaves the snapshots and the logged intent in place.
 */
#include "capture/commit_capture/save.hpp"

#include <fmt/format.h>

#include <system_error>

#include "intent/intent_log/intent_log.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/repo.hpp"
#include "code/snapshot/snapshot.hpp"
#include "signed/local_blocks/local_blocks.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::commit_capture {

namespace stdfs = std::filesystem;

// A diff that cannot be made gives an empty list, the same answer as a tree without changes.
std::vector<std::string> changed_files_since_head(git_repository* repo) {
  auto paths = git::dirty_paths(repo, git::DirtySince::head);
  return paths ? std::move(*paths) : std::vector<std::string>{};
}

void run_save(const SaveInput& in, std::ostream& out, std::ostream& err) {
  const auto& st = in.style;
  auto warn = [&](const std::string& what, const Error& e) {
    err << "  " << st.yellow("⚠") << " " << what << ": " << e.message << "\n";
  };
  out << st.bold("💾 Zelk Save") << "\n\n";
  std::vector<std::string> files;
  if (auto repo = git::open(in.cwd)) files = changed_files_since_head(repo->get());
  if (files.empty()) {
    out << "  " << st.wrap("34", "ℹ") << " No modified files to save\n";
    return;
  }
  const snapshot::SnapshotStore snapshots(repo::Context::at(in.cwd));
  for (const auto& f : files) {
    std::error_code ec;
    // A deleted file is among the changed paths but has no content left to snapshot.
    if (!stdfs::exists(in.cwd / f, ec)) continue;
    if (auto snap = snapshots.snapshot_file(f, "save", "user"); !snap) warn("could not snapshot " + f, snap.error());
  }
  out << "  " << st.bold_green("✓") << " Snapshotted " << files.size() << " file" << (files.size() == 1 ? "" : "s")
      << "\n";

  const repo::Layout layout(in.cwd);
  if (auto made = fs::create_directories(layout.dir()); !made) warn("could not create .zelk", made.error());
  intent_log::IntentRow row;
  row.agent_id = "user";
  // The row is JSON text: a message that is not UTF-8 is kept with U+FFFD in
  // place of its stray bytes (the commit message keeps them as given).
  row.intent = json::utf8_lossy(in.message);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count();
  // The row's timestamp is unsigned: a clock set before 1970 gives 0 instead of wrapping to a huge
  // number.
  row.timestamp = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  if (!in.developer_email.empty()) {
    row.developer = json::utf8_lossy(in.developer_email);
    row.developer_handle = json::utf8_lossy(in.developer_handle);
  }
  Json stored = intent_log::stored_json(row);
  // A returned value is the reason for refusal, and the row then stays out of the log while the
  // later steps go on. Otherwise the scope found in the JSON is copied back, since append takes
  // the row and not the JSON.
  if (auto refused = scope::stamp_or_quarantine(in.cwd, "intent", "user", std::nullopt, stored, in.context)) {
    out << "  " << st.yellow("⚠") << " intent quarantined (" << *refused << ")\n";
  } else {
    if (auto it = stored.find("scope"); it != stored.end()) row.scope = *it;
    if (auto logged = intent_log::append(in.cwd, row); !logged)
      warn("the intent was not added to the intent log", logged.error());
  }
  // Both files are written ahead of the git commit, so they are already there when its hooks run.
  if (auto w = fs::write_bytes(layout.agent_note(), in.message); !w)
    warn("the commit's intent was not handed to the capture", w.error());
  if (auto w = fs::write_bytes(layout.intent_logged_marker(), "1"); !w)
    warn("the intent marker was not written", w.error());
  out << "  " << st.bold_green("✓") << " Intent logged: " << st.dim(in.message) << "\n";

  if (in.no_git) {
    out << "  " << st.dim("•") << " Skipped git commit (--no-git)\n";
  } else {
    auto git = [&](std::vector<std::string> args) {
      proc::Command c;
      c.program = "git";
      c.args = std::move(args);
      c.cwd = in.cwd;
      // The time limit has to cover the repository's own hooks too, as git commit waits for them.
      c.timeout = std::chrono::minutes(10);
      return proc::run(c);
    };
    // Tracked changes only: an untracked file may be a secret nobody meant to commit.
    auto add = git({"add", "-u"});
    // Committing after a failed add would record whatever the index held before.
    if (add && add->success()) {
      auto commit = git({"commit", "-m", in.message});
      if (commit && commit->success())
        out << "  " << st.bold_green("✓") << " Git commit created\n";
      else
        out << "  " << st.yellow("⚠") << " Git commit failed (pre-commit hook?)\n";
    }
  }
  if (auto block = local_blocks::emit_save_command(in.context, in.message, files))
    out << "  " << st.bold_green("✓") << " Block recorded: " << st.dim(fmt::format("BlockId({})", *block)) << "\n";
  else
    out << "  " << st.dim("•") << " Block store skipped: " << st.dim(block.error().message) << "\n";
  // Calling an empty std::function throws, so its presence is tested first.
  if (in.team_sync) in.team_sync(files, out);
  else out << "  " << st.dim("•") << " Function-level team sync is not built yet\n";
  out << "\n";
}

}  // namespace zelk::commit_capture
