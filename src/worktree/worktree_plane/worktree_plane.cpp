/*
 * Lets agents working in different checkouts of one repository see each other, exchange messages
 * and hand out tasks. Nothing is kept in memory between calls: the state is in claims records,
 * message files and the task board, reached through Env, and results go back as JSON, with
 * refusals under an error key. Both say and assign turn their target into an Address, clear out
 * old messages, store the new one with send_addressed and count listeners with reach_of. The inbox
 * goes through read_messages_as, which also records what was read. The plane function joins git's
 * checkouts with the claims to show who works where and which symbols overlap.
 */
#include "worktree/worktree_plane/worktree_plane.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "session/record_files/record_files.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "worktree/worktree_plane/discovery.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::worktree_plane {

namespace stdfs = std::filesystem;
using sentinel::SentinelClaims;
using sentinel::SentinelMessage;

namespace {

constexpr std::string_view kNoRepo = "not inside a git repository";

// Folds only the ASCII letters, independent of locale. Other bytes pass through unchanged, so
// UTF-8 names stay intact but match only when those bytes are equal.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

Json no_repo() {
  Json o = Json::object();
  o["error"] = kNoRepo;
  return o;
}

// An absent value becomes an explicit null, so the key stays in the answer and readers need not
// test for it.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

bool in_repo(const Env& env) { return worktree_paths::repo_root_from(env.context.cwd).has_value(); }

// The main checkout has no worktree name, so \"main\" stands in for it. The same fallback is used
// when claims are grouped and matched, and the two have to agree.
std::string here_token(const Env& env) { return worktree_paths::current_worktree(env.context.cwd).value_or("main"); }

std::uint64_t now_secs(const Env& env) {
  const auto since = env.context.now().time_since_epoch();
  // A clock before the epoch gives 0. Casting a negative count to unsigned would give a huge time
  // and make stored messages look old enough to delete.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The reader's checkout and agent: its claims record's, else this process's
// checkout and the given agent.
std::pair<std::optional<std::string>, std::optional<std::string>> reader(const Env& env, std::string_view session,
                                                                         const std::optional<std::string>& agent) {
  std::optional<std::string> checkout = worktree_paths::current_worktree(env.context.cwd);
  std::optional<std::string> who = agent;
  if (auto r = env.sentinel.load_claims(session)) {
    // The record decides the checkout even when its worktree is empty, which means main. The agent
    // is treated the other way round: a given one wins, and the record only fills a gap.
    checkout = r->worktree;
    if (!who) who = r->agent_id;
  }
  return {checkout, who};
}

// Each message file with its path, in directory order.
std::vector<std::pair<stdfs::path, SentinelMessage>> message_files(const Env& env) {
  std::vector<std::pair<stdfs::path, SentinelMessage>> out;
  for (const stdfs::path& file : record_files::json_files(env.sentinel.messages_dir())) {
    auto text = fs::read_file(file);
    // A file that cannot be read or parsed is passed over, so one damaged message, or one deleted
    // by another process after the listing, does not block the rest.
    if (!text) continue;
    if (auto m = sentinel::message_from_text(*text)) out.emplace_back(file, std::move(*m));
  }
  return out;
}

// Timestamps are whole seconds, so ties are likely. The stable sort leaves tied messages in the
// order they were loaded.
void newest_first(std::vector<SentinelMessage>& v) {
  std::stable_sort(v.begin(), v.end(), [](const SentinelMessage& a, const SentinelMessage& b) {
    return a.timestamp > b.timestamp;
  });
}

}  // namespace

// Accepts \"agent@checkout\", either half alone, or a single word. With auckland among the
// checkouts, \"Auckland\" gives a worktree, \"claude\" gives an agent, and blank text gives an
// empty address, which means everyone. The text keeps its case; matching ignores it later.
Address parse_address(std::string_view text_in, const std::vector<std::string>& checkouts) {
  const std::string_view t = text::trim(text_in);
  Address a;
  auto part = [](std::string_view s) -> std::optional<std::string> {
    s = text::trim(s);
    if (s.empty()) return std::nullopt;
    return std::string(s);
  };
  // The first @ decides. The part after it is taken as a checkout without looking it up, so a name
  // that does not exist simply reaches nobody.
  if (auto at = t.find('@'); at != std::string_view::npos) {
    a.agent = part(t.substr(0, at));
    a.worktree = part(t.substr(at + 1));
    return a;
  }
  if (t.empty()) return a;
  // \"main\" is accepted even when the list of names lacks it. A word that matches no checkout
  // falls through to being an agent name.
  const bool checkout = iequals(t, "main") || std::any_of(checkouts.begin(), checkouts.end(), [&](const std::string& n) {
                          return iequals(n, t);
                        });
  if (checkout) a.worktree = std::string(t);
  else a.agent = std::string(t);
  return a;
}

// The session is tested first because it is the narrowest target. reach_of uses the same
// precedence, so the text and the recipient count describe one target.
std::string describe(const Address& a) {
  if (a.session) return "session " + *a.session;
  if (a.agent && a.worktree) return fmt::format("{} in {}", *a.agent, *a.worktree);
  if (a.agent) return "every " + *a.agent;
  if (a.worktree) return *a.worktree;
  return "everyone";
}

// Without an active session the identity is made from the checkout and process id, for example
// cli-main-42. The agent name \"cli\" matters to inbox, which treats it as no agent at all.
Caller sender(const stdfs::path& cwd, const std::optional<std::pair<std::string, std::string>>& active, int pid) {
  if (active) return Caller{active->first, active->second};
  return Caller{fmt::format("cli-{}-{}", worktree_paths::current_worktree(cwd).value_or("main"), pid), "cli"};
}

// Stores one message as its own JSON file named after its id, so senders do not have to rewrite a
// common file. The returned message is the one built here, not one read back from disk.
SentinelMessage send_addressed(const Env& env, const Address& to, const std::string& content) {
  env.sentinel.ensure_dirs();
  SentinelMessage m;
  m.id = "msg-" + uuid::v4().substr(0, 8);
  m.from_session = env.caller.session;
  m.from_agent = env.caller.agent;
  m.to_session = to.session;
  m.content = content;
  m.timestamp = now_secs(env);
  // The sender starts out in read_by, so its own message is not reported to it as unread.
  m.read_by = {env.caller.session};
  m.from_worktree = worktree_paths::current_worktree(env.context.cwd);
  m.to_worktree = to.worktree;
  m.to_agent = to.agent;
  // A message that cannot be stored is still answered: the sender learns
  // from the count of listeners, not from a failure it cannot act on.
  if (auto written = sentinel::sentinel_write(env.sentinel.messages_dir() / (m.id + ".json"),
                                              json::dump_pretty(sentinel::to_json(m)));
      !written) {
  }
  env.sentinel.update_unread_marker();
  return m;
}

// Returns messages for this session, newest first, each paired with whether this call is the first
// to read it. Reading has a side effect: the session is added to read_by in the message files.
std::vector<std::pair<SentinelMessage, bool>> read_messages_as(const Env& env, const std::optional<std::string>& agent,
                                                               std::uint64_t limit) {
  env.sentinel.ensure_dirs();
  const std::string& session = env.caller.session;
  auto [checkout, who] = reader(env, session, agent);
  std::vector<std::pair<stdfs::path, SentinelMessage>> kept;
  for (auto& [file, m] : message_files(env))
    if (sentinel::addressed_to(m, session, checkout, who) || m.from_session == session) kept.emplace_back(file, m);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second.timestamp > b.second.timestamp; });
  std::vector<std::pair<SentinelMessage, bool>> out;
  for (auto& [file, m] : kept) {
    if (std::find(m.read_by.begin(), m.read_by.end(), session) != m.read_by.end()) {
      out.emplace_back(std::move(m), false);
      continue;
    }
    // The session is added before the file is written and the pair still says true, so the caller
    // can show the message as new although its read_by already names the reader.
    m.read_by.push_back(session);
    if (auto written = sentinel::sentinel_write(file, json::dump_pretty(sentinel::to_json(m))); !written) {
      // The mark is lost; the next read marks it again.
    }
    out.emplace_back(std::move(m), true);
  }
  env.sentinel.update_unread_marker();
  // The cut comes after the marking. With 5 unread messages and a limit of 2, two are returned and
  // all five are marked, so the other three come back later as already read.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::size_t cleanup_old_messages(const Env& env) {
  const std::uint64_t now = now_secs(env);
  std::size_t removed = 0;
  for (const auto& [file, m] : message_files(env)) {
    // The first test covers timestamps at or ahead of the clock, where the unsigned subtraction
    // would wrap to a huge age. An age of exactly 3600 seconds is kept, 3601 is not.
    if (now <= m.timestamp || now - m.timestamp <= 3600) continue;
    if (auto gone = fs::remove_file(file); !gone) {
    }
    ++removed;
  }
  if (removed > 0) env.sentinel.update_unread_marker();
  return removed;
}

