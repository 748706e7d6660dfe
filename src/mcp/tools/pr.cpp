// zelk_pr_*: the cloud service's per-commit reviews of a pull request.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

struct PrRef {
  std::string repo, platform;
  std::int64_t pr_number = 0;
};

// The pull request the review tools name; the first missing argument's text.
std::variant<PrRef, std::string> pr_ref(const Json& args) {
  auto repo = text_arg(args, "repo");
  if (!repo) return std::string("repo is required (github full_name).");
  auto platform = text_arg(args, "platform");
  if (!platform) return std::string("platform is required ('github' or 'gitlab').");
  auto pr = arg_i64(args, "pr_number");
  if (!pr) return std::string("pr_number is required (integer).");
  return PrRef{*repo, *platform, *pr};
}

}  // namespace

Json tool_pr_commit_review_get(const ToolCall& call) {
  auto sha = text_arg(call.args, "commit_sha");
  if (!sha) return error_result("commit_sha is required.");
  auto ref = pr_ref(call.args);
  if (auto* missing = std::get_if<std::string>(&ref)) return error_result(*missing);
  const PrRef& pr = std::get<PrRef>(ref);
  if (!cloud_target(call.server.context()).token) return error_result(std::string(kNoToken));
  std::string segment;
  for (char c : *sha)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) segment += c;
  if (segment.empty()) return error_result("commit_sha contains no url-safe characters");
  return exchange(call, "commit-review-get", "GET",
                  fmt::format("/api/v2/pr/commit-reviews/{}?repo={}&platform={}&pr_number={}", segment,
                              url_encode(pr.repo), url_encode(pr.platform), pr.pr_number),
                  std::nullopt, k20s);
}

Json tool_pr_commit_review_list(const ToolCall& call) {
  auto ref = pr_ref(call.args);
  if (auto* missing = std::get_if<std::string>(&ref)) return error_result(*missing);
  const PrRef& pr = std::get<PrRef>(ref);
  std::string path = fmt::format("/api/v2/pr/commit-reviews?repo={}&platform={}&pr_number={}", url_encode(pr.repo),
                                 url_encode(pr.platform), pr.pr_number);
  if (auto t = text_arg(call.args, "intent_type")) path += "&intent_type=" + url_encode(trim_copy(*t));
  return exchange(call, "commit-review-list", "GET", path, std::nullopt, k20s);
}

Json tool_pr_commit_review_generate(const ToolCall& call) {
  return exchange(call, "commit-review-generate", "POST", "/api/v2/pr/commit-review-generate", call.args,
                  std::chrono::seconds(60));
}

}  // namespace zelk::mcp
