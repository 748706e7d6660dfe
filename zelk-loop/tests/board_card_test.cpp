// Board cards: the card file, the directory scan, and the conversions between
// cards and "tasks.json" rows.

#include <functional>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/board_card.hpp"

namespace zelk_loop {
namespace {

using zelk_test::read_text;
using zelk_test::write_file;
using testing::kNow;
using testing::TempRepo;

// Checks the card file format, the scan of the card directory, and the conversions from cards to
// rows and back, including comments, pull request links and timestamps. The tests that touch files
// each work in a TempRepo of their own. sample_card gives a card with many members filled in, for
// round trips, while card_json gives a short text to which a test appends the members it is about.
// The conversions get the current time as an argument, so the expected values do not depend on the
// clock.
Card sample_card(const std::string& id = "T-1") {
  Card c;
  c.id = id;
  c.title = "Ship it";
  c.body = "details";
  c.status = "in_progress";
  c.priority = "high";
  c.author = "ann";
  c.assignee = "bob";
  c.claimed_by = "claude";
  c.labels = {"ui", "bug"};
  c.created_at = 1714566600;  // 2024-05-01T12:30:00Z
  c.updated_at = 1714566660;
  c.comments = {Json::parse(R"({"at":1714566700,"author":"cy","body":"looks good"})")};
  c.linked_pr = "https://github.com/acme/widgets/pull/42";
  c.linked_branch = "feat/ship";
  c.sequence_id = 7;
  return c;
}

// Both arguments go into the text unescaped, so they must already be valid inside JSON, and more
// has to begin with a comma.
std::string card_json(const std::string& id, const std::string& more = "") {
  return R"({"id":")" + id + R"(","title":"t","created_at":1,"updated_at":2)" + more + "}";
}

std::vector<std::string> ids(const std::vector<Card>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.id);
  return out;
}

TEST(BoardCard, CardIds) {
  // The prefix is case-sensitive, and "T-" alone already counts as a card id.
  const std::pair<const char*, bool> cases[] = {{"T-1", true}, {"T-", true}, {"t-1", false}, {"T", false},
                                                {"", false},   {"X-1", false}};
  for (auto [id, card] : cases) EXPECT_EQ(is_card_id(id), card) << id;
}

TEST(BoardCard, FileFormKeepsUnknownMembersAfterTheNamedOnes) {
  TempRepo repo;
  stdfs::path dir = repo.root() / ".zelk" / "tasks";
  // Two unknown members, one of them repeated, and a known one set to null. The unknown ones stand
  // in the order zeta, estimate, so that the order after writing can be told apart from the order
  // read.
  write_file(dir / "T-3.json", card_json("T-3", R"(,"zeta":{"a":[1]},"estimate":3,"estimate":4,"assignee":null)"));
  auto cards = read_cards(repo.root());
  ASSERT_EQ(cards.size(), 1u);
  // zeta and estimate; assignee is a named member and must not turn up here, even though it is
  // null.
  EXPECT_EQ(cards[0].extra.size(), 2u);
  EXPECT_EQ(cards[0].extra.at("estimate"), 4) << "a repeated unknown key: the last counts";

  ASSERT_TRUE(write_card(repo.root(), cards[0]));
  const std::string text = read_text(dir / "T-3.json");
  // The file ends with the closing brace, without a newline after it.
  EXPECT_EQ(text.back(), '}');
  // An unset optional member is written as null and not left out.
  EXPECT_NE(text.find("\"assignee\": null"), std::string::npos);
  // The input had no sequence_id, so the 0 is the default written out. It comes before the unknown
  // members, which follow sorted by key: estimate before zeta.
  auto seq = text.find("\"sequence_id\": 0");
  auto est = text.find("\"estimate\": 4");
  auto zeta = text.find("\"zeta\"");
  ASSERT_NE(seq, std::string::npos);
  EXPECT_LT(seq, est);
  EXPECT_LT(est, zeta);
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"T-3\",\n  \"title\": \"t\",\n  \"body\": \"\",")) << text;

  auto back = read_card(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cards[0]);
  Card full = sample_card();
  // The same round trip for a card with comments, labels and links, compared as a whole.
  EXPECT_EQ(*read_card(*card_file_text(full)), full);
}

