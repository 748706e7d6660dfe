/*
 * Checks how stored blocks become a digest of recent work. Files in a block directory are read as
 * JSON values, parse_block_summary reduces a value to flat fields or rejects it,
 * build_block_narration_typed filters, counts and sorts the summaries, and the result is printed
 * as prose or JSON. The first test runs that chain on real files; the others feed single stages
 * from tables, so a broken stage shows up by itself. Times are passed in as milliseconds since the
 * epoch, which lets the filter tests work with a fixed present.
 */
#include "zelk_blockstore/recall_narrate.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "intent/intent_block/intent_sealer.hpp"
#include "zelk/repo.hpp"
#include "store_fixture.hpp"
#include "zelk/json.hpp"

namespace zelk_blockstore::test {
namespace {

using namespace zelk_blockstore::recall_narrate;
using zelk::Json;
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be read straight after. Binary mode keeps the bytes as given.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Builds a summary without going through JSON. The time's decimal digits serve as created_at,
// which shows that the prose prints that text as it stands while filtering and sorting use
// created_ms. Intent, anchor and signature keep their defaults, which print as "(no intent)",
// "none" and unsigned.
BlockSummary summary(std::string id, std::string kind, std::string state, std::string actor,
                     std::optional<std::int64_t> ms = std::nullopt, std::optional<std::string> type = std::nullopt) {
  BlockSummary s;
  s.id = std::move(id);
  s.kind = std::move(kind);
  s.state = std::move(state);
  s.actor = std::move(actor);
  s.created_ms = ms;
  s.created_at = ms ? std::to_string(*ms) : "";
  s.intent_type = std::move(type);
  return s;
}

// Blocks sealed by the intent sealer, beside an old one, a failed one and files that are no blocks.
TEST(BlockNarration, SealedBlocksOverADayAsProseAndJson) {
  TempDir home;
  TempDir repo;
  zelk::repo::Context context = zelk::repo::Context::at(repo.path);
  // Fixed values replace the context's environment, so the sealing does not vary with the machine
  // that runs the test.
  context.env = {{"HOSTNAME", "build-box"}, {"ZELK_HUMAN_ID", "Lead Dev"}};
  fs::create_directories(repo.path / ".zelk");
  zelk::intent_block::BlockSealer sealer(home.path / "signing.key", context);
  std::vector<std::string> sealed;
  // The first element spells out the tuple type; the bare braces after it can then convert to that
  // type. Two blocks share an agent and one has no type, which gives the rankings below a count of
  // two and an untyped entry.
  for (auto [agent, intent, type] : {std::tuple<const char*, const char*, std::optional<std::string>>{
                                         "Review Bot", "Drop the legacy cache", "refactor"},
                                     {"Review Bot", "Fix the off-by-one in the pager", "bugfix"},
                                     {"Lead", "Sketch the store API", std::nullopt}}) {
    zelk::intent_seams::SealRequest request;
    request.agent_id = agent;
    request.intent = intent;
    request.intent_type = type;
    auto got = sealer.seal(repo.path, request);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(got) << intent;
    sealed.push_back(got->block_id);
  }
  const fs::path blocks = repo.path / ".zelk" / "blocks";
  // Taken after the sealing, so that no sealed block can be newer than the present used in the
  // checks below.
  const std::int64_t now = now_ms();

  auto old = command_block("make old");
  // Thirty hours is beyond the 24-hour window, so this block is read and parsed but must not be
  // matched.
  old.created_at = at_ms(now - 30 * 3'600'000LL);
  old.intent.summary = "an old build";
  write(blocks / (old.id.to_string() + ".json"), b::to_json_pretty(old));
  auto failed = command_block("make deploy", b::BlockState::Failed);
  // One hour old: inside the window, yet older than the blocks sealed a moment ago, so it has to
  // come last in the newest-first list.
  failed.created_at = at_ms(now - 3'600'000);
  failed.intent.summary = "deploy the store";
  failed.anchor.value = b::AnchorRef::File{"src/store.cpp"};
  write(blocks / (failed.id.to_string() + ".json"), b::to_json_pretty(failed));
  // Valid JSON with a usable id, so just the capitals in its extension keep it out of the count.
  write(blocks / "notes.JSON", "{\"id\": \"x\"}");
  write(blocks / "broken.json", "{not json");
  // Well-formed JSON, but without an id it cannot become a summary.
  write(blocks / "noid.json", "{\"kind\": \"command\"}");
  // A directory whose name ends like a block file must be passed over without failing the whole
  // read.
  fs::create_directories(blocks / "dir.json");
  write(blocks / "store.db", "SQLite format 3");
  // A link to a block outside the directory is not followed.
  auto outside = command_block("make outside");
  write(repo.path / "outside.json", b::to_json_pretty(outside));
  fs::create_symlink(repo.path / "outside.json", blocks / "link.json");

  auto values = read_blocks_dir(blocks);
  ASSERT_TRUE(values) << values.error().message;
  std::vector<BlockSummary> summaries;
  for (const auto& v : *values) {
    if (auto s = parse_block_summary(v)) summaries.push_back(*s);
  }
  // Three sealed blocks, the old one and the failed one. The stray files add nothing, and none of
  // them turns the read into an error.
  ASSERT_EQ(summaries.size(), 5u);
  // File-name order: the ids of one process sort in creation order.
  std::vector<std::string> read_ids;
  for (const auto& s : summaries) read_ids.push_back(s.id);
  EXPECT_TRUE(std::is_sorted(read_ids.begin(), read_ids.end()));

  // The sealed blocks' nine-integer times read as RFC 3339 UTC and fall in the window.
  std::map<std::string, BlockSummary> by_id;
  for (const auto& s : summaries) by_id[s.id] = s;
  for (const auto& id : sealed) {
    const auto& s = by_id.at(id);
    // Must hold before the lines below dereference the time.
    ASSERT_TRUE(s.created_ms) << id;
    EXPECT_LE(*s.created_ms, now);
    EXPECT_GT(*s.created_ms, now - 60'000);
    // Round trip: the final Z is cut off and the remaining text has to parse back to the same
    // millisecond, so the shown text and the number used for filtering agree.
    EXPECT_EQ(parse_iso8601_ms(std::string_view(s.created_at).substr(0, s.created_at.size() - 1)), s.created_ms)
        << s.created_at;
    // The date is a sample for its length of 24 characters, which pins the fraction to three
    // digits even when the milliseconds end in zero.
    EXPECT_EQ(s.created_at.size(), std::string("2026-12-19T07:06:49.123Z").size()) << s.created_at;
    EXPECT_TRUE(s.has_signature);
    EXPECT_EQ(s.kind, "sentinel_event");
  }

  // A window of 24 hours, no filter on kind, actor or type, and room for ten listed blocks.
  auto n = build_block_narration_typed(summaries, now, 24, {}, std::nullopt, std::nullopt, 10);
  EXPECT_EQ(n.matched, 4u) << "the 30-hour-old block is outside the window";
  ASSERT_EQ(n.listed.size(), 4u);
  // Equal times are allowed, because several blocks can be sealed within one millisecond.
  for (std::size_t i = 1; i < n.listed.size(); ++i) EXPECT_GE(*n.listed[i - 1].created_ms, *n.listed[i].created_ms);
  EXPECT_EQ(n.listed.back().id, failed.id.to_string());

  const auto& s0 = by_id.at(sealed[0]);
  const auto& s1 = by_id.at(sealed[1]);
  const auto& s2 = by_id.at(sealed[2]);
  // Rebuilds a block's line as the prose prints it, without shortening. It therefore fits just
  // while intent, actor and anchor stay within 80, 40 and 30 characters, the widths tested further
  // down.
  auto line = [](const BlockSummary& s) {
    return "[" + s.kind + "/" + s.state + "] " + s.intent_summary + " (actor=" + s.actor + ", anchor=" + s.anchor +
           ", at=" + s.created_at + ")";
  };
  std::string listed;
  // Follows the order of the result instead of the sealing order, since blocks with equal times
  // have no order this test could predict. The loop above has already checked that times do not
  // increase.
  for (std::size_t i = 0; i < n.listed.size(); ++i) listed += "    " + std::to_string(i + 1) + ". " + line(n.listed[i]) + "\n";
  const auto& fs_ = by_id.at(failed.id.to_string());
  // Rankings go by count, then by name in byte order: Review-Bot leads with 2, and Lead precedes
  // tester at 1 each. The failed block is unsigned and untyped, hence 3 signed of 4, and 2 untyped
  // together with the store API sketch.
  EXPECT_EQ(n.to_prose(),
            "Block window summary (last 24h): 4 blocks across 3 actors, 3 signed.\n"
            "  Kinds: sentinel_event (3), command (1)\n"
            "  States: completed (3), failed (1)\n"
            "  Top actors: did:zelk:agent/Review-Bot (2), did:zelk:agent/Lead (1), did:zelk:agent/tester (1)\n"
            "  Top anchors: none (3), file:src/store.cpp (1)\n"
            "  Intent types: bugfix (1), refactor (1) (2 typed; 2 untyped)\n"
            "  Failed (1):\n"
            "    - " + line(fs_) + "\n"
            "  Recent intents (newest first, top 4):\n" + listed);
  EXPECT_EQ(s0.intent_summary.empty(), false);
  EXPECT_EQ(s2.intent_type, std::nullopt);

  const Json j = n.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys are compared in sequence, so the JSON object has to keep its insertion order; a type
  // that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"matched", "since_hours", "signed", "by_kind", "by_state", "by_actor",
                                            "by_anchor", "by_intent_type", "untyped", "failed", "listed"}));
  EXPECT_EQ(j["matched"], 4);
  EXPECT_EQ(j["by_intent_type"].dump(), R"([{"name":"bugfix","count":1},{"name":"refactor","count":1}])");
  const Json first_typed = block_summary_to_json(s1);
  // Comparing dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(first_typed.dump(), Json({{"id", s1.id},
                                      {"kind", "sentinel_event"},
                                      {"state", "completed"},
                                      {"intent_summary", s1.intent_summary},
                                      {"actor", "did:zelk:agent/Review-Bot"},
                                      {"anchor", "none"},
                                      {"created_at", s1.created_at},
                                      {"has_signature", true},
                                      {"intent_type", "bugfix"}})
                                    .dump());
  // A missing type leaves the key out instead of writing null.
  EXPECT_FALSE(block_summary_to_json(s2).contains("intent_type"));
  // The JSON reader (python3's) takes the pretty form.
  zelk::proc::Command py_cmd;
  py_cmd.program = "python3";
  py_cmd.args = {"-c", "import json,sys; d=json.load(sys.stdin); print(d['matched'], len(d['listed']))"};
  py_cmd.stdin_data = j.dump(2);
  auto py = zelk::proc::run(py_cmd);
  ASSERT_TRUE(py && py->success());
  // The matched count and the length of the list, followed by the newline that print adds.
  EXPECT_EQ(py->out, "4 4\n");

  // The hand-over form: same prose, nothing for an empty or missing directory.
  EXPECT_EQ(narrate_recent_blocks_prose(blocks, 24, 10, now), n.to_prose());
  EXPECT_EQ(narrate_recent_blocks_prose(repo.path / "missing", 24, 5, now), std::nullopt);
  fs::create_directories(repo.path / "empty");
  EXPECT_EQ(narrate_recent_blocks_prose(repo.path / "empty", 24, 5, now), std::nullopt);
  // Two days later the directory still holds blocks, but the newest is 48 hours old. No match
  // gives no text at all, unlike to_prose, which prints a "no blocks matched" sentence.
  EXPECT_EQ(narrate_recent_blocks_prose(blocks, 24, 5, now + 48 * 3'600'000LL), std::nullopt);

  // A plain file where the directory should be.
  auto not_dir = read_blocks_dir(blocks / "broken.json");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message, "read " + (blocks / "broken.json").string() + ": Not a directory");
}

