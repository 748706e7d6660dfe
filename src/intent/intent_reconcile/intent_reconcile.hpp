#pragma once
// At commit time: what was declared since the previous commit (the
// `writes_paths` of intent rows and of the newest open signed block) against
// the files actually staged. The staged files that nothing declared are named,
// and the open block records the actual writes, outside its signed content.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_blocks/ids.hpp"

namespace zelk::intent_reconcile {

struct Reconciliation {
  std::string block_id;  // hyphenated; empty when no block qualified
  std::string intent;
  std::vector<std::string> declared;    // normalised, without repeats, block's first
  std::vector<std::string> actual;      // the staged paths as given
  std::vector<std::string> undeclared;  // normalised staged paths no declared path covers
};

// Trimmed, every leading "./" and every trailing "/" removed.
std::string normalize_path(std::string_view path);
// The set holds the path, or an entry e such that the path ends with "/" + e.
bool covered_by(const std::vector<std::string>& declared, std::string_view path);

// Nothing when no row since `since` declared writes and no open block
// qualifies. The chosen block's file under `blocks_dir` is rewritten (through
// a temporary file and a rename) with `actual_impacts` and `updated_at` = now,
// and mirrored into the attestation directory beside it; failures there are
// not reported.
std::optional<Reconciliation> reconcile_commit(const std::filesystem::path& blocks_dir,
                                               const std::vector<std::string>& staged, std::string_view log_text,
                                               std::uint64_t since, const zelk_blocks::block::Timestamp& now);

// What the commit check prints for a reconciliation, and whether the commit
// halts (strict mode with undeclared writes). No lines without a divergence.
struct CommitReport {
  std::vector<std::string> lines;
  bool halt = false;
};
CommitReport divergence_report(const std::optional<Reconciliation>& result, bool strict, bool colour);

// The whole commit check in the repository at `root`: the staged paths of
// its index against HEAD, the intent log, HEAD's commit time as `since` (0
// without commits) and the blocks under `.zelk/blocks`.
CommitReport check_commit(const std::filesystem::path& root, bool strict, bool colour,
                          const zelk_blocks::block::Timestamp& now);

}  // namespace zelk::intent_reconcile
