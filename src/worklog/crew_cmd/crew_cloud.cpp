// The crew graph and the cloud task board (`/api/v2/a2a/tasks`): the silent
// mirror of one changed node, and `crew cloud-sync`, which pulls ready rows in
// (claiming each), offers cloud-placed nodes, adopts what the board says of
// them and reports finished nodes back.
//
// A row id goes into a request path only when it is a plain id (ASCII letters,
// digits, "-" and "_"): an id holding "/", "?" or the like is never sent,
// pulled or recorded, so no row can steer a request to another path or to
// another row whose id it would equal once such characters were dropped.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "identity/repo_slug/repo_slug.hpp"
#include "worklog/crew_cmd/crew_cmd.hpp"
#include "worklog/crew_cmd/crew_style.hpp"
#include "worklog/crew_cmd/crew_verbs.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk::crew_cmd {

namespace stdfs = std::filesystem;
namespace st = style;
using zelk_loop::LoopGraph;
using zelk_loop::LoopTask;

namespace {

constexpr std::string_view kTasksPath = "/api/v2/a2a/tasks";
// Marks a node whose final state the board already has. adopt sets it when the final state came
// from the board, report sets it after a successful send, and report skips any node carrying it.
constexpr std::string_view kPushedTag = "cloud:pushed";

struct Board {
  std::string base;  // no trailing "/"
  std::string token;
  cloud_endpoint::CloudClient client;