TEST(BoardCard, ScanReadsOnlyCardFilesInNameOrder) {
  TempRepo repo;
  // No card directory exists yet; that means no cards and is not an error.
  EXPECT_TRUE(read_cards(repo.root()).empty());
  stdfs::path dir = repo.root() / ".zelk" / "tasks";
  write_file(dir / "T-2.json", card_json("T-2"));
  write_file(dir / "T-10.json", card_json("T-10"));
  write_file(dir / "T-5.json", card_json("T-7"));  // known by its id, not its file name
  // Near misses of a card's file name: temporary files, a lower-case prefix, another extension,
  // and a byte that is not valid UTF-8. Their content is a readable card, so a name wrongly let
  // through would show up as "T-x" in the list below.
  for (const char* other : {"T-1.json.tmp.4711", "T-1.tmp.json", "t-2.json", "notes.json", "_meta.json", "T-9.txt",
                            "T-\xff.json"})
    write_file(dir / other, card_json("T-x"));
  // Files that are not cards are passed over while the others are read.
  const char* broken[] = {
      R"({"id":"T-b1","title":"t","created_at":"1","updated_at":2})",
      R"({"id":"T-b2","created_at":1,"updated_at":2})",
      R"({"id":"T-b3","id":"T-b3","title":"t","created_at":1,"updated_at":2})",
      R"({"id":"T-b4","title":"t","created_at":1,"updated_at":2},)",
      R"({"id":"T-b5","title":"t","created_at":1,"updated_at":2,"sequence_id":-1})",
      R"({"id":"T-b6","title":"t","created_at":1,"updated_at":2,"labels":[1]})",
      R"({"id":"T-b7","title":"t","created_at":1,"updated_at":2,"body":null})",
      R"(["T-b8"])",
      R"({"id":"T-a/../../x","title":"t","created_at":1,"updated_at":2})",
  };
  // The files are named T-b1.json to T-b9.json and so pass the name check; each has to fail on its
  // content. The faults are, in order: a time given as text, no title, a repeated known key, a
  // trailing comma, a negative sequence_id, a label that is a number, a null body, an array in
  // place of an object, and an id with slashes.
  int n = 0;
  for (const char* text : broken) write_file(dir / ("T-b" + std::to_string(++n) + ".json"), text);

  // Names sort as text, so "T-10" comes before "T-2". The card T-7 comes last because it was read
  // from T-5.json.
  EXPECT_EQ(ids(read_cards(repo.root())), (std::vector<std::string>{"T-10", "T-2", "T-7"}));
  auto cards = read_cards(repo.root());
  // cards[2] is T-7, read from T-5.json; writing it goes by the id and creates T-7.json.
  ASSERT_TRUE(write_card(repo.root(), cards[2]));
  EXPECT_TRUE(stdfs::exists(dir / "T-7.json"));
}

TEST(BoardCard, WriteCreatesTheDirectoryAndRemoveIsIdempotent) {
  TempRepo repo;
  ASSERT_TRUE(write_card(repo.root(), sample_card("T-9")));
  stdfs::path file = repo.root() / ".zelk" / "tasks" / "T-9.json";
  EXPECT_EQ(*read_card(read_text(file)), sample_card("T-9"));
  EXPECT_TRUE(remove_card(repo.root(), "T-9"));
  EXPECT_FALSE(stdfs::exists(file));
  // Removing a card that is already gone succeeds.
  EXPECT_TRUE(remove_card(repo.root(), "T-9"));
  // The directory must be empty by now, so a temporary file left over from the write would fail
  // the test as well.
  for (auto e : stdfs::directory_iterator(file.parent_path())) ADD_FAILURE() << "left behind: " << e.path();
}

TEST(BoardCard, IdsThatAreNoFileNameAreRefusedBeforeAnyFileIsTouched) {
  TempRepo repo;
  // The explicit length 4 keeps the NUL and the x after it; without it the string would end at
  // "T-", which is a valid id.
  for (std::string id : {std::string("T-a/b"), std::string(".."), std::string("."), std::string("T-a\\b"),
                         std::string("T-\0x", 4), std::string("../T-1")}) {
    auto written = write_card(repo.root(), sample_card(id));
    ASSERT_FALSE(written) << id;
    EXPECT_NE(written.error().message.find("invalid card id"), std::string::npos);
    EXPECT_FALSE(remove_card(repo.root(), id)) << id;
    EXPECT_FALSE(card_path(repo.root(), id)) << id;
  }
  // The refused writes must not even have created the directory.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk"));
  EXPECT_EQ(*card_path(repo.root(), "T-1"), repo.root() / ".zelk" / "tasks" / "T-1.json");
}

