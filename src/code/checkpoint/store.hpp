#pragma once
// Checkpoints kept beside git history: each one is the text of a git note on
// refs/notes/zelk attached to a commit, so it travels wherever the notes ref
// is pushed. A checkpoint taken before its commit exists waits in
// ZELK_CTX.json in the store's git directory until the commit is made.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/checkpoint/checkpoint.hpp"
#include "zelk/error.hpp"

struct git_oid;
struct git_repository;
struct git_tree;

namespace zelk::checkpoint {

inline constexpr std::string_view kNotesRef = "refs/notes/zelk";
inline constexpr std::string_view kStagingFileName = "ZELK_CTX.json";
// Beside the staging file: the staged record's id and the file's identity
// when it was written, so the id can be had without reading the record.
inline constexpr std::string_view kStagedIdFileName = "ZELK_CTX.id";
// Beside the staging file: the note blob stored ahead of the commit for the
// staged text, with a digest of that text.
inline constexpr std::string_view kStagedBlobFileName = "ZELK_CTX.blob";
// Author and committer of every notes commit the store makes.
inline constexpr std::string_view kAgentName = "Zelk Agent";
inline constexpr std::string_view kAgentEmail = "agent@zelk.dev";

// The git directory of the repository at `dir` (opened without searching
// parent directories; a linked worktree gives its private git directory), or
// `dir`/.git when there is none there.
std::filesystem::path git_dir(const std::filesystem::path& dir);

// One note's text made of two: when both are checkpoints the newer one (by
// its timestamp; `ours` on a tie) is kept whole, otherwise every line of
// `ours` and then each line of `theirs` that `ours` lacks, so nothing is lost.
std::string unite_note_texts(std::string_view ours, std::string_view theirs);

// One note blob as latest_checkpoints meets it, handed to a reader that may
// know its checkpoint without reading it: a blob's bytes never change, so
// whatever was derived from them once holds for that id for good.
class NoteBlob {
 public:
  // The caller keeps `repo` open and `oid` alive while the view is used.
  NoteBlob(git_repository* repo, const git_oid& oid);

  // The blob's id, 40 hex digits.
  const std::string& id() const { return id_; }
  // The blob's checkpoint with every node, or with only those `keep`
  // accepts; nullopt when the blob cannot be read or holds no checkpoint.
  std::optional<CheckpointData> read() const;
  std::optional<CheckpointData> read(const NodeFilter& keep) const;
  // read() for a process that trusts its own objects (git::trust_local_objects):
  // a large loose note is read as it inflates, so that its text is never whole
  // in memory beside the record; the object is not hashed again.
  std::optional<CheckpointData> read_in_pieces() const;

 private:
  git_repository* repo_;
  const git_oid* oid_;
  std::string id_;
};
// How latest_checkpoints has each note blob read.
struct NoteReader {
  // The checkpoint of a blob whose id alone tells it, or nullopt when the
  // blob is to be read; called on the calling thread, before any read, so
  // that notes known already cost no threads. May be empty.
  std::function<std::optional<CheckpointData>(const std::string& blob_id)> known;
  // The blob's checkpoint as NoteBlob::read gives it; called from several
  // threads at once, each with its own view of the repository.
  std::function<std::optional<CheckpointData>(const NoteBlob&)> read;
};

// What unite_notes did to the notes ref.
enum class Union { Unchanged, FastForward, Merged };

class CheckpointStore {
 public:
  // Opens the repository that contains `path` (searching upwards).
  static Result<CheckpointStore> open(const std::filesystem::path& path);
  // Uses a repository the caller keeps open for the store's lifetime.
  explicit CheckpointStore(git_repository* borrowed);

  CheckpointStore(CheckpointStore&& other) noexcept;
  CheckpointStore& operator=(CheckpointStore&& other) noexcept;
  CheckpointStore(const CheckpointStore&) = delete;
  CheckpointStore& operator=(const CheckpointStore&) = delete;
  ~CheckpointStore();

  git_repository* repository() const { return repo_; }
  // ZELK_CTX.json in the repository's git directory (a linked worktree's own).
  std::filesystem::path staging_path() const;

  // ZELK_CTX.id beside it.
  std::filesystem::path staged_id_path() const;

  // ZELK_CTX.blob beside it.
  std::filesystem::path staged_blob_path() const;

