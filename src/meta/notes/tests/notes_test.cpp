/*
 * Checks the notes module against throwaway repositories: the text forms of intent lines and proof
 * notes, the giving of log rows to commit windows, writing and merging both planes, and the audit
 * and log. The first tests are pure string or vector checks; the later ones make commits with
 * fixed times, write the intent log or goal ledger as files, run one library call and read the
 * notes back. Commit times matter throughout, because a commit's window runs from its parent's
 * time to its own. The long histories come from `chain`, which makes commits in-process.
 */
#include "meta/notes/notes.hpp"

#include <git2.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "zelk/git_notes_tree.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::meta::notes {
namespace {

namespace stdfs = std::filesystem;
using zelk_test::GitRepo;

// Uses EXPECT and not ASSERT because a fatal assertion returns nothing, which a function with a
// return value can't do. A failed open is recorded and an empty handle comes back.
git::Repository open(const stdfs::path& dir) {
  auto repo = git::open(dir, git::Search::exact);
  EXPECT_TRUE(repo) << (repo ? "" : repo.error().message);
  return repo ? std::move(*repo) : git::Repository();
}

// A commit at `at` on the current branch; its id.
std::string commit_at(const GitRepo& repo, std::uint64_t at, const std::string& what) {
  // Nothing is staged in these tests, so --allow-empty is what lets the commit succeed. `at` fixes
  // the commit time and with it the end of this commit's window and the start of its child's.
  repo.git({"commit", "-q", "--allow-empty", "-m", what}, {.at = at, .input = std::nullopt});
  return repo.git({"rev-parse", "HEAD"});
}

// Replaces the whole log, one record per line, at the place where write_notes_for_range looks for
// it in a repository with a working tree.
void write_log(const GitRepo& repo, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  zelk_test::write_text(repo.root() / ".zelk" / "intent_log.jsonl", text);
}

// The texts are pasted in without escaping, so callers must pass strings free of quotes and
// backslashes.
std::string row(std::uint64_t ts, const std::string& agent, const std::string& intent) {
  return R"({"agent_id":")" + agent + R"(","intent":")" + intent + R"(","timestamp":)" + std::to_string(ts) + "}";
}

TEST(NoteLines, ParseAndRenderFollowTheLineForm) {
  struct Case {
    const char* text;
    bool parses;
    std::uint64_t ts;
    const char* agent;
  };
  // The time falls back in steps: -5 is no valid "ts" and there is no "timestamp", so it becomes
  // 0, while 7.5 is passed over for the 9 in "timestamp". Outer blanks are allowed, but a tail
  // after the object makes the whole line unreadable.
  const Case cases[] = {
      {R"({"intent":"a","timestamp":42})", true, 42, "unknown"},
      {R"({"intent":"a","ts":-5})", true, 0, "unknown"},
      {R"({"intent":"a","ts":7.5,"timestamp":9})", true, 9, "unknown"},
      {R"(  {"intent":"a","ts":3,"agent_id":"bo"}  )", true, 3, "bo"},
      {R"({"intent":5})", false, 0, ""},
      {R"(["intent"])", false, 0, ""},
      {R"({"intent":"a"} tail)", false, 0, ""},
      {"   ", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto line = parse_note_line(c.text);
    ASSERT_EQ(line.has_value(), c.parses);
    if (!line) continue;
    EXPECT_EQ(line->ts, c.ts);
    EXPECT_EQ(line->agent_id, c.agent);
  }
  // An optional field that is null or of the wrong type doesn't spoil the line. It is read as
  // absent, so neither key_id nor intent_type turns up when the line is rendered again.
  auto nulled = parse_note_line(R"({"intent":"x","ts":1,"agent_id":"a","key_id":null,"intent_type":4})");
  ASSERT_TRUE(nulled);
  EXPECT_EQ(render_note_line(*nulled), R"({"ts":1,"agent_id":"a","intent":"x"})");
  NoteLine full{9, "é", "fix \"it\"", "BugFix", "did:zelk:key/abc", "blk-1"};
  EXPECT_EQ(render_note_line(full),
            R"({"ts":9,"agent_id":"é","intent":"fix \"it\"","intent_type":"BugFix","key_id":"did:zelk:key/abc","signed_block_id":"blk-1"})");
  // With every optional field set, rendering and parsing must be exact inverses, as lines are
  // compared as text when notes are united.
  EXPECT_EQ(parse_note_line(render_note_line(full)), full);
}

TEST(NoteLines, UnionKeepsEveryExistingLineOnceAndAddsOnlyNewOnes) {
  // Lines are trimmed before they are compared, so "  a  " is a second "a" and the blank one
  // vanishes. Two of the four count as added.
  auto a = union_lines(std::nullopt, {"a", "  a  ", "", "b"});
  EXPECT_EQ(a.text, "a\nb\n");
  EXPECT_EQ(a.added, 2u);
  // The existing note is tidied too: the "\r" is trimmed, which makes the second x a duplicate,
  // and the last line counts though no newline ends it. Of the new lines y is there already, so
  // only z is added.
  auto b = union_lines(std::string("x\nx\r\n\ny"), {"y", "z"});
  EXPECT_EQ(b.text, "x\ny\nz\n");
  EXPECT_EQ(b.added, 1u);
  auto c = union_lines(std::nullopt, {});
  EXPECT_EQ(c.text, "");
  EXPECT_EQ(c.added, 0u);
}

TEST(ProofNotes, AllSixKeysAreNeededAndOthersIgnored) {
  ProofNote note{std::string(40, 'a'), "partial", 1, 2, {{"g1", "goal", "verified", 1, 1}}, 77};
  const std::string text = render_proof_note(note);
  EXPECT_EQ(parse_proof_note("  " + text + "\n"), note);
  // An unknown key must be ignored, so that a note carrying additional fields still reads as the
  // same proof.
  auto extra = json::parse(text);
  (*extra)["later"] = true;
  EXPECT_EQ(parse_proof_note(json::dump(*extra)), note);
  auto missing = json::parse(text);
  // Dropping one required key makes the whole note unreadable; it doesn't fall back to a default
  // time of 0.
  missing->erase("at");
  EXPECT_FALSE(parse_proof_note(json::dump(*missing)));
  EXPECT_FALSE(parse_proof_note("not json"));
  EXPECT_FALSE(parse_proof_note("   "));
}

// Sets just the fields that attribution looks at and leaves the rest of the row at its defaults.
intent_log::IntentRow make_row(std::uint64_t ts, std::string agent, std::string intent) {
  intent_log::IntentRow r;
  r.timestamp = ts;
  r.agent_id = std::move(agent);
  r.intent = std::move(intent);
  return r;
}

TEST(Attribution, TheWindowSearchChoosesAsAPassOverEveryWindow) {
  // Overlapping windows out of order, equal ends, identities that hold the
  // agent or not: each row lands where a pass over every window puts it.
  std::uint32_t seed = 7;
  // A fixed seed gives the same number sequence on each run, so a failing round can be repeated.
  // The low eight bits are dropped because they vary least in a generator of this kind.
  auto next = [&](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<CommitWindow> windows;
    const std::uint32_t count = 1 + next(12);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto since = static_cast<std::int64_t>(next(50)) * 10;
      // A length of 0 makes since equal to until, a window that can hold no row at all. Starts
      // reach 490 and lengths 50, so no window ends after 540.
      const auto until = since + static_cast<std::int64_t>(next(6)) * 10;
      const std::string who = next(2) ? "ann" : "bob";
      windows.push_back({who + " <" + who + "@x> " + who + " <" + who + "@x>", since, until, std::to_string(i)});
    }
    std::vector<intent_log::IntentRow> rows;
    // Times run from 0 to 559, so some rows fall before or after every window and must go to the
    // newest one. The intent is the row's number, which tells the rows apart in the comparison
    // below.
    for (int r = 0; r < 30; ++r) rows.push_back(make_row(next(560), next(2) ? "ann" : "unknown", std::to_string(r)));
    const Attribution got = attribute_rows(windows, rows);
    std::vector<std::vector<std::string>> want(windows.size());
    // The fallback window is the one with the latest end. The strict comparison keeps the first of
    // several equal ends, a tie the search has to break the same way.
    std::size_t newest = 0;
    for (std::size_t i = 1; i < windows.size(); ++i)
      if (windows[i].until > windows[newest].until) newest = i;
    for (const auto& row : rows) {
      const auto ts = static_cast<std::int64_t>(row.timestamp);
      // `in` collects the windows that hold the time, and `mine` those among them whose identity
      // also holds the agent. A start is exclusive and an end inclusive, so neighbouring windows
      // never share a row.
      std::vector<std::size_t> in, mine;
      for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].since < ts && ts <= windows[i].until) in.push_back(i);
      // Only "ann" can narrow the choice, since "unknown" names nobody. Testing the start of the
      // identity is enough here because each window has a single person as both author and
      // committer.
      for (auto i : in)
        if (row.agent_id == "ann" && windows[i].identity.starts_with("ann")) mine.push_back(i);
      const auto& pool = mine.empty() ? in : mine;
      // Begins with the first candidate and moves only to a strictly earlier end, so equal ends go
      // to the lower index. With no candidate at all the row goes to the newest window.
      std::size_t best = pool.empty() ? newest : pool.front();
      for (auto i : pool)
        if (windows[i].until < windows[best].until) best = i;
      want[best].push_back(row.intent);
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(std::to_string(round) + " window " + std::to_string(i));
      std::vector<std::string> have;
      for (const auto& l : got.lines[i]) have.push_back(l.intent);
      // The library orders a window's lines by time while `want` follows the order of the rows, so
      // both are sorted and just the membership is compared.
      std::sort(have.begin(), have.end());
      std::sort(want[i].begin(), want[i].end());
      EXPECT_EQ(have, want[i]);
    }
  }
}