TEST(BoardCard, CardToRow) {
  Json row = card_to_row(sample_card(), kNow);
  // Collected by iterating over the row, so the comparison checks the order of the keys and not
  // just their presence. Comments and linked_branch have no key of their own in a row.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sequence_id", "title", "description", "status", "state_id",
                                            "priority", "assignee", "assignee_ids", "agent_assignee", "reporter",
                                            "labels", "linked_pr", "created_at", "updated_at"}));
  EXPECT_EQ(row["description"], "details");
  // The status goes into two keys, with a vocabulary of its own for state_id: "in_progress" is
  // "started" there.
  EXPECT_EQ(row["status"], "in_progress");
  EXPECT_EQ(row["state_id"], "started");
  EXPECT_EQ(row["assignee_ids"], Json::parse(R"(["bob"])"));
  EXPECT_EQ(row["agent_assignee"], "claude");
  EXPECT_EQ(row["reporter"], "ann");
  // The link is taken apart into repository and number, and the original URL is kept beside them.
  EXPECT_EQ(row["linked_pr"], Json::parse(R"({"repo":"acme/widgets","number":42,
                                            "url":"https://github.com/acme/widgets/pull/42"})"));
  EXPECT_EQ(row["created_at"], "2024-05-01T12:30:00+00:00");
  EXPECT_EQ(row["updated_at"], "2024-05-01T12:31:00+00:00");

  // A card with little more than an id: missing people become null, the list of assignees is
  // empty, and a link that is no pull request gives null.
  Card bare;
  bare.id = "T-2";
  bare.linked_pr = "https://example.com/x";
  Json empty = card_to_row(bare, kNow);
  EXPECT_TRUE(empty["assignee"].is_null());
  EXPECT_EQ(empty["assignee_ids"], Json::array());
  EXPECT_TRUE(empty["agent_assignee"].is_null());
  EXPECT_TRUE(empty["reporter"].is_null());
  EXPECT_TRUE(empty["linked_pr"].is_null());
  EXPECT_EQ(empty["priority"], "medium");
  // A creation time of 0 is a valid time and is not replaced by the current one.
  EXPECT_EQ(empty["created_at"], "1970-01-01T00:00:00+00:00");
}

TEST(BoardCard, StatusAndPriorityVocabularies) {
  // One card status, the two row values it must give, and the status that comes back when the row
  // is turned into a card again.
  struct Case {
    const char* card_status;
    const char* row_status;
    const char* state_id;
    const char* back;
  };
  const Case cases[] = {
      {"done", "done", "completed", "done"},           {"in_progress", "in_progress", "started", "in_progress"},
      {"blocked", "todo", "blocked", "blocked"},       {"cancelled", "todo", "cancelled", "cancelled"},
      {"canceled", "todo", "cancelled", "cancelled"},  {"open", "todo", "unstarted", "open"},
      {"", "todo", "unstarted", "open"},               {"Done", "todo", "unstarted", "open"},
  };
  for (const Case& c : cases) {
    Card card = sample_card();
    card.status = c.card_status;
    Json row = card_to_row(card, kNow);
    EXPECT_EQ(row["status"], c.row_status) << c.card_status;
    EXPECT_EQ(row["state_id"], c.state_id) << c.card_status;
    EXPECT_EQ(card_status_to_state_id(c.card_status), c.state_id);
    EXPECT_EQ(row_into_card(row, std::nullopt, kNow).status, c.back) << c.card_status;
  }
  EXPECT_EQ(row_into_card(Json::parse(R"({"id":"T-1"})"), std::nullopt, kNow).status, "open");
  // A state_id that is not text is treated like a missing one.
  EXPECT_EQ(row_into_card(Json::parse(R"({"state_id":7})"), std::nullopt, kNow).status, "open");

  // "critical" on a card is "urgent" in a row. A card that already says "urgent" gives the same
  // row value, so it would come back as "critical".
  const std::pair<const char*, const char*> to_row[] = {{"", "medium"}, {"critical", "urgent"}, {"low", "low"},
                                                        {"urgent", "urgent"}};
  for (auto [card_priority, row_priority] : to_row) {
    Card card = sample_card();
    card.priority = card_priority;
    EXPECT_EQ(card_to_row(card, kNow)["priority"], row_priority) << card_priority;
  }
  // Empty, missing or non-text priorities become "medium", but an unknown word such as "High" is
  // kept unchanged.
  const std::pair<const char*, const char*> to_card[] = {
      {R"({"priority":"urgent"})", "critical"}, {R"({"priority":""})", "medium"}, {R"({"priority":3})", "medium"},
      {R"({})", "medium"},                       {R"({"priority":"High"})", "High"}};
  for (auto [row, card_priority] : to_card)
    EXPECT_EQ(row_into_card(Json::parse(row), std::nullopt, kNow).priority, card_priority) << row;
}

