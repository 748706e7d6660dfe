/*
 * Checks the reading half of the goals ledger: which JSON lines count as a goal, how a whole file
 * with bad lines is read, and which goals and runs answer for a commit. The small builders put
 * JSON together as raw text, so a case can hold nulls, repeated keys or wrong types that the
 * writer would not produce. The text then goes straight to the reader, or into a ledger file that
 * the store loads.
 */
#include "worklog/goals/goals.hpp"

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::goals {
namespace {

namespace stdfs = std::filesystem;
using model::Verdict;

// A run with just the required keys. One case below cuts off its closing brace to append an
// unknown key.
const std::string kRun = R"({"run_key":"build:abc","verdict":"verified","ok":2,"total":3,"at":5})";

// The runs and the extra text are pasted in unchecked. The extra text stands between "text" and
// "runs", so it must bring its own leading comma, as in ,"task_seq":"3".
std::string goal(const std::string& id, const std::string& runs = "[]", const std::string& extra = "") {
  return R"({"id":")" + id + R"(","text":"t")" + extra + R"(,"runs":)" + runs +
         R"(,"created_at":1,"updated_at":2})";
}

// An absent list reads as empty, but a list given as null refuses the whole line, whereas optional
// single values and the decomposition may be null. Unknown keys are ignored unless repeated, and
// one bad run or requirement is enough to refuse the goal around it. Verdicts are matched by case,
// so "Verified" is refused while "verified" reads.
TEST(GoalsLedgerRead, LineRules) {
  struct Case {
    const char* name;
    std::string line;
    bool reads;
  } cases[] = {
      {"minimal", goal("g"), true},
      {"no acceptance or runs", R"({"id":"g","text":"t","created_at":1,"updated_at":2})", true},
      {"unknown keys at every depth",
       goal("g", "[" + kRun.substr(0, kRun.size() - 1) + R"(,"new":{"x":1}}])", R"(,"later":[1,{"y":null}])"), true},
      {"nulls read as absent",
       goal("g", R"([{"run_key":"k","label":null,"agent_id":null,"verdict":"unknown","ok":0,"total":0,)"
                 R"("commit":null,"trigger":null,"at":1}])",
            R"(,"task_id":null,"task_seq":null,"decomposition":null)"),
       true},
      {"trailing whitespace", goal("g") + " \t", true},
      {"null acceptance", goal("g", "[]", R"(,"acceptance":null)"), false},
      {"null runs", goal("g", "null"), false},
      {"null files", goal("g", R"([{"run_key":"k","verdict":"partial","ok":0,"total":0,"files":null,"at":1}])"),
       false},
      {"null id", R"({"id":null,"text":"t","runs":[],"created_at":1,"updated_at":2})", false},
      {"missing updated_at", R"({"id":"g","text":"t","runs":[],"created_at":1})", false},
      {"run without at", goal("g", R"([{"run_key":"k","verdict":"partial","ok":0,"total":0}])"), false},
      {"requirement without node_type",
       goal("g", "[]", R"(,"decomposition":{"requirements":[{"node_name":"f"}],"decomposed_at":1})"), false},
      {"verdict outside the four", goal("g", R"([{"run_key":"k","verdict":"Verified","ok":0,"total":0,"at":1}])"),
       false},
      {"key twice", R"({"id":"g","id":"h","text":"t","runs":[],"created_at":1,"updated_at":2})", false},
      {"unknown key twice", goal("g", "[]", R"(,"x":1,"x":2)"), false},
      {"negative number", R"({"id":"g","text":"t","runs":[],"created_at":-1,"updated_at":2})", false},
      {"fraction", R"({"id":"g","text":"t","runs":[],"created_at":1.5,"updated_at":2})", false},
      {"number as string", goal("g", "[]", R"(,"task_seq":"3")"), false},
      {"text after the object", goal("g") + " {}", false},
      {"not an object", "[1]", false},
      {"bad json", R"({"id":"g")", false},
  };
  // Only the outcome is compared; the name says which case failed, since the lines themselves look
  // much alike.
  for (const auto& tc : cases) EXPECT_EQ(model::read_line(tc.line).has_value(), tc.reads) << tc.name;

  // Fills the optional keys at each level, so a reader that accepted the line but dropped a value
  // would show up here.
  auto full = model::read_line(goal(
      "g", R"([{"run_key":"build:abc","label":"Built","agent_id":"a","verdict":"not_wired","ok":1,"total":4,)"
           R"("commit":"abc","trigger":"build","files":["x.rs"],"at":9}])",
      R"(,"task_id":"t-1","task_seq":7,"acceptance":["works"],)"
      R"("decomposition":{"requirements":[{"node_name":"f","node_type":"Function","must_call":"g"}],)"
      R"("decomposed_at":3,"model":"auditor"})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->task_id, "t-1");
  EXPECT_EQ(full->task_seq, 7u);
  EXPECT_EQ(full->acceptance, std::vector<std::string>{"works"});
  ASSERT_TRUE(full->decomposition);
  EXPECT_EQ(full->decomposition->requirements.at(0).must_call, "g");
  EXPECT_EQ(full->decomposition->model, "auditor");
  ASSERT_EQ(full->runs.size(), 1u);
  const auto& run = full->runs[0];
  EXPECT_EQ(run.verdict, Verdict::NotWired);
  // A verdict has two spellings: the ledger's "not_wired" and the display form "NotWired". Only
  // the first belongs in a line.
  EXPECT_EQ(model::verdict_json(run.verdict), "not_wired");
  EXPECT_EQ(model::verdict_display(run.verdict), "NotWired");
  EXPECT_EQ(run.commit, "abc");
  EXPECT_EQ(run.files, std::vector<std::string>{"x.rs"});
  EXPECT_EQ(run.at, 9u);
}

// Goal b has a verdict outside the known four, so it alone is left out and the others keep their
// order in the file.
TEST(GoalsLedgerRead, LedgerSkipsWhatDoesNotRead) {
  // CRLF line ends, blank and whitespace-only lines, a bad line between good
  // ones and a last line without its line feed.
  const std::string text = goal("a") + "\r\n\r\n   \t\n" +
                           goal("b", R"([{"run_key":"k","verdict":"nope","ok":0,"total":0,"at":1}])") + "\r\n" +
                           goal("c") + "\n" + goal("d");
  std::vector<std::string> ids;
  for (const auto& g : model::read_ledger(text)) ids.push_back(g.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d"}));

  zelk_test::TempDir root;
  EXPECT_TRUE(store::load(root.path()).empty());  // no ledger
  zelk_test::write_text(root / ".zelk/goals.jsonl", text);
  // Loading from disk gives the same three goals as reading the text directly.
  EXPECT_EQ(store::load(root.path()).size(), 3u);
  // A ledger that is not UTF-8 reads as empty, like one that cannot be read.
  zelk_test::write_text(root / ".zelk/goals.jsonl", text + "\n\xff\n");
  // A bad byte is treated differently from a bad line: the byte 0xff empties the whole result,
  // though the goals before it would read.
  EXPECT_TRUE(store::load(root.path()).empty());
  // A link in `.zelk` is not followed, whoever put it there.
  zelk_test::TempDir elsewhere;
  zelk_test::write_text(elsewhere / "goals.jsonl", text);
  // The old file has to go first, because a symbolic link cannot be created over an existing name.
  stdfs::remove(root / ".zelk/goals.jsonl");
  stdfs::create_symlink(elsewhere / "goals.jsonl", root / ".zelk/goals.jsonl");
  // The link's target holds three readable goals, so an empty result can only mean that the link
  // was refused.
  EXPECT_TRUE(store::load(root.path()).empty());
}

TEST(GoalsLedgerRead, CommitMatch) {
  const std::string full = "0123456789abcdef0123456789abcdef01234567";
  const std::string other_full = "89abcdef0123456789abcdef0123456789abcdef";
  // A dash leaves the commit key out, while an empty string writes "commit":"". The two differ in
  // the ledger, and neither may match a commit.
  auto run = [](const std::string& key, const std::string& commit) {
    std::string c = commit == "-" ? "" : R"(,"commit":")" + commit + "\"";
    return R"({"run_key":")" + key + R"(","verdict":"partial","ok":2,"total":5)" + c + R"(,"at":1})";
  };
  auto runs = [](std::initializer_list<std::string> list) {
    std::string out = "[";
    // At the first run the text is just "[", one character long, so no comma is put before it.
    for (const auto& r : list) out += (out.size() > 1 ? "," : "") + r;
    return out + "]";
  };
  zelk_test::TempDir root;
  // The order of goals and runs matters here, because the cases below expect the first match. Goal
  // "empty" starts with a run whose commit is empty, which a careless prefix test would accept for
  // any commit.
  zelk_test::write_text(
      root / ".zelk/goals.jsonl",
      goal("no-commit", runs({run("manual", "-")})) + "\n" +
          goal("other", runs({run("build:fedcba987654", "fedcba987654")})) + "\n" +
          goal("full-only", runs({run("f", other_full)})) + "\n" +
          goal("empty", runs({run("e", ""), run("long", "0123456789abcdef"), run("b2", "0123456789ab")})) + "\n" +
          goal("first", runs({run("n", "0999"), run("old", "0123"), run("build", "0123456789ab")})) + "\n" +
          goal("second", runs({run("build", "0123456789ab")})) + "\n");

  auto ids = [&](std::string_view commit) {
    std::vector<std::string> out;
    for (const auto& g : store::for_commit(root.path(), commit)) out.push_back(g.id);
    return out;
  };
  // Goal "empty" is found through its third run, b2, because its second holds a longer id and only
  // equal ids count.
  EXPECT_EQ(ids("0123456789ab"), (std::vector<std::string>{"empty", "first", "second"}));
  EXPECT_EQ(ids("0123"), (std::vector<std::string>{"first"}));  // equal, not by prefix
  // The lookup does not shorten what it is given, so a caller with a full id has to pass it
  // through short_commit first.
  EXPECT_TRUE(ids(full).empty());

  // The expected keys show two steps. Goals are picked by a run whose commit equals the short id;
  // then the first run in such a goal whose commit is a prefix of the asked one, or the reverse,
  // is the proof. With "0123" the run "long" would fit by prefix, but no run of its goal equals
  // "0123", so "old" in goal "first" answers.
  struct Case {
    std::string commit;
    std::optional<std::string> want_key;
  } cases[] = {
      {full, "long"},            // a prefix of the full id; the empty commit before it proves nothing
      {"0123456789ab", "long"},  // begins with the short commit
      {"0123", "old"},           // shorter than twelve: used whole
      {"fedcba9876543210", "build:fedcba987654"},
      {other_full, std::nullopt},  // only the full id is recorded, and the ledger is asked by the short one
      {"ffff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) {
    auto proof = store::proof_for_commit(root.path(), tc.commit);
    // Comparing optionals covers both outcomes in one check: the right run found, or no run at
    // all.
    EXPECT_EQ(proof ? std::optional(proof->run_key) : std::nullopt, tc.want_key) << tc.commit;
    if (proof) {
      EXPECT_EQ(proof->verdict, Verdict::Partial);
      // The counts 2 and 5 come from the run builder above, so they show that the run's figures
      // are carried over into the proof.
      EXPECT_EQ(proof->ok, 2u);
      EXPECT_EQ(proof->total, 5u);
    }
  }
  // The short form is the first twelve characters, and anything shorter is returned whole. It is
  // not checked for being hexadecimal, as "HEAD" shows.
  EXPECT_EQ(store::short_commit(full), "0123456789ab");
  EXPECT_EQ(store::short_commit("HEAD"), "HEAD");
}

}  // namespace
}  // namespace zelk::goals
