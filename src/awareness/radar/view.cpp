// Collisions between others' announced work and one's own, and the radar
// documents built from the events.

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <git2.h>

#include "awareness/radar/radar.hpp"
#include "cloud/live_sync/live_sync.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::radar {

namespace {

// Folds ASCII letters only. Other bytes, including those of multi-byte UTF-8 characters, pass
// through unchanged, so the result depends on no locale and a non-ASCII capital stays different
// from its small letter.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Text made only of whitespace gives an empty string. The early return is needed because a start
// position of npos would make substr throw.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1));
}

// `*` stands for any run of characters, `/` included.
bool glob_match(std::string_view pattern, std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  // Holds the part of the path not yet used up, so pieces must match in order and without overlap.
  // `ab*ba` does not match `aba`: once `ab` is taken, only `a` is left.
  std::string_view rest = path;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto piece = pieces[i];
    // A leading, trailing or doubled star leaves an empty piece, which demands nothing of the
    // path.
    if (piece.empty()) continue;
    // The first piece is tied to the start and the last to the end. Those in between take their
    // leftmost occurrence, which leaves the most text for later pieces, so no backtracking is
    // needed.
    if (i == 0) {
      if (!rest.starts_with(piece)) return false;
      rest.remove_prefix(piece.size());
    } else if (i + 1 == pieces.size()) {
      if (!rest.ends_with(piece)) return false;
      rest = {};
    } else {
      const auto at = rest.find(piece);
      if (at == std::string_view::npos) return false;
      rest.remove_prefix(at + piece.size());
    }
  }
  // Without any `*` the whole path must have been the one piece.
  return pieces.size() > 1 || rest.empty();
}

// Gives the key under which detect groups one actor's events: the symbol if the event has one,
// otherwise the file. Passing it through norm lets `./Src/A.cpp` and `src/a.cpp` share a key.
std::optional<std::string> target_of(const Event& e) {
  if (e.symbol) {
    std::string t = norm(*e.symbol);
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (e.file) {
    std::string t = norm(*e.file);
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// Copies what the event itself tells. The branch comparison, age and event id are left for detect
// to fill in, since classify gets neither a clock nor the local branch.
Collision from_event(const Event& e, Severity severity, std::string reason, std::string mine) {
  Collision c;
  c.severity = severity;
  c.peer = e.actor;
  c.peer_is_agent = e.is_agent;
  c.reason = std::move(reason);
  c.mine = std::move(mine);
  c.their_file = e.file;
  c.their_symbol = e.symbol;
  c.their_intent = e.intent;
  c.their_branch = e.branch;
  return c;
}

// The tests run in a fixed order and the first hit returns, so one event gives at most one
// collision. An `editing` event that names both a symbol and a file of the focus is therefore
// Direct through the symbol, not Likely through the file.
std::optional<Collision> classify(const Focus& focus, const Event& e) {
  const bool committed = e.kind == Kind::Committed;
  if (e.symbol) {
    for (const auto& s : focus.symbols) {
      if (!same_ignoring_case(s, *e.symbol)) continue;
      // A commit on the same symbol ranks below live work on it: that edit is finished, and what
      // remains is to pull it in.
      if (committed)
        return from_event(e, Severity::Likely, fmt::format("just committed `{}` — pull before you push", *e.symbol), s);
      return from_event(e, Severity::Direct, fmt::format("also working on `{}` right now", *e.symbol), s);
    }
  }
  if (e.kind == Kind::Zone && e.file) {
    const std::string pattern = norm(*e.file);
    for (const auto& f : focus.files) {
      const bool hit = pattern.find('*') != std::string::npos ? glob_match(pattern, norm(f)) : path_overlap(pattern, f);
      if (hit)
        return from_event(e, Severity::Likely, fmt::format("claimed zone `{}` covering your `{}`", *e.file, f), f);
    }
  }
  if (e.file) {
    for (const auto& f : focus.files) {
      if (!path_overlap(f, *e.file)) continue;
      // An event that still has a symbol here matched none of focus.symbols, so the symbol is
      // named to show that the two sides share the file but not the symbol.
      const std::string sym = e.symbol ? fmt::format(" (`{}`)", *e.symbol) : std::string();
      return from_event(e, Severity::Likely,
                        fmt::format("{} `{}`{}", committed ? "just committed in" : "also editing", f, sym), f);
    }
  }
  if (e.symbol) {
    // The weakest link: the peer touches something that one's own code calls. The list is filled
    // only when focus_from_repo was asked for call edges, and `mine` is then the caller, not the
    // symbol being changed.
    for (const auto& d : focus.deps) {
      if (!same_ignoring_case(d.callee, *e.symbol)) continue;
      return from_event(e, Severity::Possible,
                        fmt::format("{} `{}`, which your `{}` calls — may ripple into you",
                                    committed ? "committed" : "editing", *e.symbol, d.caller),
                        d.caller);
    }
  }
  return std::nullopt;
}

// Every changed, staged or untracked path (an untracked folder as one entry),
// ignored files left out.
std::vector<std::string> status_paths(git_repository* repo) {
  std::vector<std::string> out;
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
  git_status_list* list = nullptr;
  // On failure the list is empty, and the focus then rests on announced events alone.
  if (git_status_list_new(&list, repo, &opts) != 0) return out;
  const std::size_t n = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list, i);
    if (!e) continue;
    // The index-to-workdir side is null when a change is fully staged, so the head-to-index side
    // supplies the path in that case.
    const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
    if (!d) continue;
    const char* path = d->new_file.path ? d->new_file.path : d->old_file.path;
    // The paths later go into JSON documents, whose text has to be valid UTF-8, so other names are
    // left out.
    if (path && json::is_valid_utf8(path)) out.emplace_back(path);
  }
  git_status_list_free(list);
  return out;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Possible: return "possible";
    case Severity::Likely: return "likely";
    case Severity::Direct: return "direct";
  }
  return "possible";
}

