// The policy of a repository: its file, or the built-in default.
#include <fmt/format.h>

#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk_policy::schema {
namespace {

// The built-in text is a constant that always compiles; should it ever fail,
// the repository is governed by a policy that refuses everything rather than
// by no policy at all.
CompiledPolicy default_policy() {
  if (auto p = load_from_str(default_policy_text())) return std::move(*p);
  CompiledPolicy refuse;
  refuse.version = "refuse-all";
  CompiledRule rule;
  rule.id = "default-policy-unavailable";
  rule.reason = "The built-in policy could not be loaded.";
  rule.matcher = HumanStateMatcher{};
  rule.verdict = RawVerdict::Deny;
  rule.kind = RuleKind::HumanState;
  refuse.rules.push_back(std::move(rule));
  return refuse;
}

}  // namespace

RepoPolicy load_for_repo(const std::filesystem::path& repo_root) {
  RepoPolicy out;
  const auto path = zelk::repo::Layout(repo_root).policy();
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    auto text = zelk::fs::read_file(path);
    if (!text) {
      out.file_error = text.error().message;
    } else if (auto compiled = load_from_str(*text)) {
      out.policy = std::move(*compiled);
      out.from_file = true;
      return out;
    } else {
      out.file_error = compiled.error().message();
    }
  }
  out.policy = default_policy();
  return out;
}

}  // namespace zelk_policy::schema
