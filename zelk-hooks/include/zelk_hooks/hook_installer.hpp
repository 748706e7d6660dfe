#pragma once
// The repository's git hook files: zelk's blocks are appended to whatever hook
// is there, once each (a block is known by its marker), so hook managers and
// hand-written hooks keep working beside them. Nothing here prints.

#include <filesystem>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk_hooks {

namespace stdfs = std::filesystem;

// The text every zelk hook block ends with.
inline constexpr std::string_view kBlockFooter = "# ----------------------------";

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

  // Creates the hooks directory when missing and appends the intent gate to
  // its pre-commit file (marker "verify-intent"), naming `program`.
  static zelk::Result<void> arm_intent_gate(const stdfs::path& cwd, std::string_view program);
};

}  // namespace zelk_hooks
