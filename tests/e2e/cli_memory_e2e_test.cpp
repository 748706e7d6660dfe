// zelk memory through the built program: the JSON contract of `add --json`, duplicates, edits,
// soft and hard forgets, search output, the provenance report, a conflict-marked memory file
// left as it is, and eight writer processes with two searchers losing no fact.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

using Args = std::vector<std::string>;

class CliMemoryE2E : public ::testing::Test {
 protected:
  zelk::proc::Output zelk(const Args& args, zelk_e2e::Env env = {}) const {
    env.push_back({"USER", "dev"});
    return zelk_e2e::run_zelk(args, repo.root(), repo.home(), env);
  }
  zelk::Json json(const Args& args) const {
    auto r = zelk(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto v = zelk::json::parse(r.out);
    EXPECT_TRUE(v) << r.out;
    return v ? *v : zelk::Json();
  }
  zelk_test::GitRepo repo;
};

TEST_F(CliMemoryE2E, AddJsonIsTheContract) {
  auto added = json({"memory", "add", "Releases go through make release", "--section", "gotcha", "--tags",
                           " a, ,b ,,", "--json"});
  ASSERT_TRUE(added.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : added.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"op", "id", "superseded", "reason", "section", "entry"}));
  EXPECT_EQ(added["op"], "added");
  EXPECT_EQ(added["section"], "gotchas");
  EXPECT_TRUE(added["superseded"].is_null());
  EXPECT_EQ(added["entry"]["tags"], zelk::Json::array({"a", "b"}));
  EXPECT_EQ(added["entry"]["added_by"], "dev");
  EXPECT_FALSE(added["entry"].contains("embedding"));
  EXPECT_EQ(added["entry"]["sig"].get<std::string>().size(), 86u);
  EXPECT_TRUE(added["entry"]["valid_from"].is_string());
  const std::string id = added["id"];

  auto dup = json({"memory", "add", "releases  GO through make release", "--section", "gotchas", "--json"});
  EXPECT_EQ(dup["op"], "noop");
  EXPECT_EQ(dup["id"], id);

  auto prose = zelk({"memory", "add", "A context fact\x1b[31m with an escape"});
  EXPECT_EQ(prose.exit_code, 0);
  EXPECT_NE(prose.out.find("added to 'context'"), std::string::npos);

  auto found = zelk({"memory", "search", "release"});
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_NE(found.out.find("1 result(s) for 'release'"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("legs: lexical+"), std::string::npos);
  auto escaped = zelk({"memory", "search", "escape"});
  EXPECT_EQ(escaped.out.find('\x1b'), std::string::npos) << "no control character reaches the terminal";
  EXPECT_EQ(zelk({"memory", "search", "zzqx", "--json"}).out, "[]\n");
  EXPECT_EQ(zelk({"memory", "search", "zzqx"}).out, "No memories matching 'zzqx'.\n");

  auto edited = json({"memory", "edit", id, "Releases go through make ship", "--json"});
  EXPECT_EQ(edited["op"], "edited");
  EXPECT_EQ(edited["supersedes"], id);
  EXPECT_EQ(edited["entry"]["tags"], zelk::Json::array({"a", "b"}));
  const auto again = zelk({"memory", "edit", id, "x", "--json"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "{\"op\":\"error\",\"message\":\"no live memory entry with id '" + id + "'\"}\n");
  const auto refused = zelk({"memory", "edit", id, "x"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("no live memory entry with id '" + id + "'"), std::string::npos);

  auto why = json({"memory", "why", edited["id"], "--json"});
  EXPECT_EQ(why["signature"], "valid");
  EXPECT_EQ(why["supersession_chain"], zelk::Json::array({id, edited["id"]}));
  EXPECT_EQ(why["truth_state"], "unverified");
  const auto why_text = zelk({"memory", "why", id});
  EXPECT_NE(why_text.out.find("replaced by: " + edited["id"].get<std::string>() + " (this entry is no longer current)"),
            std::string::npos)
      << why_text.out;

  EXPECT_EQ(zelk({"memory", "forget", "mem-00000000", "--json"}).out,
            "{\"op\":\"forgotten\",\"id\":\"mem-00000000\",\"hard\":false,\"removed\":false}\n");
  EXPECT_EQ(json({"memory", "forget", edited["id"], "--json"})["removed"], true);
  EXPECT_EQ(json({"memory", "forget", edited["id"], "--hard", "--json"})["removed"], true);

  const auto bad_section = zelk({"memory", "consolidate", "--section", "decisions"});
  EXPECT_EQ(bad_section.exit_code, 1);
  EXPECT_NE(bad_section.err.find("Cannot consolidate section 'decisions'"), std::string::npos);
}

TEST_F(CliMemoryE2E, AConflictMarkedFileStaysByteForByte) {
  const std::string conflicted = "<<<<<<< HEAD\n{\"identity\":\"a\"}\n=======\n{\"identity\":\"b\"}\n>>>>>>> other\n";
  zelk_test::write_text(repo.root() / ".zelk/memory.json", conflicted);
  for (const Args& args : std::vector<Args>{{"memory", "add", "fact"},
                                            {"memory", "add", "fact", "--json"},
                                            {"memory", "forget", "mem-1"},
                                            {"memory", "forget", "mem-1", "--hard"},
                                            {"memory", "search", "fact"},
                                            {"memory", "consolidate"}}) {
    auto r = zelk(args);
    if (args[1] != "search") {
      EXPECT_EQ(r.exit_code, 1) << args[1] << ": " << r.out;
      EXPECT_NE(r.err.find("memory.json is not a valid memory document"), std::string::npos) << r.err;
    }
    EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/memory.json"), conflicted) << args[1];
  }
}

TEST_F(CliMemoryE2E, EightWriterProcessesAndTwoSearchersLoseNoFact) {
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int w = 0; w < 8; ++w)
    threads.emplace_back([&, w] {
      const char* sections[] = {"context", "gotcha", "convention", "active_work"};
      for (int f = 0; f < 3; ++f) {
        auto r = zelk({"memory", "add", "writer" + std::to_string(w) + " fact" + std::to_string(f) + " token" +
                                            std::to_string(w * 10 + f),
                       "--section", sections[(w + f) % 4], "--json"});
        if (r.exit_code != 0) ++failed;
      }
    });
  for (int s = 0; s < 2; ++s)
    threads.emplace_back([&] {
      for (int i = 0; i < 6; ++i)
        if (zelk({"memory", "search", "fact"}).exit_code != 0) ++failed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  auto memory = zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk/memory.json"));
  ASSERT_TRUE(memory);
  std::size_t n = 0;
  for (const char* s : {"conventions", "gotchas", "context", "active_work"}) n += (*memory)[s].size();
  EXPECT_EQ(n, 24u);
}

TEST_F(CliMemoryE2E, CloudVerbsWithoutATokenSayWhatIsMissingAndWriteNothing) {
  const Args verbs[] = {{"recall", "events", "--type", "BugFix"},  {"recall", "arc", "--agent", "a1"},
                        {"recall", "timeline", "--function-name", "f"}, {"recall", "narrate-cloud", "--tier", "deep"},
                        {"recall", "agent-digest", "--agent", "a1"},  {"recall", "multi-arc", "--agents", "a,b"},
                        {"memory-cloud", "list"},                    {"memory-cloud", "push", "--body", "note"},
                        {"memory-cloud", "retract", "--entry-id", "mem-1"}};
  for (const Args& args : verbs) {
    auto r = zelk(args);
    EXPECT_EQ(r.exit_code, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "✗ No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.\n") << args[1];
  }
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".zelk/memory.json"));
}

// The hand-over record to the next agent carries the checkout's compact memory summary once the
// memory has context to give; a gotcha alone gives none.
TEST_F(CliMemoryE2E, TheCarryOverRecordCarriesTheStoredMemory) {
  ASSERT_EQ(zelk({"memory", "add", "Deploys wait for the nightly freeze", "--section", "gotcha"}).exit_code, 0);
  auto bare = json({"carryover", "--json"});
  EXPECT_FALSE(bare.contains("memory")) << bare.dump();
  ASSERT_EQ(zelk({"memory", "add", "The billing service owns invoices", "--section", "context"}).exit_code, 0);
  auto carried = json({"carryover", "--json"});
  ASSERT_TRUE(carried.contains("memory")) << carried.dump();
  EXPECT_EQ(carried["memory"]["entries"]["context"], 1) << carried["memory"].dump();
  EXPECT_EQ(carried["memory"]["gotchas"], zelk::Json::array({"Deploys wait for the nightly freeze"}));
}

}  // namespace
