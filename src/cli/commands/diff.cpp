// zelk diff.

#include <fmt/format.h>

#include <string>
#include <vector>

#include <optional>
#include <system_error>

#include "capture/commit_capture/save.hpp"
#include "cli/app.hpp"
#include "cli/commands/diff.hpp"
#include "code/parser/semantic_parser.hpp"
#include "code/snapshot/snapshot.hpp"
#include "live/live_events/live_events.hpp"
#include "live/tree_cache/tree_cache.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/text.hpp"

namespace zelk::app::cmd::diff {

// Compares files in the working tree with an earlier base, by parsed nodes rather than lines, and
// prints what changed. The reader gives an optional path; without one, run asks git for the files
// changed since HEAD. For each file the current text and the base go through one shared parser,
// and a fresh cache turns the two parses into a list of changes. A file that can't be read or
// parsed is passed over without a message.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("diff")
      .about("Semantic diff — function-level changes, not line-level")
      .arg(Arg::positional("file").help("File to diff (defaults to all changed files)"));
}

Result<Diff> read(const cli::Matches& m) {
  Diff r;
  r.file = m.opt_text("file");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{}\n{}\n\n", styled(c, "\x1b[1m", "🔍 Zelk Diff — Semantic Changes"),
             styled(c, "\x1b[2m",
                    "your working tree, against each file's last Zelk snapshot (or git HEAD where there is none)"));
  std::vector<std::string> files;
  if (record->file) {
    // A named file is taken as given, without asking whether git sees it as changed.
    files.push_back(*record->file);
  } else if (auto repo = git::open(ctx.process.cwd)) {
    files = commit_capture::changed_files_since_head(repo->get());
  }
  if (files.empty()) {
    fmt::print("  {} No modified files\n", styled(c, "\x1b[1m\x1b[32m", "✓"));
    return Exit::success();
  }
  // Opened again for the HEAD lookups, since the handle above lives only inside its branch; if
  // this fails, only the git fallback is lost.
  auto repo = git::open(ctx.process.cwd);
  std::optional<parser::SemanticParser> sem;
  std::size_t total = 0;
  for (const std::string& path : files) {
    std::error_code ec;
    const std::filesystem::path file = ctx.process.cwd / path;
    if (!std::filesystem::exists(file, ec)) continue;
    auto now = fs::read_file(file);
    if (!now || !text::is_utf8(*now)) continue;
    std::string ext = std::filesystem::path(path).extension().string();
    // extension() keeps its dot, so ".cpp" becomes "cpp" here; a name without an extension passes
    // an empty string on.
    if (!ext.empty()) ext.erase(0, 1);
    // The parser is made for the first readable file and reused for the rest; if making it fails,
    // the next file tries again.
    if (!sem) {
      auto made = parser::SemanticParser::create();
      if (!made) continue;
      sem.emplace(std::move(*made));
    }
    auto nodes = sem->parse_file(*now, ext);
    if (!nodes) continue;
    // The base: the newest snapshot, else the version in HEAD. The store is only read: a diff
    // never creates it.
    std::optional<std::string> base;
    if (auto copies = snapshot::SnapshotStore::snapshots_for_file_at(ctx.process.cwd, path); !copies.empty()) {
      base = copies.front().content;
    } else if (repo) {
      if (auto blob = git::blob_at(repo->get(), "HEAD", path); blob && text::is_utf8(*blob)) base = std::move(*blob);
    }
    if (!base) {
      fmt::print("  {} {} (new file — {} functions)\n", styled(c, "\x1b[1m", "📄"), styled(c, "\x1b[36m", path),
                 nodes->size());
      // With no base, each parsed node counts as one change: a new file with 3 nodes adds 3 to the
      // total.
      total += nodes->size();
      continue;
    }
    auto before = sem->parse_file(*base, ext);
    if (!before) continue;
    // The base feeds the cache first, the working tree second; a diff only looks, so neither
    // marks a function as locally edited.
    tree_cache::AstStateCache cache;
    (void)cache.diff_and_update(path, *before);  // the first parse only fills the cache
    // The cache now holds the base, so this second call gives the changes from base to working
    // tree; swapping the two calls would reverse the comparison.
    const auto changes = cache.diff_and_update(path, *nodes);
    if (changes.empty()) continue;
    fmt::print("  {} {}\n", styled(c, "\x1b[1m", "📄"), styled(c, "\x1b[36m", path));
    for (const auto& change : changes)
      fmt::print("    {} {}\n", live_events::compact_form(change, c), styled(c, "\x1b[2m", change.kind));
    total += changes.size();
  }
  if (total == 0) {
    fmt::print("  {} No semantic changes detected\n", styled(c, "\x1b[1m\x1b[32m", "✓"));
  } else {
    fmt::print("  {} {} function-level change{}\n", styled(c, "\x1b[1m", "Summary:"), total, total == 1 ? "" : "s");
  }
  fmt::print("\n");
  return Exit::success();
}

}  // namespace zelk::app::cmd::diff
