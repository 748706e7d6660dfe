// zelk_pr_*: the semantic review of the current work, and the cloud service's
// per-commit reviews of a pull request.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "pr/pr_review/engine.hpp"
#include "zelk/json.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

// Answers the pull-request tools along two separate paths. tool_pr_review runs a semantic review
// through the ReviewEngine found in the server's services; PrReviewService is the implementation
// offered here, handed out by process_review_engine. The three commit-review handlers do no
// reviewing themselves: they build a request path or body and let exchange talk to the cloud
// service. PrRef carries the repo, platform and number that get and list put in their query, and
// is filled only after the row's argument checks have passed.
struct PrRef {
  std::string repo, platform;
  std::int64_t pr_number = 0;
};

// The pull request the review tools name, once their rows' checks have passed.
PrRef pr_ref(const ToolCall& call) {
  // Three unchecked dereferences, valid only for tools whose table demands all three fields, as
  // those of get and list do. The generate tool must not call this, since its table gives these
  // fields no error text. The strings are used as sent, blanks at the ends included.
  return PrRef{*call.nonblank("repo"), *call.nonblank("platform"), *call.i64("pr_number")};
}

// The engine runs in the repository's root, whatever folder the call came from.
class PrReviewService final : public ReviewEngine {
 public:
  // Adapts pr::run_review to the ReviewEngine interface, passing its error on unchanged.
  Result<std::string> run_review(const repo::Context& at, const std::string& base) override {
    // The context is copied because the caller's must not change. Without a known root the folder
    // of the call is kept.
    repo::Context here = at;
    if (here.root) here.cwd = *here.root;
    pr::ReviewOptions options;
    // JSON is asked for because tool_pr_review parses the report and encodes it again as TOON.
    options.json = true;
    auto done = pr::run_review(here, base, options);
    if (!done) return std::unexpected(done.error());
    // The review can succeed without giving a report; that becomes an empty string and stays a
    // success.
    return done->value_or(std::string());
  }
};

}  // namespace

// The engine is built on the first call, which C++ makes safe between threads, and lives until the
// program ends, so callers may keep the reference. All of them share this object; a field added to
// PrReviewService would be shared state too.
ReviewEngine& process_review_engine() {
  static PrReviewService engine;
  return engine;
}

// Fetches one review. The commit goes into the path itself, the pull request into the query, which
// is why the two are prepared differently.
Json tool_pr_commit_review_get(const ToolCall& call) {
  auto sha = call.nonblank("commit_sha");
  const PrRef pr = pr_ref(call);
  // Tested before the sha is looked at, so a call with neither a token nor a usable sha is told
  // about the token.
  if (!cloud_target(call.context).token) return error_result(std::string(kNoToken));
  std::string segment;
  // Only ASCII letters and digits are kept, so no slash, question mark or percent sign can alter
  // the path: "ab/12?c" becomes "ab12c". The ranges are written out because isalnum depends on the
  // locale and is undefined for negative char values.
  for (char c : *sha)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) segment += c;
  // A sha such as "--" passes the nonblank check but leaves nothing here, and the path would then
  // name no commit.
  if (segment.empty()) return error_result("commit_sha contains no url-safe characters");
  // The strings in the query go through url_encode, as a repo name may hold characters with a
  // meaning in a URL; the number needs no encoding. A GET sends no body, hence the nullopt.
  return exchange(call, "commit-review-get", "GET",
                  fmt::format("/api/v2/pr/commit-reviews/{}?repo={}&platform={}&pr_number={}", segment,
                              url_encode(pr.repo), url_encode(pr.platform), pr.pr_number),
                  std::nullopt, k20s);
}

// Builds the query in two steps, because the filter is optional while the pull request is not.
Json tool_pr_commit_review_list(const ToolCall& call) {
  const PrRef pr = pr_ref(call);
  std::string path = fmt::format("/api/v2/pr/commit-reviews?repo={}&platform={}&pr_number={}", url_encode(pr.repo),
                                 url_encode(pr.platform), pr.pr_number);
  // An absent or blank filter adds nothing, so the list is then unfiltered. nonblank returns the
  // text untrimmed, so it is trimmed here: " BugFix " is sent as intent_type=BugFix. The word
  // itself is not checked on this side.
  if (auto t = call.nonblank("intent_type")) path += "&intent_type=" + url_encode(trim_copy(*t));
  return exchange(call, "commit-review-list", "GET", path, std::nullopt, k20s);
}

