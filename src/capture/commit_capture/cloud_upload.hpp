#pragma once
// What reaches the cloud service after a commit (the checkpoints, recent
// commits and the agent session the commit closed) and after a review. Each
// runs on a thread of its own so that no failure reaches the command; every
// request has the shared cloud client's time-out, since the post-commit hook
// waits for it inside git.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "zelk/repo.hpp"

struct git_repository;

namespace zelk::commit_capture {

struct CloudUploadContext {
  repo::Context ctx;  // ZELK_CLOUD_URL and ZELK_CLOUD_TOKEN, the home, the working directory
  std::function<config::ZelkConfig()> load_config;
  // The checkpoint and commit mirroring of the cloud sync (nothing until it
  // is built): the remote address, and the open repository with the limit.
  std::function<void(std::string_view remote)> sync_checkpoints;
  std::function<void(std::string_view remote, git_repository* repo, std::size_t limit)> sync_commits;
};

// The request body of an upload: `former_repo_names` (when `with_former`),
// `repo_full_name` (the remote address's slug), then the list holding the
// one record.
Json upload_body(std::string_view remote, const Json& former_repo_names, std::string_view list_key,
                 const Json& record, bool with_former);

// POST of `body` to the cloud address + `path` with the bearer token; the
// answer is not read, failures are dropped. Nothing happens without a token.
void upload_step(const CloudUploadContext& c, std::string_view path,
                 const std::function<Json()>& body);

// The thread body after a commit.
void sync_after_checkpoint(const CloudUploadContext& c, std::string remote, std::optional<Json> session);
// The thread body after a review.
void upload_review(const CloudUploadContext& c, std::string remote, Json review);

// The address of the remote "origin"; nothing when there is none or it is empty.
std::optional<std::string> origin_url(git_repository* repo);

// After a commit: with sync on and a stored token, and an origin address,
// runs sync_after_checkpoint on its own thread and waits for it.
void sync_after_commit(const CloudUploadContext& c, git_repository* repo, std::optional<Json> session);

}  // namespace zelk::commit_capture
