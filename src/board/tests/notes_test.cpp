// The board's pages: names, the note file format, summaries, the merge of a
// write and writers racing on one page.

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "board/notes.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::board {
namespace {

namespace stdfs = std::filesystem;

TimePoint at(std::int64_t secs) { return TimePoint(std::chrono::seconds(secs)); }

// Separators and control characters each become one underscore, and so does each pair of dots,
// taken from the left: "../x" gives "__x", and "..." gives "_.". The two bytes C2 85 are one
// control character and give one underscore, while other non-ASCII letters and spaces stay. An
// empty segment becomes "_", so a file name is never empty.
TEST(BoardNotes, SegmentsNeverLeaveTheirFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b", "a_b"}, {"../x", "__x"}, {"...", "_."}, {"", "_"}, {"..", "_"}, {"a\\b", "a_b"},
      {"t\tab\x7f", "t_ab_"}, {"\xC2\x85x", "_x"}, {"é ü", "é ü"}, {"note_1", "note_1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_segment(in), out) << in;
  const stdfs::path root("/r");
  // The id's two slashes and its pair of dots each give an underscore, hence three between "a" and
  // "b". A team page has no bucket folder, so the bucket given is dropped.
  EXPECT_EQ(note_path(root, "team", "ignored", "a/../b"), "/r/.zelk/notes/team/a___b.md");
  EXPECT_EQ(note_path(root, "channel", "../ops", "id"), "/r/.zelk/notes/channel/__ops/id.md");
  // An empty bucket adds no folder at all, rather than the "_" that sanitize_segment makes of an
  // empty string.
  EXPECT_EQ(note_path(root, "member", "", "id"), "/r/.zelk/notes/member/id.md");
}

// A byte order mark and CRLF line ends are accepted around the front matter, and blank lines after
// the closing fence are dropped. Without a closing fence the whole text, opening fence included,
// is body. A closed block that is not JSON is cut off and yields an empty object, whereas valid
// JSON that is not an object is returned as it stands.
TEST(BoardNotes, FrontMatterAndBodyAreSplit) {
  struct Case {
    std::string text, fm, body;
  };
  const Case cases[] = {
      {"---\n{\"title\":\"T\"}\n---\n\n\nbody", R"({"title":"T"})", "body"},
      {"\xEF\xBB\xBF---\r\n{\"a\":1}\r\n---\r\nline\r\n", R"({"a":1})", "line\r\n"},
      {"---\n{\"a\":1}\nno close", "{}", "---\n{\"a\":1}\nno close"},
      {"---\ntitle: yaml\n---\nb", "{}", "b"},
      {"# just a body", "{}", "# just a body"},
      {"", "{}", ""},
      {"---\n[1,2]\n---", "[1,2]", ""},
  };
  for (const Case& c : cases) {
    auto [fm, body] = split_frontmatter(c.text);
    EXPECT_EQ(json::dump(fm), c.fm) << c.text;
    EXPECT_EQ(body, c.body) << c.text;
  }
}

// A heading of any level counts, indented or not, and its text is trimmed. The first heading
// decides even when it is empty: "#" followed by "# Later" falls back to the id.
TEST(BoardNotes, SummariesTakeTheirTitleFromTheFirstHeading) {
  const std::pair<std::string, std::string> bodies[] = {
      {"intro\n  ## Plan  \n# Later", "Plan"}, {"#\n# Later", "id"}, {"no heading", "id"}};
  for (const auto& [body, title] : bodies)
    EXPECT_EQ(project_note_summary("team", "", "id", Json::object(), body)["title"], title) << body;
  // A title present in the front matter wins even when empty, so "# H" is not used, and tags of an
  // unexpected type pass through unchanged.
  const Json s = project_note_summary("member", "ann", "id", Json::parse(R"({"title":"","tags":"odd"})"), "# H");
  EXPECT_EQ(json::dump(s),
            R"({"id":"id","scope":"member","bucket":"ann","title":"","updated_at":"","visibility":"private","tags":"odd"})");
}

TEST(BoardNotes, AWriteMergesTheStoredFrontMatter) {
  zelk_test::TempDir dir;
  const stdfs::path root = dir.path();
  const stdfs::path file = note_path(root, "team", "", "p");
  zelk_test::write_text(file, "---\n{\"pinned\":true,\"created_at\":\"2020-01-01T00:00:00Z\",\"title\":\"Old\"}\n---\nold");
  NoteWrite w{"team", "", std::string("p"), std::nullopt, "\n\nnew body", std::vector<std::string>{"a"}, std::nullopt, "codex"};
  auto written = write_note(root, w, at(1935817689));
  ASSERT_TRUE(written) << written.error().message;
  // Stored keys keep their place and new ones follow. The unset title leaves "Old", created_at
  // survives, and the body is replaced without its leading blank lines.
  EXPECT_EQ(zelk_test::read_text(file),
            "---\n{\"pinned\":true,\"created_at\":\"2020-01-01T00:00:00Z\",\"title\":\"Old\",\"updated_at\":"
            "\"2031-05-06T07:08:09Z\",\"author\":\"codex\",\"tags\":[\"a\"],\"visibility\":\"shared\"}\n---\nnew body");
  EXPECT_EQ((*written)["title"], "Old");

  EXPECT_EQ(write_note(root, {"member", "", {}, {}, "b", {}, {}, "x"}, at(1)).error().message,
            "scope 'member' requires a bucket (the channel handle / member)");
  EXPECT_EQ(write_note(root, {"Team", "", {}, {}, "b", {}, {}, "x"}, at(1)).error().message,
            "Invalid scope 'Team'. One of: team, channel, member");
  zelk_test::write_text(note_path(root, "team", "", "arr"), "---\n[1]\n---\nb");
  // Front matter that is an array has no keys to merge into, so the write fails before it changes
  // the page.
  EXPECT_EQ(write_note(root, {"team", "", std::string("arr"), {}, "b", {}, {}, "x"}, at(1)).error().message,
            "frontmatter is not a JSON object");
  EXPECT_EQ(zelk_test::read_text(note_path(root, "team", "", "arr")), "---\n[1]\n---\nb") << "untouched";
}

TEST(BoardNotes, WritersOfOnePageKeepEachOthersKeys) {
  // Three writers start together on a fresh page, each setting another key
  // once; a write that read the page before another's landed would drop
  // that key. The merge under the board lock loses none, page after page.
  zelk_test::TempDir dir;
  const stdfs::path root = dir.path();
  for (int round = 0; round < 40; ++round) {
    const std::string id = "p" + std::to_string(round);
    // The seed write at second 1 sets created_at, while the racing writes use second 2, so the
    // check at the end of the round also shows that no writer created the page anew.
    ASSERT_TRUE(write_note(root, {"team", "", id, {}, "b", {}, {}, "seed"}, at(1)));
    std::latch start(3);
    std::vector<std::thread> writers;
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference, which holds because the threads are joined within the same round.
    for (int i = 0; i < 3; ++i)
      writers.emplace_back([&, i] {
        NoteWrite w{"team", "", id, {}, "b", {}, {}, "w" + std::to_string(i)};
        if (i == 0) w.title = "T";
        else if (i == 1) w.tags = std::vector<std::string>{"t"};
        else w.visibility = "private";
        start.arrive_and_wait();
        EXPECT_TRUE(write_note(root, w, at(2)));
      });
    for (auto& t : writers) t.join();
    auto page = read_note(root, "team", "", id);
    ASSERT_TRUE(page && *page);
    const Json& fm = (**page)["frontmatter"];
    EXPECT_EQ(fm.value("title", ""), "T") << id;
    // The other two writers leave visibility unset. If either lands after this one, it must keep
    // the stored "private" rather than put back the "shared" a team page gets by default.
    EXPECT_EQ(fm.value("visibility", ""), "private") << id;
    EXPECT_TRUE(fm.contains("tags")) << id;
    EXPECT_EQ(fm["created_at"], "1970-01-01T00:00:01Z");
  }
}

TEST(BoardNotes, ListingOrdersByUpdateAndFiltersBuckets) {
  zelk_test::TempDir dir;
  const stdfs::path root = dir.path();
  ASSERT_TRUE(write_note(root, {"member", "ann", std::string("m"), {}, "b", {}, {}, "x"}, at(10)));
  ASSERT_TRUE(write_note(root, {"channel", "ops", std::string("c"), {}, "b", {}, {}, "x"}, at(30)));
  ASSERT_TRUE(write_note(root, {"team", "", std::string("t"), {}, "b", {}, {}, "x"}, at(20)));
  // A page without front matter has no update time and sorts after the dated ones, with its title
  // and listing still available.
  zelk_test::write_text(root / ".zelk/notes/team/bare.md", "# Bare");
  // A channel page must lie in a bucket folder to be listed, so this one appears in none of the
  // results.
  zelk_test::write_text(root / ".zelk/notes/channel/loose.md", "not in a bucket");
  auto ids = [](const std::vector<Json>& v) {
    std::vector<std::string> out;
    for (const Json& s : v) out.push_back(s["id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(ids(*list_notes(root, {}, {})), (std::vector<std::string>{"c", "t", "m", "bare"}));
  EXPECT_EQ(ids(*list_notes(root, std::string("channel"), std::string("nope"))), std::vector<std::string>{});
  // Team pages have no buckets, so the filter that emptied the channel listing has no effect here.
  EXPECT_EQ(ids(*list_notes(root, std::string("team"), std::string("nope"))), (std::vector<std::string>{"t", "bare"}));
  EXPECT_FALSE(list_notes(root, std::string("Team"), {}));
  // An absent page is a successful read holding nothing, unlike the unknown scope above, which is
  // an error.
  EXPECT_FALSE(read_note(root, "team", "", "absent").value().has_value());
}

}  // namespace
}  // namespace zelk::board
