#pragma once
// The pre-commit capture: every tracked source file of the index parsed into
// syntax nodes (unchanged files taken over from the previous checkpoint), the
// commit's gates run in order, who changed the code and why worked out, and
// the checkpoint staged in ZELK_CTX.json for the commit being made, with the
// tree that commit will have recorded beside it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/commit_capture/hook_guard.hpp"
#include "code/parser/models.hpp"
#include "config/config.hpp"
#include "guard/verify_intent/style.hpp"
#include "code/checkpoint/checkpoint.hpp"

struct git_repository;

namespace zelk::commit_capture {

namespace stdfs = std::filesystem;
using verify_intent::Style;

// Beside ZELK_CTX.json: the id of the tree the staged checkpoint was taken
// for. A checkpoint is attached to a commit, and named in its message, only
// when the commit has that tree.
inline constexpr std::string_view kStagedTreeFileName = "ZELK_CTX.tree";

// What a gate sees of the capture.
struct GateInput {
  git_repository* repo = nullptr;
  stdfs::path root;
  bool has_previous = false;  // a previous checkpoint was read
  // The previous checkpoint's nodes of every file that did not come over
  // unchanged (changed, deleted or no longer scanned): the only ones whose
  // names can be gone, since the others are in `nodes` as they were.
  const std::vector<models::AstNode>* replaced = nullptr;
  const std::vector<models::AstNode>* nodes = nullptr;
  std::vector<std::string> staged;         // staged paths, HEAD against the index
  std::vector<std::string> deleted_files;  // staged deletions, lower case
  std::vector<std::string> source_paths;   // index entries with a language
  std::string log_text;                    // .zelk/intent_log.jsonl
  std::string agent_note;                  // .gemini.intent
  std::uint64_t head_time = 0;             // HEAD's commit time, 0 without one
  bool strict = false;
  bool force = false;
  Style style;
  std::chrono::system_clock::time_point now;
};

// What a gate answers: its printed text, and either a halt or a question
// whose "no" prints `declined` and halts.
struct GateOutcome {
  std::string text;
  bool halt = false;
  bool clear = false;               // the progress line is erased even without text
  bool resume = false;              // the progress line goes on after the text
  std::vector<std::string> above;   // notices for the progress line
  std::optional<hook_guard::Question> ask;
  std::string declined;
};

struct Gate {
  std::string name;
  std::function<GateOutcome(const GateInput&)> run;
};

// The commit's gates in their order: the deletion guard (which takes safety
// snapshots of every source file through `snapshot` when it reports), the
// scope check against the declared writes, the reason check.
std::vector<Gate> standard_gates(std::function<void(const std::vector<std::string>&)> snapshot);

// What the capture knows of its process; the program's edge fills it.
struct CaptureInput {
  stdfs::path cwd;
  std::optional<std::string> git_index_file;  // GIT_INDEX_FILE
  std::map<std::string, std::string, std::less<>> env;
  std::optional<stdfs::path> home;
  bool force = false;
  config::ZelkConfig config;
  std::function<config::ZelkConfig()> reload_config;  // read again where the checks say so
  std::optional<stdfs::path> config_path;
  Style out_style, err_style;
  bool err_is_terminal = false;  // notices meant for a watching person
  std::function<bool(const hook_guard::Question&)> confirm;
  std::vector<Gate> gates;
  // The intent's vector and the name of the model that made it; unset, or
  // giving nothing, leaves the record without a vector.
  std::function<std::optional<std::pair<std::vector<float>, std::string>>(std::string_view)> embed;
  std::chrono::system_clock::time_point now;
  // Readies the announcement of the captured declarations (file and
  // identifier of each, in order) on the team radar as committed work, all at
  // once, and gives the step that makes it. run_capture calls it on a thread
  // of its own once the nodes are collected, while the gates run and the
  // record is written, and takes the step only when they let the commit go
  // on. Unset, or giving no step, nothing is announced.
  struct Announced {
    std::string file;
    std::string symbol;
  };
  std::function<std::function<void()>(std::vector<Announced>)> announce;
  // Starts a process of its own that stores the staged record's note blob
  // ahead of the commit (run_store_blob_ahead on the git directory given),
  // with its standard output and error on the descriptor given; true when it
  // started. It outlives the capture, so the commit goes on meanwhile. Unset,
  // or starting none, the capture stores the blob itself.
  std::function<bool(const stdfs::path& git_dir, int output_fd)> store_blob_apart;
};

// The log of the process that stores a record's note blob ahead of the
// commit, in the git directory. The process's standard output and error go
// to it, and it is locked (flock) from before that process starts until it
// ends: whoever takes the lock knows no blob is being stored ahead any more.
inline constexpr std::string_view kBlobAheadLogName = "ZELK_CTX.blob.log";

// What that process does: stores the note blob of the record staged in
// `git_dir` and names it beside the record (CheckpointStore::store_staged_blob).
// Best effort: a blob not stored ahead is stored by the post-commit hook.
Result<void> run_store_blob_ahead(const stdfs::path& git_dir);

// Path fragments whose files are never scanned.
bool skipped_path(std::string_view path);

// The agent from the environment: ZELK_AGENT, else the first agent variable
// set, else "<USER> (Local Terminal)".
std::string detect_agent(const std::map<std::string, std::string, std::less<>>& env);

// The lines of a commit message that do not begin with "#", in order (empty
// lines kept): split at each line feed, a carriage return before it dropped,
// no empty last line after a final line feed.
std::vector<std::string_view> commit_message_lines(std::string_view message);

// Those lines joined by single blanks and trimmed: the text a prepared merge
// message gives as the intent.
std::string message_text(std::string_view message);

// The intent's embedding as the global configuration chooses it (a remote
// service when a key is set and local embeddings are not asked for, else the
// local one); nothing for an empty intent.
std::optional<std::pair<std::vector<float>, std::string>> embed_intent(const repo::Context& context,
                                                                     std::string_view intent);

// The commit hooks read objects of their own repository that git or zelk
// wrote moments before. libgit2's strict hash verification hashes every
// object again on each read, which for a large note costs as much as writing
// it; the hook processes turn it off once at their start, and with it the
// lookup of every object a tree, commit or ref they write names.
void trust_local_objects();

// Runs the capture; returns the exit status (0, or 1 for a halt or a "no",
// each reported on the way), or the error of a setup step that could not run
// (the repository, the parser or the index). Reports go to `out`, notices to `err`.
Result<int> run_capture(const CaptureInput& in, std::ostream& out, std::ostream& err);

}  // namespace zelk::commit_capture