// Builds the form used for comparing, not for display or for opening files: ` ././Src\Net.cpp `
// becomes `src/net.cpp`.
std::string norm(std::string_view path) {
  std::string s = trim(path);
  while (s.starts_with("./")) s.erase(0, 2);
  std::replace(s.begin(), s.end(), '\\', '/');
  return lower(s);
}

// Two paths overlap when they are equal or when one ends with the other at a folder boundary, so
// paths written from different starting folders still meet. `a.cpp` overlaps `src/a.cpp` but not
// `src/ba.cpp`.
bool path_overlap(std::string_view a, std::string_view b) {
  const std::string x = norm(a), y = norm(b);
  // An empty path overlaps nothing. Without this check, `"/" + y` would be a bare slash and would
  // match a path ending in one.
  if (x.empty() || y.empty()) return false;
  return x == y || x.ends_with("/" + y) || y.ends_with("/" + x);
}

// The first spelling and the order of arrival are kept; later entries that differ only in ASCII
// case are dropped.
void push_unique(std::vector<std::string>& list, std::string_view text) {
  for (const auto& item : list)
    if (same_ignoring_case(item, text)) return;
  list.emplace_back(text);
}

std::string callee_short_name(std::string_view call) {
  std::string name = trim(call);
  // The arguments are cut off first, so that a `::` or dot inside them is not taken for a
  // qualifier. `net::Client.send(a.b)` becomes `net::Client.send`, then `Client.send`, then
  // `send`.
  if (const auto paren = name.find('('); paren != std::string::npos) name.resize(paren);
  if (const auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  return trim(name);
}

// A node counts as one's own when its name is a focus symbol or its file overlaps a focus file.
// Its dependencies then become edges from callee to caller, which classify matches against peers'
// symbols.
std::vector<DepEdge> call_edges_of(const Focus& focus, const std::vector<models::AstNode>& nodes) {
  std::vector<DepEdge> out;
  for (const auto& n : nodes) {
    if (!n.identifier || n.identifier->empty()) continue;
    const std::string& id = *n.identifier;
    bool relevant = std::any_of(focus.symbols.begin(), focus.symbols.end(),
                                [&](const std::string& s) { return same_ignoring_case(s, id); });
    if (!relevant && n.file_path)
      relevant = std::any_of(focus.files.begin(), focus.files.end(),
                             [&](const std::string& f) { return path_overlap(*n.file_path, f); });
    if (!relevant) continue;
    for (const auto& dep : n.dependencies) {
      const std::string callee = callee_short_name(dep.name);
      // A recursive call is skipped, since a change to that symbol is already a change to the
      // caller itself.
      if (callee.empty() || same_ignoring_case(callee, id)) continue;
      // Several calls from one caller to the same callee collapse into one edge, compared without
      // regard to case.
      const bool seen = std::any_of(out.begin(), out.end(), [&](const DepEdge& e) {
        return same_ignoring_case(e.callee, callee) && same_ignoring_case(e.caller, id);
      });
      if (!seen) out.push_back({callee, id});
    }
  }
  return out;
}

Focus focus_from_repo(const repo::Context& ctx, const std::optional<std::string>& label, bool call_edges) {
  Focus f;
  // The names in `me` are kept in lower case because here and in detect they are compared with
  // lowered actor names by plain equality.
  f.me.push_back(lower(git_user(ctx)));
  if (label) f.me.push_back(lower(*label));
  if (auto repo = git::open(ctx.cwd, git::Search::upwards_cross)) {
    for (const auto& p : status_paths(repo->get())) push_unique(f.files, p);
  }
  for (const auto& e : read_all(ctx)) {
    if (std::find(f.me.begin(), f.me.end(), lower(e.actor)) == f.me.end()) continue;
    // Only kinds that announce work under way add to the focus. One's own paused, abandoned or
    // committed events do not.
    if (e.kind != Kind::Started && e.kind != Kind::Editing && e.kind != Kind::Intent && e.kind != Kind::Impact &&
        e.kind != Kind::Zone)
      continue;
    if (e.symbol) push_unique(f.symbols, *e.symbol);
    if (e.file) push_unique(f.files, *e.file);
  }
  // The checkpoint is the costliest input: read only when the calls are asked for.
  if (call_edges)
    if (auto repo = git::open(ctx.cwd, git::Search::upwards_cross)) {
      // This has to come after files and symbols are gathered, because call_edges_of picks the
      // relevant nodes by them. With no readable checkpoint, deps stays empty.
      const checkpoint::CheckpointStore store(repo->get());
      if (auto latest = store.latest_checkpoints(1); latest && !latest->empty())
        f.deps = call_edges_of(f, latest->front().ast_nodes);
    }
  return f;
}

std::vector<Collision> detect(const Focus& focus, const std::vector<Event>& events, std::string_view local_branch,
                              std::uint64_t now, std::uint64_t window) {
  std::vector<Collision> out;
  // Deps are derived from files and symbols, so with both empty there is nothing an event could
  // collide with.
  if (focus.files.empty() && focus.symbols.empty()) return out;
  // The newest event per actor and target: a later pause or commit replaces
  // an earlier edit of the same thing.
  std::map<std::pair<std::string, std::string>, const Event*> latest;
  for (const auto& e : events) {
    auto target = target_of(e);
    if (!target) continue;
    // The map holds pointers into `events`, which must stay unchanged while it is in use. On equal
    // timestamps the event listed first stays.
    auto [it, fresh] = latest.try_emplace({lower(e.actor), *target}, &e);
    if (!fresh && e.ts > it->second->ts) it->second = &e;
  }
  for (const auto& [key, e] : latest) {
    if (std::find(focus.me.begin(), focus.me.end(), key.first) != focus.me.end()) continue;
    // Ended work is dropped only after the newest event per target has been chosen. Dropping it
    // earlier would bring the older edit back as a collision.
    if (e->kind == Kind::Paused || e->kind == Kind::Abandoned) continue;
    const std::uint64_t age = age_ms(now, e->ts);
    // The window is inclusive: an event exactly `window` old still counts.
    if (age > window) continue;
    auto c = classify(focus, *e);
    if (!c) continue;
    c->same_branch = same_ignoring_case(e->branch, local_branch);
    c->age_ms = age;
    c->event_id = e->id;
    out.push_back(std::move(*c));
  }
  // The highest severity comes first, then the youngest event. The ranking relies on the numeric
  // order of the Severity values, so reordering that enum changes it. Full ties keep the map's
  // order, by actor and then target.
  std::stable_sort(out.begin(), out.end(), [](const Collision& a, const Collision& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.age_ms < b.age_ms;
  });
  return out;
}

std::vector<Event> plane_for_this_repo(const repo::Context& ctx) {
  const std::string name = relay_repo_name(ctx);
  std::vector<Event> out;
  // The repo name must match exactly, including case; events of other repos are left out.
  for (auto& e : merged_events(ctx))
    if (e.repo == name) out.push_back(std::move(e));
  return out;
}

// Looks for the query as a substring of file or symbol, ignoring ASCII case, so `radar` finds
// `src/Radar/a.cpp`. A blank query filters nothing.
std::vector<Event> relevance_filter(const std::vector<Event>& events, std::string_view query) {
  const std::string q = lower(trim(query));
  if (q.empty()) return events;
  std::vector<Event> out;
  for (const auto& e : events) {
    if ((e.file && lower(*e.file).find(q) != std::string::npos) ||
        (e.symbol && lower(*e.symbol).find(q) != std::string::npos))
      out.push_back(e);
  }
  return out;
}

Json event_json(const Event& event) {
  Json j = event_to_json(event);
  j["verified"] = verify_event(event);
  return j;
}

// Missing optional values are written as null rather than omitted, so readers find the same keys
// in each collision.
Json collision_json(const Collision& c) {
  Json j = Json::object();
  j["severity"] = std::string(severity_name(c.severity));
  j["peer"] = c.peer;
  j["peer_is_agent"] = c.peer_is_agent;
  j["reason"] = c.reason;
  j["mine"] = c.mine;
  j["their_file"] = opt_json(c.their_file);
  j["their_symbol"] = opt_json(c.their_symbol);
  j["their_intent"] = opt_json(c.their_intent);
  j["their_branch"] = c.their_branch;
  j["same_branch"] = c.same_branch;
  j["age_ms"] = c.age_ms;
  j["event_id"] = c.event_id;
  return j;
}

Json emit_answer(const Event& event) {
  Json j = Json::object();
  j["ok"] = true;
  j["event"] = event_json(event);
  return j;
}

Feed feed(const std::vector<Event>& events, const std::optional<std::string>& focus, std::size_t limit,
          std::uint64_t now) {
  Feed out;
  // The focus filter runs first, so stale_hidden counts only stale events that match it. Events
  // cut by the limit are not counted: of 30 matches with 5 stale and a limit of 10, 10 are shown
  // and stale_hidden is 5.
  for (const auto& e : focus ? relevance_filter(events, *focus) : events) {
    if (age_ms(now, e.ts) > kFeedWindowMs) ++out.stale_hidden;
    else out.events.push_back(e);
  }
  // Sorting has to precede the cut, or the limit would keep arbitrary events instead of the
  // newest.
  std::stable_sort(out.events.begin(), out.events.end(), [](const Event& a, const Event& b) { return a.ts > b.ts; });
  if (out.events.size() > limit) out.events.resize(limit);
  return out;
}

Json radar(const repo::Context& ctx, const std::optional<std::string>& focus, std::size_t limit,
           const std::optional<std::string>& own_label, Relay& relay) {
  // The result of the pull is ignored on purpose: when it fails, the document is still built from
  // the events at hand.
  [[maybe_unused]] auto pulled = pull_remote(ctx, false, relay);
  const std::vector<Event> events = plane_for_this_repo(ctx);
  // One clock reading serves both the feed and the collisions, so their ages agree.
  const std::uint64_t now = now_ms(ctx);
  const Feed shown = feed(events, focus, limit, now);
  const Focus mine = focus_from_repo(ctx, own_label);
  const std::string branch = live_sync::current_branch(ctx);
  Json doc = Json::object();
  doc["repo"] = relay_repo_name(ctx);
  doc["branch"] = branch;
  Json list = Json::array();
  for (const auto& e : shown.events) list.push_back(event_json(e));
  doc["events"] = std::move(list);
  Json conflicts = Json::array();
  // Collisions are judged on the full event list, not on `shown`, so neither the focus text nor
  // the limit can hide one. The weakest severity is left out.
  for (const auto& c : detect(mine, events, branch, now, kCollisionWindowMs))
    if (c.severity != Severity::Possible) conflicts.push_back(collision_json(c));
  doc["conflicts"] = std::move(conflicts);
  doc["feed_window_ms"] = kFeedWindowMs;
  doc["stale_hidden"] = shown.stale_hidden;
  Json f = Json::object();
  f["files"] = mine.files;
  f["symbols"] = mine.symbols;
  doc["focus"] = std::move(f);
  return doc;
}

}  // namespace zelk::radar
