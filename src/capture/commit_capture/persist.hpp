#pragma once
// What the commit hooks do with a staged checkpoint after the capture: name
// it in the commit message (commit-msg) and, once the commit exists, attach it
// as the commit's note and file it on the shadow branch (post-commit). A
// staged checkpoint belongs to a commit only when the commit's tree is the
// tree recorded at staging; any other staged record is stale (an aborted
// commit, a `--no-verify` commit, a rebase) and is removed, never attached.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "capture/commit_capture/cloud_upload.hpp"
#include "guard/verify_intent/style.hpp"

struct git_repository;

namespace zelk::commit_capture {

// The tree id recorded beside the staged checkpoint, if any.
std::optional<std::string> staged_tree(git_repository* repo);

// Removes the staged checkpoint and its tree record.
void drop_staged(git_repository* repo);

// `zelk inject-trailer`: adds the trailer to the message file when a
// checkpoint is staged for the tree the index holds. Fails only when the
// message file cannot be read or written.
Result<void> run_inject_trailer(const std::filesystem::path& cwd, const std::optional<std::string>& index_file,
                                const std::filesystem::path& message_file);

struct PersistInput {
  std::filesystem::path cwd;
  verify_intent::Style out_style, err_style;
  CloudUploadContext cloud;
};

// `zelk persist-checkpoint`: attaches and files the staged checkpoint.
// Fails only when there is no repository; every later step reports its own failure.
Result<void> run_persist(const PersistInput& in, std::ostream& out, std::ostream& err);

}  // namespace zelk::commit_capture