  // Writes the checkpoint's text to the staging file, replacing it, and its
  // id to the side file.
  Result<void> stage_checkpoint(const CheckpointData& checkpoint) const;
  // The same for a record whose stored text is made already: `text` is the
  // text append_pretty gives for the record whose id is `id`.
  Result<void> stage_text(std::string_view id, std::string_view text) const;
  // The staged record's id: from the side file while the staging file is
  // still the one written with it, else from the record itself. nullopt
  // when there is no staging file; an unreadable or malformed record (read
  // for want of a side file in step) is an error, as for read_staged.
  Result<std::optional<std::string>> staged_id() const;
  // Removes the staging file and the side files.
  void drop_staged() const;
  // nullopt when there is no staging file; an unreadable or malformed one is an error.
  Result<std::optional<CheckpointData>> read_staged() const;
  // Attaches the staged checkpoint to HEAD and deletes the staging file. With
  // an unborn or broken HEAD ("no_commit"), or when the note cannot be
  // written, it fails and the file stays for a retry.
  Result<void> commit_staged() const;
  // The staged record with its text in the stored form; nullopt when there
  // is no staging file.
  Result<std::optional<StoredRecord>> read_staged_record(NodeDetail detail = NodeDetail::full) const;
  // The staging file's text as it stands, unread as a record; nullopt when
  // there is no staging file.
  Result<std::optional<std::string>> read_staged_text() const;
  // commit_staged for a record read_staged_record gave: its text becomes the
  // note as it stands. Returns the note blob's id (40 hex digits). With
  // `blob`, the id write_note_blob gave for that very text, the blob is not
  // written again.
  Result<std::string> commit_staged(const StoredRecord& staged, std::string_view blob = {}) const;
  // Stores a note's text as add_note_text does, without attaching it; the
  // blob's id (40 hex digits).
  Result<std::string> write_note_blob(std::string_view text) const;
  // Stores the staging file's text as its note blob before the commit is
  // made, and names that blob with a digest of the text in ZELK_CTX.blob; the
  // blob's id. Without a staging file, an error.
  Result<std::string> store_staged_blob() const;
  // A note blob stored ahead for a record's text: the blob's id and the
  // digest of the text that ZELK_CTX.blob names it by.
  struct BlobAhead {
    std::string blob;
    std::string digest;
  };
  // The first half of store_staged_blob for a text held in memory: the blob
  // stored as write_note_blob stores it, and the text's digest.
  Result<BlobAhead> store_blob_ahead(std::string_view text) const;
  // The second half: ZELK_CTX.blob written to name the blob. Written once
  // the record is staged (staging removes the side file).
  Result<void> name_staged_blob(const BlobAhead& ahead) const;
  // The id of the blob store_staged_blob stored for exactly this text, while
  // the object store holds it as a blob of the text's size; nullopt for a
  // side file that is missing, damaged, or written for any other text.
  std::optional<std::string> staged_blob_for(std::string_view text) const;
  // Attaches the checkpoint to HEAD; does nothing when HEAD does not resolve.
  Result<void> commit_direct(const CheckpointData& checkpoint) const;
  // Writes (or overwrites) the note of the commit with the given full id.
  Result<void> add_note(std::string_view commit_id, const CheckpointData& checkpoint) const;
  // The same with the record's stored text; returns the note blob's id.
  Result<std::string> add_note_text(std::string_view commit_id, std::string_view text) const;

  // After a rewrite (amend, rebase): each (old, new) pair of full commit ids
  // gives the old commit's note to the new one. A new commit that has a note
  // already, or several old ones, keeps the text unite_note_texts makes of
  // them. One notes commit for the whole batch; returns how many notes it set.
  Result<std::size_t> carry_notes(const std::vector<std::pair<std::string, std::string>>& rewritten) const;

  // Unites the notes commit `incoming` (the 40 hex digits of a notes history
  // fetched from elsewhere) into the notes ref: the ref is made or moved
  // forward when one history holds the other, and otherwise gets a merge
  // commit with both as parents holding every note of either side, a note
  // both sides have being their unite_note_texts.
  Result<Union> unite_notes(std::string_view incoming) const;

  // The checkpoint in the note of an object id; nullopt when there is no note
  // or its text is not a checkpoint.
  std::optional<CheckpointData> note_checkpoint(std::string_view commit_id) const;
  // The checkpoint in the note of the commit a revision names.
  std::optional<CheckpointData> checkpoint_for_commit(std::string_view revision) const;
  // The commit's own checkpoint, else the one on the nearest later commit
  // that contains it, else the one on the nearest earlier commit.
  std::optional<CheckpointData> get_checkpoint_for_commit(std::string_view revision) const;

  // Number of notes on the notes ref (0 when it does not exist).
  std::size_t count() const;
  // Every note that holds a checkpoint, newest first.
  Result<std::vector<CheckpointData>> get_all_checkpoints() const;
  // Appends the checkpoints of every note blob in the tree, fan-out
  // subdirectories included, in stored order; other blobs are skipped.
  static Result<void> walk_notes_tree(git_repository* repo, const git_tree* tree,
                                      std::vector<CheckpointData>& out);
  // The `n` most recently written checkpoints, read from the notes ref's own
  // history: later writes first, each id once.
  Result<std::vector<CheckpointData>> latest_checkpoints(std::size_t n) const;
  // The same, each checkpoint as `read` gives it for its note blob.
  Result<std::vector<CheckpointData>> latest_checkpoints(std::size_t n, const NoteReader& read) const;
  Result<std::optional<CheckpointData>> latest_checkpoint() const;
  // Removes the notes, among the first 200 commits of HEAD's history, whose
  // checkpoint is not one of the newest `keep`; returns how many it removed.
  Result<std::size_t> compact_history(std::size_t keep) const;

 private:
  CheckpointStore(git_repository* repo, bool owned);
  void release();
  // The note of the commit set to a stored blob, named by its id.
  Result<std::string> add_note_blob(std::string_view commit_id, std::string_view blob) const;
  // The checks of a note's attaching, then the blob `blob_of` stores (or
  // names), then the notes tree and ref; the blob's id.
  Result<std::string> add_note_written(std::string_view commit_id,
                                       const std::function<Result<std::string>()>& blob_of) const;

  git_repository* repo_ = nullptr;
  bool owned_ = false;
};

}  // namespace zelk::checkpoint