// An unreadable time never costs the block its summary; it just leaves created_ms empty. Text is
// kept for display even when it does not parse, as with "yesterday". An array holds year, day of
// year, hour, minute, second, nanosecond and three offset parts: day 61 of 2025 is 2 March, and
// 12:20:30 at offset +2 is shown as 10:20:30 UTC.
TEST(BlockNarration, CreatedAtForms) {
  struct Case {
    Json created_at;
    // Text offsets are not applied: midnight with +02:00 gives the same number as midnight with Z.
    // Array offsets are subtracted.
    std::optional<std::int64_t> ms;
    std::string shown;
  } cases[] = {
      {"2025-01-01T00:00:00Z", 1'735'689'600'000, "2025-01-01T00:00:00Z"},
      {"2025-01-01T00:00:00+02:00", 1'735'689'600'000, "2025-01-01T00:00:00+02:00"},
      {"2025-01-01", std::nullopt, "2025-01-01"},
      {"yesterday", std::nullopt, "yesterday"},
      {Json::array({2025, 61, 10, 20, 30, 500000000, 0, 0, 0}), 1'740'910'830'500, "2025-03-02T10:20:30.500Z"},
      {Json::array({2025, 61, 12, 20, 30, 0, 2, 0, 0}), 1'740'910'830'000, "2025-03-02T10:20:30.000Z"},
      {Json::array({2025, 366, 0, 0, 0, 0, 0, 0, 0}), std::nullopt, ""},
      {Json::array({2025, 61}), std::nullopt, ""},
      {nullptr, std::nullopt, ""},
  };
  for (const auto& tc : cases) {
    Json block = {{"id", "b"}, {"created_at", tc.created_at}};
    auto s = parse_block_summary(block);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->created_ms, tc.ms) << tc.created_at.dump();
    EXPECT_EQ(s->created_at, tc.shown) << tc.created_at.dump();
  }
}

