// The local ask on a real repository: the ranking table (file before symbol
// before words, the reason penalty, recent mode), the terminal report, the
// JSON and the empty answers.

#include <sstream>

#include <gtest/gtest.h>

#include "intent/ask_local/ask_local.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::ask_local {
namespace {

// A fixed current time. Rows are stamped as offsets from it and the command's clock is pinned to
// it, so ages and timestamps in the expected output are exact.
constexpr std::uint64_t kNow = 1'700'000'000;

struct Asked {
  bool empty;
  std::string out;
};

class AskRepo : public ::testing::Test {
 protected:
  // Appends one row through the real log writer, with the "file" key left out entirely when no
  // file is given. A failed ASSERT here returns from this helper only; the test that called it
  // carries on.
  void row(std::uint64_t ts, const std::string& intent, std::optional<std::string> file = std::nullopt) {
    Json r{{"timestamp", ts}, {"agent_id", "claude"}, {"intent", intent}};
    if (file) r["file"] = *file;
    ASSERT_TRUE(intent_log::append(repo.root(), r).has_value());
  }
  // Runs the whole command body with colour off, so the returned text holds no styling and can be
  // compared as a plain string.
  Asked ask(std::string_view q, bool json, std::size_t limit = 5) {
    repo::Context ctx = repo::Context::at(repo.root());
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    std::ostringstream out;
    bool empty = run(ctx, q, json, limit, out, false);
    return {empty, out.str()};
  }
  // Googletest builds a new fixture for each test, so every test starts with its own repository
  // and sees only the rows it appended.
  zelk_test::GitRepo repo;
};

TEST_F(AskRepo, RankingTable) {
  // Rows go in oldest first, while the recent-mode cases below expect newest first, so plain
  // insertion order would fail them.
  row(kNow - 7200, "retry uploads when the link drops");                    // words only
  row(kNow - 3600, "make parse_line accept commas");                        // the symbol
  row(kNow - 100, "Edit", std::string("src/parser.rs"));                    // the file, no reason of its own
  row(kNow - 50, "keep the header order stable", std::string("src/parser.rs"));  // the file, with a reason
  auto [rows, cps] = read_stores(repo.root());
  ASSERT_EQ(rows.size(), 4u);
  // In the first case both file rows lead although one scores only 1.25: "Edit" gives no reason
  // and lands 0.75 below the 2.0 of its neighbour. The last two tie at 1.0, and the symbol tier
  // decides. "uploads link" scores 2.0 because two words match. "why is it" yields no usable term
  // and behaves like "recent": every row, score 0.
  const struct {
    const char* question;
    std::vector<std::pair<std::string, float>> hits;  // what, score
  } cases[] = {
      {"why did src/parser.rs:42 and parse_line() change uploads?",
       {{"keep the header order stable", 2.0f}, {"Edit", 1.25f}, {"make parse_line accept commas", 1.0f},
        {"retry uploads when the link drops", 1.0f}}},
      {"`parse_line` uploads", {{"make parse_line accept commas", 1.0f}, {"retry uploads when the link drops", 1.0f}}},
      {"uploads link", {{"retry uploads when the link drops", 2.0f}}},
      {"  RECENT ", {{"keep the header order stable", 0.0f}, {"Edit", 0.0f}, {"make parse_line accept commas", 0.0f},
                     {"retry uploads when the link drops", 0.0f}}},
      {"why is it", {{"keep the header order stable", 0.0f}, {"Edit", 0.0f}, {"make parse_line accept commas", 0.0f},
                     {"retry uploads when the link drops", 0.0f}}},
      {"nothing-matches-this", {}},
  };
  for (const auto& c : cases) {
    // A limit of 10 over four rows never cuts the list, so a missing hit means a failed match.
    Answer a = answer(c.question, rows, cps, 10);
    std::vector<std::pair<std::string, float>> got;
    for (const auto& h : a.hits) got.emplace_back(h.what, h.score);
    EXPECT_EQ(got, c.hits) << c.question;
  }
  // A path with a directory loses its ":42", while the bare "parser.rs:42" stays whole as a word.
  // "Foo::bar()" drops its parentheses, mixed-case "getUser" counts as a symbol, all-capital
  // "GETUSER" becomes a lower-case word, and the two-letter "ab" is dropped.
  Query q = split_terms("src/parser.rs:42 parser.RS parser.rs:42 Foo::bar() getUser parse-line GETUSER ab");
  EXPECT_EQ(q.paths, (std::vector<std::string>{"src/parser.rs", "parser.RS"}));
  EXPECT_EQ(q.symbols, (std::vector<std::string>{"Foo::bar", "getUser"}));
  EXPECT_EQ(q.words, (std::vector<std::string>{"parser.rs:42", "parse-line", "getuser"}));
}

TEST_F(AskRepo, TerminalJsonAndEmptyAnswers) {
  // With both stores empty even "recent" has nothing to list, and the answer differs from the one
  // for a question that matched nothing.
  Asked none = ask("recent", false);
  EXPECT_TRUE(none.empty);
  EXPECT_EQ(none.out,
            "\n  Nothing has been recorded in this repository yet — no intents, no checkpoints.\n"
            "  Zelk records a reason when you commit, or when an agent calls log-intent.\n\n");
  EXPECT_EQ(json::parse(ask("recent", true).out)->at("verdict"), "nothing_recorded");

  row(kNow - 7200, "keep the header order stable", std::string("src/parser.rs"));
  Asked hit = ask("src/parser.rs", false);
  EXPECT_FALSE(hit.empty);
  EXPECT_EQ(hit.out,
            "\n  Asked: src/parser.rs\n  Searched: 1 intents, 0 checkpoints\n\n"
            "  [names the file]  src/parser.rs\n      keep the header order stable\n"
            "      intent · claude · 2h ago\n\n");
  Asked j = ask("src/parser.rs", true);
  EXPECT_EQ(std::count(j.out.begin(), j.out.end(), '\n'), 1);
  // Compared byte for byte, so key order and number format are part of the contract. The "when"
  // value is 1700000000 - 7200 = 1699992800.
  EXPECT_EQ(j.out, R"({"question":"src/parser.rs","verdict":"found","searched":{"intents":1,"checkpoints":0},)"
                   R"("hits":[{"tier":"names the file","score":2.0,"when":1699992800,"who":"claude",)"
                   R"("what":"keep the header order stable","store":"intent","file":"src/parser.rs"}]})"
                   "\n");
  // The row is still counted as searched, so the text is the no-match one and not the one for an
  // empty repository.
  Asked zero = ask("src/parser.rs", false, 0);  // a limit of 0 keeps nothing
  EXPECT_TRUE(zero.empty);
  EXPECT_EQ(zero.out,
            "\n  Searched 1 intent and 0 checkpoints. None of them is about that.\n"
            "  Try the file's path, or a symbol name — those are matched exactly.\n\n");
  EXPECT_EQ(json::parse(ask("unrelated", true).out)->at("verdict"), "no_match");
}

// Each pair sits on either side of a unit change, and the division rounds down: 5399 / 60 gives
// 89m, 5400 / 3600 gives 1h, 172799 / 3600 gives 47h.
TEST(AskAge, Boundaries) {
  const struct {
    std::uint64_t age;
    const char* text;
  } cases[] = {{89, "just now"}, {90, "1m ago"}, {5399, "89m ago"}, {5400, "1h ago"}, {172799, "47h ago"},
               {172800, "2d ago"}};
  for (const auto& c : cases) EXPECT_EQ(age(kNow - c.age, kNow), c.text) << c.age;
  EXPECT_EQ(age(0, kNow), "unknown");
  // A timestamp ahead of the clock must read as "just now"; a bare unsigned subtraction would wrap
  // round to an enormous age.
  EXPECT_EQ(age(kNow + 10, kNow), "just now");
}

}  // namespace
}  // namespace zelk::ask_local
