/*
 * Compares the paths staged for a commit with those declared beforehand and builds the text shown
 * when they differ. check_commit gathers the staged paths, HEAD's commit time and the log text for
 * reconcile_commit, then passes its result to divergence_report. reconcile_commit merges the paths
 * of recent log rows with those of one open block and tests the staged paths against the merged
 * list. It also stores the staged paths in that block, and once that write succeeds the block is
 * no longer open, so a repeated call can choose another block or none. divergence_report touches
 * no files.
 */
#include "intent/intent_reconcile/intent_reconcile.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "intent/agent_session/commit_writes.hpp"
#include "intent/intent_block/intent_block.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/why/paint.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk_blocks/block.hpp"

namespace zelk::intent_reconcile {

namespace {

namespace stdfs = std::filesystem;
namespace blk = zelk_blocks::block;

void add_unique(std::vector<std::string>& list, std::string v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

// Drops the fraction of a second, so a block made at 100.9 counts as 100 and still passes a
// `since` of 100.
std::int64_t seconds_of(const blk::Timestamp& t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.to_time_point().time_since_epoch()).count();
}

struct OpenBlock {
  blk::Block block;
  stdfs::path file;
  std::int64_t created = 0;
};

}  // namespace

// Works on the text alone: trimming comes first so that blanks cannot hide a leading "./", and
// ".." or inner slashes stay. "./" becomes empty, which the callers skip.
std::string normalize_path(std::string_view path) {
  std::string_view p = text::trim(path);
  while (p.starts_with("./")) p.remove_prefix(2);
  while (p.ends_with('/')) p.remove_suffix(1);
  return std::string(p);
}

bool covered_by(const std::vector<std::string>& declared, std::string_view path) {
  for (const std::string& e : declared) {
    if (e == path) return true;
    // The size test keeps the index from wrapping below zero, and an empty entry would match a
    // path ending in "/". With "main.rs", "src/main.rs" has "/" at 11 - 7 - 1 = 3 and is covered;
    // "src/xmain.rs" has "x" at 4 and is not.
    if (!e.empty() && path.size() > e.size() && path.ends_with(e) && path[path.size() - e.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

std::optional<Reconciliation> reconcile_commit(const stdfs::path& blocks_dir, const std::vector<std::string>& staged,
                                               std::string_view log_text, std::uint64_t since,
                                               const blk::Timestamp& now) {
  // Declared paths from the log rows written since the previous commit.
  std::vector<std::string> from_log;
  std::optional<std::string> last_intent;
  for (const std::string_view line : text::split_lines(log_text)) {
    auto row = intent_log::parse_intent_line(line);
    // A row from the very second of `since` still counts.
    if (!row || row->timestamp < since) continue;
    auto doc = json::parse(line);
    if (!doc || !doc->is_object()) continue;
    auto it = doc->find("writes_paths");
    if (it == doc->end() || !it->is_array() || it->empty()) continue;
    // Set even for a path already listed, so a later row repeating it supplies the intent; a row
    // holding only `[7, " "]` does not.
    bool contributed = false;
    for (const auto& e : *it) {
      if (!e.is_string()) continue;
      std::string p = normalize_path(e.get_ref<const std::string&>());
      if (p.empty()) continue;
      contributed = true;
      add_unique(from_log, std::move(p));
    }
    if (contributed) last_intent = row->intent;
  }

  // The newest open block: no actual writes yet, declared writes, created
  // since. It is chosen, changed and written back under the blocks' lock, so
  // another rewrite of it (a transparency-log entry) is read, never undone.
  // Without the lock the report is made all the same and no block is written.
  std::optional<OpenBlock> open;
  std::error_code ec;
  // Held until the function returns, so it covers choosing, rewriting and mirroring.
  std::optional<fs::FileLock> lock;
  if (stdfs::is_directory(blocks_dir, ec))
    if (auto taken = fs::FileLock::acquire(intent_block::blocks_lock(blocks_dir))) lock = std::move(*taken);
  // A missing directory sets `ec` and the loop is skipped; an error midway ends the scan with the
  // best block found so far.
  for (stdfs::directory_iterator it(blocks_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& file = it->path();
    if (file.extension() != ".json") continue;
    auto loaded = intent_block::load_signed_block(file);
    if (!loaded) continue;
    if (loaded->actual_impacts || loaded->declared_impacts.writes_paths.empty()) continue;
    const std::int64_t created = seconds_of(loaded->created_at);
    // The sign is tested first: -1 cast to unsigned would be a huge number and pass as recent.
    if (created < 0 || static_cast<std::uint64_t>(created) < since) continue;
    if (!open || created > open->created) open = OpenBlock{std::move(*loaded), file, created};
  }

  if (!open && from_log.empty()) return std::nullopt;

  Reconciliation r;
  if (open) {
    for (const auto& p : open->block.declared_impacts.writes_paths) {
      std::string n = normalize_path(p);
      if (!n.empty()) add_unique(r.declared, std::move(n));
    }
  }
  for (auto& p : from_log) add_unique(r.declared, std::move(p));
  r.actual = staged;
  for (const auto& s : staged) {
    std::string n = normalize_path(s);
    if (!n.empty() && !covered_by(r.declared, n)) r.undeclared.push_back(std::move(n));
  }
  if (!open) {
    r.intent = last_intent.value_or("(declared via zelk log-intent --writes)");
    return r;
  }
  r.block_id = open->block.id.to_string();
  r.intent = open->block.intent.summary;
  blk::DeclaredImpacts actual;
  actual.writes_paths = r.actual;
  // Closes the block: with actual_impacts set, the scan above passes it by from now on.
  open->block.actual_impacts = std::move(actual);
  open->block.updated_at = now;
  // A torn block file would lose the block: it is replaced whole.
  fs::WriteOptions opts;
  opts.create_dirs = false;
  // If the write fails the mirror is left alone. The two parent_path calls lead from
  // root/.zelk/blocks to root.
  if (lock && fs::write_bytes(open->file, blk::to_json_pretty(open->block), opts)) {
    // The attestation mirror sits beside the blocks directory, both under
    // `.zelk`. Ignored: the commit goes on without it, and the mirror is a
    // copy the next rewrite of the block makes again.
    (void)intent_block::mirror_block_to_attest(r.block_id, blocks_dir.parent_path().parent_path());
  }
  return r;
}

CommitReport divergence_report(const std::optional<Reconciliation>& result, bool strict, bool colour) {
  CommitReport out;
  if (!result || result->undeclared.empty()) return out;
  const why::Paint p{colour};
  const Reconciliation& r = *result;
  out.lines.emplace_back("");
  out.lines.push_back(fmt::format("{} Intent Scope Divergence: the change went beyond what was declared.", p.yellow("⚠")));
  out.lines.push_back(fmt::format("  {} You said (intent): {}", p.dim("↳"), r.intent));
  out.lines.push_back(fmt::format("  {} Declared {} file(s); commit also touched {} undeclared file(s):", p.dim("↳"),
                                  r.declared.size(), r.undeclared.size()));
  for (std::size_t i = 0; i < r.undeclared.size() && i < 15; ++i) {
    out.lines.push_back(fmt::format("    {} {}. {}", p.red("✗"), i + 1, r.undeclared[i]));
  }
  // With 20 undeclared paths, 15 are listed and this line says "and 5 more".
  if (r.undeclared.size() >= 16) {
    out.lines.push_back(fmt::format("    {} ... and {} more", p.dim("↳"), r.undeclared.size() - 15));
  }
  out.lines.emplace_back("");
  if (strict) {
    out.lines.push_back(fmt::format(
        "  {} Either narrow the change to the files you declared, or re-log intent listing the fuller scope.",
        p.cyan("→")));
    out.lines.push_back(fmt::format(
        "  {} Run `zelk log-intent \"<why>\" --writes <paths>` with the new reason, or split the commit.", p.cyan("→")));
    out.lines.emplace_back("");
    out.lines.push_back(fmt::format("{} Commit halted — undeclared writes in strict mode.", p.red("✗")));
    out.halt = true;
  } else {
    out.lines.push_back(fmt::format("  {} Strict mode is OFF — recording the divergence and proceeding.", p.dim("ℹ")));
    out.lines.push_back(
        fmt::format("  {} To block undeclared writes, run: {}", p.dim("↳"), p.cyan("zelk config set strict-mode true")));
  }
  return out;
}

// When the repository or its index cannot be opened, the report is empty and `halt` stays false.
CommitReport check_commit(const stdfs::path& root, bool strict, bool colour, const blk::Timestamp& now) {
  auto repo = git::open(root);
  if (!repo) return {};
  auto index = git::index_of(repo->get());
  if (!index) return {};
  const std::vector<std::string> staged = commit_writes::staged(repo->get(), index->get());
  std::uint64_t since = 0;
  // A negative time would wrap to a huge `since` on the cast and shut out the rows, so it stays 0.
  if (auto t = git::head_commit_time(repo->get()); t && *t > 0) since = static_cast<std::uint64_t>(*t);
  const repo::Layout layout(root);
  auto log = fs::read_file(layout.intent_log());
  const std::string log_text = log ? *log : std::string();
  return divergence_report(reconcile_commit(layout.blocks(), staged, log_text, since, now), strict, colour);
}

}  // namespace zelk::intent_reconcile