  // The base has no trailing slash and the path starts with one, so the join holds exactly one.
  std::string list_url() const { return base + std::string(kTasksPath); }
  // The row's address; none for an id that is not a plain id.
  std::optional<std::string> row_url(const std::string& id) const {
    // The id is usable only if filtering leaves it unchanged: "ab-1" passes, while "a/b" filters
    // to "ab", differs, and yields none. Every request aimed at a single row gets its address
    // here.
    if (id.empty() || a2a_safe_id(id) != id) return std::nullopt;
    return list_url() + "/" + id;
  }
};

// Fails only when the credentials cannot be recalled. run_cloud_sync and run_push return that
// error to the user; mirror_one drops it and does nothing.
Result<Board> open_board(const repo::Context& context) {
  const config::ZelkConfig config = config::ConfigDerudur::load(context);
  auto creds = cloud_request::recall_cloud_creds(context, config);
  if (!creds) return std::unexpected(creds.error());
  std::string base = creds->base;
  while (base.ends_with('/')) base.pop_back();
  return Board{std::move(base), std::move(creds->token), cloud_endpoint::cloud_http_client(config, context.home)};
}

// The pointer refers into the given object, so it is valid only while that object lives. A key
// that is present with a JSON null still gives a non-null pointer, so callers check the type
// themselves.
const Json* member(const Json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &*it;
}

// A missing key, a null and a value of another type all come back as none, so a malformed reply is
// handled like an incomplete one.
std::optional<std::string> str_member(const Json& o, std::string_view key) {
  const Json* m = member(o, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

bool has_tag(const LoopTask& t, std::string_view tag) {
  return std::find(t.tags.begin(), t.tags.end(), tag) != t.tags.end();
}

bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

bool cloud_placed(const LoopTask& t) { return t.place && zelk_loop::normalize_place(*t.place) == "cloud"; }

std::string_view first_line(std::string_view s) {
  // Without a newline, find gives npos and substr keeps the whole text. With "abc\r\nxyz" the cut
  // leaves "abc\r" and the next step drops the "\r".
  auto end = s.find('\n');
  std::string_view line = s.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The first `n` characters (UTF-8 sequences) of `s`.
// A row id as a note shows it: quoted, control characters escaped.
std::string shown(std::string_view id) { return text::debug_quoted(id); }

// ---- mirror bodies ---------------------------------------------------------------

std::string cloud_status(std::string_view s) {
  // These five statuses go out unchanged; any other local status is sent as "input-required". The
  // exact local word is not lost, because both bodies repeat it as local_status in their metadata.
  for (std::string_view same : {"working", "completed", "failed", "canceled", "rejected"}) {
    if (s == same) return std::string(s);
  }
  return "input-required";
}

// Without acceptance criteria the kind is "subtask", whatever the node says of itself: a "plan"
// with blank criteria goes out as "subtask". With criteria, "subtask", "plan" and "wave" are kept
// and any other kind becomes "task".
std::pair<std::string, std::optional<std::string>> kind_and_criteria(const LoopTask& t) {
  if (blank(t.acceptance_criteria)) return {"subtask", std::nullopt};
  std::string criteria(text::trim(*t.acceptance_criteria));
  const std::string& k = t.task_kind;
  std::string kind = (k == "subtask" || k == "plan" || k == "wave") ? k : "task";
  return {kind, criteria};
}

// Keeps the key in the object with an explicit null instead of leaving it out.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Builds the body for a row that does not exist yet. Optional top-level fields are left out when
// blank, while the metadata lists its keys each time, with null for those that have no value. The
// result and error message are not here; status_body carries them.
Json create_body(const LoopTask& t, const std::string& slug, const std::optional<std::string>& parent) {
  const auto [kind, criteria] = kind_and_criteria(t);
  const std::string crew = zelk_loop::crew_of(t);
  Json b = Json::object();
  b["agent_kind"] = t.agent_kind.value_or("claude");
  // A node with a blank input still gives the board something to read: its title.
  b["input"] = text::trim(t.input).empty() ? t.title : t.input;
  b["task_kind"] = kind;
  b["status"] = cloud_status(t.status);
  if (criteria) b["acceptance_criteria"] = *criteria;
  b["repo"] = slug;
  if (parent) b["parent_task_id"] = *parent;
  if (!blank(t.branch)) b["branch"] = *t.branch;
  if (!blank(t.commit_sha)) b["commit_sha"] = *t.commit_sha;
  // Works on a copy, so the crew tag goes to the board without being added to the local node. It
  // is appended only if the node does not carry it already.
  std::vector<std::string> tags = t.tags;
  const std::string crew_tag = "crew:" + crew;
  if (!has_tag(t, crew_tag)) tags.push_back(crew_tag);
  b["tags"] = tags;
  Json m = Json::object();
  // Ties the row back to the local node that produced it.
  m["zelk_local_id"] = t.id;
  m["title"] = t.title;
  m["local_status"] = t.status;
  m["priority"] = t.priority;
  m["depends_on"] = t.depends_on;
  m["crew_id"] = crew;
  m["place"] = opt_json(t.place);
  m["commit_sha"] = opt_json(t.commit_sha);
  m["board_task_id"] = opt_json(t.board_task_id);
  m["external_source"] = opt_json(t.external_source);
  m["external_id"] = opt_json(t.external_id);
  m["assignee"] = opt_json(t.assignee);
  m["created_at"] = t.created_at;
  m["updated_at"] = t.updated_at;
  b["metadata"] = std::move(m);
  return b;
}

// The body for a row that already exists. It holds what changes as a node runs and leaves out
// title, input, kind, tags and parent, so edits to those are not sent by an update.
Json status_body(const LoopTask& t) {
  Json b = Json::object();
  b["status"] = cloud_status(t.status);
  Json m = Json::object();
  m["local_status"] = t.status;
  m["crew_id"] = zelk_loop::crew_of(t);
  m["commit_sha"] = opt_json(t.commit_sha);
  m["updated_at"] = t.updated_at;
  b["metadata"] = std::move(m);
  if (!blank(t.commit_sha)) b["commit_sha"] = *t.commit_sha;
  // A recorded result wins. Failing that, a known commit is wrapped in a small object with only
  // commit_sha, so a node that just committed still reports a result.
  if (t.result) {
    b["result"] = *t.result;
  } else if (t.commit_sha && !t.commit_sha->empty()) {
    Json r = Json::object();
    r["commit_sha"] = *t.commit_sha;
    b["result"] = std::move(r);
  }
  if (t.error_message && !t.error_message->empty()) b["error_message"] = *t.error_message;
  return b;
}

// ---- cloud-sync ------------------------------------------------------------------------

// What git says of the repository at `root`, trimmed; none when it says nothing.
std::optional<std::string> git_says(const stdfs::path& root, std::vector<std::string> args) {
  proc::Command c;
  c.program = "git";
  c.args = std::move(args);
  c.cwd = root;
  // Bounds the wait, so a stuck git cannot hold up the sync for good.
  c.timeout = std::chrono::seconds(30);
  auto r = proc::run(c);
  // A git that cannot run and one that exits with an error look the same to callers. An unset
  // config key is the ordinary case: git config --get then exits nonzero, and repo_name falls back
  // to "local".
  if (!r || !r->success()) return std::nullopt;
  std::string out(text::trim(json::utf8_lossy(r->out)));
  if (out.empty()) return std::nullopt;
  return out;
}

// "owner/repo" of the origin remote; "local" without one.
std::string repo_name(const stdfs::path& root) {
  auto url = git_says(root, {"config", "--get", "remote.origin.url"});
  if (!url) return "local";
  std::string u = *url;
  if (u.ends_with(".git")) u.resize(u.size() - 4);
  // Covers both URL forms, since the separator after the host may be "/" or ":". With
  // ":owner/repo" left after the host, the loop skips the ":" and "owner/repo" is returned.
  if (auto at = u.find("github.com"); at != std::string::npos) {
    std::string rest = u.substr(at + std::string_view("github.com").size());
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == '/' || rest[i] == ':')) ++i;
    return rest.substr(i);
  }
  auto last = u.rfind('/');
  // Also protects the next search: with the only slash at index 0, last - 1 would wrap around to a
  // huge value. Such a name is returned as it stands.
  if (last == std::string::npos || last == 0) return u;
  auto before = u.rfind('/', last - 1);
  // For other hosts the last two path parts are taken: "/srv/git/team/app" gives "team/app". With
  // a single slash, as in "team/app", there is no earlier one and the whole text is kept.
  return u.substr(before == std::string::npos ? 0 : before + 1);
}

std::optional<std::string> current_branch(const stdfs::path& root) {
  auto b = git_says(root, {"rev-parse", "--abbrev-ref", "HEAD"});
  // On a detached HEAD git prints the word "HEAD" instead of a branch name; that must not be
  // offered as a branch.
  if (!b || *b == "HEAD") return std::nullopt;
  return b;
}

// The state of one sync, shared by its four steps. A problem with one row or node adds a note and
// the step moves on to the next, so the sync itself does not fail. The references point at objects
// owned by run_cloud_sync, which must outlive this.
struct SyncRun {
  const LoopGraph& graph;
  const Board& board;
  const CloudSync& verb;
  const stdfs::path& root;
  std::optional<std::string> scope;
  std::uint64_t pulled = 0, offered = 0, adopted = 0, pushed = 0;
  std::optional<std::string> pull_error;
  std::vector<std::string> notes;

  // Strips the "a2a:" prefix however often it is repeated, so "a2a:a2a:x" becomes "x". When
  // nothing remains, the agent given on the command is used.
  std::string agent_of(const std::optional<std::string>& kind) const {
    std::string a = kind.value_or("");
    while (a.starts_with("a2a:")) a.erase(0, 4);
    return a.empty() ? verb.agent : a;
  }

  // Turns submitted rows into local nodes in a fixed order per row: create the node, save the row
  // id on it, then claim the row.
  void pull_rows() {
    std::string url = board.list_url();
    char sep = '?';
    cloud_request::recall_push_str(url, sep, "status", std::string("submitted"));
    cloud_request::recall_push_str(url, sep, "repo", scope);
    cloud_request::recall_push_i64(url, sep, "limit", verb.limit);
    auto reply = cloud_request::recall_get(board.client, url, board.token);
    // An unreadable list ends only this step. The message is kept apart in pull_error as well, so
    // the summary can tell "could not read" from "pulled 0".
    if (!reply) {
      pull_error = reply.error().message;
      notes.push_back("pull: " + *pull_error);
      return;
    }
    // Row ids already linked to local nodes; skipping them keeps a later sync from creating the
    // same work twice.
    const auto known = zelk_loop::remote_ids(graph.list());
    const Json* rows = member(*reply, "tasks");
    if (!rows || !rows->is_array()) return;
    for (const Json& row : *rows) {
      auto id = str_member(row, "id");
      if (!id || known.contains(*id)) continue;
      const std::string kind = str_member(row, "task_kind").value_or("task");
      if (kind == "plan") continue;
      // Checked before anything is created, so a row that could never be claimed leaves no local
      // node behind.
      auto claim_url = board.row_url(*id);
      if (!claim_url) {
        notes.push_back(fmt::format("skip {}: the row id is not a plain id", shown(*id)));
        continue;
      }
      const std::string input = str_member(row, "input_text").value_or("");
      // The title is the first line of the input, cut to 120 characters; the full input is stored
      // on the node separately. An empty first line gets a placeholder.
      std::string title = text::first_chars(first_line(input), 120);
      if (title.empty()) title = "(cloud task)";
      std::vector<std::string> tags;
      if (const Json* t = member(row, "tags"); t && t->is_array()) {
        for (const Json& tag : *t) {
          if (tag.is_string()) tags.push_back(tag.get<std::string>());
        }
      }
      auto made = graph.create(title, input, "medium", kind, {}, str_member(row, "acceptance_criteria"),
                               agent_of(str_member(row, "agent_kind")), std::move(tags));
      if (!made) {
        notes.push_back(fmt::format("create {}: {}", *id, made.error().message));
        continue;
      }
      const auto branch = str_member(row, "branch");
      auto linked = graph.update(made->id, [&](LoopTask& t) -> Result<void> {
        t.remote_id = *id;
        if (branch) t.branch = branch;
        return {};
      });
      // A row whose id could not be saved is not claimed, so the board does not show it as being
      // worked on.
      if (!linked) {
        notes.push_back(fmt::format("save {}: {}", *id, linked.error().message));
        continue;
      }
      Json claim = Json::object();
      claim["status"] = "working";
      // A failed claim is only noted. The node exists and is linked by now, so it still counts as
      // pulled.
      if (auto r = cloud_request::recall_patch(board.client, *claim_url, board.token, claim); !r) {
        notes.push_back(fmt::format("claim {}: {}", *id, r.error().message));
      }
      ++pulled;
    }
  }

  // Creates a board row for each open cloud-placed node that has none, and saves the row's id on
  // the node.
  void offer_nodes() {
    const auto branch_here = current_branch(root);
    for (const LoopTask& t : graph.list()) {
      // A node with a row id was offered or pulled before, and a final one has no work left to
      // hand out.
      if (!cloud_placed(t) || t.remote_id || t.is_terminal()) continue;
      Json b = Json::object();
      b["agent_kind"] = t.agent_kind.value_or(verb.agent);
      b["input"] = t.input;
      if (scope) b["repo"] = *scope;
      // A node without acceptance criteria is offered as a "subtask"; otherwise its own kind is
      // sent as is, without the narrowing that kind_and_criteria does.
      if (blank(t.acceptance_criteria)) {
        b["task_kind"] = "subtask";
      } else {
        b["task_kind"] = t.task_kind;
        b["acceptance_criteria"] = *t.acceptance_criteria;
      }
      if (t.branch) {
        // The node's own branch comes first, then the one checked out here. On a detached HEAD
        // with no node branch the field is left out.
        b["branch"] = *t.branch;
      } else if (branch_here) {
        b["branch"] = *branch_here;
      }
      if (!t.tags.empty()) b["tags"] = t.tags;
      auto reply = cloud_request::recall_post(board.client, board.list_url(), board.token, b);
      if (!reply) {
        notes.push_back(fmt::format("offer {}: {}", t.short_id(), reply.error().message));
        continue;
      }
      auto row = str_member(*reply, "id");
      if (!row) {
        notes.push_back(fmt::format("offer {}: the board accepted it but returned no id", t.short_id()));
        continue;
      }
      if (!board.row_url(*row)) {
        notes.push_back(fmt::format("offer {}: the board returned {}, which is not a plain id; it is not recorded",
                                    t.short_id(), shown(*row)));
        continue;
      }
      // The saved id is what stops the next sync from offering this node again, and what adopt
      // needs to ask the board about it.
      auto saved = graph.update(t.id, [&](LoopTask& n) -> Result<void> {
        n.remote_id = *row;
        return {};
      });
      if (saved) {
        ++offered;
      } else {
        // The row exists on the board but the node does not know it, so the note names both ids
        // for linking by hand.
        notes.push_back(fmt::format("offered {} as {} but could not record the id locally: {}", t.short_id(), *row,
                                    saved.error().message));
      }
    }
  }

  // Asks the board about each open cloud-placed node with a row, and copies the answer into the
  // node.
  void adopt() {
    for (const LoopTask& t : graph.list()) {
      if (!cloud_placed(t) || t.is_terminal() || !t.remote_id) continue;
      auto url = board.row_url(*t.remote_id);
      if (!url) {
        notes.push_back(
            fmt::format("reconcile {}: its row id {} is not a plain id", t.short_id(), shown(*t.remote_id)));
        continue;
      }
      auto reply = cloud_request::recall_get(board.client, *url, board.token);
      if (!reply) {
        notes.push_back(fmt::format("reconcile {}: {}", t.short_id(), reply.error().message));
        continue;
      }
      auto status = str_member(*reply, "status");
      // A change of status triggers the copy. With an equal status the node stays untouched, even
      // if the commit, error or result differ.
      if (!status || status->empty() || *status == t.status) continue;
      const auto commit = str_member(*reply, "commit_sha");
      const auto error = str_member(*reply, "error_message");
      // Points into the reply, which stays alive until the update below has run.
      const Json* result = member(*reply, "result");
      auto saved = graph.update(t.id, [&](LoopTask& n) -> Result<void> {
        n.status = *status;
        // Fields the board leaves out or sends as null keep their local values.
        if (commit) n.commit_sha = commit;
        if (error) n.error_message = error;
        if (result && !result->is_null()) n.result = *result;
        if (zelk_loop::is_terminal(n.status)) {
          n.lease.reset();  // a final node holds no lease, as set_status leaves it
          // The final state came from the board, so the tag keeps report from sending it straight
          // back.
          if (!has_tag(n, kPushedTag)) n.tags.emplace_back(kPushedTag);
        }
        return {};
      });
      if (saved) {
        ++adopted;
      } else {
        notes.push_back(fmt::format("reconcile save {}: {}", t.short_id(), saved.error().message));
      }
    }
  }

  // Sends the final state of linked nodes, whatever their place, so rows that were pulled in are
  // closed too.
  void report() {
    for (const LoopTask& t : graph.list()) {
      if (!t.remote_id || !t.is_terminal() || has_tag(t, kPushedTag)) continue;
      auto url = board.row_url(*t.remote_id);
      if (!url) {
        notes.push_back(fmt::format("push {}: the row id is not a plain id", shown(*t.remote_id)));
        continue;
      }
      Json b = Json::object();
      b["status"] = t.status;
      if (t.commit_sha) b["commit_sha"] = *t.commit_sha;
      if (t.result) b["result"] = *t.result;
      if (t.error_message) b["error_message"] = *t.error_message;
      // A failed send leaves the node untagged, so the next sync tries it again.
      if (auto r = cloud_request::recall_patch(board.client, *url, board.token, b); !r) {
        notes.push_back(fmt::format("push {}: {}", *t.remote_id, r.error().message));
        continue;
      }
      // The row has the final state; a failure to note that here only means it is sent once more.
      [[maybe_unused]] const auto tagged = graph.update(t.id, [&](LoopTask& n) -> Result<void> {
        if (!has_tag(n, kPushedTag)) n.tags.emplace_back(kPushedTag);
        return {};
      });
      ++pushed;
    }
  }
};

}  // namespace

// Drops each character outside the plain set: "a.b/c-1" gives "abc-1". Two different ids can
// therefore give the same output, so row_url uses this as a test and does not send the shortened
// form.
std::string a2a_safe_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

Result<void> run_cloud_sync(const CloudSync& v, const stdfs::path& root, const repo::Context& context, const Io& io) {
  auto board = open_board(context);
  if (!board) return std::unexpected(board.error());
  const LoopGraph graph = LoopGraph::at(root, context.clock);
  // The zeros fill pulled, offered, adopted and pushed in declaration order; a field added to
  // SyncRun in between would shift these values.
  SyncRun run{graph, *board, v, root, std::nullopt, 0, 0, 0, 0, std::nullopt, {}};
  // An explicit repo wins. Otherwise the origin's name is used only if it has a slash, so the
  // "local" fallback leaves the scope empty and the sync runs org-wide.
  if (v.repo) {
    run.scope = *v.repo;
  } else if (auto name = repo_name(root); name.find('/') != std::string::npos) {
    run.scope = name;
  }
  if (run.scope && text::trim(*run.scope).empty()) run.scope.reset();
  // Giving neither flag means both directions, as does giving both. With pull alone, pull_side is
  // true and push_side is false || !true, which is false.
  const bool pull_side = v.pull || !v.push;
  const bool push_side = v.push || !v.pull;
  if (pull_side) run.pull_rows();
  if (push_side) run.offer_nodes();
  // Runs before report, so a node the board has just finished is already tagged and is not sent
  // back.
  if (pull_side) run.adopt();
  if (push_side) run.report();
  if (v.json) {
    Json o = Json::object();
    o["repo"] = opt_json(run.scope);
    o["pulled"] = run.pulled;
    o["pushed"] = run.pushed;
    o["offered"] = run.offered;
    o["adopted"] = run.adopted;
    o["pull_error"] = opt_json(run.pull_error);
    o["notes"] = run.notes;
    try {
      io.out << json::dump(o) << '\n';
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  }
  std::vector<std::string> parts;
  if (pull_side) {
    parts.push_back(run.pull_error ? std::string("could not read the board") : fmt::format("pulled {}", run.pulled));
    if (run.adopted) parts.push_back(fmt::format("heard back on {}", run.adopted));
  }
  if (push_side) {
    if (run.offered) parts.push_back(fmt::format("sent {}", run.offered));
    parts.push_back(fmt::format("pushed {}", run.pushed));
  }
  io.out << fmt::format("{} cloud {} ({})\n", st::paint(io.colour, st::kCyanBold, "☁"), text::join(parts, " · "),
                        run.scope.value_or("org-wide"));
  for (const auto& n : run.notes)
    io.out << fmt::format("  {} {}\n", st::paint(io.colour, st::kYellow, "!"), st::printable(n));
  return {};
}

// Sorts by depth below the topmost ancestor in this list, then by creation time. run_push relies
// on it: a child's row can name its parent only if the parent's row exists first.
void parents_first(std::vector<LoopTask>& tasks) {
  std::set<std::string> ids;
  for (const auto& t : tasks) ids.insert(t.id);
  std::unordered_map<std::string, std::size_t> depth;
  for (const auto& t : tasks) {
    std::size_t d = 0;
    const LoopTask* at = &t;
    // A parent outside the list counts as none. The bound on d ends a parent cycle: with two nodes
    // naming each other, d climbs to 3, exceeds the size of 2 and the walk stops.
    while (at->parent_task_id && ids.contains(*at->parent_task_id) && d <= tasks.size()) {
      ++d;
      const auto parent = std::find_if(tasks.begin(), tasks.end(),
                                       [&](const LoopTask& p) { return p.id == *at->parent_task_id; });
      // The search cannot miss, because the loop condition has just found this id in the set built
      // from the same list.
      at = &*parent;
    }
    depth[t.id] = d;
  }
  std::stable_sort(tasks.begin(), tasks.end(), [&](const LoopTask& a, const LoopTask& b) {
    const auto da = depth[a.id], db = depth[b.id];
    if (da != db) return da < db;
    return a.created_at < b.created_at;
  });
}

// Mirrors the local graph to the board one way: linked nodes are updated, the others get a new
// row. Failures on single nodes are counted and do not end the run.
Result<void> run_push(const Push& v, const stdfs::path& root, const repo::Context& context, const Io& io) {
  const auto print = [&](const Json& o) -> Result<void> {
    try {
      io.out << json::dump(o) << '\n';
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return {};
  };
  const LoopGraph graph = LoopGraph::at(root, context.clock);
  std::vector<LoopTask> tasks = graph.list();
  if (tasks.empty()) {
    if (v.json) return print(Json{{"pushed", 0}, {"note", "no local crew graph"}});
    io.out << "No crew graph in this repo — nothing to push.\n";
    return {};
  }
  if (v.crew) {
    // Matches the stored crew id exactly; nodes without one are dropped too.
    std::erase_if(tasks, [&](const LoopTask& t) { return !t.crew_id || *t.crew_id != *v.crew; });
    if (tasks.empty()) return fail(fmt::format("no nodes in crew '{}'", *v.crew));
  }
  parents_first(tasks);
  // Cutting after the sort removes the deepest and newest nodes first, so a kept child does not
  // lose its parent to the limit.
  if (v.limit && *v.limit < tasks.size()) tasks.resize(*v.limit);
  const std::string slug = repo_slug::of_cwd(context.cwd);
  // Returns before open_board, so a preview needs no credentials and sends nothing.
  if (v.dry_run) {
    const auto fresh = static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const LoopTask& t) { return !t.remote_id; }));
    if (v.json) {
      Json list = Json::array();
      for (const auto& t : tasks)
        list.push_back(Json{{"id", t.id},
                            {"title", t.title},
                            {"status", cloud_status(t.status)},
                            {"kind", kind_and_criteria(t).first},
                            {"crew_id", opt_json(t.crew_id)},
                            {"action", t.remote_id ? "update" : "create"}});
      return print(Json{{"repo", slug},
                        {"would_create", fresh},
                        {"would_update", tasks.size() - fresh},
                        {"tasks", std::move(list)}});
    }
    io.out << fmt::format("Would mirror {} node(s) to {} — {} new, {} already mirrored.\n", tasks.size(), slug, fresh,
                          tasks.size() - fresh);
    for (const auto& t : tasks)
      io.out << fmt::format("  {} {:<9} {}\n", t.remote_id ? "~" : "+", cloud_status(t.status), st::printable(t.title));
    return {};
  }
  auto board = open_board(context);
  if (!board) return std::unexpected(board.error());
  // Built from the whole graph, not the filtered list, so a parent outside the chosen crew or
  // limit is still named if it has a row.
  std::unordered_map<std::string, std::string> cloud_ids;
  for (const auto& t : graph.list())
    if (t.remote_id) cloud_ids[t.id] = *t.remote_id;
  std::size_t created = 0, updated = 0, unchanged = 0, failed = 0;
  std::vector<std::string> errors;
  for (const auto& t : tasks) {
    std::optional<std::string> parent;
    if (t.parent_task_id)
      if (auto it = cloud_ids.find(*t.parent_task_id); it != cloud_ids.end()) parent = it->second;
    if (t.remote_id) {
      auto url = board->row_url(*t.remote_id);
      // An unusable row id and a refused request both count as "unchanged", and no error text is
      // kept for them.
      const bool sent = url && cloud_request::recall_patch(board->client, *url, board->token, status_body(t)).has_value();
      ++(sent ? updated : unchanged);
      continue;
    }
    auto reply = cloud_request::recall_post(board->client, board->list_url(), board->token, create_body(t, slug, parent));
    if (!reply) {
      errors.push_back(fmt::format("{}: {}", t.title, reply.error().message));
      ++failed;
      continue;
    }
    auto row = str_member(*reply, "id");
    // A row id that may not stand in a request path is as good as none: it
    // is never recorded nor sent to.
    auto url = row && !row->empty() ? board->row_url(*row) : std::nullopt;
    if (!url) {
      errors.push_back(fmt::format("{}: server returned no id", t.title));
      ++failed;
      continue;
    }
    // Lets children later in this loop find their parent's row, even if saving the link below
    // fails.
    cloud_ids[t.id] = *row;
    // Saving the link is best effort: without it the next push makes the row again.
    [[maybe_unused]] const auto linked = graph.update(t.id, [&](LoopTask& n) -> Result<void> {
      n.remote_id = *row;
      return {};
    });
    // The create body has no result or error message, so a node that is already finished needs
    // this second request. Its outcome does not affect the count.
    [[maybe_unused]] const auto sent = cloud_request::recall_patch(board->client, *url, board->token, status_body(t));
    ++created;
  }
  if (v.json)
    return print(Json{{"repo", slug},
                      {"created", created},
                      {"updated", updated},
                      {"unchanged", unchanged},
                      {"failed", failed},
                      {"errors", errors}});
  io.out << fmt::format("↑ crew push — {} created, {} updated, {} unchanged, {} failed ({})\n", created, updated,
                        unchanged, failed, slug);
  // Only the first 10 errors are printed; the failed count above and the JSON output cover all of
  // them.
  for (std::size_t i = 0; i < errors.size() && i < 10; ++i)
    io.out << fmt::format("  ! {}\n", st::printable(errors[i]));
  return {};
}