// Covers calendar, ordinal and week dates, with and without separators. Omitted minutes and
// seconds count as zero, and a fraction belongs to the last unit given: "10:30,5" is half a
// minute, "10.5" half an hour. An offset has to be valid but does not shift the result, so -0530
// still gives jan1 while +24:00 is rejected.
TEST(BlockNarration, Iso8601Table) {
  const std::int64_t jan1 = 1'735'689'600'000;  // 2025-01-01T00:00:00
  struct Case {
    const char* text;
    // Empty means rejected. That differs from -1, which is a real result: the last millisecond
    // before the epoch.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2025-01-01T00:00:00", jan1},
      {"20250101T000000", jan1},
      {"2025-001T00:00", jan1},
      {"2025001T00", jan1},
      {"2025-W01-3T00:00:00", jan1},  // 2025-01-01 is the Wednesday of week 1
      {"2025W013T00", jan1},
      {"+002025-01-01T00:00:00", jan1},
      {"2025-01-01T10:30:15.25", jan1 + (10 * 3600 + 30 * 60 + 15) * 1000LL + 250},
      {"2025-01-01T10:30,5", jan1 + (10 * 3600 + 30 * 60 + 30) * 1000LL},
      {"2025-01-01T10.5", jan1 + (10 * 3600 + 30 * 60) * 1000LL},
      {"2025-01-01T00:00:00-0530", jan1},
      {"2025-01-01T00:00:00+05", jan1},
      {"1969-12-31T23:59:59.999", -1},
      {"2024-366T00:00", 1'735'603'200'000},
      {"2025-366T00:00", std::nullopt},
      {"2025-02-29T00:00", std::nullopt},
      {"2025-01-01T24:00", std::nullopt},
      {"2025-01-01T00:60", std::nullopt},
      {"2025-01-01T00:00:00+24:00", std::nullopt},
      {"2025-01-01T00:00:00 trailing", std::nullopt},
      {"2025-01-01T", std::nullopt},
      {"2025-W54-1T00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_iso8601_ms(tc.text), tc.ms) << tc.text;
}

// Fields of the wrong shape fall back one by one instead of rejecting the block. Kind may be a
// string or an object with its own kind, and actor a string or an object with an id; otherwise
// they read "?". An anchor needs both a kind and a string id, or it becomes "none".
TEST(BlockNarration, SummaryFieldsFromLooseJson) {
  struct Case {
    Json block;
    std::string kind, actor, anchor;
    // True for a signature that is present and not null, even if its sig_b64 is null: presence is
    // reported, not validity. The underscore is there because signed is a keyword.
    bool signed_;
  } cases[] = {
      {{{"id", "1"}, {"kind", "command"}, {"anchor", {{"kind", "file"}, {"id", "src/a.rs"}}}}, "command", "?",
       "file:src/a.rs", false},
      {{{"id", "2"}, {"kind", {{"kind", "message"}}}, {"anchor", {{"kind", "none"}, {"id", "x"}}}}, "message", "?",
       "none", false},
      {{{"id", "3"}, {"kind", 7}, {"anchor", {{"kind", "file"}}}}, "?", "?", "none", false},
      {{{"id", "4"}, {"anchor", {{"kind", "file"}, {"id", {{"path", "a"}}}}}}, "?", "?", "none", false},
      {{{"id", "5"}, {"provenance", {{"actor", {{"id", "bot"}}}, {"signature", {{"sig_b64", nullptr}}}}}}, "?", "bot",
       "none", true},
      {{{"id", "6"}, {"provenance", {{"actor", "did:zelk:human/ann"}, {"signature", nullptr}}}}, "?",
       "did:zelk:human/ann", "none", false},
  };
  for (const auto& tc : cases) {
    auto s = parse_block_summary(tc.block);
    ASSERT_TRUE(s) << tc.block.dump();
    EXPECT_EQ(s->kind, tc.kind) << tc.block.dump();
    EXPECT_EQ(s->actor, tc.actor) << tc.block.dump();
    EXPECT_EQ(s->anchor, tc.anchor) << tc.block.dump();
    EXPECT_EQ(s->has_signature, tc.signed_) << tc.block.dump();
    // No case carries a state, so the fallback applies throughout.
    EXPECT_EQ(s->state, "?");
  }
  // A string id is the one thing a block cannot do without; a number is not converted.
  EXPECT_FALSE(parse_block_summary(Json{{"id", 5}}));
  EXPECT_FALSE(parse_block_summary(Json::array()));
}

TEST(BlockNarration, FiltersRankingsAndProse) {
  const std::int64_t now = 1'800'000'000'000;
  // Chosen to differ in one respect each: two kinds and two states that vary by capitals, one
  // block without a time, and one outside a 24-hour window.
  std::vector<BlockSummary> all = {
      summary("a", "command", "failed", "review-bot-7", now - 1000, "BugFix"),
      summary("b", "Command", "FAILED", "Zeta", now - 500),
      summary("c", "message", "denied", "alpha", std::nullopt),
      summary("d", "message", "rolled_back", "alpha", now - 30 * 3'600'000LL),
  };
  // Joins the one-letter ids, so a single string comparison checks both which blocks are present
  // and their order.
  auto ids = [](const std::vector<BlockSummary>& v) {
    std::string out;
    for (const auto& s : v) out += s.id;
    return out;
  };
  struct Case {
    const char* name;
    // Zero or less switches the window off. With 24, d drops out at 30 hours old, but c stays
    // because it has no time to judge.
    std::int64_t hours;
    // Matched without regard to case, although the rankings count "Command" and "command" as
    // separate names.
    std::vector<std::string> kinds;
    std::optional<std::string> actor, type;
    // Caps the listed blocks alone; matched and failed are unaffected, as the limit of 0 shows.
    std::size_t limit;
    std::uint64_t matched;
    // Failed keeps the input order and takes in denied and rolled_back, but not "FAILED", since
    // states are compared exactly. Listed runs newest first with undated blocks at the end, hence
    // "badc".
    std::string failed, listed;
  } cases[] = {
      {"24h window keeps undated", 24, {}, {}, {}, 10, 3, "ac", "bac"},
      {"no window", 0, {}, {}, {}, 10, 4, "acd", "badc"},
      {"negative window", -3, {}, {}, {}, 10, 4, "acd", "badc"},
      {"kind in capitals", 0, {"COMMAND"}, {}, {}, 10, 2, "a", "ba"},
      {"actor substring ignoring case", 0, {}, "Bot", {}, 10, 1, "a", "a"},
      {"empty actor matches all", 0, {}, "", {}, 10, 4, "acd", "badc"},
      {"type is case-sensitive", 0, {}, {}, "bugfix", 10, 0, "", ""},
      {"type exact", 0, {}, {}, "BugFix", 10, 1, "a", "a"},
      {"limit 0 keeps failed", 0, {}, {}, {}, 0, 4, "acd", ""},
  };
  for (const auto& tc : cases) {
    auto n = build_block_narration_typed(all, now, tc.hours, tc.kinds, tc.actor, tc.type, tc.limit);
    EXPECT_EQ(n.matched, tc.matched) << tc.name;
    EXPECT_EQ(ids(n.failed), tc.failed) << tc.name;
    EXPECT_EQ(ids(n.listed), tc.listed) << tc.name;
  }

  auto n = build_block_narration_typed(all, now, -3, {}, std::nullopt, std::nullopt, 0);
  // The window is printed as given, even when negative, and a limit of 0 removes the section of
  // recent intents. Capitals sort before small letters among equal counts.
  EXPECT_EQ(n.to_prose(),
            "Block window summary (last -3h): 4 blocks across 3 actors, 0 signed.\n"
            "  Kinds: message (2), Command (1), command (1)\n"
            "  States: FAILED (1), denied (1), failed (1), rolled_back (1)\n"
            "  Top actors: alpha (2), Zeta (1), review-bot-7 (1)\n"
            "  Top anchors: none (4)\n"
            "  Intent types: BugFix (1) (1 typed; 3 untyped)\n"
            "  Failed (3):\n"
            "    - [command/failed] (no intent) (actor=review-bot-7, anchor=none, at=1799999999000)\n"
            "    - [message/denied] (no intent) (actor=alpha, anchor=none, at=)\n"
            "    - [message/rolled_back] (no intent) (actor=alpha, anchor=none, at=1799892000000)\n");

  // Each text is longer than its column: the actor is cut to 39 characters plus an ellipsis, the
  // intent to 79 and the anchor to 29. The rankings still show full names.
  auto one = summary("x", "command", "completed", std::string(45, 'a'), now);
  one.intent_summary = std::string(85, 'i');
  one.anchor = "file:" + std::string(40, 'p');
  auto single = build_block_narration_typed({one, summary("y", "command", "completed", std::string(45, 'a'))}, now, 24,
                                            {}, std::nullopt, std::nullopt, 5);
  EXPECT_EQ(single.to_prose(),
            "Block window summary (last 24h): 2 blocks across 1 actor, 0 signed.\n"
            "  Kinds: command (2)\n"
            "  States: completed (2)\n"
            "  Top actors: " + std::string(45, 'a') + " (2)\n"
            "  Top anchors: file:" + std::string(40, 'p') + " (1), none (1)\n"
            "  Intent types: 0 typed; 2 untyped\n"
            "  Recent intents (newest first, top 2):\n"
            "    1. [command/completed] " + std::string(79, 'i') + "\u2026 (actor=" + std::string(39, 'a') +
                "\u2026, anchor=file:" + std::string(24, 'p') + "\u2026, at=1800000000000)\n"
            "    2. [command/completed] (no intent) (actor=" + std::string(39, 'a') + "\u2026, anchor=none, at=)\n");
  // One block and one actor take the singular; 62 characters reach just past both words.
  EXPECT_EQ(build_block_narration_typed({one}, now, 24, {}, std::nullopt, std::nullopt, 5).to_prose().substr(0, 62),
            "Block window summary (last 24h): 1 block across 1 actor, 0 sig");
  EXPECT_EQ(build_block_narration_typed({}, now, 24, {}, std::nullopt, std::nullopt, 5).to_prose(),
            "Block window summary (last 24h): no blocks matched.\n");

  // Nine kinds: the ninth is dropped from the ranking and still counted.
  std::vector<BlockSummary> nine;
  // With a count of 1 each, the names decide the order, so "i" is the kind that falls off the end.
  for (char k = 'a'; k <= 'i'; ++k) nine.push_back(summary(std::string(1, k), std::string(1, k), "s", "x"));
  auto wide = build_block_narration_typed(nine, now, 0, {}, std::nullopt, std::nullopt, 0);
  EXPECT_EQ(wide.matched, 9u);
  EXPECT_EQ(wide.by_kind.size(), 8u);
  EXPECT_EQ(wide.by_kind.back().name, "h");
}

// The limit counts characters, not bytes, and includes the ellipsis: "abcdef" at 4 keeps three
// letters. At limit 0 a non-empty text still yields the ellipsis, whereas an empty one stays
// empty.
TEST(BlockNarration, TextHelpers) {
  EXPECT_EQ(truncate("abcdef", 4), "abc\u2026");
  EXPECT_EQ(truncate("abcd", 4), "abcd");
  EXPECT_EQ(truncate("ab", 0), "\u2026");
  EXPECT_EQ(truncate("", 0), "");
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
  EXPECT_EQ(fmt_count_pairs({{"command", 3}, {"message", 1}}), "command (3), message (1)");
  EXPECT_EQ(fmt_count_pairs({}), "");
  // The repeated "b" is counted twice and leads; "Zeta" then beats "alpha" by byte order for the
  // second place.
  EXPECT_EQ(top_count_pairs({"alpha", "Zeta", "b", "b"}, 2), (std::vector<CountPair>{{"b", 2}, {"Zeta", 1}}));
}

}  // namespace
}  // namespace zelk_blockstore::test