TEST(BoardCard, RowIntoCardTakesWhatRowsDoNotCarryFromTheStoredCard) {
  Card stored = sample_card("T-4");
  stored.sequence_id = 12;
  stored.extra["estimate"] = 3;
  stored.extra["owner_team"] = Json::parse(R"({"name":"core"})");

  Json row = card_to_row(stored, kNow);
  // A sequence_id of 0 in a row does not overwrite the stored 12, and a missing linked_pr does not
  // clear the stored link.
  row["sequence_id"] = 0;
  row.erase("linked_pr");
  // A key that only the row has must not end up among the card's extra members; the comparison
  // with stored.extra below would show it.
  row["unknown_row_key"] = "row only";
  Card back = row_into_card(row, stored, kNow);
  EXPECT_EQ(back.sequence_id, 12u);
  EXPECT_EQ(back.linked_pr, stored.linked_pr);
  EXPECT_EQ(back.comments, stored.comments);
  EXPECT_EQ(back.linked_branch, stored.linked_branch);
  EXPECT_EQ(back.extra, stored.extra);
  EXPECT_EQ(back, stored) << "a card survives the trip through its row";

  // The same row without a stored card: there is nothing to fall back on, so these members stay
  // empty.
  Card fresh = row_into_card(row, std::nullopt, kNow);
  EXPECT_EQ(fresh.sequence_id, 0u);
  EXPECT_FALSE(fresh.linked_pr);
  EXPECT_TRUE(fresh.comments.empty());
  EXPECT_TRUE(fresh.extra.empty());
  EXPECT_FALSE(fresh.linked_branch);
}

