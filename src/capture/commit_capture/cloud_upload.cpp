#include "capture/commit_capture/cloud_upload.hpp"


#include <thread>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "zelk/git.hpp"
#include "zelk/http.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk::commit_capture {

Json upload_body(std::string_view remote, const Json& former_repo_names, std::string_view list_key,
                 const Json& record, bool with_former) {
  Json body = Json::object();
  if (with_former) body["former_repo_names"] = former_repo_names;
  body["repo_full_name"] = zelk_repo_identity::canonical(remote);
  body[std::string(list_key)] = Json::array({record});
  return body;
}

void upload_step(const CloudUploadContext& c, std::string_view path,
                 const std::function<Json()>& body) {
  const config::ZelkConfig cfg = c.load_config ? c.load_config() : config::ZelkConfig{};
  const auto token = cloud_endpoint::token(c.ctx, cfg.cloud_api_token);
  if (!token) return;
  const config::ZelkConfig again = c.load_config ? c.load_config() : cfg;
  const std::string origin = cloud_endpoint::origin_or_public(c.ctx, again.cloud_url);
  http::Request req;
  req.method = "POST";
  req.url = origin + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + *token, true});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = body().dump();
  // Best effort after a commit that is already made: the reply, or its
  // absence, changes nothing here, and the commit never waits on the service.
  (void)cloud_endpoint::cloud_http_client(again, c.ctx).send(std::move(req));
}

void sync_after_checkpoint(const CloudUploadContext& c, std::string remote, std::optional<Json> session) {
  if (c.sync_checkpoints) c.sync_checkpoints(remote);
  if (auto repo = git::open(c.ctx.cwd))
    if (c.sync_commits) c.sync_commits(remote, repo->get(), 100);
  if (!session) return;
  upload_step(c, "/api/v1/sync/sessions", [&] {
    const std::string full = zelk_repo_identity::canonical(remote);
    Json former = Json::array();
    if (auto root = repo_slug::project_root(c.ctx.cwd))
      for (auto& s : zelk_repo_identity::superseded_slugs(*root, full)) former.push_back(s);
    return upload_body(remote, former, "sessions", *session, true);
  });
}

void upload_review(const CloudUploadContext& c, std::string remote, Json review) {
  upload_step(c, "/api/v1/sync/reviews",
              [&] { return upload_body(remote, Json::array(), "reviews", review, false); });
}

std::optional<std::string> origin_url(git_repository* repo) {
  auto url = git::config_string(repo, "remote.origin.url");
  if (!url || url->empty()) return std::nullopt;
  return url;
}

void sync_after_commit(const CloudUploadContext& c, git_repository* repo, std::optional<Json> session) {
  const config::ZelkConfig cfg = c.load_config ? c.load_config() : config::ZelkConfig{};
  if (!cfg.sync_enabled || !cfg.cloud_api_token || cfg.cloud_api_token->empty()) return;
  auto remote = origin_url(repo);
  if (!remote) return;
  http::global_init();
  std::thread worker([c, r = *remote, s = std::move(session)]() mutable { sync_after_checkpoint(c, r, std::move(s)); });
  worker.join();
}

}  // namespace zelk::commit_capture