// Names the edge cases one by one, which the random comparison above would reach only by chance.
// Each case sends one row through the same four windows and checks that it lands in exactly one of
// them.
TEST(Attribution, TheWindowTable) {
  // Walk order newest first: a merge (m) of two commits whose windows overlap.
  const std::vector<CommitWindow> windows = {
      {"m <m@x> m <m@x>", 2000, 3000, "m"},
      {"ann <ann@x> ann <ann@x>", 1000, 2000, "a"},
      {"bob <bob@x> bob <bob@x>", 1000, 2500, "b"},
      {"root <r@x> root <r@x>", 0, 1000, "r"},
  };
  struct Case {
    std::uint64_t ts;
    const char* agent;
    const char* lands;
    bool windowed;
  };
  const Case cases[] = {
      {1010, "unknown", "a", true},   // both a and b hold it: the earlier commit time wins
      {1010, "Bob", "b", true},       // the identity holding the agent wins
      {1010, "b", "a", true},         // one character never narrows
      {1010, "UNKNOWN", "a", true},   // nor does "unknown"
      {1000, "x", "r", true},         // exactly the parent's time: the parent's window
      {2800, "ann", "m", true},       // only m holds it
      {9000, "x", "m", false},        // after every window: the newest commit
      {0, "x", "m", false},           // before every window, too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ts) + " " + c.agent);
    auto got = attribute_rows(windows, {make_row(c.ts, c.agent, "i")});
    EXPECT_EQ(got.windowed, c.windowed ? 1u : 0u);
    EXPECT_EQ(got.unmatched, c.windowed ? 0u : 1u);
    for (std::size_t i = 0; i < windows.size(); ++i)
      EXPECT_EQ(got.lines[i].size(), windows[i].oid == c.lands ? 1u : 0u) << windows[i].oid;
  }
  // Without windows there is nowhere to put a row, so it is counted neither as windowed nor as
  // unmatched.
  auto none = attribute_rows({}, {make_row(5, "x", "i")});
  EXPECT_EQ(none.windowed + none.unmatched, 0u);
  // Lines of one window are in time order, equal times in log order.
  auto sorted = attribute_rows(windows, {make_row(2900, "x", "late"), make_row(2600, "x", "first"),
                                         make_row(2900, "x", "later")});
  ASSERT_EQ(sorted.lines[0].size(), 3u);
  EXPECT_EQ(sorted.lines[0][0].intent, "first");
  EXPECT_EQ(sorted.lines[0][1].intent, "late");
  EXPECT_EQ(sorted.lines[0][2].intent, "later");
}

