// Every reader that streams the intent log gives what the plain reading of
// all its rows gives, on a table of logs: the typed query, the summary, the
// newest rows, the pick of `why` and the answer of `ask`. And the raw-line
// tests never refuse a line whose row would pass.

#include "intent/intent_query/stream.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "intent/intent_query/summary.hpp"
#include "intent/why/why.hpp"
#include "zelk/json.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_query {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

class StreamedLogs : public ::testing::Test {
 protected:
  // Each log of the table written in turn, with its rows read whole.
  // Each is read in one part, then in a few and in many: the parts of a
  // small log then start and end in every kind of line.
  template <class F>
  void each_log(F&& check) {
    const std::pair<std::uint64_t, std::size_t> limits[] = {{0, 0}, {1, 3}, {1, 16}};
    for (const auto& [min_part_bytes, max_parts] : limits) {
      SCOPED_TRACE(testing::Message() << "parts of " << min_part_bytes << "+ bytes, at most " << max_parts);
      const PartLimits in_parts(min_part_bytes, max_parts);
      for (const auto& c : zelk_test::intent_log_cases(kNow)) {
        SCOPED_TRACE(c.name);
        zelk_test::write_file(log, c.text);
        check(intent_log::read_all_rows(log));
      }
      std::filesystem::remove(log);
      SCOPED_TRACE("missing");
      check(std::vector<IntentRow>{});
    }
  }
  // The part limits of the readers while it lives.
  struct PartLimits {
    PartLimits(std::uint64_t min_part_bytes, std::size_t max_parts) { set_part_limits(min_part_bytes, max_parts); }
    ~PartLimits() { set_part_limits(0, 0); }
    PartLimits(const PartLimits&) = delete;
    PartLimits& operator=(const PartLimits&) = delete;
  };
  zelk_test::TempDir dir{"zelk-stream"};
  const std::filesystem::path log = dir.path() / "intent_log.jsonl";
};

TEST_F(StreamedLogs, TypedQueryEqualsTheQueryOfAllRows) {
  const std::vector<IntentFilter> filters = {
      {},
      {"BugFix", 0, std::nullopt, std::nullopt},
      {"Docs", 1, std::nullopt, std::nullopt},
      {std::nullopt, 0, "src/a.py", std::nullopt},
      {std::nullopt, 0, "src/lib/b.rs", std::nullopt},
      {std::nullopt, 24, "src\\win\\a.py", std::nullopt},
      {std::nullopt, 0, "a\\/b", std::nullopt},
      {"BugFix", 1, "src/a.py", "s-1"},
      {std::nullopt, 0, std::nullopt, "s-2"},
      {std::nullopt, 1, std::nullopt, std::nullopt},
  };
  each_log([&](const std::vector<IntentRow>& rows) {
    for (const auto& f : filters) {
      for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, kAll}) {
        const std::string want = json::dump(query_rows(rows, f, limit, kNow).to_json());
        EXPECT_EQ(json::dump(query_log(log, f, limit, kNow).to_json()), want)
            << f.intent_type.value_or("-") << " " << f.file.value_or("-") << " " << f.session_id.value_or("-")
            << " " << f.since_hours << "h limit " << limit;
      }
    }
  });
}

