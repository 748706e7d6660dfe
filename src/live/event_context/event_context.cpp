/*
 * Answers when, who, which branch and which repository for live events. Every git question opens
 * the repository anew from the context's directory upwards, so calls share no handle and no cached
 * answer. Text from git or the environment must be valid UTF-8 before it is returned; a value that
 * is missing or fails the check falls through to the next source and at last to a fixed word.
 */
#include "live/event_context/event_context.hpp"


#include <chrono>

#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::event_context {

namespace {

constexpr std::string_view kGitHubHost = "github.com";

std::optional<git::Repository> open_around(const repo::Context& context) {
  auto repo = git::open(context.cwd, git::Search::upwards);
  if (!repo) return std::nullopt;
  return std::move(*repo);
}

std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::uint64_t now_ms(const repo::Context& context) {
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(context.now().time_since_epoch()).count();
  // Tested before the cast: a count of -5 would otherwise wrap to a number near 2^64.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::string git_user(const repo::Context& context) {
  if (auto repo = open_around(context)) {
    if (auto name = git::config_string(repo->get(), "user.name"); name && json::is_valid_utf8(*name)) return *name;
  }
  if (auto user = context.var("USER"); user && json::is_valid_utf8(*user)) return *user;
  return "unknown";
}

std::string current_branch(const repo::Context& context) {
  auto repo = open_around(context);
  if (!repo) return "unknown";
  if (git::head_detached(repo->get())) return "HEAD";
  if (auto shorthand = git::head_shorthand(repo->get()); shorthand && json::is_valid_utf8(*shorthand)) return *shorthand;
  // A branch without commits: the HEAD file still names it.
  auto head = fs::read_file(git::git_dir(repo->get()) / "HEAD", {.max_bytes = 4096});
  if (head) {
    // The line break that ends the file must go, or it would become part of the name: "ref:
    // refs/heads/main\n" gives "main".
    const std::string text = trimmed(*head);
    constexpr std::string_view kRef = "ref: refs/heads/";
    if (text.starts_with(kRef) && json::is_valid_utf8(text)) return text.substr(kRef.size());
  }
  return "unknown";
}

std::string name_of_remote(std::string_view source) {
  std::string_view t = source;
  while (t.ends_with(".git")) t.remove_suffix(4);
  if (const auto at = t.find(kGitHubHost); at != std::string_view::npos) {
    std::string_view rest = t.substr(at + kGitHubHost.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.starts_with(':')) rest.remove_prefix(1);
    return std::string(rest);
  }
  const auto last = t.rfind('/');
  // Returns source and not t, so a bare name keeps its ".git".
  if (last == std::string_view::npos) return std::string(source);
  const std::string_view tail = t.substr(last + 1);
  const std::string_view head = t.substr(0, last);
  const auto before = head.rfind('/');
  // With a single "/" everything before it is the second segment, so "a/b" stays "a/b";
  // "x/group/sub/proj" gives "sub/proj".
  const std::string_view second = before == std::string_view::npos ? head : head.substr(before + 1);
  return std::string(second) + "/" + std::string(tail);
}

std::string repo_name(const repo::Context& context) {
  std::string source = "local";
  if (auto repo = open_around(context)) {
    if (auto url = git::config_string(repo->get(), "remote.origin.url"); url && json::is_valid_utf8(*url)) source = *url;
  }
  return name_of_remote(source);
}

}  // namespace zelk::event_context