TEST(IntentPlane, PushAttachesRowsOnceAndTheNoteReadsBackByteForByte) {
  GitRepo repo;
  const std::string c1 = commit_at(repo, 1000, "one");
  const std::string c2 = commit_at(repo, 2000, "two");
  // The first commit's window runs from 0 to 1000 and the second's from 1000 to 2000. So 900 goes
  // to c1 and 1500 to c2, while 5000 lies after both and goes to c2 as the newest, counted as
  // unmatched. The line that is no JSON is skipped without an error.
  write_log(repo, {row(1500, "Test", "second change"), row(900, "x", "first change"), "not a row",
                   row(5000, "x", "after everything")});
  auto r = open(repo.root());
  auto windows = collect_range_windows(r.get(), std::nullopt);
  ASSERT_TRUE(windows);
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].oid, c2);
  // The start of the window is the parent's commit time; the root commit below has no parent and
  // starts at 0.
  EXPECT_EQ((*windows)[0].since, 1000);
  EXPECT_EQ((*windows)[0].until, 2000);
  EXPECT_EQ((*windows)[0].identity, "test <test@example.com> test <test@example.com>");
  EXPECT_EQ((*windows)[1].since, 0);

  auto first = write_notes_for_range(r.get(), std::nullopt, 7000);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(json::dump(first->to_json()),
            R"({"commits_in_range":2,"commits_noted":2,"rows_attached":3,"rows_windowed":2,"rows_unmatched":1,"rows_already_noted":0})");
  // The git helper strips the final newline, so it is put back to compare the note in full. The
  // lines stand in time order, with the unmatched row of 5000 after the windowed one.
  EXPECT_EQ(repo.git({"notes", "--ref=zelk-intent", "show", c2}) + "\n",
            R"({"ts":1500,"agent_id":"Test","intent":"second change"})"
            "\n"
            R"({"ts":5000,"agent_id":"x","intent":"after everything"})"
            "\n");
  EXPECT_EQ(repo.git({"notes", "--ref=zelk-intent", "show", c1}),
            R"({"ts":900,"agent_id":"x","intent":"first change"})");
  const std::string tip = repo.git({"rev-parse", "refs/notes/zelk-intent"});

  // Again with the whole range: nothing new, nothing written.
  auto second = write_notes_for_range(r.get(), std::string("HEAD"), 7000);
  ASSERT_TRUE(second);
  // Naming HEAD selects commits that already have a note, unlike a call without a range. All three
  // rows are then found in the notes, and the unchanged ref tip shows that no empty notes commit
  // was made.
  EXPECT_EQ(second->commits_in_range, 2u);
  EXPECT_EQ(second->commits_noted, 0u);
  EXPECT_EQ(second->rows_attached, 0u);
  EXPECT_EQ(second->rows_already_noted, 3u);
  EXPECT_EQ(repo.git({"rev-parse", "refs/notes/zelk-intent"}), tip);
  // Without a range every commit is noted already: none selected, no count.
  auto third = write_notes_for_range(r.get(), std::nullopt, 7000);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->commits_in_range, 0u);
  repo.git({"fsck", "--strict"});
}

