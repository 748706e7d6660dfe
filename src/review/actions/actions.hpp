#pragma once
// The review verbs around a roles review: the roles file (show, set up), the
// saved reviews (list, show), applying the last review's findings (pick and
// apply through the fixer agent or the model router) and posting them on the
// branch's GitHub pull request through `gh`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "review/findings/findings.hpp"
#include "review/roles_review/roles_review.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::review {

// The terminal a verb talks to: its streams, whether standard input is a
// terminal (the caller knows, the library does not look) and colour.
struct Terminal {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool input_is_terminal = false;
  bool colour = false;
};

// ---- roles -----------------------------------------------------------------

Json roles_to_json(const ReviewRoles& roles);
void print_roles(const ReviewRoles& roles, std::ostream& out, bool colour);
// One question: "label [default]: ", the trimmed answer or the default.
std::string prompt(std::string_view label, std::string_view fallback, Terminal& term);

Result<void> show_roles(const repo::Context& ctx, bool json, Terminal& term);

struct SetupOptions {
  std::optional<std::string> reviewers, fixer, base;
  bool json = false;
};
Result<void> run_setup(const repo::Context& ctx, const SetupOptions& options, Terminal& term);

// ---- saved reviews (under ctx.cwd) ----------------------------------------

Result<void> list_reviews(const repo::Context& ctx, bool json, std::ostream& out, bool colour);
Result<void> show_review(const repo::Context& ctx, std::int64_t id, std::ostream& out);

// ---- the last roles review -------------------------------------------------

struct LastReview {
  std::vector<findings::Finding> findings;
  std::string risk_label = "n/a";
  std::uint64_t risk_score = 0;
};
// The report of the last `review run`; none when it is missing, unreadable
// or holds no findings.
std::optional<LastReview> load_last_review(const std::filesystem::path& root);

// ---- fix -------------------------------------------------------------------

// The model behind the router: the reply to one prompt, or a failure.
using Router = std::function<Result<std::string>(std::string_view prompt)>;

namespace fix {

std::optional<std::vector<findings::Finding>> pick(const std::vector<findings::Finding>& list, bool yes, Terminal& term);

std::string build_fix_prompt(const std::vector<findings::Finding>& list);

// The findings' files, sorted and unique, that name a path inside the work
// tree (relative, no ".." part); other names are left out, so nothing beyond
// the root is ever read or sent.
std::vector<std::string> gather_target_files(const std::vector<findings::Finding>& list);

// Writes the "===FILE: path===" blocks of a reply under `root`: only paths
// inside the work tree whose directory exists and through which no link
// leads, each file replaced atomically. Returns the paths written, in order.
std::vector<std::string> write_file_blocks(const std::filesystem::path& root, std::string_view reply);

struct ApplyInput {
  std::filesystem::path root;
  std::optional<std::string> fixer;
  std::string base;
  std::vector<findings::Finding> findings;
};
// The one-line summary of what was done, or why nothing could be.
Result<std::string> apply(const repo::Context& ctx, const zelk_agents::Registry& agents, const Router& router,
                          const ApplyInput& input, Terminal& term);

}  // namespace fix

struct FixOptions {
  std::optional<std::string> base, fixer;
  bool yes = false;
  bool json = false;
};
Result<void> run_fix(const repo::Context& ctx, const FixOptions& options, const Router& router, Terminal& term);

// ---- post ------------------------------------------------------------------

namespace github {
// `gh` with the arguments in ctx.cwd: its standard output, or why it failed.
Result<std::string> gh(const repo::Context& ctx, const std::vector<std::string>& args,
                       std::optional<std::string> input = std::nullopt);
Result<void> ensure_gh(const repo::Context& ctx);
}  // namespace github

struct PostOptions {
  std::optional<std::uint64_t> pr;
  std::optional<std::string> base;
  bool dry_run = false;
  bool json = false;
};
Result<void> run_post(const repo::Context& ctx, const PostOptions& options, Terminal& term);

}  // namespace zelk::review
