// `zelk worktrees whoami`, `say`, `inbox`, `assign` and `mine`.

#include "worktree/worktrees_cmd/worktrees_cmd.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "session/record_files/process_alive.hpp"
#include "session/sentinel/sentinel.hpp"
#include "session/session_store/session_store.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "worktree/worktree_plane/discovery.hpp"
#include "worktree/worktree_plane/worktree_plane.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::worktrees_cmd {

namespace {

namespace plane = worktree_plane;

std::uint64_t now_secs(const repo::Context& ctx) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Everything one call of the control plane needs, built once per command.
struct Plane {
  Plane(const repo::Context& ctx, std::uint32_t pid)
      : sentinel(ctx.cwd, [ctx] { return now_secs(ctx); }),
        env{ctx, sentinel, {}, std::nullopt, record_files::process_alive} {
    const session::SessionDerudur sessions(ctx, pid);
    if (auto active = sessions.get_active_session()) {
      env.caller = {active->session_id, active->agent_id};
      env.session_agent = active->agent_id;
    } else {
      env.caller = {sentinel.cli_session_id(), "cli"};
    }
  }
  sentinel::SentinelDerudur sentinel;
  plane::Env env;
};

bool not_a_repo(const repo::Context& ctx, Io io) {
  if (worktree_paths::repo_root_from(ctx.cwd)) return false;
  io.err << "  " << term::Paint{io.colour_err}.red("✗")
         << "  not inside a git repository — worktrees are a repo-level view\n";
  return true;
}

std::string text_of(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An answer of the control plane that carries an `error`: its line (and the
// known checkouts) on the error stream.
bool report_error(const Json& o, Io io) {
  if (!o.is_object() || !o.contains("error")) return false;
  const term::Paint p{io.colour_err};
  io.err << fmt::format("  {}  {}\n", p.red("✗"), text_of(o, "error"));
  if (auto it = o.find("known_checkouts"); it != o.end() && it->is_array()) {
    std::string names;
    for (const auto& n : *it)
      if (n.is_string()) names += (names.empty() ? "" : ", ") + n.get<std::string>();
    io.err << fmt::format("  {}  {}\n", p.dim("  "), p.dim(names));
  }
  return true;
}

}  // namespace

std::pair<std::string, std::string> sender(const repo::Context& ctx, std::uint32_t pid) {
  const Plane p(ctx, pid);
  return {p.env.caller.session, p.env.caller.agent};
}

int run_whoami(const repo::Context& ctx, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, 0);
  const Json w = plane::whoami(pl.env);
  if (json) {
    io.out << json::dump_pretty(w) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  auto line = [&](std::string_view label, const std::string& value) {
    io.out << fmt::format("  {}  {}\n", p.dim(label), value);
  };
  io.out << "\n";
  line("you are in", p.bold_green(text_of(w, "token")));
  line("on branch  ", p.cyan(text_of(w, "branch")));
  line("checkout   ", text_of(w, "checkout"));
  line("repository ", text_of(w, "repo_root"));
  io.out << "\n";
  line("shared with every checkout ", text_of(w, "shared_plane"));
  line("private to this checkout   ", text_of(w, "private_plane"));
  io.out << "\n";
  return 0;
}

int run_say(const repo::Context& ctx, std::uint32_t pid, const std::string& message,
            const std::optional<std::string>& to, bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, pid);
  const plane::Address address =
      to ? plane::parse_address(*to, worktree_plane::checkout_names(ctx.cwd)) : plane::Address{};
  const sentinel::SentinelMessage sent = plane::send_addressed(pl.env, address, message);
  const std::uint64_t listening = plane::reach_of(pl.env, address);
  if (json) {
    Json doc = Json::object();
    doc["sent"] = sentinel::to_json(sent);
    doc["to"] = plane::describe(address);
    doc["recipients"] = listening;
    io.out << json::dump_pretty(doc) << "\n";
    return 0;
  }
  const term::Paint p{io.colour_out};
  if (listening > 0)
    io.out << fmt::format("  {}  {}\n", p.green("sent"),
                          p.dim(fmt::format("→ {} ({} listening)", plane::describe(address), listening)));
  else
    io.out << fmt::format(
        "  {}  {}\n", p.yellow("sent"),
        p.dim(fmt::format("→ {}, but no agent is currently claiming work there", plane::describe(address))));
  return 0;
}

int run_inbox(const repo::Context& ctx, std::uint32_t pid, std::size_t limit, const std::optional<std::string>& agent,
              bool json, Io io) {
  if (not_a_repo(ctx, io)) return 1;
  const Plane pl(ctx, pid);
  std::optional<std::string> reader = agent;
  if (!reader && pl.env.caller.agent != "cli") reader = pl.env.caller.agent;
  // A limit of 0 is no limit here: the reader's own 0 would list nothing.
  const auto entries = plane::read_messages_as(
      pl.env, reader, limit == 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(limit));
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
    if (m.to_agent && m.to_worktree) target = fmt::format(" → {}@{}", *m.to_agent, *m.to_worktree);
    else if (m.to_agent) target = fmt::format(" → {}", *m.to_agent);
    io.out << fmt::format("  {} {} {}{}  {}\n", unread ? p.green("●") : p.dim("○"), p.wrap("35", m.from_agent),
                          p.dim(fmt::format("in {}", m.from_worktree.value_or("main"))),
                          target.empty() ? std::string() : p.cyan(target), m.content);
  }
  io.out << "\n";
  return 0;
}