TEST(IntentPlane, ConcurrentWritersOfOneNoteKeepEveryLine) {
  GitRepo repo;
  const std::string c = commit_at(repo, 1000, "one");
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    // Each thread opens its own handle, because libgit2 objects must not be used from several
    // threads at once. Errors go into a slot per thread, so the vector needs no lock.
    threads.emplace_back([&, i] {
      auto r = git::open(repo.root(), git::Search::exact);
      if (!r) {
        errors[i] = r.error().message;
        return;
      }
      git::Signature who = signature(r->get(), 1);
      // Five writes by each of eight threads all go to the same note, so nearly every write can
      // lose the ref to another and has to read and unite again.
      for (int k = 0; k < 5; ++k) {
        auto w = unite_notes(r->get(), kIntentRef, {{c, {"line " + std::to_string(i) + "." + std::to_string(k)}}},
                             who.get());
        if (!w) errors[i] = w.error().message;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto r = open(repo.root());
  auto body = note_body(r.get(), kIntentRef, c);
  ASSERT_TRUE(body);
  // The set counts distinct lines. A write that replaced another's note without uniting again
  // would leave fewer than the 40 that were sent.
  std::set<std::string> lines;
  for (std::size_t pos = 0, end; (end = body->find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.insert(body->substr(pos, end - pos));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kWriters * 5));
}

TEST(ProofPlane, ProofsBindAbbreviatedRunsCombineVerdictsAndPullKeepsTheNewest) {
  GitRepo repo;
  const std::string c1 = commit_at(repo, 1000, "one");
  const std::string c2 = commit_at(repo, 2000, "two");
  // Builds one ledger record. Run times count up from 100, so a goal's second run is at 101 and is
  // the later one; an empty commit string stands for a run made on no commit.
  auto goal = [](const std::string& id, const std::vector<std::pair<std::string, std::string>>& runs) {
    std::string list;
    std::uint64_t at = 100;
    for (const auto& [commit, verdict] : runs) {
      if (!list.empty()) list += ",";
      const std::string when = std::to_string(at++);
      list += R"({"run_key":"k)" + when + R"(","verdict":")" + verdict + R"(","ok":1,"total":2,"commit":")" +
              commit + R"(","files":[],"at":)" + when + "}";
    }
    return R"({"id":")" + id + R"(","text":"goal )" + id + R"(","acceptance":[],"runs":[)" + list +
           R"(],"created_at":1,"updated_at":1})";
  };
  // On c2 fall g1 by a 12-digit prefix and g2 by the full id; on c1 fall g2 by a 7-digit prefix
  // and g3. The run of g1 without a commit must bind to neither, which is why c2 ends with two
  // goals.
  zelk_test::write_text(repo.root() / ".zelk" / "goals.jsonl",
                        goal("g1", {{c2.substr(0, 12), "verified"}, {"", "verified"}}) + "\n" +
                            goal("g2", {{c2, "not_wired"}, {c1.substr(0, 7), "not_wired"}}) + "\n" +
                            goal("g3", {{c1, "unknown"}}) + "\n");
  auto r = open(repo.root());
  auto pushed = write_proof_for_range(r.get(), std::nullopt, 5);
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->commits_in_range, 2u);
  EXPECT_EQ(pushed->commits_proven, 2u);
  EXPECT_EQ(pushed->commits_changed, 2u);
  auto p2 = parse_proof_note(*note_body(r.get(), kProofRef, c2));
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->verdict, "partial");  // verified and not_wired
  EXPECT_EQ(p2->goals.size(), 2u);
  EXPECT_EQ(p2->commit, c2);
  auto p1 = parse_proof_note(*note_body(r.get(), kProofRef, c1));
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->verdict, "not_wired");  // not_wired and unknown
  auto again = write_proof_for_range(r.get(), std::nullopt, 5);
  ASSERT_TRUE(again);
  // The ledger hasn't changed, so the notes come out the same and no commit counts as changed.
  EXPECT_EQ(again->commits_changed, 0u);

  // Incoming proofs: an equal `at` keeps ours, a newer one replaces it.
  ProofNote tie = *p2;
  tie.verdict = "verified";
  ProofNote newer = *p1;
  newer.at += 1;
  newer.verdict = "verified";
  git::Signature who = signature(r.get(), 5);
  // Writes a note's text directly, past the uniting writer, to act as a fetched ref. The fatal
  // assertions need a lambda that returns void, and they leave only the lambda, not the test.
  auto put = [&](const std::string& commit, const std::string& text) {
    git_oid blob, target;
    ASSERT_EQ(git_blob_create_from_buffer(&blob, r.get(), text.data(), text.size()), 0);
    ASSERT_EQ(git_oid_fromstr(&target, commit.c_str()), 0);
    ASSERT_TRUE(git::notes_tree::write(r.get(), kProofIncoming, target, &blob, who.get()));
  };
  put(c2, render_proof_note(tie));
  put(c1, render_proof_note(newer));
  auto merged = merge_incoming_proof(r.get(), 6);
  ASSERT_TRUE(merged) << merged.error().message;
  // Both incoming notes are seen, but only the one on c1 is newer, so a single commit is updated.
  // The notes on c2 have equal times and ours stays "partial".
  EXPECT_EQ(json::dump(merged->to_json()), R"({"incoming_present":true,"commits_seen":2,"commits_updated":1})");
  EXPECT_EQ(parse_proof_note(*note_body(r.get(), kProofRef, c2))->verdict, "partial");
  EXPECT_EQ(parse_proof_note(*note_body(r.get(), kProofRef, c1))->verdict, "verified");
  // A finished merge removes the incoming ref, so the next pull finds nothing and reports that as
  // a normal result, not as an error.
  EXPECT_EQ(repo.run_git({"rev-parse", "--verify", "-q", std::string(kProofIncoming)}).exit_code, 1);
  auto absent = merge_incoming_proof(r.get(), 6);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->incoming_present);
}