// Counts the claims records an address matches, as an estimate of who will see the message. A
// session address answers 1 without checking that such a session has a record.
std::uint64_t reach_of(const Env& env, const Address& to) {
  if (to.session) return 1;
  std::uint64_t n = 0;
  for (const SentinelClaims& r : env.sentinel.load_all_claims()) {
    // Only a message to everyone leaves out the sender. With a checkout or agent named, each
    // record that passes the given tests counts, the caller's own included.
    if (!to.worktree && !to.agent) {
      if (r.session_id != env.caller.session) ++n;
      continue;
    }
    if (to.worktree && !iequals(r.worktree.value_or("main"), *to.worktree)) continue;
    if (to.agent && !sentinel::agent_matches(r.agent_id, *to.agent)) continue;
    ++n;
  }
  return n;
}

// Reports worktree as null in the main checkout, while token says \"main\" there. Callers that
// need something to address should use token; is_main tells the two cases apart.
Json whoami(const Env& env) {
  auto root = worktree_paths::repo_root_from(env.context.cwd);
  if (!root) return no_repo();
  const auto wt = worktree_paths::current_worktree(env.context.cwd);
  Json o = Json::object();
  o["worktree"] = opt(wt);
  o["token"] = wt.value_or("main");
  o["is_main"] = !wt;
  o["branch"] = sentinel::current_branch(env.context.cwd);
  o["checkout"] = worktree_paths::checkout_root_from(env.context.cwd).value_or(*root).string();
  o["repo_root"] = root->string();
  o["shared_plane"] = worktree_paths::shared_zelk_path(env.context.cwd).string();
  o["private_plane"] = worktree_paths::private_zelk_path(env.context.cwd).string();
  return o;
}

