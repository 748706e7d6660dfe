// `zelk worktrees whoami`, `say` and `inbox`.

#include "session/worktrees_cmd/worktrees_cmd.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::worktrees_cmd {

namespace {

namespace stdfs = std::filesystem;

// A clock before 1970 gives 0, as a negative count would turn into a huge unsigned number.
std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The clock callback holds its own copy of the context, so the returned object does not depend on
// the caller's reference staying alive.
sentinel::SentinelDerudur sentinel_of(const repo::Context& ctx) {
  return sentinel::SentinelDerudur(ctx.cwd, [ctx] { return now_secs(ctx); });
}

// Returns true after printing the message, and the commands then leave with exit code 1 before
// writing anything to `io.out`.
bool not_a_repo(const repo::Context& ctx, Io io) {
  if (worktree_paths::repo_root_from(ctx.cwd)) return false;
  io.err << "  " << term::Paint{io.colour_err}.red("✗") << "  not inside a git repository — worktrees are a repo-level view\n";
  return true;
}

// Answers "unknown" both when no repository opens and when HEAD yields no short name, so callers
// need no error path for the branch.
std::string branch_of(const stdfs::path& cwd) {
  auto repo = git::open(cwd, git::Search::upwards_cross);
  if (!repo) return "unknown";
  return git::head_shorthand(repo->get()).value_or("unknown");
}

// Keeps the key in the document with a null value when there is nothing to report.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// Gives the session id and agent id that `run_say` signs with and `run_inbox` reads as. An active
// session supplies both; otherwise the id comes from the sentinel and the agent is the literal
// "cli", which `run_inbox` tests for.
std::pair<std::string, std::string> sender(const repo::Context& ctx, std::uint32_t pid) {
  const session::SessionDerudur sessions(ctx, pid);
  if (auto active = sessions.get_active_session()) return {active->session_id, active->agent_id};
  return {sentinel_of(ctx).cli_session_id(), "cli"};
}

// Collects the values once, then prints them either as one JSON document or as labelled lines, so
// both forms report the same facts.
int run_whoami(const repo::Context& ctx, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  // The dereference relies on `not_a_repo` having just made the same lookup with success.
  const stdfs::path repo_root = *worktree_paths::repo_root_from(ctx.cwd);
  const stdfs::path checkout = worktree_paths::checkout_root_from(ctx.cwd).value_or(repo_root);
  const auto name = worktree_paths::current_worktree(ctx.cwd);
  const std::string token = name.value_or("main");
  const std::string branch = branch_of(ctx.cwd);
  const std::string shared = worktree_paths::shared_zelk_path(ctx.cwd).string();
  const std::string priv = worktree_paths::private_zelk_path(ctx.cwd).string();
  if (json) {
    Json doc = Json::object();
    doc["worktree"] = opt(name);
    doc["token"] = token;
    // Taken from the missing name and not from the token, so a linked checkout whose folder is
    // called "main" still reports false.
    doc["is_main"] = !name.has_value();
    doc["branch"] = branch;
    doc["checkout"] = checkout.string();
    doc["repo_root"] = repo_root.string();
    doc["shared_plane"] = shared;
    doc["private_plane"] = priv;
    io.out << json::dump_pretty(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  auto line = [&](std::string_view label, const std::string& value) {
    io.out << fmt::format("  {}  {}\n", p.dim(label), value);
  };
  io.out << "\n";
  line("you are in", p.bold_green(token));
  line("on branch  ", p.cyan(branch));
  line("checkout   ", checkout.string());
  line("repository ", repo_root.string());
  io.out << "\n";
  line("shared with every checkout ", shared);
  line("private to this checkout   ", priv);
  io.out << "\n";
  return 0;
}

// Sends the message first and counts the listeners afterwards. The count changes only what is
// reported: a message that reaches nobody at the moment is still sent and the exit code is still
// 0.
int run_say(const repo::Context& ctx, std::uint32_t pid, const std::string& message,
            const std::optional<std::string>& to, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const auto [id, agent] = sender(ctx, pid);
  // Parsing gets the names of the repository's checkouts along with the text. Without `to` the
  // default-constructed address is used.
  const auto address =
      to ? sentinel::Address::parse(*to, worktree_paths::checkout_names(ctx.cwd)) : sentinel::Address{};
  const auto s = sentinel_of(ctx);
  const sentinel::SentinelMessage sent = s.send_addressed(id, agent, address, message);
  const std::size_t listening = s.reach_of(address, id);
  if (json) {
    Json doc = Json::object();
    doc["sent"] = sentinel::to_json(sent);
    doc["to"] = address.describe();
    doc["recipients"] = listening;
    io.out << json::dump_pretty(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  if (listening > 0)
    io.out << fmt::format("  {}  {}\n", p.green("sent"),
                          p.dim(fmt::format("→ {} ({} listening)", address.describe(), listening)));
  else
    io.out << fmt::format("  {}  {}\n", p.yellow("sent"),
                          p.dim(fmt::format("→ {}, but no agent is currently claiming work there", address.describe())));
  return 0;
}

// Reads the messages for the current sender's session id and prints them with their unread state,
// as a JSON array or one line per message. With no messages the JSON form is an empty array, while
// the text form says so in words.
int run_inbox(const repo::Context& ctx, std::uint32_t pid, std::size_t limit, const std::optional<std::string>& agent,
              bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const auto [id, own_agent] = sender(ctx, pid);
  std::optional<std::string> reader = agent;
  // An explicit `agent` wins over the session's own. The "cli" fallback is not an agent name to
  // filter by, so outside a session `reader` stays empty.
  if (!reader && own_agent != "cli") reader = own_agent;
  // A limit of 0 means no limit and is passed on as the largest `size_t`.
  const auto entries = sentinel_of(ctx).read_messages_as(
      id, reader, limit == 0 ? std::numeric_limits<std::size_t>::max() : limit);
  if (json) {
    Json arr = Json::array();
    for (const auto& [m, unread] : entries) {
      Json e = Json::object();
      e["message"] = sentinel::to_json(m);
      e["unread"] = unread;
      arr.push_back(std::move(e));
    }
    io.out << json::dump_pretty(arr) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  io.out << "\n";
  if (entries.empty()) io.out << "  " << p.dim("nothing addressed to this checkout") << "\n";
  for (const auto& [m, unread] : entries) {
    std::string target;
    // The target is shown only when an agent is named: agent "a" in checkout "feat" gives "→
    // a@feat", agent "a" alone gives "→ a". A message addressed to a checkout without an agent
    // shows no target.
    if (m.to_agent && m.to_worktree) target = fmt::format(" → {}@{}", *m.to_agent, *m.to_worktree);
    else if (m.to_agent) target = fmt::format(" → {}", *m.to_agent);
    // A message without a sending checkout is shown as coming from "main", the same word
    // `run_whoami` uses as the token of the main checkout.
    io.out << fmt::format("  {} {} {}{}  {}\n", unread ? p.green("●") : p.dim("○"), p.wrap("35", m.from_agent),
                          p.dim(fmt::format("in {}", m.from_worktree.value_or("main"))),
                          target.empty() ? std::string() : p.cyan(target), m.content);
  }
  io.out << "\n";
  return 0;
}

}  // namespace zelk::worktrees_cmd