// Commits made in-process: the audit's cap needs a long history.
std::vector<std::string> chain(git_repository* repo, int count) {
  // One signature serves all the commits, so they share the time 1000. Their order can then come
  // only from the parent links.
  git::Signature sig;
  git_signature_new(git::out_ptr(sig), "T", "t@x", 1000, 0);
  git_oid tree_id;
  // With no source tree the builder writes the empty tree, which every commit of the chain uses.
  git::TreeBuilder builder;
  git_treebuilder_new(git::out_ptr(builder), repo, nullptr);
  git_treebuilder_write(&tree_id, builder.get());
  git::Tree tree;
  git_tree_lookup(git::out_ptr(tree), repo, &tree_id);
  std::vector<std::string> ids;
  git::Commit parent;
  for (int i = 0; i < count; ++i) {
    git_oid id;
    // The first commit has no parent, so the count passed below is 0 and the null entry is never
    // read. After that each new commit becomes the parent of the next, as libgit2 demands when it
    // moves HEAD.
    const git_commit* parents[] = {parent.get()};
    const std::string msg = "c" + std::to_string(i);
    git_commit_create(&id, repo, "HEAD", sig.get(), sig.get(), nullptr, msg.c_str(), tree.get(), parent ? 1 : 0,
                      parents);
    git_commit_lookup(git::out_ptr(parent), repo, &id);
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    ids.emplace_back(buf);
  }
  return ids;
}