int run_assign(const repo::Context& ctx, std::uint32_t pid, const std::string& task, const std::optional<std::string>& to,
               const std::optional<std::string>& in_worktree, bool json, Io io) {
  const Plane pl(ctx, pid);
  const Json o = plane::assign(pl.env, task, to, in_worktree);
  const bool failed = o.is_object() && o.contains("error");
  if (json) {
    io.out << json::dump_pretty(o) << "\n";
    return failed ? 1 : 0;
  }
  if (report_error(o, io)) return 1;
  const term::Paint p{io.colour_out};
  io.out << "\n"
         << fmt::format("  {}  {} {}\n", p.bold_green("assigned"), p.cyan(text_of(o, "assigned")),
                        p.dim(fmt::format("→ {}", text_of(o, "to"))));
  io.out << fmt::format("  {}  {}\n", p.dim("        "), text_of(o, "title"));
  const std::uint64_t listening = o.value("listening_now", std::uint64_t{0});
  if (listening > 0)
    io.out << fmt::format("  {}  {}\n", p.dim("told    "), p.dim(fmt::format("{} live session(s)", listening)));
  else
    io.out << fmt::format("  {}  {}\n", p.yellow("waiting "), p.dim("on the board — nobody is live there yet"));
  io.out << "\n";
  return 0;
}

int run_mine(const repo::Context& ctx, std::uint32_t pid, const std::optional<std::string>& agent, std::size_t limit,
             bool json, Io io) {
  const Plane pl(ctx, pid);
  const Json o = plane::mine(pl.env, agent, limit);
  const bool failed = o.is_object() && o.contains("error");
  if (json) {
    io.out << json::dump_pretty(o) << "\n";
    return failed ? 1 : 0;
  }
  if (report_error(o, io)) return 1;
  const term::Paint p{io.colour_out};
  io.out << "\n";
  const Json tasks = o.value("tasks", Json::array());
  if (tasks.empty()) {
    const std::string here = text_of(o, "worktree");
    io.out << "  " << p.dim(fmt::format("nothing assigned to {}", here.empty() ? "main" : here)) << "\n";
  }
  for (const auto& row : tasks) {
    std::string status = text_of(row, "status");
    if (status.empty()) status = "todo";
    const std::string who = text_of(row, "agent_assignee");
    const std::string tag = who.empty() ? fmt::format("[{}]", status) : fmt::format("[{} · {}]", status, who);
    io.out << fmt::format("  {} {}  {}  {}\n", p.green("●"), p.cyan(text_of(row, "ref")), text_of(row, "title"),
                          p.dim(tag));
  }
  io.out << "\n";
  return 0;
}

}  // namespace zelk::worktrees_cmd