namespace {

// One claims record joined with what the record alone does not tell: whether its process is alive
// and which zones its session holds.
struct Presence {
  SentinelClaims claims;
  bool alive = false;
  std::vector<sentinel::ZoneRule> zones;
};

Json presence_json(const Presence& p) {
  const Json record = sentinel::to_json(p.claims);
  Json o = Json::object();
  o["session_id"] = p.claims.session_id;
  o["agent_id"] = p.claims.agent_id;
  o["pid"] = p.claims.pid;
  o["alive"] = p.alive;
  o["last_heartbeat"] = p.claims.last_heartbeat;
  o["worktree"] = opt(p.claims.worktree);
  o["branch"] = opt(p.claims.branch);
  // Taken from the serialised record so that claims look the same here as in their own JSON. A
  // record without that key yields an empty array instead of a missing field.
  o["claims"] = record.contains("claims") ? record["claims"] : Json::array();
  Json zones = Json::array();
  for (const auto& z : p.zones) zones.push_back(sentinel::to_json(z));
  o["zones"] = std::move(zones);
  return o;
}

// One checkout with the agents found in it. Its token is both the key that joins claims to
// checkouts and the name shown to readers.
struct Card {
  WorktreeInfo info;
  std::string token;
  std::vector<Presence> agents;
  std::uint64_t inbox = 0;
  bool is_here = false;
};

}  // namespace