TEST(Audit, CapsAtTwoHundredAndNamesMisboundAndUnreadableProofs) {
  {
    GitRepo repo;
    auto r = open(repo.root());
    // 250 commits are more than kVerifyLimit, so the audit stops at 200 and says so. A missing
    // range is left out of the JSON altogether.
    chain(r.get(), 250);
    auto report = verify_range(r.get(), std::nullopt);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->commits, 200u);
    EXPECT_TRUE(report->truncated);
    EXPECT_FALSE(report->to_json().contains("range"));
  }
  {
    GitRepo repo;
    auto r = open(repo.root());
    // Exactly 200 commits reach the cap without passing it, so the report must not claim that
    // something was cut off.
    auto ids = chain(r.get(), 200);
    auto report = verify_range(r.get(), std::nullopt);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->commits, 200u);
    EXPECT_FALSE(report->truncated);
  }
  GitRepo repo;
  auto r = open(repo.root());
  auto ids = chain(r.get(), 4);
  git::Signature who = signature(r.get(), 5);
  auto put = [&](std::string_view ref, const std::string& commit, const std::string& text) {
    git_oid blob, target;
    ASSERT_EQ(git_blob_create_from_buffer(&blob, r.get(), text.data(), text.size()), 0);
    ASSERT_EQ(git_oid_fromstr(&target, commit.c_str()), 0);
    ASSERT_TRUE(git::notes_tree::write(r.get(), ref, target, &blob, who.get()));
  };
  // `chain` lists the oldest commit first, so ids[3] is the tip and per_commit[0]. Its proof names
  // the right commit but isn't verified, while the one below is verified but names ids[0] and
  // hangs on ids[2].
  ProofNote bound{ids[3], "not_wired", 0, 1, {}, 1};
  ProofNote copied{ids[0], "verified", 1, 1, {}, 1};
  put(kProofRef, ids[3], render_proof_note(bound));
  put(kProofRef, ids[2], render_proof_note(copied));
  put(kProofRef, ids[1], "{not json");
  // The audit counts a commit as covered when it has an intent note, whatever the note says,
  // whereas the log further down needs a line it can parse.
  put(kIntentRef, ids[1], "no parseable line\n");
  auto report = verify_range(r.get(), std::nullopt);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->commits, 4u);
  // The bound and the copied proof count as read; the broken one raises an issue instead. None is
  // proven, since a verified verdict on the wrong commit doesn't count.
  EXPECT_EQ(report->proofs, 2u);
  EXPECT_EQ(report->proven, 0u);
  EXPECT_EQ(report->intent_covered, 1u);
  EXPECT_FALSE(report->ok);
  ASSERT_EQ(report->issues.size(), 2u);
  EXPECT_EQ(report->issues[0],
            ids[2].substr(0, 7) + ": proof note binds to " + ids[0] + " but is attached to " + ids[2]);
  EXPECT_EQ(report->issues[1], ids[1].substr(0, 7) + ": a proof is recorded here but this version of Zelk can't read it");
  EXPECT_TRUE(report->per_commit[0].binding_ok);
  EXPECT_FALSE(report->per_commit[1].binding_ok);
  // The log leaves out a commit whose note has no parseable line.
  auto log = collect_log(r.get(), 10);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->empty());
}