TEST(BoardCard, RowIntoCardFieldRules) {
  // Two stored cards that differ only in the author, to show that the reporter of a row counts
  // only while the stored author is empty.
  Card with_author = sample_card("T-5");
  Card no_author = sample_card("T-5");
  no_author.author = "";
  // existing is the stored card handed to row_into_card; nullopt stands for a card not seen
  // before.
  struct Case {
    const char* row;
    std::optional<Card> existing;
    std::function<void(const Card&)> check;
  };
  // The first cases settle the assignee. An empty one gives way to the first entry of
  // assignee_ids, but a filled one wins over it. If that entry is empty too, the assignee is an
  // empty string and not unset. If it is no text, as in [3,"x"], the assignee stays unset and the
  // second entry is not tried.
  const Case cases[] = {
      {R"({"assignee":"","assignee_ids":["bob"]})", std::nullopt,
       [](const Card& c) { EXPECT_EQ(c.assignee, "bob"); }},
      {R"({"assignee":"","assignee_ids":[""]})", std::nullopt, [](const Card& c) { EXPECT_EQ(c.assignee, ""); }},
      {R"({"assignee":"amy","assignee_ids":["bob"]})", std::nullopt,
       [](const Card& c) { EXPECT_EQ(c.assignee, "amy"); }},
      {R"({"assignee_ids":[3,"x"]})", std::nullopt, [](const Card& c) { EXPECT_FALSE(c.assignee); }},
      {R"({})", std::nullopt, [](const Card& c) {
         // An empty row leaves the optional members unset and the texts empty, and takes the time
         // passed in for both timestamps.
         EXPECT_FALSE(c.assignee);
         EXPECT_FALSE(c.claimed_by);
         EXPECT_EQ(c.id, "");
         EXPECT_EQ(c.title, "");
         EXPECT_EQ(c.author, "");
         EXPECT_EQ(c.created_at, kNow);
         EXPECT_EQ(c.updated_at, kNow);
       }},
      {R"({"agent_assignee":""})", std::nullopt, [](const Card& c) { EXPECT_FALSE(c.claimed_by); }},
      {R"({"reporter":"zed"})", with_author, [](const Card& c) { EXPECT_EQ(c.author, "ann"); }},
      {R"({"reporter":"zed"})", no_author, [](const Card& c) { EXPECT_EQ(c.author, "zed"); }},
      {R"({"reporter":null})", std::nullopt, [](const Card& c) { EXPECT_EQ(c.author, ""); }},
      {R"({"labels":["a",1,"b",null]})", std::nullopt,
       [](const Card& c) { EXPECT_EQ(c.labels, (std::vector<std::string>{"a", "b"})); }},
      {R"({"labels":"a"})", std::nullopt, [](const Card& c) { EXPECT_TRUE(c.labels.empty()); }},
      {R"({"linked_pr":{"url":""}})", with_author, [](const Card& c) { EXPECT_EQ(c.linked_pr, ""); }},
      {R"({"linked_pr":{"url":7}})", with_author,
       [](const Card& c) { EXPECT_EQ(c.linked_pr, "https://github.com/acme/widgets/pull/42"); }},
      {R"({"sequence_id":5})", with_author, [](const Card& c) { EXPECT_EQ(c.sequence_id, 5u); }},
      {R"({"sequence_id":-5})", std::nullopt, [](const Card& c) { EXPECT_EQ(c.sequence_id, 0u); }},
      {R"({"created_at":"2024-05-01T14:30:00.9+02:00","updated_at":"1999-12-31T23:59:59Z"})", std::nullopt,
       [](const Card& c) {
         // 14:30 at +02:00 is 12:30 UTC, and the fraction .9 is dropped, not rounded up.
         EXPECT_EQ(c.created_at, 1714566600);
         EXPECT_EQ(c.updated_at, 946684799);
       }},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the checks run inside lambdas shared by one loop.
    SCOPED_TRACE(c.row);
    c.check(row_into_card(Json::parse(c.row), c.existing, kNow));
  }
}