// Builds the whole picture in stages: load, group agents by checkout, sort, find contention, then
// write JSON. With with_status false the plain list is used, so the counts of dirty files stay at
// zero.
Json plane(const Env& env, bool with_status) {
  auto found = worktree_paths::repo_root_from(env.context.cwd);
  if (!found) {
    Json o = no_repo();
    o["worktrees"] = Json::array();
    return o;
  }
  const stdfs::path root = *found;
  const std::string here = here_token(env);
  // Must run before the claims are loaded below, so that records it removes do not appear as
  // agents.
  env.sentinel.cleanup_stale();
  std::vector<WorktreeInfo> checkouts = with_status ? list_with_status(env.context.cwd) : list(env.context.cwd);
  const std::string trunk_name = trunk(root);
  const auto zones = env.sentinel.list_zones();
  const auto claims = env.sentinel.load_all_claims();
  std::vector<SentinelMessage> messages = env.sentinel.all_messages();
  // The awareness event log is not kept by this build: every card's events
  // are empty.

  std::map<std::string, std::vector<Presence>> by_token;
  for (const SentinelClaims& r : claims) {
    // Without a liveness callback an agent is reported as not alive.
    Presence p{r, env.alive ? env.alive(r.pid) : false, {}};
    for (const auto& z : zones)
      if (z.session_id == r.session_id) p.zones.push_back(z);
    by_token[r.worktree.value_or("main")].push_back(std::move(p));
  }
  std::vector<Card> cards;
  for (WorktreeInfo& w : checkouts) {
    Card c;
    // The token is read before w is moved into the card on the next step, since the name cannot be
    // relied on after the move.
    c.token = w.name.value_or("main");
    c.info = std::move(w);
    if (auto it = by_token.find(c.token); it != by_token.end()) {
      c.agents = std::move(it->second);
      // Erasing matched groups is what defines stranded agents: whatever remains in by_token
      // afterwards names a worktree that git no longer lists.
      by_token.erase(it);
    }
    // Adds up unread messages per agent, not distinct messages. One message unread by two agents
    // of this checkout adds 2.
    for (const Presence& p : c.agents) c.inbox += env.sentinel.get_unread_messages(p.claims.session_id).size();
    c.is_here = c.token == here;
    cards.push_back(std::move(c));
  }
  std::vector<Presence> stranded;
  for (auto& [token, list] : by_token)
    for (Presence& p : list) stranded.push_back(std::move(p));
  std::stable_sort(stranded.begin(), stranded.end(), [](const Presence& a, const Presence& b) {
    return a.claims.last_heartbeat > b.claims.last_heartbeat;
  });
  // The caller's own checkout leads, then checkouts with more agents, then the token
  // alphabetically. Tokens break the remaining ties, so the order does not hang on how git lists
  // them.
  std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
    if (a.is_here != b.is_here) return a.is_here;
    if (a.agents.size() != b.agents.size()) return a.agents.size() > b.agents.size();
    return a.token < b.token;
  });
  newest_first(messages);
  // Sorted first, so the cut keeps the 20 newest. It affects only the message list; the inbox
  // counts on the cards were taken separately.
  if (messages.size() > 20) messages.resize(20);

  // Contention: a symbol two or more distinct sessions claim.
  struct Holder {
    std::string worktree, agent, session;
    bool alive;
  };
  std::map<std::pair<std::string, std::string>, std::vector<Holder>> holders;
  // Distinct checkouts for each symbol, kept apart from the holders because two sessions in one
  // checkout contend without crossing worktrees.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> labels;
  auto visit = [&](const std::string& label, const Presence& p) {
    for (const auto& claim : p.claims.claims) {
      const auto key = std::make_pair(claim.file_path, claim.function_name);
      auto& list = holders[key];
      // A session that claims the same function twice is one holder, so an agent cannot be in
      // contention with itself.
      if (std::any_of(list.begin(), list.end(), [&](const Holder& h) { return h.session == p.claims.session_id; }))
        continue;
      list.push_back({label, p.claims.agent_id, p.claims.session_id, p.alive});
      auto& l = labels[key];
      if (std::find(l.begin(), l.end(), label) == l.end()) l.push_back(label);
    }
  };
  for (const Card& c : cards)
    for (const Presence& p : c.agents) visit(c.token, p);
  // Stranded agents take part too, since their claims still exist. They are labelled with the
  // recorded worktree name even though it has no card.
  for (const Presence& p : stranded) visit(p.claims.worktree.value_or("main"), p);
  struct Contended {
    std::string file, function;
    std::vector<Holder> holders;
    bool cross;
  };
  std::vector<Contended> contention;
  // If f is claimed by one session in auckland and one in main, it has two holders and two labels,
  // so it is contended and cross. Two sessions in auckland alone give two holders but one label,
  // so cross is false.
  for (auto& [key, list] : holders)
    if (list.size() >= 2) contention.push_back({key.first, key.second, list, labels[key].size() >= 2});
  // Conflicts across checkouts come first, then those with more holders. File and function
  // together are unique, so they settle any tie.
  std::stable_sort(contention.begin(), contention.end(), [](const Contended& a, const Contended& b) {
    if (a.cross != b.cross) return a.cross;
    if (a.holders.size() != b.holders.size()) return a.holders.size() > b.holders.size();
    if (a.file != b.file) return a.file < b.file;
    return a.function < b.function;
  });

  Json o = Json::object();
  o["root"] = root.string();
  o["trunk"] = trunk_name;
  o["here"] = here;
  Json worktrees = Json::array();
  std::uint64_t live = 0, total = 0;
  for (const Card& c : cards) {
    Json card = to_json(c.info);
    card["token"] = c.token;
    Json agents = Json::array();
    for (const Presence& p : c.agents) {
      agents.push_back(presence_json(p));
      ++total;
      if (p.alive) ++live;
    }
    card["agents"] = std::move(agents);
    card["events"] = Json::array();
    card["inbox"] = c.inbox;
    card["is_here"] = c.is_here;
    worktrees.push_back(std::move(card));
  }
  o["worktrees"] = std::move(worktrees);
  Json cont = Json::array();
  std::uint64_t cross = 0;
  for (const Contended& c : contention) {
    Json h = Json::array();
    for (const Holder& x : c.holders) {
      Json one = Json::object();
      one["worktree"] = x.worktree;
      one["agent"] = x.agent;
      one["session"] = x.session;
      one["alive"] = x.alive;
      h.push_back(std::move(one));
    }
    Json e = Json::object();
    e["file"] = c.file;
    e["function"] = c.function;
    e["holders"] = std::move(h);
    e["cross_worktree"] = c.cross;
    if (c.cross) ++cross;
    cont.push_back(std::move(e));
  }
  o["contention"] = std::move(cont);
  Json str = Json::array();
  for (const Presence& p : stranded) str.push_back(presence_json(p));
  o["stranded"] = std::move(str);
  Json msgs = Json::array();
  for (const SentinelMessage& m : messages) msgs.push_back(sentinel::to_json(m));
  o["messages"] = std::move(msgs);
  Json summary = Json::object();
  summary["checkouts"] = static_cast<std::uint64_t>(cards.size());
  summary["agents_live"] = live;
  // The running total covers agents shown on cards, so the stranded ones are added here.
  summary["agents_total"] = total + stranded.size();
  summary["contended_symbols"] = static_cast<std::uint64_t>(contention.size());
  summary["cross_worktree_symbols"] = cross;
  summary["stranded_agents"] = static_cast<std::uint64_t>(stranded.size());
  o["summary"] = std::move(summary);
  return o;
}