TEST(Log, FindsNotedCommitsFarBackAndStopsAtTheLimit) {
  GitRepo repo;
  auto r = open(repo.root());
  auto ids = chain(r.get(), 25);
  git::Signature who = signature(r.get(), 5);
  // The marked commits lie 9 and 19 steps behind the tip, farther back than the limits used below.
  // The two lines of the first are given latest first to show that the log sorts them by time.
  ASSERT_TRUE(unite_notes(r.get(), kIntentRef,
                          {{ids[15], {R"({"ts":2,"agent_id":"a","intent":"later"})", R"({"ts":1,"agent_id":"a","intent":"early"})"}},
                           {ids[5], {R"({"ts":1,"agent_id":"b","intent":"old"})"}}},
                          who.get()));
  auto log = collect_log(r.get(), 3);
  // The limit of 3 bounds the entries returned, not the commits walked; otherwise the search would
  // end before it came to ids[15].
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].sha, ids[15]);
  EXPECT_EQ((*log)[0].rows[0].intent, "early");
  EXPECT_EQ((*log)[0].summary, "c15");
  EXPECT_EQ((*log)[1].sha, ids[5]);
  EXPECT_EQ(collect_log(r.get(), 1)->size(), 1u);
  EXPECT_TRUE(collect_log(r.get(), 0)->empty());
}

TEST(Shown, ControlCharactersOfNoteTextsNeverReachTheTerminal) {
  // The escape byte, the newline and 0x7F each turn into U+FFFD, three bytes in UTF-8. The literal
  // is split before "c" because a hex escape would otherwise take that letter as another digit.
  EXPECT_EQ(shown("a\x1b[31mb\nc\x7f"), "a\xEF\xBF\xBD[31mb\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_EQ(shown("plain é"), "plain é");
}

}  // namespace
}  // namespace zelk::meta::notes