// The summary as it was built from every row: the window's rows newest
// first, grouped by type.
std::optional<TypedIntentSummary> summary_of_all(const std::vector<IntentRow>& rows, std::int64_t since,
                                                 std::size_t per_type) {
  IntentQueryResult window = query_rows(rows, std::nullopt, since, kAll, kNow);
  std::map<std::string, std::vector<const IntentRow*>> groups;
  std::uint64_t typed = 0;
  for (const IntentRow& r : window.entries) {
    if (!r.intent_type) continue;
    groups[*r.intent_type].push_back(&r);
    ++typed;
  }
  if (typed == 0) return std::nullopt;
  TypedIntentSummary s;
  s.since_hours = since;
  s.typed_total = typed;
  s.untyped = window.entries.size() - typed;
  for (const auto& [type, members] : groups) {
    TypedIntentBucket b{type, members.size(), {}};
    for (std::size_t i = 0; i < members.size() && i < per_type; ++i) b.samples.push_back(shorten_sample(members[i]->intent));
    s.buckets.push_back(std::move(b));
  }
  std::stable_sort(s.buckets.begin(), s.buckets.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return s;
}

TEST_F(StreamedLogs, SummaryEqualsTheSummaryOfAllRows) {
  each_log([&](const std::vector<IntentRow>& rows) {
    for (std::int64_t since : {std::int64_t{0}, std::int64_t{1}, std::int64_t{24}}) {
      for (std::size_t per_type : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        auto want = summary_of_all(rows, since, per_type);
        auto got = build_typed_intent_summary(log, since, per_type, kNow);
        ASSERT_EQ(got.has_value(), want.has_value()) << since << "h " << per_type;
        if (want) {
          EXPECT_EQ(json::dump(got->to_json()), json::dump(want->to_json())) << since << "h " << per_type;
        }
      }
    }
  });
}

TEST_F(StreamedLogs, LatestRowsEqualTheSortedRows) {
  each_log([&](const std::vector<IntentRow>& rows) {
    for (Ties ties : {Ties::earlier_line_first, Ties::later_line_first}) {
      // Every row newest first, stably: file order among equals, or its reverse.
      std::vector<IntentRow> sorted = rows;
      if (ties == Ties::later_line_first) std::reverse(sorted.begin(), sorted.end());
      intent_log::sort_newest_first(sorted);
      for (std::uint64_t since : {std::uint64_t{0}, kNow - 100, kNow - 5000}) {
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{25}, kAll}) {
          std::vector<IntentRow> want;
          for (const auto& r : sorted)
            if (r.timestamp >= since && want.size() < limit) want.push_back(r);
          EXPECT_EQ(latest_rows(log, since, limit, ties), want)
              << (ties == Ties::later_line_first ? "later" : "earlier") << " since " << since << " limit " << limit;
        }
      }
    }
  });
}

TEST_F(StreamedLogs, WhyPickEqualsThePickAmongAllRows) {
  const std::vector<std::vector<std::string>> path_lists = {
      {"src/a.py"}, {"lib/b.rs", "src/lib/b.rs"}, {"docs/Guide.md"}, {"nothing.py", "src/a.py"}, {"a.PY"}};
  const std::pair<std::uint64_t, std::uint64_t> windows[] = {
      {kNow - 100, kNow}, {kNow - 3000, kNow - 1000}, {0, kNow}, {kNow + 1, kNow + 5}, {0, 0}};
  each_log([&](const std::vector<IntentRow>& rows) {
    for (const auto& paths : path_lists) {
      for (const auto& [lower, upper] : windows) {
        auto want = why::pick_intent_across(rows, paths, upper, lower);
        auto got = why::pick_intent_in_log(log, paths, upper, lower);
        ASSERT_EQ(got.has_value(), want.has_value()) << paths.front() << " " << lower << ".." << upper;
        if (!want) continue;
        EXPECT_EQ(got->first, *want->row) << paths.front() << " " << lower << ".." << upper;
        EXPECT_EQ(got->second, want->basis);
      }
    }
  });
}

TEST_F(StreamedLogs, AskEqualsTheAnswerFromAllRows) {
  const char* questions[] = {"recent",        "src/a.py",  "why does b.rs keep its order", "parse_line()",
                             "Guide.md",      "A.PY",      "knobs keep",                 "uploads link",
                             "src\\win\\a.py", "café", "nothing-matches-this"};
  each_log([&](const std::vector<IntentRow>& rows) {
    for (const char* q : questions) {
      for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        const std::string want = json::dump(ask_local::answer(q, rows, {}, limit).to_json());
        EXPECT_EQ(json::dump(ask_local::answer_from_log(q, log, {}, limit).to_json()), want) << q << " " << limit;
      }
    }
  });
}

using Lines = std::vector<std::pair<std::string, std::uint64_t>>;

// The lines and offsets for_each_line_at gives.
Lines lines_forward(const std::filesystem::path& log) {
  Lines out;
  for_each_line_at(log, [&](std::string_view line, std::uint64_t offset) { out.emplace_back(line, offset); });
  return out;
}