Json say(const Env& env, const std::string& message, const std::optional<std::string>& to,
         const std::optional<std::string>& to_agent, const std::optional<std::string>& to_session) {
  if (!in_repo(env)) return no_repo();
  // The names are looked up only when to is given, because parse_address needs them to tell a
  // checkout from an agent. Separate arguments then override that part: to \"auckland\" with
  // to_agent \"gemini\" becomes gemini in auckland.
  Address a = to ? parse_address(*to, checkout_names(env.context.cwd)) : Address{};
  if (to_agent) a.agent = *to_agent;
  if (to_session) a.session = *to_session;
  // Runs before the new message is stored, so that each send also keeps the message directory from
  // growing without end.
  cleanup_old_messages(env);
  const SentinelMessage sent = send_addressed(env, a, message);
  const std::uint64_t reach = reach_of(env, a);
  Json o = Json::object();
  o["sent"] = sentinel::to_json(sent);
  o["to"] = describe(a);
  o["from_worktree"] = here_token(env);
  o["recipients"] = reach;
  o["note"] = reach > 0 ? "delivered to the shared plane; peers see it on their next tool call"
                        : "no agent is currently claiming work there — the message is stored, but nobody is "
                          "listening yet";
  return o;
}

Json inbox(const Env& env, std::uint64_t limit, const std::optional<std::string>& agent) {
  if (!in_repo(env)) return no_repo();
  std::optional<std::string> filter = agent;
  // An unnamed command line caller has no agent of its own. The filter then stays empty and reader
  // falls back to the agent in the session's claims record, if there is one.
  if (!filter && env.caller.agent != "cli") filter = env.caller.agent;
  Json list = Json::array();
  for (const auto& [m, unread] : read_messages_as(env, filter, limit)) {
    Json e = Json::object();
    e["from_agent"] = m.from_agent;
    e["from_worktree"] = m.from_worktree.value_or("main");
    e["to_worktree"] = opt(m.to_worktree);
    e["to_agent"] = opt(m.to_agent);
    e["content"] = m.content;
    e["timestamp"] = m.timestamp;
    e["unread"] = unread;
    list.push_back(std::move(e));
  }
  Json o = Json::object();
  o["messages"] = std::move(list);
  return o;
}

