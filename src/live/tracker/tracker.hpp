#pragma once
// The continuous tracker: watches the working tree below the repository root
// and turns every save of a source file into history without any action of
// the user: a snapshot of the file, a checkpoint of its syntax-tree nodes as
// the note of HEAD (an auto-save note only ever replaces an auto-save, never
// the checkpoint a commit left), and in live mode a live event naming the
// functions the save changed, appended for the sync worker. Files are read
// without following links, regular files only and capped, so a link to the
// home directory or a FIFO in a cloned tree is never read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "code/parser/semantic_parser.hpp"
#include "live/live_events/live_events.hpp"
#include "live/tree_cache/tree_cache.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::tracker {

// The parser's tag for a source path by its (case-sensitive) ending: "rs",
// "py", "ts" (also .mts, .cts), "tsx", "js" (.mjs, .cjs), "jsx", "go",
// "java", "cs", "rb", "cpp" (.cc, .cxx), "hpp", "c", "h", "php"; none else.
std::optional<std::string> language_tag(std::string_view path);
// Paths in build output, dependencies, caches and the repository's own
// folders (".zelk", ".git", "target/", "node_modules/" ...) are not tracked.
bool ignored_path(std::string_view path);

// The last line of the intent log as (agent, intent); ("Zelk Continuous
// Daemon", "") when it is missing, not JSON or carries no intent.
std::pair<std::string, std::string> latest_intent(const repo::Context& context);

// ZELK_DAEMON_VERBOSE is "1" or "true" in any case.
bool daemon_verbose(const repo::Context& context);
// ZELK_NO_DAEMON unset, or trimmed "", "0", "no" or "false".
bool autostart_allowed(const repo::Context& context);
// The process id of a `zelk daemon` already watching `dir`: the first process
// (by id) whose name holds "zelk", one of whose arguments is exactly "daemon"
// and whose working directory is `dir` (both canonical). Nothing when `dir`
// cannot be resolved or no such process runs; `zelk live start` is never one.
std::optional<std::uint32_t> daemon_watching(const std::filesystem::path& dir);

// Compares one file's named nodes with the state last seen and gives the
// changes; the default is the syntax-tree state cache (tree_cache), which in
// live mode reports a file seen for the first time as all added and marks the
// added and modified functions in `.zelk/live/dirty_functions.json`.
using ChangeDiff =
    std::function<std::vector<live_events::FunctionChange>(const std::string& relative, const std::vector<models::AstNode>&)>;

class ContinuousTracker {
 public:
  // Live mode creates `.zelk/live` first. Lines go to `out` and `err`.
  ContinuousTracker(repo::Context context, parser::SemanticParser parser, bool live_mode, std::ostream& out,
                    std::ostream& err, ChangeDiff diff = {});

  // Watches the context's directory until `running` clears (when given) or
  // the root goes away; an error when the watch cannot be set up.
  Result<void> watch(const std::atomic<bool>* running = nullptr);
  // Told every path the watcher reports, relative to the root, before the
  // tracker's own filters (the CRDT push loop takes any text file).
  void on_saved(std::function<void(const std::string& relative)> hook) { on_saved_ = std::move(hook); }
  // One reported file: skipped while git is busy or a pull is applied, when
  // ignored, not a source file, not a regular file or not UTF-8.
  void handle_file(const std::filesystem::path& absolute);
  // One save of one file whose content is read already.
  void process_semantic_update(std::string_view content, const std::string& tag, const std::string& relative);

 private:
  void emit_live_event(const std::string& relative, const std::vector<models::AstNode>& nodes);
  void write_checkpoint(const std::vector<models::AstNode>& nodes);
  std::uint64_t now_ms() const;

  repo::Context ctx_;
  std::mutex parser_lock_;
  parser::SemanticParser parser_;
  bool live_mode_;
  std::ostream* out_;
  std::ostream* err_;
  ChangeDiff diff_;
  std::function<void(const std::string&)> on_saved_;
  std::unique_ptr<tree_cache::AstStateCache> cache_;
};

}  // namespace zelk::tracker
