#pragma once
// Why a line is the way it is: from a path (and optionally a line) to the
// commit that last changed it, and what was recorded around that commit: the
// intent row logged while it was written, its checkpoint note, the coding
// agent session that was live and the prompt typed in it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/why/history.hpp"
#include "intent/why/leftovers.hpp"
#include "zelk/repo.hpp"
#include "zelk/error.hpp"

namespace zelk::why {

using intent_log::IntentRow;

// Why an intent row was chosen.
inline constexpr std::string_view kBasisNamesFile = "names this file";
inline constexpr std::string_view kBasisNamesFormerPath = "names this file under the path it had then";
inline constexpr std::string_view kBasisLoggedWhileWritten = "logged while this commit was being written";
// Why a session was chosen.
inline constexpr std::string_view kBasisNamedByIntent = "named by the intent row";
inline constexpr std::string_view kBasisLiveWhenLanded = "was live in this repo when the commit landed";

// The commit that last changed the line or file.
struct Landed {
  std::string sha;      // 40 lower-case hex digits
  std::string short_sha;  // `short`: the first 7 characters of sha
  std::string author;   // "unknown" when missing or not UTF-8
  std::string email;    // empty when missing or not UTF-8
  std::string subject;  // the summary line; empty when missing
  std::uint64_t at = 0;                    // committer time, negative read as 0
  std::optional<std::uint64_t> parent_at;  // the first parent's time; absent for a root commit
  // The other files the commit changed against its only parent, byte-sorted,
  // without duplicates; empty for root and merge commits.
  std::vector<std::string> also_changed;

  friend bool operator==(const Landed&, const Landed&) = default;
};

struct Answer {
  std::optional<std::size_t> line;  // absent for a bare path
  std::string path;                 // relative to the working directory when below it
  bool uncommitted = false;         // the line exists only in the working tree
  std::optional<Landed> landed;
  std::optional<IntentRow> intent;
  std::optional<std::string_view> intent_basis;  // one of the kBasis* texts
  std::optional<history::Session> session;
  std::optional<std::string_view> session_basis;
  std::optional<history::Prompt> prompt;
  std::size_t later_prompts = 0;  // prompts that followed `prompt` in its session
  std::optional<Json> checkpoint;  // the commit's note on refs/notes/zelk (see NoteForm)
  std::vector<std::string> former_paths;  // earlier names of the file, newest first
};

// How much of the commit's note an answer holds: the whole value, or only
// the member the text report shows of it (`checkpoint_id` when that is a
// string, else `id`; the other members of a note of a large repository cost
// far more to read than the rest of the answer).
enum class NoteForm { whole, id };

namespace git_access {
class NoteAhead;
}

// What an answer about a line reads ahead of itself, started before the
// answer is asked for (as soon as a command line naming the line is parsed):
// the base of HEAD's note, which the line's note most often shares, read on
// a thread of its own from the repository that holds `dir` (see
// `git_access::NoteAhead`). Nothing for a target that names no line.
std::shared_ptr<git_access::NoteAhead> start_reading_ahead(std::string_view target, NoteForm note,
                                                           const std::filesystem::path& dir);

// Answers for a target such as "src/main.rs:120" (a line) or "src/main.rs"
// (the file's last non-merge commit), in the repository found from the
// context's directory, where a relative target is taken from. The error
// message is one line. Writes nothing.
Result<Answer> answer(const repo::Context& context, std::string_view target);
// The same, with the given coding-agent histories; with `leftovers`, what
// the answer leaves to be let go is kept there rather than let go before it
// returns; with `ahead`, what `start_reading_ahead` started for the target
// is read from, and otherwise it is started here.
Result<Answer> answer(const repo::Context& context, std::string_view target, const history::Histories& histories,
                      NoteForm note = NoteForm::whole, Leftovers* leftovers = nullptr,
                      std::shared_ptr<git_access::NoteAhead> ahead = nullptr);

struct PickedIntent {
  const IntentRow* row = nullptr;  // points into the rows given to the pick
  std::string_view basis;
};

// The intent row for a commit whose time window is lower..upper (both ends
// included): the newest row naming the first of `paths` that any row names
// (the file's current path first, then its former paths), else the newest row
// of the window. Ties go to the later row in `rows`.
std::optional<PickedIntent> pick_intent_across(const std::vector<IntentRow>& rows,
                                               const std::vector<std::string>& paths, std::uint64_t upper,
                                               std::uint64_t lower);
// The same pick over the rows of the log file, read a line at a time: only
// the lines stamped within the window are parsed, and only the newest row of
// each kind is held.
std::optional<std::pair<IntentRow, std::string_view>> pick_intent_in_log(const std::filesystem::path& log_file,
                                                                          const std::vector<std::string>& paths,
                                                                          std::uint64_t upper, std::uint64_t lower);

// The pick of both, offered rows one at a time in file order.
class IntentPick {
 public:
  IntentPick(std::vector<std::string> paths, std::uint64_t upper, std::uint64_t lower);
  // False when the line's row cannot lie in the window.
  bool may_take(std::string_view line) const;
  void offer(const IntentRow& row, std::uint64_t position);
  struct Picked {
    const IntentRow* row;  // held by the pick
    std::uint64_t position;
    std::string_view basis;
  };
  std::optional<Picked> picked() const;

 private:
  struct Best {
    IntentRow row;
    std::uint64_t position;
  };
  std::vector<std::string> paths_;
  std::uint64_t upper_, lower_;
  std::vector<std::optional<Best>> best_;  // one per path, then the newest of the window
};

// Among the sessions that ran in `root` and cover t (started at or before it,
// last active at most six hours before it), the one with the shortest active
// span; the first in list order on equal spans.
std::optional<history::Session> pick_session_by_time(std::vector<history::Session> sessions,
                                                     std::string_view root, std::uint64_t t);

// What the writer of a commit's note knows, told to the memory of notes that
// text answers read: the note blob `blob` (40 lower-case hex digits) holds the
// stored text of the checkpoint whose id is `id`. The first text answer about
// a line of that commit then shows the id without reading the note; the JSON
// answer still reads it whole. A note rewritten later is another blob, which
// the memory does not answer for. Nothing is written without the checkout's
// `.zelk` folder or while another process writes the memory, and nothing
// fails the caller or makes it wait: a memory not kept is found again by
// reading the note.
void remember_checkpoint_note(const std::filesystem::path& workdir, std::string_view blob,
                              std::string_view id) noexcept;

// True when two repository paths name the same file: equal once every leading
// "./" is removed, or one ends with "/" followed by the other.
bool paths_match(std::string_view a, std::string_view b);

}  // namespace zelk::why