// The lines of each part, put back in file order, part after part; `parts`
// gets the number of parts last begun.
Lines lines_in_parts(const std::filesystem::path& log, std::size_t max_parts, std::size_t& parts) {
  std::vector<Lines> got;
  const bool read = for_each_line_in_parts(
      log, 1, max_parts, [&](std::size_t n) { got.assign(n, {}); },
      [&](std::size_t k, std::string_view line, std::uint64_t offset) { got.at(k).emplace_back(line, offset); });
  EXPECT_TRUE(read);
  parts = got.size();
  Lines out;
  for (Lines& part : got) {
    if (got.size() > 1) std::reverse(part.begin(), part.end());  // each part comes from its end
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Split anywhere, at every byte in turn, the log reads as it does in one
// pass: overlong, damaged, blank and CRLF lines, a last line without its
// newline. A line longer than the cap sends the reading back to one part.
TEST(LinesInParts, EqualTheLinesReadInOnePass) {
  zelk_test::TempDir dir{"zelk-parts"};
  const std::filesystem::path log = dir.path() / "intent_log.jsonl";
  const std::string rows = "{\"intent\":\"a\",\"timestamp\":1}\n\n{\"intent\":\"crlf\"}\r\n{\"intent\":\"torn\n"
                           "   \nnot json\n\xff\xfe\n\n\n{\"intent\":\"caf\xc3\xa9\"}\n";
  const std::string near_cap(intent_log::kMaxLineBytes - 1, 'n');
  const std::string over_cap(intent_log::kMaxLineBytes + 5, 'o');
  struct Case {
    const char* name;
    std::string text;
    bool every_byte;  // a part at each byte, else a few parts
  };
  const Case cases[] = {
      {"plain", rows, true},
      {"no final newline", rows + "{\"intent\":\"last\"}", true},
      {"blank first and last", "\n" + rows + "\n", true},
      {"newlines only", "\n\n\n", true},
      {"one line without newline", "{\"intent\":\"x\"}", true},
      {"CRLF at the end", rows + "{\"intent\":\"z\"}\r\n", true},
      {"a line just under the cap", rows + near_cap + "\n" + rows, false},
      {"a line over the cap", rows + over_cap + "\n" + rows, false},
      {"a last line over the cap", rows + over_cap, false},
      {"a first line over the cap", over_cap + "\n" + rows, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zelk_test::write_file(log, c.text);
    const Lines want = lines_forward(log);
    std::vector<std::size_t> counts = {2, 3, 4, 5, 7, 8, 13};
    if (c.every_byte) counts.push_back(c.text.size());
    for (std::size_t n : counts) {
      std::size_t parts = 0;
      EXPECT_EQ(lines_in_parts(log, n, parts), want) << n << " parts";
      const bool over = c.text.find(over_cap) != std::string::npos;
      EXPECT_EQ(parts, over ? 1 : std::min(n, c.text.size())) << n << " parts";
    }
  }
  // A missing log: read in one part, and said so.
  std::filesystem::remove(log);
  std::vector<std::size_t> begun;
  std::size_t lines = 0;
  EXPECT_FALSE(for_each_line_in_parts(
      log, 1, 4, [&](std::size_t n) { begun.push_back(n); },
      [&](std::size_t, std::string_view, std::uint64_t) { ++lines; }));
  EXPECT_EQ(begun, std::vector<std::size_t>{1});
  EXPECT_EQ(lines, 0u);
}

// The raw tests refuse a line only when the parsed row fails too.
TEST(RawLine, RefusesOnlyWhatCannotPass) {
  struct Case {
    const char* line;
    const char* value;          // a string member with exactly this value
    bool may_hold;
    std::uint64_t lo, hi;       // the timestamp within
    bool may_be_within;
  };
  const Case cases[] = {
      {R"({"intent":"x","file":"src\/a.py","timestamp":50})", "src/a.py", true, 40, 60, true},
      {R"({"intent":"x","file":"src/a.py","timestamp":50})", "src/a.py", true, 51, 60, false},
      {R"({"intent":"x","file":"src\u002fa.py","timestamp":50})", "src/a.py", true, 51, 60, true},
      {R"({"intent":"x","file":"src\\/a.py"})", "src/a.py", false, 1, 9, false},
      {R"({"intent":"x","file":"src/a.pyc","timestamp":5})", "src/a.py", false, 5, 5, true},
      {R"({"intent":"x","scope":{"timestamp":50}})", "x", true, 40, 60, true},
      {R"({"intent":"x","timestamp":50,"timestamp":70})", "y", false, 60, 80, true},
      {R"({"intent":"x","timestamp":50.5})", "x", true, 60, 80, true},
      {R"({"intent":"x","timestamp" :  50 })", "x", true, 51, 80, false},
      {R"({"intent":"x","timestamp":"50"})", "x", true, 1, 80, false},
      {R"({"intent":"x","my_timestamp":50})", "x", true, 40, 60, false},
      {"{\"intent\":\"x\",\"timestamp\"\t:\n50}", "x", true, 40, 60, true},
      {R"("timestamp":50)", "x", false, 40, 60, true},
      {R"({"intent":"xx","file":"x"})", "x", true, 0, 0, true},
      {R"({"intent":"xx","file":"xy"})", "x", false, 0, 0, true},
      {R"("x")", "x", true, 0, 0, true},
      {R"("x)", "x", false, 0, 0, true},
  };
  for (const Case& c : cases) {
    const RawLine raw(c.line);
    EXPECT_EQ(raw.may_hold_value(c.value), c.may_hold) << c.line;
    EXPECT_EQ(raw.may_be_stamped_within(c.lo, c.hi), c.may_be_within) << c.line;
  }
  EXPECT_TRUE(RawLine(R"({"intent":"The CACHE"})").may_contain_folded("cache"));
  EXPECT_FALSE(RawLine(R"({"intent":"The CACHE"})").may_contain("cache"));
  EXPECT_FALSE(RawLine("{\"intent\":\"\xE2\x84\xAA" "eep\"}").may_contain_folded("keep"));
  EXPECT_TRUE(RawLine("{\"intent\":\"\xE2\x84\xAA" "eep\"}").may_contain_unicode_folded("keep"));
}

// A needle is found at every place of a long line, whichever sixteen-byte
// block the bytes looked for fall in, up to the line's last byte; a text
// that differs from it in one byte, or stands one byte short of the end, is
// not.
TEST(RawLine, FindsATextAtEveryPlace) {
  const std::string filler = R"({"intent":"a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9"})";
  // The first two look for bytes the line holds once; the others for a
  // space, which it holds at every other place.
  for (const std::string needle : {"mod7", "\"src/pkg3/mod7.py\"", " 9 z", "\" q z\"", "pq", "\"ab\""}) {
    const bool quoted = needle.front() == '"';
    for (std::size_t at = 0; at + needle.size() <= filler.size(); ++at) {
      std::string line = filler;
      line.replace(at, needle.size(), needle);
      const RawLine raw(line);
      SCOPED_TRACE(line);
      if (quoted) {
        EXPECT_TRUE(raw.may_hold_value(needle.substr(1, needle.size() - 2)));
      } else {
        EXPECT_TRUE(raw.may_contain(needle));
      }
      // The same place with one byte of the needle changed.
      for (std::size_t k = 0; k < needle.size(); ++k) {
        std::string near = line;
        near[at + k] = '#';
        const RawLine other(near);
        if (quoted) {
          EXPECT_FALSE(other.may_hold_value(needle.substr(1, needle.size() - 2))) << near;
        } else {
          EXPECT_FALSE(other.may_contain(needle)) << near;
        }
      }
    }
    // Cut one byte short of the end: no place is left for the whole needle.
    std::string tail = filler.substr(0, filler.size() - needle.size()) + needle;
    tail.pop_back();
    if (quoted) {
      EXPECT_FALSE(RawLine(tail).may_hold_value(needle.substr(1, needle.size() - 2))) << tail;
    } else {
      EXPECT_FALSE(RawLine(tail).may_contain(needle)) << tail;
    }
  }
}

// A folded search answers as the search of the line lower-cased in ASCII
// does, at every place of a long line: with the needle's letters in either
// case, with one byte changed to a byte that folds to another (the bytes
// that differ from a letter in the bit 0x20 alone: "@" and "`", "[" and
// "{"), and for a needle holding a capital, which no folded line holds.
TEST(RawLine, FoldedSearchAnswersAsTheLowerCasedLine) {
  const std::string filler =
      R"({"intent":"a b c d e f g h i j k l m n o p q r s t u v w x y z 0 1 2 3 4 5 6 7 8 9 A B C D E F G H"})";
  auto lowered = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  auto expect_as_lowered = [&](const std::string& line, const std::string& needle) {
    const bool want = lowered(line).find(needle) != std::string::npos;
    EXPECT_EQ(RawLine(line).may_contain_folded(needle), want) << line << " / " << needle;
    EXPECT_EQ(RawLine(line).may_contain_unicode_folded(needle), want) << line << " / " << needle;
  };
  for (const std::string needle : {"mod7.py", "x", "`a", "[z", "a b"}) {
    for (const std::string& spelled : {needle, [&] {
           std::string s = needle;
           for (char& c : s)
             if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
           return s;
         }()}) {
      for (std::size_t at = 0; at + spelled.size() <= filler.size(); ++at) {
        std::string line = filler;
        line.replace(at, spelled.size(), spelled);
        expect_as_lowered(line, needle);
        for (std::size_t k = 0; k < spelled.size(); ++k) {
          for (const char other : {'#', '@', '`', '[', '{', 'Q'}) {
            std::string near = line;
            near[at + k] = other;
            expect_as_lowered(near, needle);
          }
        }
      }
    }
    expect_as_lowered(filler, "MOD7");
    expect_as_lowered("{\"intent\":\"MOD7\"}", "MOD7");
  }
}

}  // namespace
}  // namespace zelk::intent_query