// Forwards the arguments whole as the request body, so fields inside a commit, and fields the
// table does not know, reach the cloud as sent. It passes 60 seconds where the two reads pass
// k20s, since one call can cover a whole list of commits.
Json tool_pr_commit_review_generate(const ToolCall& call) {
  return exchange(call, "commit-review-generate", "POST", "/api/v2/pr/commit-review-generate", call.args,
                  std::chrono::seconds(60));
}

// The semantic review of HEAD against `base` ("master" unless a string is
// given), through the review engine the program edge provides (a server
// without one answers that it is missing). Only the engine's error is a failure; the
// report, however severe, comes back as TOON (as given when it is not JSON).
Json tool_pr_review(const ToolCall& call) {
  // Only a missing base turns into "master"; an empty string counts as given and reaches the
  // engine as it is.
  const std::string base = call.text("base").value_or("master");
  ReviewEngine* engine = call.server.services().review;
  // The text is spelled out because this tool's row has neither a service nor a failure text from
  // which tool_pending could build one.
  if (!engine) return error_result("PR Review failed: the semantic pull-request review is not built yet");
  auto report = engine->run_review(call.context, base);
  if (!report) return error_result("PR Review failed: " + report.error().message);
  // The parse only reads the report, so the line below can still move the untouched text out when
  // it turns out not to be JSON.
  if (auto doc = json::parse(*report)) return text_result(zelk_toon::encode(*doc));
  return text_result(std::move(*report));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// No message, as base may be left out; the handler supplies the default.
constexpr ArgCheck kPrReviewArgs[] = {
    {"base", K::text},
};

const ToolDef pr_review{
    .name = "zelk_pr_review",
    .run = tool_pr_review,
    .args = kPrReviewArgs,
    .entry = R"json({
  "description": "Perform a high-fidelity semantic review of code changes against a base branch. Detects logical renames, layer violations, and cross-branch conflicts.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "base": {
        "type": "string",
        "description": "The base branch to compare against (default: master)."
      }
    }
  },
  "annotations": {
    "title": "Semantic PR Review",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The handler unwraps none of these, so unlike the two tables below this one does not protect a
// dereference.
constexpr ArgCheck kPrCommitReviewGenerateArgs[] = {
    {"repo", K::text},
    {"platform", K::text},
    {"pr_number", K::i64},
    {"commits", K::array},
};

// The schema is what the client sees, the table above is what the server tests. A change to an
// argument belongs in both.
const ToolDef pr_commit_review_generate{
    .name = "zelk_pr_commit_review_generate",
    .run = tool_pr_commit_review_generate,
    .args = kPrCommitReviewGenerateArgs,
    .entry = R"json({
  "description": "Run the per-commit AI review pipeline over a list of commits in a PR. For each commit the cloud calls generate_ai_review (sharing the umbrella PR prompt + JSON schema), upserts the result into pr_commit_reviews, and returns the (id, risk_score, risk_label) tuple. On no-LLM-key the cloud falls back to a deterministic synthesized review (model_used='fallback::synthetic') so the row is still populated.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "repo": {
        "type": "string",
        "description": "GitHub full name, e.g. 'owner/name'."
      },
      "platform": {
        "type": "string",
        "description": "'github' or 'gitlab'."
      },
      "pr_number": {
        "type": "integer",
        "description": "PR / MR number."
      },
      "commits": {
        "type": "array",
        "description": "List of commits to review. Each item carries the sha, optional parent, intent_summary, and modified/deleted function lists.",
        "items": {
          "type": "object",
          "properties": {
            "commit_sha": {
              "type": "string"
            },
            "parent_sha": {
              "type": "string"
            },
            "author_login": {
              "type": "string"
            },
            "intent_summary": {
              "type": "string"
            },
            "files_touched": {
              "type": "integer"
            },
            "functions_modified": {
              "type": "array"
            },
            "functions_deleted": {
              "type": "array"
            }
          },
          "required": [
            "commit_sha"
          ]
        }
      }
    },
    "required": [
      "repo",
      "platform",
      "pr_number",
      "commits"
    ]
  },
  "annotations": {
    "title": "Generate Per-Commit Reviews",
    "readOnlyHint": false,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// The first three entries guard the dereferences in pr_ref: weakening nonblank to text would let a
// blank repo through, for which call.nonblank gives none. intent_type has no message because it
// only narrows the list.
constexpr ArgCheck kPrCommitReviewListArgs[] = {
    {"repo", K::nonblank, "repo is required (github full_name)."},
    {"platform", K::nonblank, "platform is required ('github' or 'gitlab')."},
    {"pr_number", K::i64, "pr_number is required (integer)."},
    {"intent_type", K::text},
};

const ToolDef pr_commit_review_list{
    .name = "zelk_pr_commit_review_list",
    .run = tool_pr_commit_review_list,
    .args = kPrCommitReviewListArgs,
    .entry = R"json({
  "description": "List per-commit AI reviews for a PR. Returns the upserted rows in commit order with their (sha, parent_sha, ai_summary, risk_score, risk_label, model_used) — including any 'fallback::trivial-skip' fmt-only commits and 'fallback::synthetic' no-LLM-key entries. Top-level response also carries `counts_by_intent_type` — a histogram of canonical intent_type buckets across the FULL PR (untyped commits land under the 'untyped' key so the bucket sum equals total). Pass `intent_type` to filter the rows to a single canonical type (FeatureAdd | BugFix | Refactor | Revert | Performance | Docs | Deps); the histogram still reflects the unfiltered PR so dashboards can answer 'is this PR mostly Refactor or BugFix?'. Read after zelk_pr_commit_review_generate (or after the cloud has ingested commit reviews from another path) to see the per-commit picture.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "repo": {
        "type": "string",
        "description": "GitHub full name, e.g. 'owner/name'."
      },
      "platform": {
        "type": "string",
        "description": "'github' or 'gitlab'."
      },
      "pr_number": {
        "type": "integer",
        "description": "PR / MR number."
      },
      "intent_type": {
        "type": "string",
        "description": "Optional canonical intent_type filter (FeatureAdd | BugFix | Refactor | Revert | Performance | Docs | Deps). A typo round-trips as an HTTP 400 isError so the caller doesn't mistake it for 'no matching commits'."
      }
    },
    "required": [
      "repo",
      "platform",
      "pr_number"
    ]
  },
  "annotations": {
    "title": "List Per-Commit Reviews",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

// All four entries guard a dereference in the handler: commit_sha its own, the other three those
// in pr_ref.
constexpr ArgCheck kPrCommitReviewGetArgs[] = {
    {"commit_sha", K::nonblank, "commit_sha is required."},
    {"repo", K::nonblank, "repo is required (github full_name)."},
    {"platform", K::nonblank, "platform is required ('github' or 'gitlab')."},
    {"pr_number", K::i64, "pr_number is required (integer)."},
};

// The sha description allows short forms, and the handler checks no length; it only strips
// characters.
const ToolDef pr_commit_review_get{
    .name = "zelk_pr_commit_review_get",
    .run = tool_pr_commit_review_get,
    .args = kPrCommitReviewGetArgs,
    .entry = R"json({
  "description": "Read one per-commit AI review by (commit_sha + repo + platform + pr_number). The PR triplet is required because the same SHA can legitimately appear across forks/PRs in the org — cloud rejects without all three. Returns the full row with ai_summary, risk_score, risk_label, model_used, and the original commit metadata. 404 surfaces as an isError envelope so the caller can decide whether to trigger generate.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "commit_sha": {
        "type": "string",
        "description": "Full 40-char (or short) commit SHA."
      },
      "repo": {
        "type": "string",
        "description": "Github full_name (org/repo)."
      },
      "platform": {
        "type": "string",
        "description": "'github' or 'gitlab'."
      },
      "pr_number": {
        "type": "integer",
        "description": "PR number for this commit."
      }
    },
    "required": [
      "commit_sha",
      "repo",
      "platform",
      "pr_number"
    ]
  },
  "annotations": {
    "title": "Get Per-Commit Review",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
