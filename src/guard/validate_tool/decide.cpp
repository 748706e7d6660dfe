/*
 * Finds out where the writes of a classified call land and draws one verdict from that.
 * judge_writes runs first and sorts the targets into inside, outside, unreadable and reaching the
 * repository's own directories; decide takes that result along with the classified call. It
 * consults the gate for an action that is not Safe, or the policy for a Safe one that writes
 * files, and then goes through the remaining doubts in a fixed order. The first stage that objects
 * supplies the message the user sees.
 */
#include "guard/validate_tool/decide.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "guard/validate_tool/hook.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace stdfs = std::filesystem;

namespace {

// Compares components without touching the disk: "/r/.git" lies under "/r", while "/r2" gives
// "../r2" and does not. A path counts as under itself, so a caller that needs a strict ancestor
// must check for equality.
bool is_under(const stdfs::path& path, const stdfs::path& dir) {
  auto rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

void add_judged(const path_judge::Place& place, std::string_view path, bool recursive, JudgedWrites& out) {
  auto j = path_judge::judge(place, path);
  if (!j) {
    out.unreadable.push_back("could not resolve `" + std::string(path) + "`: " + j.error().message);
    return;
  }
  if (path_judge::is_device_sink(j->real)) return;
  if (j->inside) {
    // `mv x .zelk`, a link made to `.git`: the supervisor's and git's own
    // directories are written. `rm -rf .` or `chmod -R` of the root reach
    // into them.
    for (std::string_view own : {zelk::repo::kZelkDir, std::string_view(".git")}) {
      const stdfs::path below = place.real_root / own;
      // `rm -rf .` resolves to the root, above both directories; the break keeps the path from
      // being listed twice.
      if (recursive && below != j->real && is_under(below, j->real)) {
        out.reaches_own.push_back(std::string(path));
        break;
      }
      if (below == j->real) {
        path_judge::Judged inner = *j;
        inner.real = below;
        inner.shown = place.root / own / "*";
        out.inside.push_back(std::move(inner));
      }
    }
  }
  (j->inside ? out.inside : out.outside).push_back(std::move(*j));
}

// Keeps the order of first appearance; several targets that resolve to the same file are listed
// once.
std::vector<std::string> shown(const std::vector<path_judge::Judged>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::string s = p.shown.string();
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  return out;
}

// Uses the paths as the call spelled them, sorted, so the text does not depend on the order of the
// targets.
std::string what_for_writes(const JudgedWrites& writes) {
  std::vector<std::string> given;
  for (const auto& j : writes.inside) given.push_back(j.given);
  for (const auto& j : writes.outside) given.push_back(j.given);
  std::sort(given.begin(), given.end());
  given.erase(std::unique(given.begin(), given.end()), given.end());
  return fmt::format("write `{}`", text::join(given, "`, `"));
}

}  // namespace

JudgedWrites judge_writes(const path_judge::Place& place, const std::vector<WriteTarget>& given,
                          const std::vector<std::string>& directories) {
  JudgedWrites out;
  std::vector<WriteTarget> targets = given;
  // Walks `given` while appending to the copy, since appending to the list being walked would
  // invalidate the loop. With directories "a" and "a/b", the target "x" is judged as "x", "a/x"
  // and "a/b/x".
  for (const auto& t : given) {
    if (t.remote || t.path.starts_with("/")) continue;
    for (const auto& d : directories) {
      WriteTarget below = t;
      below.path = d + "/" + t.path;
      below.pattern = d + "/" + t.pattern;
      targets.push_back(std::move(below));
    }
  }
  for (const auto& t : targets) {
    // Data sent to another machine is written outside the repository.
    if (t.remote) {
      out.outside.push_back(path_judge::Judged{t.path, t.path, false, t.path});
      continue;
    }
    // Must come before the glob case: a word the shell has yet to expand offers no pattern that
    // could be matched.
    if (!t.plain) {
      out.unreadable.push_back("the write target `" + t.path + "` is expanded by the shell when it runs");
      continue;
    }
    if (t.glob) {
      auto matches = path_judge::expand_glob(place, t.pattern);
      if (!matches) {
        out.unreadable.push_back("the write target `" + t.path + "` names more files than the gate reads");
        continue;
      }
      if (matches->empty()) {
        // No file matches (yet): the shell passes the word unchanged, but a
        // pattern in a directory part may still name a directory that exists
        // (`.zel*/policy.toml`), where the new file would land.
        const auto slash = t.pattern.rfind('/');
        std::optional<std::vector<std::string>> dirs;
        if (slash != std::string::npos && slash > 0) dirs = path_judge::expand_glob(place, t.pattern.substr(0, slash));
        if (dirs && !dirs->empty()) {
          const std::string name = t.path.substr(t.path.rfind('/') == std::string::npos ? 0 : t.path.rfind('/') + 1);
          for (const auto& d : *dirs) add_judged(place, d + "/" + name, t.recursive, out);
        } else if (slash != std::string::npos && slash > 0 && !dirs) {
          out.unreadable.push_back("the write target `" + t.path + "` names more files than the gate reads");
        } else {
          add_judged(place, t.path, t.recursive, out);
        }
      } else {
        for (const auto& m : *matches) add_judged(place, m, t.recursive, out);
      }
      continue;
    }
    add_judged(place, t.path, t.recursive, out);
  }
  return out;
}

std::optional<Verdict> decide(const repo::Context& context, const path_judge::Place& place, const Classified& call,
                              const JudgedWrites& writes, const GateServices& services) {
  const bool safe = std::holds_alternative<Safe>(call.action);
  // A Safe action has no request of its own; it gets just the files and, if there are any, a
  // description.
  GateRequest request = safe ? GateRequest{} : gate_request_for(call.action, place.root);
  // The policy judges the files where they really are.
  request.files = shown(writes.inside);
  for (auto& p : shown(writes.outside)) request.files.push_back(std::move(p));

  std::optional<Verdict> verdict;
  if (!safe) {
    verdict = gate_destructive(context, place.root, call.action, request, services);
    // An "allow" is held back, not returned, because the checks below can still turn it into a
    // question.
    if (verdict && verdict->decision != "allow") return verdict;
  } else if (!request.files.empty()) {
    request.description = what_for_writes(writes);
    verdict = policy_verdict(context, place.root, request, services);
    // Only a denial ends it here. A policy question waits in `verdict`, so that the more specific
    // questions below come first.
    if (verdict && verdict->decision == "deny") return verdict;
  }

  // Joins what classification could not see through with what path judging could not resolve, so
  // the user gets one question naming all of it.
  std::vector<std::string> unreadable = call.unreadable;
  for (const auto& u : writes.unreadable) unreadable.push_back(u);
  if (!unreadable.empty()) {
    return Verdict{fmt::format("validate-tool cannot judge this call: {} \u2014 confirm manually before proceeding.",
                               text::join(unreadable, "; ")),
                   "ask"};
  }
  if (!writes.reaches_own.empty()) {
    return Verdict{fmt::format("Agent is about to work recursively on `{}`, which holds the repository's `.zelk/` "
                               "or `.git/` \u2014 confirm this is intended.",
                               text::join(writes.reaches_own, "`, `")),
                   "ask"};
  }
  // Reached even when the gate answered "allow", which is how a write outside still gets asked
  // about.
  if (!writes.outside.empty()) {
    return Verdict{fmt::format("Agent is about to write outside the repository (`{}`) \u2014 confirm this is "
                               "intended; a logged intent never covers a write outside the repository.",
                               text::join(shown(writes.outside), "`, `")),
                   "ask"};
  }
  // What remains is no verdict, the gate's "allow", or a policy answer other than a denial.
  return verdict;
}

}  // namespace zelk::validate_tool
