#include "capture/commit_capture/persist.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "capture/commit_capture/capture.hpp"
#include "capture/commit_capture/hook_guard.hpp"
#include "capture/commit_capture/shadow_branch.hpp"
#include "capture/commit_capture/trailer.hpp"
#include "guard/staged_index/staged_index.hpp"
#include "intent/why/why.hpp"
#include "zelk/repo.hpp"
#include "code/checkpoint/checkpoint_text.hpp"
#include "code/checkpoint/store.hpp"
#include "taste/taste_core/taste.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "worklog/goals/proof.hpp"

namespace zelk::commit_capture {

namespace stdfs = std::filesystem;

namespace {

stdfs::path tree_file(git_repository* repo) {
  return git::git_dir(repo) / std::string(kStagedTreeFileName);
}

std::optional<std::string> revision_tree(git_repository* repo, const char* spec) {
  auto id = git::resolve(repo, spec);
  if (!id) return std::nullopt;
  return id->hex();
}

std::optional<std::string> index_tree(git_repository* repo) {
  auto index = git::index_of(repo);
  if (!index) return std::nullopt;
  auto tree = git::write_index_tree(index->get());
  if (!tree) return std::nullopt;
  return tree->hex();
}

}  // namespace

std::optional<std::string> staged_tree(git_repository* repo) {
  auto text = fs::read_file(tree_file(repo));
  if (!text) return std::nullopt;
  std::string t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  if (t.empty()) return std::nullopt;
  return t;
}

void drop_staged(git_repository* repo) {
  checkpoint::CheckpointStore(repo).drop_staged();
  std::error_code ec;
  stdfs::remove(tree_file(repo), ec);
}

Result<void> run_inject_trailer(const stdfs::path& cwd, const std::optional<std::string>& index_file,
                                const stdfs::path& message_file) {
  trust_local_objects();
  auto repo = staged_index::open(cwd, index_file);
  if (!repo) return {};
  checkpoint::CheckpointStore store(repo->get());
  // Only the record's id goes into the message: taken from beside the record
  // while that is the record it was written with.
  auto staged = store.staged_id();
  if (!staged || !*staged) return {};
  // A record taken for another tree is not this commit's.
  const auto recorded = staged_tree(repo->get());
  if (!recorded || recorded != index_tree(repo->get())) return {};
  std::error_code ec;
  if (!stdfs::is_regular_file(message_file, ec))
    return fail(fmt::format("cannot open {}: No such file or directory", message_file.string()));
  auto text = fs::read_file(message_file);
  if (!text) return std::unexpected(text.error());
  const std::string updated = commit_trailer::with_trailer(*text, **staged);
  if (updated == *text) return {};
  // git's own message file, read once by the commit that wrote it; git does
  // not flush it either.
  fs::WriteOptions transient;
  transient.durable = false;
  return fs::write_bytes(message_file, updated, transient);
}

namespace {

// The goals of the checkout's active task, proved on the new commit: one line
// each. Best effort: a proof that cannot be made is simply not shown.
void prove_goals(const PersistInput& in, git_repository* repo, std::ostream& out) {
  auto head = git::head_commit(repo);
  auto work = git::workdir(repo);
  if (!head || !work) return;
  stdfs::path root = *work;
  if (!root.has_filename()) root = root.parent_path();
  const auto& s = in.out_style;
  for (const auto& p : goals::build::prove_active_on_commit(in.cloud.ctx, nullptr, root, head->hex())) {
    std::string mark, words;
    switch (p.verdict) {
      case goals::model::Verdict::Verified: mark = s.green("✓"), words = "built and checked"; break;
      case goals::model::Verdict::Partial: mark = s.yellow("◐"), words = "almost there"; break;
      case goals::model::Verdict::NotWired: mark = s.red("○"), words = "not started yet"; break;
      case goals::model::Verdict::Unknown: mark = s.dim("·"), words = "noted"; break;
    }
    const std::string label = std::string(p.decomposed_now ? "Goal" : "Goal re-checked") + ": " + p.goal_text;
    out << mark << " " << s.dim(label) << " — " << words << " (" << p.met << " of " << p.total << " parts)\n";
  }
}

// The new commit's style, observed for the project's taste under the agent
// that made it (ZELK_AGENT), else "human".
void observe_taste(const PersistInput& in, git_repository* repo, std::ostream& err) {
  auto head = git::head_commit(repo);
  if (!head) return;
  const std::string agent = in.cloud.ctx.var("ZELK_AGENT").value_or("human");
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(in.cloud.ctx.now().time_since_epoch()).count();
  auto observed = taste::observe_commit(repo, head->hex(), agent.empty() ? "human" : agent, std::nullopt,
                                        secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
  if (!observed) err << "Taste observation skipped: " << observed.error().message << "\n";
}

}  // namespace

Result<void> run_persist(const PersistInput& in, std::ostream& out, std::ostream& err) {
  trust_local_objects();
  auto opened = git::open(in.cwd, git::Search::upwards);
  if (!opened) return fail(git::last_error_text("not a git repository"));
  git::Repository repo = std::move(*opened);
  checkpoint::CheckpointStore store(repo.get());
  // The staged record is read once; its text is the note and the shadow
  // branch's record, one blob for both.
  auto text = store.read_staged_text();
  if (!text || !*text) return {};
  const auto recorded = staged_tree(repo.get());
  const bool this_tree = recorded && recorded == revision_tree(repo.get(), "HEAD^{tree}");
  // The note's blob, for this commit's record: most often the capture stored
  // it already, for this very text; else it is stored from the text here.
  // Either is done on a handle of its own while the text is read as a
  // record, and used only when the record reads and its stored form is that
  // very text.
  std::optional<Result<std::string>> early_blob;
  std::jthread blob_writer;  // joined before the blob is used, and however this function ends
  if (this_tree)
    if (auto own = git::open(git::git_dir(repo.get()))) {
      try {
        blob_writer = std::jthread([&early_blob, &text, handle = std::make_shared<git::Repository>(std::move(*own))] {
          const checkpoint::CheckpointStore own_store(handle->get());
          if (auto ahead = own_store.staged_blob_for(**text))
            early_blob.emplace(std::move(*ahead));
          else
            early_blob.emplace(own_store.write_note_blob(**text));
        });
      } catch (const std::system_error&) {
        // Stored with the note instead.
      }
    }
  // Read in place while the blob is stored from the same text: the text is
  // taken into the record only once the blob is stored, so it is held once.
  // Text in any other form is read as a record again, from a copy.
  std::size_t node_count = 0;
  std::optional<checkpoint::CheckpointData> direct = checkpoint::text_form::read_pretty(**text, &node_count);
  std::optional<Result<checkpoint::StoredRecord>> staged;
  if (!direct) {
    staged.emplace(checkpoint::read_stored(std::string(**text), checkpoint::NodeDetail::counted));
    if (!*staged) return {};
  }

  if (!this_tree) {
    drop_staged(repo.get());
    const std::string& id = direct ? direct->id : (*staged)->checkpoint.id;
    err << "Zelk: the staged checkpoint " << id.substr(0, 8)
        << " was taken for another tree than this commit's; it was removed, not attached.\n";
    return {};
  }
  // The new commit's style is observed on a handle of its own meanwhile: it
  // reads the commit alone, and what it says is said where it was before.
  // HEAD's move is recorded there first (in a file of its own, which nothing
  // else here touches); only the record is written, whether HEAD moved is
  // not used yet.
  std::ostringstream taste_said;
  std::jthread taste_observer;  // joined before what it said is written, and however this function ends
  const auto observe = [&in, &taste_said](git_repository* handle) {
    if (auto m = shadow_branch::migrate_shadow_if_needed(handle); !m)
      taste_said << "Could not record the base commit: " << m.error().message << "\n";
    observe_taste(in, handle, taste_said);
  };
  // Opened as the hook's own handle was: the observation is kept in its work tree.
  if (auto own = git::open(in.cwd, git::Search::upwards)) {
    try {
      taste_observer = std::jthread([observe, handle = std::make_shared<git::Repository>(std::move(*own))] {
        observe(handle->get());
      });
    } catch (const std::system_error&) {
      // Observed below, on this thread.
    }
  }
  if (blob_writer.joinable()) blob_writer.join();
  const bool as_stored = direct || (*staged)->text == **text;
  if (direct)
    staged.emplace(checkpoint::StoredRecord{std::move(*direct), std::move(**text), node_count});
  const checkpoint::StoredRecord& record = **staged;
  const checkpoint::CheckpointData& cp = record.checkpoint;
  const std::string_view stored_blob =
      early_blob && *early_blob && as_stored ? std::string_view(**early_blob) : std::string_view{};
  {
    std::lock_guard lock(hook_guard::write_guard());
    const stdfs::path work = git::workdir(repo.get()).value_or(in.cwd);
    const stdfs::path transcripts = zelk::repo::Layout(work).transcripts();
    // The shadow branch is filed on a thread of its own, with a handle of its
    // own, while this one writes the note: both hold the one blob of the
    // record's text, which the branch names only once it is stored (early,
    // by the note, or, when the note could not be written, by the branch).
    std::promise<bool> note_stored;
    std::shared_future<bool> note_written = note_stored.get_future().share();
    std::optional<Result<void>> shadowed;
    std::jthread filer;  // joined before the branch's outcome is read
    if (auto own = git::open(git::git_dir(repo.get()))) {
      try {
        filer = std::jthread([&, handle = std::make_shared<git::Repository>(std::move(*own))] {
          // A blob already stored is named at once; else the branch waits to
          // hear that the note stored it.
          const shadow_branch::StoredText stored =
              stored_blob.empty() ? shadow_branch::StoredText{record.text, record.node_count, {},
                                                              [note_written] { return note_written.get(); }}
                                  : shadow_branch::StoredText{record.text, record.node_count, stored_blob, {}};
          shadowed.emplace(shadow_branch::condense_to_shadow(handle->get(), cp, std::nullopt, transcripts, &stored));
        });
      } catch (const std::system_error&) {
        // Filed below, after the note.
      }
    }
    // The filer waits to hear whether the note was stored; however this block
    // ends (an exception too), it hears before it is joined, or the join would
    // wait on it for good.
    struct Tell {
      std::promise<bool>& promise;
      bool told = false;
      void operator()(bool stored) {
        if (told) return;
        told = true;
        promise.set_value(stored);
      }
      ~Tell() { (*this)(false); }
    } tell{note_stored};
    std::string note_blob;
    if (auto c = store.commit_staged(record, stored_blob); !c) {
      tell(false);
      out << "Failed to persist checkpoint: " << c.error().message << "\n";
    } else {
      tell(true);
      note_blob = std::move(*c);
      // `why` of a line this commit changed shows the note's checkpoint id;
      // told it here, while the shadow branch is still being filed, it need
      // not read the note to find it.
      why::remember_checkpoint_note(work, note_blob, cp.id);
      std::error_code ec;
      stdfs::remove(tree_file(repo.get()), ec);
      out << in.out_style.green("✓") << " Checkpoint " << cp.id.substr(0, 8)
          << " permanently recorded in Git metadata.\n";
    }
    if (filer.joinable()) {
      filer.join();
    } else {
      const shadow_branch::StoredText stored{record.text, record.node_count, note_blob, {}};
      shadowed.emplace(shadow_branch::condense_to_shadow(repo.get(), cp, std::nullopt, transcripts, &stored));
    }
    if (shadowed && !*shadowed) err << "Shadow branch write skipped: " << shadowed->error().message << "\n";
  }
  if (taste_observer.joinable()) {
    taste_observer.join();
  } else {
    observe(repo.get());
  }
  err << taste_said.str();
  prove_goals(in, repo.get(), out);
  // No agent session is kept yet, so none is reported.
  sync_after_commit(in.cloud, repo.get(), std::nullopt);
  return {};
}

}  // namespace zelk::commit_capture
