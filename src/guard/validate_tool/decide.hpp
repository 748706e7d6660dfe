#pragma once
// The hook's last two stages before printing: the paths a call writes judged
// where they really lie, and the one decision drawn from the action, those
// paths and what could not be read.

#include <optional>
#include <string>
#include <vector>

#include "guard/path_judge/path_judge.hpp"
#include "guard/validate_tool/classify.hpp"
#include "guard/validate_tool/gate.hpp"
#include "guard/validate_tool/services.hpp"
#include "zelk/repo.hpp"

namespace zelk::validate_tool {

struct JudgedWrites {
  std::vector<path_judge::Judged> inside;
  std::vector<path_judge::Judged> outside;
  std::vector<std::string> unreadable;  // targets that could not be resolved or read
  // Recursive operations on a directory that holds the work tree's `.zelk/`
  // or `.git/` (`chmod -R u+w .`, `find . -delete`): asked about.
  std::vector<std::string> reaches_own;
};

// Resolves every target: glob patterns are expanded as the shell would,
// device sinks (/dev/null ...) are left out, a target that is no literal is
// reported. Writing `.zelk` or `.git` itself counts as writing inside it; a
// recursive operation on a directory that holds them is noted.
// A relative target is judged below the call's directory and below each of
// `directories` (the places a shell command changed into).
JudgedWrites judge_writes(const path_judge::Place& place, const std::vector<WriteTarget>& targets,
                          const std::vector<std::string>& directories = {});

// The decision on a classified call; none when the hook leaves the call to
// the agent's own permission settings (a safe action of an honest call, or
// one a logged intent covers). A policy denial comes first; then the gate's
// answer for a destructive or write-capable action; then "ask" for what
// could not be read or seen through, and for writes outside the work tree
// (which no intent covers); then the policy's question on the files a safe
// action writes. The context is the caller's, as the gate takes it.
std::optional<Verdict> decide(const repo::Context& context, const path_judge::Place& place, const Classified& call,
                              const JudgedWrites& writes, const GateServices& services = {});

}  // namespace zelk::validate_tool
