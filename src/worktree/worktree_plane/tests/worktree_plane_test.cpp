/*
 * Runs the worktree plane against a throwaway git repository with three checkouts and compares its
 * JSON answers field by field. Checkouts builds the repository, and a Caller stands for one agent
 * session in one directory, with a fixed clock and a liveness test that says yes. The tests first
 * write claims through a caller's sentinel, because the plane learns who is present from those
 * records. They then call the plane through caller.env and read the result back from another
 * checkout. The last test needs no repository and covers only the parsing of addresses and of
 * git's worktree listing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "board/board.hpp"
#include "session/sentinel/sentinel.hpp"
#include "worktree/worktree_plane/discovery.hpp"
#include "worktree/worktree_plane/worktree_plane.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
namespace stdfs = std::filesystem;
namespace wp = zelk::worktree_plane;
using zelk::sentinel::SentinelDerudur;

// Seconds since the epoch. The sentinel, the context clock and the board calls use this one value,
// so message ages and timestamps do not depend on when the test runs.
constexpr std::uint64_t kNow = 1'800'000'000;

// A main checkout with two linked worktrees, auckland and barcelona; every
// caller acts from one of them at a fixed time, and every claimed process
// counts as alive.
struct Checkouts {
  zelk_test::GitRepo repo;
  stdfs::path main, auckland, barcelona;
  Checkouts() {
    // The two linked branches start at this commit, so it has to be made before the worktrees are
    // added.
    repo.write("a.rs", "fn f() {}\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "one"});
    main = repo.root();
    auckland = repo.outside() / "auckland";
    barcelona = repo.outside() / "barcelona";
    repo.git({"worktree", "add", "-q", "-b", "auckland", auckland.string()});
    repo.git({"worktree", "add", "-q", "-b", "barcelona", barcelona.string()});
  }
  // One session acting from one checkout. Members are initialised in declaration order, so context
  // and sentinel must stay ahead of env, which is built from them. env sees later changes to
  // context, and the cleanup check below relies on this when it swaps the clock after
  // construction.
  struct Caller {
    zelk::repo::Context context;
    SentinelDerudur sentinel;
    wp::Env env;
    Caller(const stdfs::path& dir, std::string session, std::string agent)
        : context(make_context(dir)),
          sentinel(dir, [] { return kNow; }, [](std::uint32_t) { return true; }),
          env{context, sentinel, wp::Caller{std::move(session), std::move(agent)}, std::nullopt,
              [](std::uint32_t) { return true; }} {}
    static zelk::repo::Context make_context(const stdfs::path& dir) {
      auto c = zelk::repo::Context::at(dir);
      c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
      return c;
    }
  };
};

// Leaves status and worktree absent unless given, so a plain task("x") belongs to no checkout and
// can be assigned later.
zelk::board::NewTask task(std::string title, std::optional<std::string> status = {},
                          std::optional<std::string> worktree = {}) {
  zelk::board::NewTask t;
  t.title = std::move(title);
  t.status = std::move(status);
  t.worktree = std::move(worktree);
  return t;
}

TEST(WorktreePlane, DiscoveryWhoamiAndTheControlPlane) {
  Checkouts c;
  // Asked from a linked worktree, the list still starts with the main checkout, which has no name
  // of its own. That is why name is empty here while the token used elsewhere is \"main\".
  const auto listed = wp::list(c.barcelona);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[0].is_main);
  EXPECT_FALSE(listed[0].name);
  EXPECT_EQ(listed[0].branch, "main");
  EXPECT_EQ(listed[0].head.size(), 8u);
  // Compared as sets, so the order in which names are returned does not matter.
  const auto listed_names = wp::checkout_names(c.main);
  std::set<std::string> names(listed_names.begin(), listed_names.end());
  EXPECT_EQ(names, (std::set<std::string>{"auckland", "barcelona", "main"}));
  EXPECT_EQ(wp::trunk(c.main), "main");

  Checkouts::Caller here(c.barcelona, "s-bar", "claude");
  const Json who = wp::whoami(here.env);
  EXPECT_EQ(who["worktree"], "barcelona");
  EXPECT_EQ(who["token"], "barcelona");
  EXPECT_EQ(who["is_main"], false);
  EXPECT_EQ(who["branch"], "barcelona");
  // Both sides are resolved paths, because a temporary directory may be reached through a symbolic
  // link. The shared plane lies under the main checkout even though the caller stands in
  // barcelona.
  EXPECT_EQ(stdfs::path(who["repo_root"].get<std::string>()), stdfs::canonical(c.main));
  EXPECT_EQ(stdfs::path(who["shared_plane"].get<std::string>()), stdfs::canonical(c.main) / ".zelk");
  Checkouts::Caller at_main(c.main, "s-main", "claude");
  EXPECT_EQ(wp::whoami(at_main.env)["token"], "main");
  EXPECT_EQ(wp::whoami(at_main.env)["is_main"], true);

  // Two sessions in two checkouts hold one function; a third holds another alone.
  Checkouts::Caller codex(c.auckland, "s-auk", "codex");
  // The two claimed paths are absolute and differ, yet f is expected to be one contended symbol.
  // This holds only if the records store the file in a form that is equal across checkouts.
  // Function g has a single holder and must not be reported.
  codex.sentinel.claim_functions("s-auk", "codex", 11, (c.auckland / "a.rs").string(), {"f"});
  at_main.sentinel.claim_functions("s-main", "claude", 12, (c.main / "a.rs").string(), {"f", "g"});
  c.repo.write("dirty.txt", "x");
  const Json p = wp::plane(here.env, true);
  EXPECT_EQ(p["here"], "barcelona");
  EXPECT_EQ(p["trunk"], "main");
  ASSERT_EQ(p["worktrees"].size(), 3u);
  EXPECT_EQ(p["worktrees"][0]["token"], "barcelona") << "the caller's own checkout leads";
  EXPECT_EQ(p["worktrees"][0]["is_here"], true);
  std::map<std::string, Json> by_token;
  // Auckland and main both have one agent, so their order after the first card comes from the
  // tie-break. Looking cards up by token keeps the checks below free of that order.
  for (const Json& card : p["worktrees"]) by_token[card["token"].get<std::string>()] = card;
  EXPECT_EQ(by_token["main"]["dirty_files"], 2u) << "dirty.txt and the untracked .zelk";
  EXPECT_EQ(by_token["auckland"]["agents"][0]["agent_id"], "codex");
  EXPECT_EQ(by_token["auckland"]["agents"][0]["alive"], true);
  ASSERT_EQ(p["contention"].size(), 1u);
  EXPECT_EQ(p["contention"][0]["function"], "f");
  EXPECT_EQ(p["contention"][0]["cross_worktree"], true);
  EXPECT_EQ(p["contention"][0]["holders"].size(), 2u);
  // Only sessions with a claims record count as agents. The caller in barcelona claimed nothing,
  // so there are three checkouts but two agents.
  const Json want_summary = {{"checkouts", 3}, {"agents_live", 2}, {"agents_total", 2}, {"contended_symbols", 1},
                             {"cross_worktree_symbols", 1}, {"stranded_agents", 0}};
  EXPECT_EQ(p["summary"], want_summary);
  // In alphabetical order the last key would be worktrees. Finding summary here shows that the
  // object keeps the order in which its keys were inserted.
  EXPECT_EQ(p.rbegin().key(), "summary");
  // Without the working-tree read the counts stay zero.
  const Json quick = wp::plane(here.env, false);
  for (const Json& card : quick["worktrees"]) EXPECT_EQ(card["dirty_files"], 0u);

  // Outside a repository nothing is answered but the error.
  zelk_test::TempDir bare;
  Checkouts::Caller nowhere(bare.path(), "s-x", "cli");
  EXPECT_EQ(wp::whoami(nowhere.env), (Json{{"error", "not inside a git repository"}}));
  EXPECT_EQ(wp::plane(nowhere.env, true), (Json{{"error", "not inside a git repository"}, {"worktrees", Json::array()}}));
  EXPECT_EQ(wp::say(nowhere.env, "hi", std::nullopt, std::nullopt, std::nullopt)["error"], "not inside a git repository");
  EXPECT_EQ(wp::assign(nowhere.env, "1", std::string("codex"), std::nullopt)["error"], "not inside a git repository");
}

TEST(WorktreePlane, SayByCheckoutAgentOrBothAndTheInboxMarksRead) {
  Checkouts c;
  Checkouts::Caller codex(c.auckland, "s-auk", "codex");
  Checkouts::Caller gemini(c.auckland, "s-gem", "gemini");
  Checkouts::Caller claude(c.main, "s-main", "claude");
  // The record says codex-2 while the messages below are addressed to codex, so the recipient
  // counts depend on agent matching that accepts the suffixed id.
  codex.sentinel.claim_functions("s-auk", "codex-2", 11, (c.auckland / "a.rs").string(), {"f"});
  gemini.sentinel.claim_functions("s-gem", "gemini", 13, (c.auckland / "a.rs").string(), {"h"});
  claude.sentinel.claim_functions("s-main", "claude", 12, (c.main / "a.rs").string(), {"g"});

  // The first three fields are what the sender passes to say; the rest is the expected answer. An
  // expected nullptr means the key is present with a JSON null.
  struct Case {
    std::optional<std::string> to, to_agent, to_session;
    std::string described;
    std::uint64_t recipients;
    Json to_worktree, to_agent_field;
  };
  // Auckland holds codex-2 and gemini, so its name alone reaches two. Spaces around the parts of
  // \" codex @ AUCKLAND \" are trimmed, and its case is kept in the answer but ignored in
  // matching. A session address reports one recipient without a lookup. With no address the three
  // records count minus the sender, which gives two.
  const Case cases[] = {
      {"auckland", {}, {}, "auckland", 2, "auckland", nullptr},
      {"codex", {}, {}, "every codex", 1, nullptr, "codex"},
      {" codex @ AUCKLAND ", {}, {}, "codex in AUCKLAND", 1, "AUCKLAND", "codex"},
      {"auckland", "gemini", {}, "gemini in auckland", 1, "auckland", "gemini"},
      {"MAIN", {}, {}, "MAIN", 1, "MAIN", nullptr},
      {"codex", {}, "s-zzz", "session s-zzz", 1, nullptr, "codex"},
      {{}, {}, {}, "everyone", 2, nullptr, nullptr},
      {"nobody@barcelona", {}, {}, "nobody in barcelona", 0, "barcelona", "nobody"},
  };
  for (const Case& k : cases) {
    // The description is part of the content, so each message can be recognised by its text when
    // the inbox is read later.
    const Json r = wp::say(claude.env, "about " + k.described, k.to, k.to_agent, k.to_session);
    EXPECT_EQ(r["to"], k.described);
    EXPECT_EQ(r["recipients"], k.recipients) << k.described;
    EXPECT_EQ(r["from_worktree"], "main");
    EXPECT_EQ(r["sent"]["to_worktree"], k.to_worktree) << k.described;
    EXPECT_EQ(r["sent"]["to_agent"], k.to_agent_field) << k.described;
    EXPECT_EQ(r["sent"]["from_session"], "s-main");
    const char* note = k.recipients > 0 ? "delivered to the shared plane; peers see it on their next tool call"
                                        : "no agent is currently claiming work there — the message is stored, but "
                                          "nobody is listening yet";
    EXPECT_EQ(r["note"], note) << k.described;
  }

  // codex-2 in auckland receives what reached its checkout, its agent, both, and everyone.
  const Json first = wp::inbox(codex.env, 20, std::nullopt);
  std::set<std::string> got;
  for (const Json& m : first["messages"]) {
    got.insert(m["content"].get<std::string>());
    EXPECT_EQ(m["unread"], true);
    EXPECT_EQ(m["from_worktree"], "main");
    EXPECT_EQ(m.size(), 7u);
  }
  EXPECT_EQ(got, (std::set<std::string>{"about auckland", "about every codex", "about codex in AUCKLAND",
                                        "about everyone"}));
  // Read once, never unread again; a limit of 0 shows nothing and still marks.
  const Json again = wp::inbox(codex.env, 20, std::nullopt);
  EXPECT_EQ(again["messages"].size(), first["messages"].size());
  for (const Json& m : again["messages"]) EXPECT_EQ(m["unread"], false);
  EXPECT_TRUE(wp::inbox(gemini.env, 0, std::nullopt)["messages"].empty());
  const Json gem = wp::inbox(gemini.env, 20, std::nullopt);
  EXPECT_FALSE(gem["messages"].empty());
  for (const Json& m : gem["messages"]) EXPECT_EQ(m["unread"], false);
  // Asks the sentinel directly, so the marks written by inbox are checked against the count that
  // the sentinel derives itself.
  EXPECT_EQ(codex.sentinel.unread_count("s-auk"), 0u);

  // Messages older than an hour go before the next send.
  Checkouts::Caller later(c.main, "s-main", "claude");
  // One second beyond the limit: an age of 3600 would still be kept, 3601 is removed. Everything
  // sent above carries the time kNow, so all of it has to go at once.
  later.context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 3601)); };
  const std::size_t before = claude.sentinel.all_messages().size();
  EXPECT_EQ(wp::cleanup_old_messages(later.env), before);
  EXPECT_TRUE(claude.sentinel.all_messages().empty());
}

TEST(WorktreePlane, AssignRefusesATypoAndMineListsWhatWaits) {
  Checkouts c;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  const stdfs::path board = zelk::board::board_root(c.main, now);
  ASSERT_TRUE(zelk::board::create_task(board, task("Port the parser"), now));
  // This task sits in the right checkout but is done, so it tests that mine filters on status and
  // not only on place.
  ASSERT_TRUE(zelk::board::create_task(board, task("Done already", "done", "auckland"), now));
  Checkouts::Caller boss(c.main, "s-main", "claude");
  Checkouts::Caller codex(c.auckland, "s-auk", "codex");
  codex.sentinel.claim_functions("s-auk", "codex", 11, (c.auckland / "a.rs").string(), {"f"});
  // The raw file text is kept so that even a rewrite which changes a single field after a refused
  // assignment would show.
  const std::string board_before = zelk_test::read_text(board / ".zelk/tasks/tasks.json");

  // The agent is valid and only the checkout is misspelt. The refusal must come before the board
  // is updated and before a message is sent, and it lists the names that would have worked.
  const Json typo = wp::assign(boss.env, "ZELK-1", std::string("codex"), std::string("aukland"));
  EXPECT_EQ(typo["error"], "no checkout named 'aukland' in this repository");
  std::set<std::string> known(typo["known_checkouts"].begin(), typo["known_checkouts"].end());
  EXPECT_EQ(known, (std::set<std::string>{"auckland", "barcelona", "main"}));
  EXPECT_EQ(wp::assign(boss.env, "1", std::nullopt, std::nullopt),
            (Json{{"error", "nothing to assign to — name an agent (`--to codex`), a checkout (`--in auckland`), or both"}}));
  EXPECT_EQ(wp::assign(boss.env, "ZELK-9", std::string("codex"), std::nullopt), (Json{{"error", "No task matching 'ZELK-9'"}}));
  EXPECT_EQ(zelk_test::read_text(board / ".zelk/tasks/tasks.json"), board_before) << "a refusal changes nothing";
  EXPECT_TRUE(boss.sentinel.all_messages().empty()) << "and sends nothing";

  // The task is given as a bare number and the checkout in capitals. The answer turns the number
  // into ZELK-1 from the stored row, but repeats the checkout as it was typed.
  const Json ok = wp::assign(boss.env, "1", std::string("codex"), std::string("AUCKLAND"));
  EXPECT_EQ(ok["assigned"], "ZELK-1");
  EXPECT_EQ(ok["title"], "Port the parser");
  EXPECT_EQ(ok["to"], "codex in AUCKLAND");
  EXPECT_EQ(ok["listening_now"], 1u);
  EXPECT_EQ(ok["note"], "assigned, and the agent has been told");
  const Json inbox = wp::inbox(codex.env, 20, std::nullopt)["messages"];
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0]["content"], "assigned ZELK-1 to you: Port the parser — read it with `zelk worktrees mine`");

  // The reader calls itself codex-cli while the task is assigned to codex. The part before the
  // first dash is compared as well, so the row is found.
  const Json mine = wp::mine(codex.env, std::string("codex-cli"), 20);
  EXPECT_EQ(mine["worktree"], "auckland");
  EXPECT_EQ(mine["count"], 1u) << "done work is left out";
  EXPECT_EQ(mine["tasks"][0]["ref"], "ZELK-1");
  EXPECT_EQ(wp::mine(codex.env, std::string("claude"), 20)["count"], 0u) << "another agent's task";
  // A limit of 0 means no limit for mine, so the empty result comes from the agent filter and not
  // from the limit.
  EXPECT_EQ(wp::mine(codex.env, std::nullopt, 0)["count"], 0u) << "without an agent only unassigned rows";
  EXPECT_EQ(wp::mine(boss.env, std::string("codex"), 20)["count"], 0u) << "another checkout's task";
}

// Two agents in two checkouts hand out tasks at the same moment: the board
// lock serialises the updates, so both rows carry their address and both
// agents are told.
TEST(WorktreePlane, TwoAgentsAssigningAtOnce) {
  Checkouts c;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  const stdfs::path board = zelk::board::board_root(c.main, now);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(zelk::board::create_task(board, task("t" + std::to_string(i)), now));
  Checkouts::Caller a(c.auckland, "s-auk", "codex");
  Checkouts::Caller b(c.barcelona, "s-bar", "gemini");
  // A starting gate: each thread adds one and then spins until it reads 2, so neither begins
  // assigning before the other is running.
  std::atomic<int> go{0};
  auto run = [&](Checkouts::Caller& who, int first, std::string target) {
    ++go;
    while (go.load() < 2) std::this_thread::yield();
    // Starting at 0 takes the tasks numbered 1, 3, 5 and 7, starting at 1 takes 2, 4, 6 and 8. The
    // threads never touch the same task, so a lost row could only come from overlapping writes of
    // the shared board.
    for (int i = first; i < 8; i += 2)
      EXPECT_FALSE(wp::assign(who.env, std::to_string(i + 1), std::string("claude"), target).contains("error"));
  };
  // std::ref is needed because std::thread copies its arguments, while run takes the Caller by
  // reference.
  std::thread ta(run, std::ref(a), 0, std::string("barcelona"));
  std::thread tb(run, std::ref(b), 1, std::string("auckland"));
  ta.join();
  tb.join();
  const Json rows = zelk::board::list_tasks(board, std::nullopt, 0, now);
  ASSERT_EQ(rows.size(), 8u);
  for (const Json& row : rows) {
    // A title such as \"t5\" gives 5. Even numbers were handed out by the first thread, which
    // sends to barcelona, and odd ones by the second.
    const int n = std::stoi(row["title"].get<std::string>().substr(1));
    EXPECT_EQ(row["agent_assignee"], "claude");
    EXPECT_EQ(row["worktree"], n % 2 == 0 ? "barcelona" : "auckland") << row;
  }
  // Read through one caller's sentinel, the count includes the messages the other checkout sent,
  // so both write to the same store.
  EXPECT_EQ(a.sentinel.all_messages().size(), 8u);
}

TEST(WorktreePlane, AddressesAndPorcelain) {
  const std::vector<std::string> names = {"auckland", "main"};
  struct Case {
    std::string text;
    wp::Address want;
  };
  // Expected addresses list session, worktree and agent in that order. Only the first @ splits, so
  // \"a@b@c\" is agent a in checkout b@c. Without an @, a known checkout name is a place in
  // whatever case it is typed, and another word is an agent.
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"@", {}},
      {"@auckland", {std::nullopt, "auckland", std::nullopt}},
      {"codex@", {std::nullopt, std::nullopt, "codex"}},
      {"a@b@c", {std::nullopt, "b@c", "a"}},
      {"Auckland", {std::nullopt, "Auckland", std::nullopt}},
      {"MAIN", {std::nullopt, "MAIN", std::nullopt}},
      {"claude", {std::nullopt, std::nullopt, "claude"}},
  };
  for (const Case& k : cases) EXPECT_EQ(wp::parse_address(k.text, names), k.want) << k.text;

  // The three records cover carriage returns, trailing spaces, a path containing a space, a
  // doubled refs/heads/ prefix that is stripped down to x, a lock with a reason, and a last record
  // with no blank line after it.
  const auto rows = wp::parse_porcelain(
      "worktree /r/main  \r\nHEAD 0123456789abcdef\r\nbranch refs/heads/main\r\n\r\n"
      "worktree /r/with space\nHEAD fedcba9876543210\nbranch refs/heads/refs/heads/x\nlocked because\n\n"
      "worktree /r/det\nHEAD 1111111122222222\ndetached\n");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].is_main);
  EXPECT_FALSE(rows[0].name);
  EXPECT_EQ(rows[0].path, "/r/main");
  EXPECT_EQ(rows[0].head, "01234567");
  EXPECT_EQ(rows[1].name, "with space");
  EXPECT_EQ(rows[1].branch, "x");
  EXPECT_TRUE(rows[1].locked);
  EXPECT_TRUE(rows[1].missing);
  EXPECT_FALSE(rows[2].branch);
}

}  // namespace
