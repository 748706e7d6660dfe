#pragma once
// The authority report: what, in a checkout, would stop a bad change right
// now and what would let it through. It reads the git pre-commit hook, the
// coding agent's hook settings under `.claude/`, the strict-mode flags and
// the pending one-time grants, and renders them as sentences for people and
// as JSON for programs. Reading changes nothing and never fails: whatever
// cannot be read counts as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::authority {

// What the caller knows: where to look, and the four flags of the global
// configuration.
struct AuthorityInputs {
  std::filesystem::path root;       // the repository root; `.claude/` is looked up under it
  std::filesystem::path hooks_dir;  // the git hooks directory of the repository
  bool strict = false;              // strict mode is on
  bool locked = false;              // strict mode is passcode-locked
  bool dev_mode = false;
  bool taste_strict = false;        // house-style findings are enforced
};

struct CommitGate {
  bool installed = false;            // the hook exists, reads as text and runs "capture-context"
  std::filesystem::path path;        // <hooks dir>/pre-commit, whether or not it exists
  std::optional<std::string> skip_env;       // "ZELK_SKIP" when the hook mentions it
  std::optional<std::uint64_t> timeout_secs;  // when the hook gives up and lets the commit through
};

// One thing let through, and why.
struct Allow {
  std::string what;
  std::string why;
};

// One pending one-time grant as the report sees it.
struct GrantState {
  std::string id;
  std::string operation;
  std::string target;
  std::string issued_by;
  std::optional<std::string> problem;  // why it would not authorise its own operation today
  std::int64_t expires_in = 0;         // seconds left; zero or negative once expired

  // It authorises something: no problem and time left.
  bool live() const { return !problem && expires_in > 0; }
};

struct Authority {
  bool strict = false;
  bool locked = false;
  CommitGate commit_gate;
  std::vector<std::string> blocks;  // lower-case clauses: when a commit is stopped
  std::vector<Allow> allows;
  bool grants_enforced = false;  // a PreToolUse hook command runs "zelk validate-tool"
  bool other_hook = false;       // a PreToolUse hook command does something else
  std::vector<GrantState> grants;
};

// The operations that need a human grant, in their fixed order.
const std::vector<std::string>& protected_op_labels();

Authority read(const AuthorityInputs& inputs);
// The same with the pending grants as the grant store judges them
// (`grants::grant_states`).
Authority read(const AuthorityInputs& inputs, std::vector<GrantState> grants);
// The report as plain English sentences, in a fixed order.
std::vector<std::string> lines(const Authority& report);
// The report as one JSON object; its last member is `lines`.
Json to_json(const Authority& report);
// "" for none, "a" for one, "a, b, or c" for more.
std::string join_clauses(const std::vector<std::string>& items);

}  // namespace zelk::authority