// Brings one node's row up to date, or creates it. It returns nothing, and each failure simply
// ends it, so the caller's own change is not disturbed by the board.
void mirror_one(const repo::Context& context, const stdfs::path& root, const std::string& id) {
  // Unset, empty and "0" leave the mirror on; any other value turns it off before credentials are
  // looked up.
  if (auto off = context.var("ZELK_NO_CLOUD_MIRROR"); off && !off->empty() && *off != "0") return;
  auto board = open_board(context);
  if (!board) return;
  const LoopGraph graph = LoopGraph::at(root, context.clock);
  auto task = graph.get(id);
  if (!task) return;
  if (task->remote_id) {
    if (auto url = board->row_url(*task->remote_id)) {
      // The mirror is silent: a status the board missed goes with the node's next change.
      [[maybe_unused]] const auto sent =
          cloud_request::recall_patch(board->client, *url, board->token, status_body(*task));
    }
    return;
  }
  std::optional<std::string> parent;
  if (task->parent_task_id) {
    // The parent is named only if it already has a row. It is not created here, so the child's row
    // may start without one.
    if (auto p = graph.get(*task->parent_task_id); p && p->remote_id) parent = p->remote_id;
  }
  auto reply = cloud_request::recall_post(board->client, board->list_url(), board->token,
                                          create_body(*task, repo_slug::of_cwd(context.cwd), parent));
  if (!reply) return;
  auto row = str_member(*reply, "id");
  if (!row || row->empty()) return;
  auto url = board->row_url(*row);
  if (!url) return;  // never recorded, never sent to: the next mirror makes the row again
  // Saving the link is best effort: without it the next mirror makes the row again.
  [[maybe_unused]] const auto linked = graph.update(task->id, [&](LoopTask& n) -> Result<void> {
    n.remote_id = *row;
    return {};
  });
  [[maybe_unused]] const auto sent = cloud_request::recall_patch(board->client, *url, board->token, status_body(*task));
}

}  // namespace zelk::crew_cmd