TEST(BoardCard, PullRequestRows) {
  // A repo of nullopt means that the URL must be refused; the number is then not looked at.
  struct Case {
    const char* url;
    std::optional<std::string> repo;
    std::uint64_t number;
  };
  // What may follow the number is a path, a query or a fragment, but not a letter, so "7x" is
  // refused. A leading plus is accepted and a minus is not. 18446744073709551615 is the largest
  // unsigned 64-bit value, and the next one up must fail and not wrap to 0. The path needs exactly
  // an owner and a repository before "pull", and the scheme must be lower-case.
  const Case cases[] = {
      {"https://github.com/acme/widgets/pull/42/files?x=1", "acme/widgets", 42},
      {"http://github.com/acme/widgets/pull/+7#discussion", "acme/widgets", 7},
      {"https://github.com/a/b/pull/18446744073709551615", "a/b", 18446744073709551615ull},
      {"https://github.com/acme/widgets/issues/42", std::nullopt, 0},
      {"https://github.com/acme/pull/7", std::nullopt, 0},
      {"https://github.com/a/b/c/pull/7", std::nullopt, 0},
      {"https://github.com/a/b/pull/", std::nullopt, 0},
      {"https://github.com/a/b/pull/+", std::nullopt, 0},
      {"https://github.com/a/b/pull/-1", std::nullopt, 0},
      {"https://github.com/a/b/pull/7x", std::nullopt, 0},
      {"https://github.com/a/b/pull/18446744073709551616", std::nullopt, 0},
      {"HTTPS://github.com/a/b/pull/7", std::nullopt, 0},
      {"https://gitlab.com/a/b/pull/7", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto row = pr_row(c.url);
    // Must be fatal for the test: the lines below read c.repo, which is set only if this
    // comparison held.
    ASSERT_EQ(row.has_value(), c.repo.has_value()) << c.url;
    if (!row) continue;
    EXPECT_EQ((*row)["repo"], *c.repo);
    // Read as unsigned, since the largest case does not fit a signed 64-bit integer.
    EXPECT_EQ((*row)["number"].get<std::uint64_t>(), c.number);
    EXPECT_EQ((*row)["url"], c.url);
  }
}

TEST(BoardCard, CommentRows) {
  Card card = sample_card("T-8");
  // Stored comments are free JSON, so the four cover a complete one, one with a body of the wrong
  // type, one that is a bare string, and one whose time exceeds the signed 64-bit range.
  card.comments = {Json::parse(R"({"at":1714566600,"author":"cy","body":"ok"})"), Json::parse(R"({"body":3})"),
                   Json("hi"), Json::parse(R"({"at":18446744073709551615})")};
  auto rows = card_comment_rows(card, kNow);
  // Malformed comments still give a row each.
  ASSERT_EQ(rows.size(), 4u);
  // The id joins the card's id and the comment's position, so it depends on the order of the
  // comments. A comment has a single time, which fills both timestamps.
  EXPECT_EQ(rows[0], Json::parse(R"({"id":"cmt_card_T-8_0","task_id":"T-8","parent_comment_id":null,
      "author_handle":"cy","body":"ok","created_at":"2024-05-01T12:30:00+00:00",
      "updated_at":"2024-05-01T12:30:00+00:00"})"));
  EXPECT_EQ(rows[1]["author_handle"], "unknown");
  EXPECT_EQ(rows[1]["body"], "");
  // Without a usable time the row shows the current time passed in, here kNow.
  EXPECT_EQ(rows[1]["created_at"], "2024-05-01T12:31:00+00:00");
  EXPECT_EQ(rows[2]["id"], "cmt_card_T-8_2");
  EXPECT_EQ(rows[2]["author_handle"], "unknown");
  // The oversized time must fall back as well; squeezed into a signed integer it would become -1,
  // a moment in 1969.
  EXPECT_EQ(rows[3]["created_at"], "2024-05-01T12:31:00+00:00");
}

TEST(BoardCard, Timestamps) {
  Card card = sample_card();
  // The first and last second that a four-digit year can show, the second before the epoch, and
  // the leap day of 2000, a century year that does have one.
  const std::pair<std::int64_t, const char*> formatted[] = {
      {-62135596800, "0001-01-01T00:00:00+00:00"},
      {253402300799, "9999-12-31T23:59:59+00:00"},
      {-1, "1969-12-31T23:59:59+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
  };
  for (auto [seconds, text] : formatted) {
    card.created_at = seconds;
    EXPECT_EQ(card_to_row(card, kNow)["created_at"], text) << seconds;
  }
  // Outside the years 1 to 9999 the caller's current time stands in.
  card.created_at = 253402300800;
  EXPECT_EQ(card_to_row(card, 1714566600)["created_at"], "2024-05-01T12:30:00+00:00");

  EXPECT_EQ(rfc3339_to_unix("2024-05-01T12:30:00Z", kNow), 1714566600);
  // 08:30 at -04:00 is 12:30 UTC; the .999 is cut off.
  EXPECT_EQ(rfc3339_to_unix("2024-05-01T08:30:00.999-04:00", kNow), 1714566600);
  // Half a second before the epoch gives -1, so a fraction is dropped towards the past, also for
  // negative times; rounding towards zero would give 0.
  EXPECT_EQ(rfc3339_to_unix("1969-12-31T23:59:59.5Z", kNow), -1);
  // Text that is no timestamp, including one with month 13, returns the fallback given by the
  // caller.
  for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z"})
    EXPECT_EQ(rfc3339_to_unix(bad, 42), 42) << bad;
}

TEST(BoardCard, TimestampsRoundTripAcrossTheYearsOneToNineThousand) {
  // Rows written for old or far-future cards read back to the same seconds.
  Card card = sample_card();
  // The two inner values are the starts of the years 1583 and 2300. Both lie outside what signed
  // 64-bit nanoseconds since 1970 can hold, roughly 1677 to 2262, so a conversion that went
  // through such a count would fail here.
  for (std::int64_t seconds : {std::int64_t{-62135596800}, std::int64_t{-12212553600}, std::int64_t{10413792000},
                               std::int64_t{253402300799}}) {
    card.created_at = seconds;
    EXPECT_EQ(rfc3339_to_unix(card_to_row(card, kNow)["created_at"].get<std::string>(), kNow), seconds) << seconds;
  }
  // One o'clock at +01:00 is midnight UTC, the start of 2300 used above.
  EXPECT_EQ(rfc3339_to_unix("2300-01-01T01:00:00+01:00", kNow), 10413792000);
}

}  // namespace
}  // namespace zelk_loop
