/*
 * Tests the record format, the choice and life of sessions, and transcripts, working on real files
 * in temporary git checkouts. The `Store` fixture supplies a repository, a settable clock and a
 * set of pids that count as alive, so a single test process can act as several by making stores
 * with different pids. Results are checked through the store's own methods and, where the stored
 * form matters, against the bytes on disk. The racing tests fork real processes, because they are
 * about locks between processes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "session/session_store/session_record.hpp"
#include "session/session_store/session_store.hpp"
#include "session/worktree_paths/worktree_paths.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::session;

// Sets the nineteen keys that a bare record writes, and scope as well, so the round trip notices a
// field that either the writer or the reader drops.
AgentSession full_record() {
  AgentSession s;
  s.session_id = "2024-03-05-abcdef01";
  s.agent_id = "claude";
  s.phase = SessionPhase::Idle;
  s.started_at = 100;
  s.last_activity = 200;
  s.files_touched = {"src/a.cpp", "external:/tmp/x"};
  s.checkpoint_count = 3;
  s.base_commit = "abc1234";
  s.worktree = "/work/é";
  // Five different numbers, so that two counters swapped between writing and reading would show.
  s.token_usage = TokenUsage{1, 2, 3, 4, 5};
  s.summary = SessionSummary{"do", "done", {"a"}, {"l"}, {}};
  s.model_name = "sonnet";
  s.branch = "main";
  s.first_prompt = "hi";
  s.subagents = {SubagentRecord{"sub", "explore", 7, 9, std::string("ok")}};
  s.pid = 42;
  s.project = "é";
  s.developer = "a@b.c";
  s.developer_handle = "a";
  s.scope = zelk::Json::object({{"v", 1}});
  return s;
}

TEST(SessionRecord, RoundTripsAndWritesTheStoredForm) {
  AgentSession s = full_record();
  const std::string doc = to_document(s);
  auto back = from_document(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  EXPECT_NE(doc.find("\"worktree\": \"/work/é\""), std::string::npos) << "non-ASCII is written as UTF-8";
  // Position 1 is right after the opening brace, so this fixes the line break, the two-space
  // indent and session_id as first key in one check.
  EXPECT_EQ(doc.find("\n  \"session_id\""), 1u);
  EXPECT_FALSE(doc.ends_with("\n"));

  AgentSession bare;
  bare.session_id = "x";
  bare.agent_id = "y";
  const std::string bare_doc = to_document(bare);
  // The two kinds of absence differ: an unset scope leaves its key out, an unset summary is
  // written as null.
  EXPECT_EQ(bare_doc.find("\"scope\""), std::string::npos);
  EXPECT_NE(bare_doc.find("\"summary\": null"), std::string::npos);
  EXPECT_NE(bare_doc.find("\"subagents\": []"), std::string::npos);
  // Key order is the record's declaration order.
  auto parsed = zelk::json::parse(bare_doc);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "session_id");
  EXPECT_EQ(keys.back(), "developer_handle");
  // Scope is the key missing from this count, since the bare record does not set it.
  EXPECT_EQ(keys.size(), 19u);
}

// `extra` goes in after the last value and so must start with a comma. `files` stands for the
// whole member with its trailing comma, so passing "" removes files_touched altogether.
std::string minimal(const std::string& extra = "", const std::string& phase = "Ended",
                    const std::string& files = "\"files_touched\":[],") {
  return "{\"session_id\":\"s\",\"agent_id\":\"a\",\"phase\":\"" + phase + "\",\"started_at\":1,\"last_activity\":2," +
         files + "\"checkpoint_count\":0" + extra + "}";
}

TEST(SessionRecord, ReadsOnlyWellFormedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // The pid rows sit on either side of the 32-bit limit: 4294967295 is the largest value that
  // fits, and the next number must be refused rather than wrapped to 0. The phase rows show that
  // the name is matched with its capital.
  const Case cases[] = {
      {"minimal", minimal(), true},
      {"phase with capital", minimal("", "Ended"), true},
      {"phase lower case", minimal("", "ended"), false},
      {"no files_touched", minimal("", "Active", ""), false},
      {"token_usage without cache_creation_tokens",
       minimal(",\"token_usage\":{\"input_tokens\":1,\"output_tokens\":1,\"cache_read_tokens\":1,\"api_call_count\":1}"),
       false},
      {"token_usage null", minimal(",\"token_usage\":null"), true},
      {"pid beyond 32 bits", minimal(",\"pid\":4294967296"), false},
      {"pid at 32 bits", minimal(",\"pid\":4294967295"), true},
      {"negative checkpoint_count", "{\"session_id\":\"s\",\"agent_id\":\"a\",\"phase\":\"Active\",\"started_at\":1,"
                                    "\"last_activity\":2,\"files_touched\":[],\"checkpoint_count\":-1}",
       false},
      {"fractional time", minimal(",\"started_at\":1.5"), false},
      {"duplicate key", minimal(",\"agent_id\":\"b\""), false},
      {"subagent without agent_type", minimal(",\"subagents\":[{\"agent_id\":\"x\",\"started_at\":1}]"), false},
      {"summary without learnings", minimal(",\"summary\":{\"intent\":\"i\",\"outcome\":\"o\",\"files_changed\":[]}"),
       true},
      {"trailing text", minimal() + " x", false},
      {"trailing blank", minimal() + " \n", true},
      {"extra key", minimal(",\"colour\":\"blue\""), true},
  };
  // The case name is printed on failure, and EXPECT lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(from_document(c.text).has_value(), c.readable) << c.name;

  // An unknown key is accepted on reading but not carried along, so rewriting a record drops it. A
  // missing subagents list reads as empty and is written out as one.
  auto read = from_document(minimal(",\"colour\":\"blue\""));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->subagents.empty());
  const std::string again = to_document(*read);
  EXPECT_EQ(again.find("colour"), std::string::npos);
  EXPECT_NE(again.find("\"subagents\": []"), std::string::npos);
}

TEST(SessionStore, SessionIdsCountYearsOf365DaysAndMonthsOf30) {
  // Day 352 is 11 months of 30 and 22 days more, hence 12-23. Day 364 would fall in a thirteenth
  // month and is held in the twelfth as 12-05. Day 365 opens the next year.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "1970-01-01"}, {352 * 86400ULL, "1970-12-23"}, {364 * 86400ULL, "1970-12-05"}, {365 * 86400ULL, "1971-01-01"}};
  for (auto [secs, text] : cases) EXPECT_EQ(session_date_text(secs), text) << secs;
  const std::string id = new_session_id(0);
  // Ten characters of date, one hyphen and eight hex digits.
  ASSERT_EQ(id.size(), 19u);
  EXPECT_TRUE(id.starts_with("1970-01-01-"));
  EXPECT_EQ(id.substr(11).find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The clock and the liveness test capture `this` and read `secs` and `live` when called. A test
// can therefore change either after making a store, but the fixture must stay in place and outlive
// its stores.
struct Store {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  std::uint64_t secs = 1'700'000'000;
  std::set<std::uint32_t> live;

  Store() {
    repo.write("README.md", "x\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    // Mixed case on purpose: the tests expect the address back in lower case.
    repo.git({"config", "user.email", "Dev@Example.com"});
    ctx.cwd = repo.root();
    ctx.home = repo.home();
    ctx.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(secs)); };
  }
  SessionDerudur store(std::uint32_t pid) const {
    return SessionDerudur(ctx, pid, [this](std::uint32_t p) { return live.contains(p); });
  }
  // Saves directly instead of starting a session, so no path is remembered for the directory and
  // lookups have to find the record by scanning. The phase keeps its default, which lookups treat
  // as not ended.
  AgentSession write_record(const std::string& id, std::uint32_t pid, std::uint64_t activity) {
    AgentSession s;
    s.session_id = id;
    s.agent_id = "other";
    s.pid = pid;
    s.started_at = activity;
    s.last_activity = activity;
    EXPECT_TRUE(store(pid).save_session(s));
    return s;
  }
};

TEST(SessionStore, StartsOnceAndSavesBothCopies) {
  Store st;
  auto store = st.store(1001);
  AgentSession s = store.start_session("claude");
  EXPECT_EQ(s.phase, SessionPhase::Active);
  EXPECT_EQ(s.pid, 1001u);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.base_commit->size(), 7u);
  // The configured address comes back in lower case, and the handle is its part before the @.
  EXPECT_EQ(s.developer, "dev@example.com");
  EXPECT_EQ(s.developer_handle, "dev");
  EXPECT_EQ(s.token_usage, TokenUsage{});
  EXPECT_EQ(s.worktree, st.repo.root().string());
  const stdfs::path file = st.repo.root() / ".zelk/sessions" / (s.session_id + ".json");
  const std::string text = zelk_test::read_text(file);
  EXPECT_EQ(text, zelk_test::read_text(st.repo.home() / ".zelk/usage" / (s.session_id + ".json")));

  // With the clock moved on, a reuse that refreshed the activity time would differ from `s` and
  // from the saved text.
  st.secs += 50;
  EXPECT_EQ(store.start_session("claude"), s) << "reused, unchanged";
  EXPECT_EQ(zelk_test::read_text(file), text) << "nothing written";

  // Same process, different agent: the first session does not match, so a second record is
  // written.
  AgentSession other = store.start_session("codex");
  EXPECT_NE(other.session_id, s.session_id);
  EXPECT_EQ(store.get_active_session()->session_id, s.session_id) << "the cached first record stays active";
  EXPECT_EQ(store.list_sessions().size(), 2u);
}

// Pid 1 owns no record here, so its lookups show the fallback to live processes; the record's own
// pid is used where the process's own session is meant.
TEST(SessionStore, ChoosesTheActiveSession) {
  Store st;
  st.write_record("a", 2001, 500);
  st.write_record("b", 2002, 700);
  // Has the latest activity of the three, but its pid is left out of `live`, so it must lose to
  // "b".
  st.write_record("dead", 2003, 900);
  st.live = {2001, 2002};
  EXPECT_EQ(st.store(1).get_active_session()->session_id, "b") << "the live record with the latest activity";

  // Has the lowest activity, and its pid is not in `live`; the process's own record needs neither
  // to be chosen.
  st.write_record("own", 3000, 100);
  EXPECT_EQ(st.store(3000).get_active_session()->session_id, "own") << "the process's own record wins";

  // Equal activity: the record whose file was modified later.
  st.write_record("c", 2004, 700);
  st.live.insert(2004);
  // Set by hand, because two files written in quick succession may carry the same time. Five
  // seconds' difference makes "c" the clear winner of the tie at 700.
  stdfs::last_write_time(st.repo.root() / ".zelk/sessions/c.json",
                         stdfs::last_write_time(st.repo.root() / ".zelk/sessions/b.json") + std::chrono::seconds(5));
  EXPECT_EQ(st.store(1).get_active_session()->session_id, "c");

  st.live.clear();
  EXPECT_FALSE(st.store(1).get_active_session()) << "no live process, no active session";
  // Ending by id needs neither a live owner nor the owner's pid: the store acting for pid 1 ends
  // the record of pid 3000.
  EXPECT_TRUE(st.store(1).force_end_session("own"));
  // The own record has ended and `live` is empty, so neither the scan nor the fallback has
  // anything to offer.
  EXPECT_FALSE(st.store(3000).get_active_session()) << "an ended record is never active";
  EXPECT_FALSE(st.store(1).force_end_session("nobody"));
  EXPECT_TRUE(st.store(1).resume_branch("nowhere").empty());
}

TEST(SessionStore, RecordsTouchedFilesOnce) {
  Store st;
  auto store = st.store(4000);
  store.start_session("claude");
  zelk_test::TempDir outside;
  zelk_test::write_text(outside / "o.txt", "o");
  st.repo.write("src/a.cpp", "a");
  // The first two entries are one file, given relative and absolute, and must end up as one. The
  // third is already marked; the last lies outside the checkout and gets the mark.
  store.touch_files({"src/a.cpp", (st.repo.root() / "src/a.cpp").string(), "external:/elsewhere",
                     (outside / "o.txt").string()});
  store.touch_file("src/a.cpp");
  // The order is that of first touch, and the later touch_file of src/a.cpp adds nothing.
  std::vector<std::string> want = {"src/a.cpp", "external:/elsewhere", "external:" + (outside / "o.txt").string()};
  EXPECT_EQ(store.get_active_session()->files_touched, want);
  store.increment_checkpoint();
  EXPECT_EQ(store.get_active_session()->checkpoint_count, 1u);

  // The same home and clock, but a working directory outside any git checkout, so there is no root
  // to make paths relative to.
  zelk::repo::Context bare = st.ctx;
  bare.cwd = outside.path();
  SessionDerudur plain(bare, 4001, [](std::uint32_t) { return false; });
  plain.start_session("x");
  plain.touch_file("rel/file");
  // The relative path is kept as given and not joined to the working directory. The session is
  // found by its pid even though the liveness test says no to everything.
  EXPECT_EQ(plain.get_active_session()->files_touched, std::vector<std::string>{"external:rel/file"});
  EXPECT_TRUE(stdfs::exists(outside / ".zelk/sessions"));
}

TEST(SessionStore, LinkedWorktreesKeepTheirRecordsUnderTheMainCheckout) {
  Store st;
  const stdfs::path wt = st.repo.outside() / "feature";
  // Without a branch argument git names the new branch after the last part of the path, which is
  // why the session below reports "feature".
  st.repo.git({"worktree", "add", "-q", wt.string()});
  zelk::repo::Context in_wt = st.ctx;
  in_wt.cwd = wt;
  SessionDerudur store(in_wt, 8000, [](std::uint32_t) { return false; });
  // Settled when the store is constructed, before a session is started or a directory made.
  EXPECT_EQ(store.sessions_dir(), st.repo.root() / ".zelk/worktrees/feature/sessions");
  AgentSession s = store.start_session("claude");
  EXPECT_EQ(s.branch, "feature");
  EXPECT_TRUE(stdfs::exists(st.repo.root() / ".zelk/worktrees/feature/sessions" / (s.session_id + ".json")));
  // The pid is the same as in the worktree's store, so it is the directory that keeps the two sets
  // of records apart.
  EXPECT_TRUE(st.store(8000).list_sessions().empty()) << "the main checkout has its own records";
}

// Serves the same inbox for any id and records calls in order, so a test can check who was
// answered, with what text, and whose claims were released.
struct FakeSentinel : SessionSentinel {
  std::vector<SentinelMessage> inbox;
  std::vector<std::pair<std::string, std::string>> sent;  // to, content
  std::vector<std::string> released;
  std::vector<SentinelMessage> unread_messages(const std::string&) override { return inbox; }
  void send_message(const std::string&, const std::string& from_agent, const std::string& to,
                    const std::string& content) override {
    EXPECT_EQ(from_agent, "claude");
    sent.emplace_back(to, content);
  }
  void release_claims(const std::string& id) override { released.push_back(id); }
};

TEST(SessionStore, EndingAnswersEachUnreadSenderOnce) {
  Store st;
  auto store = st.store(5000);
  AgentSession s = store.start_session("claude");
  // Seven files, two more than a note lists, so the expected text also shows the cut after f5.
  for (int i = 1; i <= 7; ++i) st.repo.write("f" + std::to_string(i), "x");
  store.touch_files({"f1", "f2", "f3", "f4", "f5", "f6", "f7"});
  FakeSentinel sentinel;
  // Three messages from A with another sender's between them, one from B and one from the session
  // itself. The expected result is two notes, to A and then B, in the order of their first
  // messages.
  sentinel.inbox = {{"A"}, {s.session_id}, {"A"}, {"B"}, {"A"}};
  store.end_session(&sentinel);
  ASSERT_EQ(sentinel.sent.size(), 2u);
  EXPECT_EQ(sentinel.sent[0].first, "A");
  EXPECT_EQ(sentinel.sent[0].second,
            "[AUTO] claude session ended. 3 unread messages were not seen. Files touched: f1, f2, f3, f4, f5. The "
            "work may be incomplete — check git log for latest state.");
  EXPECT_EQ(sentinel.sent[1].first, "B");
  // The ending of "message" follows the count, while the rest of the sentence is fixed, so a
  // single message also reads "were".
  EXPECT_NE(sentinel.sent[1].second.find("1 unread message were"), std::string::npos);
  EXPECT_EQ(sentinel.released, std::vector<std::string>{s.session_id});
  // `live` is empty, so no other session can take the place of the one just ended.
  EXPECT_FALSE(store.get_active_session());
  EXPECT_EQ(store.list_sessions().front().phase, SessionPhase::Ended);
}

TEST(SessionTranscript, AppendsTrimsAndReads) {
  Store st;
  auto store = st.store(6000);
  // No session has been started and no process counts as alive, so the line goes to the transcript
  // named "unknown".
  EXPECT_TRUE(store.append_transcript("assistant", "no session yet"));
  auto unknown = store.get_transcript("unknown");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].session_id, "unknown");
  EXPECT_EQ(zelk_test::read_text(store.transcript_path("unknown")),
            "{\"role\":\"assistant\",\"content\":\"no session yet\",\"timestamp\":1700000000,\"session_id\":\"unknown\"}\n");

  AgentSession s = store.start_session("claude");
  std::string seed;
  // Fills the transcript exactly to its cap of 5000 lines, numbered from 0. One append then makes
  // 5001 and pushes out "0", so the first entry left is "1".
  for (int i = 0; i < 5000; ++i) seed += transcript_line({"user", std::to_string(i), 1, s.session_id}) + "\n";
  zelk_test::write_text(store.transcript_path(s.session_id), seed);
  // The line break in the content must be escaped on disk, or one entry would become two broken
  // lines.
  EXPECT_TRUE(store.append_transcript("assistant", "line\nbreak"));
  auto entries = store.get_transcript(s.session_id);
  ASSERT_EQ(entries.size(), 5000u);
  EXPECT_EQ(entries.front().content, "1");
  EXPECT_EQ(entries.back().content, "line\nbreak");
  EXPECT_TRUE(zelk_test::read_text(store.transcript_path(s.session_id)).ends_with("}\n"));
  // Of the 5000 lines kept, the last is the assistant's, and user turns alone are counted.
  EXPECT_EQ(store.turn_count(s.session_id), 4999u);
}

// Hooks of one session in several processes touch files at once: the record
// ends up with every file each of them touched.
TEST(SessionStore, RacingTouchesOfOneSessionLoseNoFile) {
  constexpr int kWriters = 4;
  constexpr int kEach = 15;
  Store st;
  st.live.insert(6000);
  auto store = st.store(6000);
  // Started before the forks, so each child inherits the store with its pid and the remembered
  // record path, and they all update the same record.
  const AgentSession s = store.start_session("claude");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    // The child leaves through _exit, which skips destructors and exit handlers; otherwise it
    // would tear down the fixtures and test run it shares with its parent.
    if (pid == 0) {
      // Writer and index make each name unique, so no touch is dropped as a repeat and the total
      // must be 4 times 15, 60.
      for (int i = 0; i < kEach; ++i) store.touch_file(fmt::format("external:w{}-{}", w, i));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Each child is waited for before the record is read, so the count is taken after the last
    // write.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  auto record = read_session_file(store.sessions_dir() / (s.session_id + ".json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->files_touched.size(), static_cast<std::size_t>(kWriters * kEach)) << "touched files were lost";
}

// Writers in several processes append to a transcript at its length cap at
// once: every line they were told went in is there, in its writer's order,
// and the transcript keeps exactly its last lines.
TEST(SessionTranscript, RacingAppendersAtTheCapLoseNothing) {
  constexpr int kWriters = 6;
  constexpr int kEach = 25;
  Store st;
  auto store = st.store(6000);
  std::string seed;
  // Writes 4990 lines, ten below the cap. The 6 times 25 appends bring the total to 5140, so
  // writers pass the cap while racing; the 140 lines trimmed should all be seeds, which come
  // first.
  for (std::size_t i = 0; i + 10 < kTranscriptLines; ++i)
    seed += transcript_line({"user", "seed", 1, "unknown"}) + "\n";
  zelk_test::write_text(store.transcript_path("unknown"), seed);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // A refused append turns into exit status 1, which the parent checks below. A failed EXPECT
      // in the child would not reach the parent's result.
      for (int i = 0; i < kEach; ++i)
        if (!store.append_transcript("assistant", fmt::format("{}-{}", w, i))) ::_exit(1);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto entries = store.get_transcript("unknown");
  EXPECT_EQ(entries.size(), kTranscriptLines);
  // Holds the next index expected from each writer. Lines of different writers may interleave
  // freely, but those of one writer must appear as 0, 1, 2 and so on.
  std::vector<int> next(kWriters, 0);
  for (const auto& e : entries) {
    if (e.content == "seed") continue;
    // One digit is enough to read the writer's number, as there are six writers; raising kWriters
    // above ten would need a real parse.
    const int w = e.content[0] - '0';
    EXPECT_EQ(e.content, fmt::format("{}-{}", w, next[w]));
    ++next[w];
  }
  EXPECT_EQ(next, std::vector<int>(kWriters, kEach)) << "appended lines were lost";
}

TEST(SessionTranscript, SkipsUnreadableLinesAndCondenses) {
  Store st;
  auto store = st.store(7000);
  // Exactly 200 bytes, the longest content that the condensed form shows whole; the assistant's
  // line adds a "z" to be one byte over and gets cut.
  const std::string two_hundred(200, 'x');
  // The é takes two bytes, so this is 201 bytes long, and a cut at 200 would split the character.
  // The cut has to step back to 199.
  const std::string cut = std::string(199, 'y') + "é";  // byte 200 falls inside the é
  zelk_test::write_text(
      store.transcript_path("t"),
      "{\"role\":\"user\",\"content\":\"" + two_hundred + "\",\"timestamp\":1,\"session_id\":\"t\"}\n"
      "{\"role\":\"user\",\"content\":\"no id\",\"timestamp\":1}\n"
      "{\"role\":\"user\",\"content\":\"text time\",\"timestamp\":\"1\",\"session_id\":\"t\"}\n"
      "{\"role\":\"user\",\"content\":\"negative\",\"timestamp\":-1,\"session_id\":\"t\"}\n"
      "\n"
      "{\"role\":\"assistant\",\"content\":\"" + two_hundred + "z\",\"timestamp\":2,\"session_id\":\"t\",\"model\":\"m\"}\r\n"
      "{\"role\":\"tool_use\",\"content\":\"" + cut + "\",\"timestamp\":3,\"session_id\":\"t\"}\n"
      "{\"role\":\"system\",\"content\":\"s\",\"timestamp\":4,\"session_id\":\"t\"}\n"
      "{\"role\":\"User\",\"content\":\"u\",\"timestamp\":5,\"session_id\":\"t\"}\n"
      "{\"role\":\"user\",\"content\":\"u\",\"timestamp\":6,\"session_id\":\"t\"}\n");
  // Ten lines go in and six are kept: the blank one, the one without a session id and the two with
  // a text or negative time are skipped. An extra key and a carriage return before the line feed
  // do no harm.
  EXPECT_EQ(store.get_transcript("t").size(), 6u);
  // Roles are matched exactly, so "User" with a capital gets the same [?] as the unlisted
  // "system".
  EXPECT_EQ(store.condense_transcript("t"), "[U] " + two_hundred + "\n[A] " + two_hundred + "...\n[T] " +
                                                std::string(199, 'y') + "...\n[?] s\n[?] u\n[U] u\n");
  EXPECT_EQ(store.turn_count("t"), 2u);
  // A transcript that does not exist reads as an empty one, not as an error.
  EXPECT_EQ(store.condense_transcript("missing"), "");
  EXPECT_EQ(store.turn_count("missing"), 0u);
}

}  // namespace
