#pragma once
// The repository's git hook files: zelk's blocks are appended to whatever hook
// is there, once each (a block is known by its marker), so hook managers and
// hand-written hooks keep working beside them. Nothing here prints.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_hooks {

namespace stdfs = std::filesystem;

// The text every zelk hook block ends with.
inline constexpr std::string_view kBlockFooter = "# ----------------------------";

// The header lines of zelk's blocks; `disable` strips a block from its header
// to the footer.
inline constexpr std::string_view kEngineHeader = "# --- ZELK SEMANTIC ENGINE ---";
inline constexpr std::string_view kGateHeader = "# --- ZELK INTENT GATE ---";
inline constexpr std::string_view kIntentInHeader = "# --- ZELK MEANING PLANE (intent-in) ---";
inline constexpr std::string_view kIntentOutHeader = "# --- ZELK MEANING PLANE (intent-out) ---";
// The head of a hook zelk wrote in place of one it could not add to: the
// user's hook, moved to `<hook>` + kChainedSuffix, runs first from there.
inline constexpr std::string_view kChainHeader = "# --- ZELK CHAINED HOOK ---";
inline constexpr std::string_view kChainedSuffix = ".zelk-chained";

// Why zelk's block would never run if appended to (or found in) a hook with
// `text`: nullopt when it runs. The hook must be a POSIX shell script (a shell
// on its "#!" line, or none, which git runs with sh), and none of the user's
// lines before `position` (zelk's own blocks aside) may end the script early
// with `exit` or `exec`.
std::optional<std::string> why_unreachable(std::string_view text, std::size_t position);

// `text` without zelk's blocks: a block runs from a line starting (after
// leading white space) with one of the four block headers to the footer
// line; with `chain` the chain block goes too.
std::string strip_blocks(std::string_view text, bool chain = false);

// What installing one block did.
enum class Placement { Present, Appended, Chained };

// One block of `enable`: the hook file it goes to, the marker that tells it is
// there, and its text.
struct HookBlock {
  std::string hook;
  std::string marker;
  std::string text;
};

// The blocks `enable` appends, in order, naming `program`; the intent gate is
// the second.
std::vector<HookBlock> capture_blocks(std::string_view program);

// The pre-commit block that runs `verify-intent --staged` unless ZELK_SKIP is
// "1", with `program` written between double quotes.
std::string intent_gate_block(std::string_view program);

struct HookInstaller {
  // The hooks directory as `git rev-parse --git-path hooks`, run in `cwd`,
  // names it (core.hooksPath included), else ".git/hooks"; a relative answer
  // is joined to `cwd`. Never fails.
  static stdfs::path hooks_dir(const stdfs::path& cwd);

  // Appends `block` and a line feed to `hook` unless the file already holds
  // `marker`; "#!/bin/sh" goes first when the file is new, shorter than two
  // bytes or does not begin with "#!". Afterwards the file's mode is 0755.
  // A hook that is not UTF-8 is left untouched and reported.
  static zelk::Result<void> append_hook_safely(const stdfs::path& hook, std::string_view block,
                                               std::string_view marker);

  // As append_hook_safely, except that a hook the block would not run in
  // (why_unreachable) is chained: moved to `<hook>.zelk-chained` and called
  // from a new shell hook that holds the block. A block already there but
  // unreachable is moved out of the user's text the same way. `why`, when
  // given, receives the reason of a chaining.
  static zelk::Result<Placement> install_block(const stdfs::path& hook, std::string_view block,
                                               std::string_view marker, std::string* why = nullptr);

  // Takes zelk's blocks out of `hook` (atomically, mode and a link to it
  // kept) and puts a chained hook back in its place. Returns whether the
  // file changed.
  static zelk::Result<bool> remove_blocks(const stdfs::path& hook);

  // Creates the hooks directory when missing and appends the intent gate to
  // its pre-commit file (marker "verify-intent"), naming `program`.
  static zelk::Result<void> arm_intent_gate(const stdfs::path& cwd, std::string_view program);

  // The hook managers found in `cwd` (.husky, lefthook, overcommit, pre-commit
  // and core.hooksPath), in detection order.
  static std::vector<std::string> detect_managers(const stdfs::path& cwd);

  // Installs every block into the hooks of the repository at `cwd`, printing
  // its progress on `out`. `program` is the verified path of zelk; without
  // one the blocks name the bare "zelk" and a warning says so. The first
  // error ends it; blocks appended before it stay.
  static zelk::Result<void> enable(const stdfs::path& cwd, const std::optional<std::string>& program,
                                   std::ostream& out);
};

}  // namespace zelk_hooks