// Decides whether a board row is waiting for this agent in this checkout. A row without a worktree
// never matches, a row without an assignee matches any agent there, and an assigned row needs a
// known agent.
bool assigned_to_checkout(const Json& row, std::string_view checkout, const std::optional<std::string>& agent) {
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto wt = text_of("worktree");
  if (!wt || !iequals(*wt, checkout)) return false;
  if (auto who = text_of("agent_assignee")) {
    if (!agent) return false;
    // The lead is the text before the first dash, colon or underscore, so \"codex-cli\" gives
    // \"codex\" and matches a task for codex. A name with no separator is taken whole.
    const std::string lead = agent->substr(0, agent->find_first_of("-:_"));
    if (!iequals(*agent, *who) && lead != *who) return false;
  }
  // A row without a status passes, since an absent value differs from \"done\".
  return text_of("status") != std::optional<std::string>("done");
}

Json mine(const Env& env, const std::optional<std::string>& agent, std::uint64_t limit) {
  if (!in_repo(env)) return no_repo();
  const std::optional<std::string> who = agent ? agent : env.session_agent;
  const std::string here = here_token(env);
  const stdfs::path root = board::board_root(env.context.cwd, env.context.now());
  Json tasks = Json::array();
  // Asks for the rows unlimited and applies the caller's limit after filtering. Limiting the query
  // itself could fill the quota with rows for other checkouts.
  for (const Json& row : board::list_tasks(root, std::nullopt, 0, env.context.now())) {
    if (!assigned_to_checkout(row, here, who)) continue;
    // Here 0 means no limit, unlike in inbox, where 0 returns no messages.
    if (limit != 0 && tasks.size() >= limit) break;
    tasks.push_back(row);
  }
  Json o = Json::object();
  o["worktree"] = here;
  o["agent"] = opt(who);
  o["count"] = static_cast<std::uint64_t>(tasks.size());
  o["tasks"] = std::move(tasks);
  return o;
}

// Updates the board first and sends the message second, so an agent that reads the message finds
// the task already addressed to it. The refusals return before either step, which leaves the board
// and the messages untouched.
Json assign(const Env& env, const std::string& task, const std::optional<std::string>& to,
            const std::optional<std::string>& worktree) {
  if (!in_repo(env)) return no_repo();
  if (!to && !worktree) {
    Json o = Json::object();
    o["error"] = "nothing to assign to — name an agent (`--to codex`), a checkout (`--in auckland`), or both";
    return o;
  }
  // A checkout is checked against the repository because it can be listed. An agent name is not,
  // so work can be assigned to an agent that has not started yet.
  if (worktree) {
    const std::vector<std::string> names = checkout_names(env.context.cwd);
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return iequals(n, *worktree); });
    if (!known) {
      Json o = Json::object();
      o["error"] = fmt::format("no checkout named '{}' in this repository", *worktree);
      o["known_checkouts"] = names;
      return o;
    }
  }
  // Only the fields that were given are set in the patch. Assigning a checkout alone therefore
  // carries no change for the agent.
  board::TaskPatch patch;
  if (to) patch.agent_assignee = {board::Change::Kind::set, *to};
  if (worktree) patch.worktree = {board::Change::Kind::set, *worktree};
  const stdfs::path root = board::board_root(env.context.cwd, env.context.now());
  auto row = board::update_task(root, task, patch, env.context.now());
  // The board's own error text is passed on, for example when no task matches the handle.
  if (!row) {
    Json o = Json::object();
    o["error"] = row.error().message;
    return o;
  }
  // The task may be typed as \"1\" or \"ZELK-1\". The stored number gives the one form used in the
  // message and the answer; what was typed is used only if the row has no unsigned number.
  std::string handle = task;
  if (auto seq = row->find("sequence_id"); seq != row->end() && seq->is_number_unsigned())
    handle = fmt::format("ZELK-{}", seq->get<std::uint64_t>());
  std::string title;
  if (auto t = row->find("title"); t != row->end() && t->is_string()) title = t->get<std::string>();
  // The session is left empty, so the message goes to whoever fits the agent and checkout,
  // including sessions that start later and read it before it expires.
  const Address a{std::nullopt, worktree, to};
  cleanup_old_messages(env);
  send_addressed(env, a, fmt::format("assigned {} to you: {} — read it with `zelk worktrees mine`", handle, title));
  const std::uint64_t reach = reach_of(env, a);
  Json o = Json::object();
  o["assigned"] = handle;
  o["title"] = title;
  o["to"] = describe(a);
  o["agent"] = opt(to);
  o["worktree"] = opt(worktree);
  o["from_worktree"] = here_token(env);
  o["listening_now"] = reach;
  o["note"] = reach > 0 ? "assigned, and the agent has been told"
                        : "the task is on the board and will be waiting, but no agent is live there right now";
  return o;
}

}  // namespace zelk::worktree_plane
