#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "code/graph_ops/tests/graph_repo.hpp"
#include "code/parser/function_history.hpp"
#include "code/trace_symbol/note_cache.hpp"
#include "code/trace_symbol/trace_symbol.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "code/snapshot/snapshot.hpp"

namespace zelk::trace_symbol {
namespace {

using graph_testing::GraphRepo;
namespace stdfs = std::filesystem;

TEST(TraceReaders, IntentRowsAndOneLine) {
  const std::string log =
      "{\"timestamp\":7,\"file\":\"a.py\",\"writes_paths\":[\"a.py\",3,\"b.py\"],\"agent_id\":\"claude\",\"intent\":\"x\"}\n"
      "\n"
      "not json\r\n"
      "{\"timestamp\":1.5,\"file\":\"c.py\"}\r\n"
      "{\"timestamp\":-3}\n"
      "{\"timestamp\":\"9\"}\n"
      "42\n"
      "{\"timestamp\":18446744073709551615}";
  const auto rows = read_intents(log);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (IntentRow{"claude", "x", {"a.py", "b.py"}, 7000}));
  EXPECT_EQ(rows[1], (IntentRow{"", "", {"c.py"}, 0}));
  EXPECT_EQ(rows[2].at_ms, 0u);
  EXPECT_EQ(rows[3].at_ms, 0u);
  EXPECT_EQ(rows[4], (IntentRow{}));
  EXPECT_EQ(rows[5].at_ms, std::numeric_limits<std::uint64_t>::max());

  const std::string s96(96, 'a');
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"  one  ", "one"},
      {"\n\n  first\nsecond", "first…"},
      {s96, s96},
      {s96 + "b", s96 + "…"},
      {std::string(95, 'a') + " b", std::string(95, 'a') + "…"},
      {"", ""},
  };
  for (const auto& [in, out] : lines) EXPECT_EQ(one_line(in), out) << in;
  EXPECT_EQ(format_time(1'741'356'300'000ULL), "2025-03-07 14:05");
  EXPECT_EQ(format_time(std::numeric_limits<std::uint64_t>::max() / 2), "unknown time");
}

TEST(TraceOnRepo, AFunctionChangedOverSeveralCommits) {
  GraphRepo repo;
  const std::string v1 = "def price(x):\n    return x\n";
  const std::string v2 = "def price(x):\n    return x * 2\n";
  repo.checkpoint("cp1", 1'700'000'001'000ULL, {{"shop.py", v1}}, "add price", "alice");
  repo.checkpoint("cp2", 1'700'000'002'000ULL, {{"shop.py", v1 + "\n\ndef other():\n    pass\n"}}, "unrelated", "bob");
  repo.checkpoint("cp3", 1'700'000'003, {{"shop.py", v2}}, "double the price\nsecond line", "carol");  // seconds
  repo.checkpoint("cp4", 1'700'000'004'000ULL, {{"tax.py", "def price(y):\n    return y\n"}}, "tax price", "dan");

  const repo::Layout layout(repo.root());
  const function_history::FunctionHistory history(layout.function_history());
  ASSERT_TRUE(history.record({function_history::Entry{"shop.py", "price", "function_definition", "ast1_abcd",
                                                      v2, "erin", 1'700'000'005'000ULL}}));
  zelk_test::write_file(repo.root() / "copy.py", v1);
  ASSERT_TRUE(snapshot::SnapshotStore(repo::Context::at(repo.root())).snapshot_external(repo.root(), repo.root() / "copy.py", "shop.py",
                                                         "pre_rewind", "frank"));
  zelk_test::write_file(layout.intent_log(),
                        "{\"timestamp\":1700000006,\"writes_paths\":[\"tax.py\",\"shop.py\"],\"agent_id\":\"gil\","
                        "\"intent\":\"rework pricing\"}\n"
                        "{\"timestamp\":1700000007,\"file\":\"elsewhere.py\",\"intent\":\"no\"}\n");

  auto store = checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  const Trace t = trace(*store, "price", 40, repo.root());
  EXPECT_EQ(t.files, (std::set<std::string>{"shop.py", "tax.py"}));
  EXPECT_EQ(t.checkpoints_read, 4u);
  std::vector<std::pair<Source, std::string>> got;
  for (const auto& s : t.sightings) got.emplace_back(s.source, s.who);
  const std::vector<std::pair<Source, std::string>> want = {
      {Source::intent, "gil"},          {Source::recorded, "erin"},       {Source::checkpoint, "dan"},
      {Source::checkpoint, "carol"},    {Source::checkpoint, "alice"},
  };
  // The snapshot carries the time it was taken (now), so it comes first.
  ASSERT_EQ(t.sightings.size(), want.size() + 1);
  EXPECT_EQ(t.sightings[0].source, Source::snapshot);
  EXPECT_EQ(t.sightings[0].detail, "file snapshot (pre_rewind)");
  EXPECT_EQ(std::vector(got.begin() + 1, got.end()), want);
  EXPECT_EQ(t.sightings[1].file, "tax.py");
  EXPECT_EQ(t.sightings[2].detail, "body recorded (ast1_abc)");
  EXPECT_EQ(t.sightings[4].detail, "double the price…");
  EXPECT_EQ(t.sightings[4].at_ms, 1'700'000'003'000ULL);

  const std::string text = render(t, "price", false);
  EXPECT_NE(text.find("  in shop.py\n  in tax.py\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("  {} checkpoint  alice shop.py — add price\n", format_time(1'700'000'001'000ULL))),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  • 1 snapshot · 1 intent · 1 recorded · 3 checkpoint\n"), std::string::npos) << text;

  // Only the newest two checkpoints read: the note says so.
  const Trace two = trace(*store, "nothing_here", 2, repo.root());
  EXPECT_TRUE(two.sightings.empty());
  EXPECT_EQ(render(two, "nothing_here", false),
            "  ℹ Nothing recorded for 'nothing_here'.\n  • read the 2 newest of 4 checkpoints — an older change would "
            "not be here.\n\n");
}

// The checkpoint sightings as a reading of every node gives them: the first
// sighting of the name in a file and each change of its body there.
std::vector<Sighting> sightings_from_whole_notes(const checkpoint::CheckpointStore& store, std::string_view name,
                                                 std::size_t n) {
  auto cps = store.latest_checkpoints(n);
  EXPECT_TRUE(cps);
  if (!cps) return {};
  checkpoint::sort_oldest_first(*cps);
  std::vector<Sighting> out;
  std::map<std::string, std::string> last_hash;
  for (const auto& cp : *cps)
    for (const auto& node : cp.ast_nodes) {
      if (node.identifier != std::optional<std::string>(name)) continue;
      const std::string file = node.file_path.value_or("");
      auto it = last_hash.find(file);
      if (it == last_hash.end() || it->second != node.content_hash)
        out.push_back(Sighting{file, cp.agent_id, one_line(cp.intent), checkpoint::normalized_ms(cp), Source::checkpoint});
      last_hash[file] = node.content_hash;
    }
  sort_sightings(out);
  return out;
}

// Notes whose text holds the name in many places that are not the name of a
// definition (longer names, strings, comments, calls, a path), notes written
// in another JSON layout than the store's own, and a note that is no
// checkpoint: the trace, which builds only the nodes of the name, sees what a
// reading of every node sees.
TEST(TraceOnRepo, OnlyTheNodesOfTheNameAreReadAndTheAnswerIsTheSame) {
  GraphRepo repo;
  const std::string v1 =
      "def price(x):\n    return x\n\n"
      "def price_total(xs):\n    return sum(price(x) for x in xs)\n\n"
      "def unit_price():\n    label = \"price\"  # price\n    return label\n";
  const std::string v2 = v1 + "\ndef priced():\n    return 'def price(y)'\n";
  const std::string v3 = "def price(x):\n    return x * 3\n\ndef price_total(xs):\n    return 0\n";
  repo.checkpoint("cp1", 1'700'000'001'000ULL, {{"shop.py", v1}}, "add price", "alice");
  repo.checkpoint("cp2", 1'700'000'002'000ULL, {{"shop.py", v2}, {"price.py", "def unit_price():\n    pass\n"}},
                  "price things", "bob");
  const std::string c3 = repo.checkpoint("cp3", 1'700'000'003'000ULL, {{"shop.py", v3}}, "reprice", "carol");
  repo.checkpoint("cp4", 1'700'000'004'000ULL, {{"other.py", "def price(z):\n    return -z\n"}}, "elsewhere", "dan");

  auto store = checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  // cp3 again, in compact JSON: not the store's layout, so the strict reader takes it.
  auto cp3 = store->note_checkpoint(c3);
  ASSERT_TRUE(cp3);
  ASSERT_TRUE(store->add_note_text(c3, json::dump(checkpoint::to_json(*cp3))));
  // A note that is no checkpoint counts for nothing either way.
  const std::string junk = repo.commit("junk", {{"junk.txt", "x"}});
  ASSERT_TRUE(store->add_note_text(junk, "{\"id\": \"price\", \"ast_nodes\": \"price\"}"));

  for (std::string_view name : {"price", "price_total", "unit_price", "priced", "pric", "x", "shop.py"}) {
    for (std::size_t n : {std::size_t{40}, std::size_t{2}}) {
      const Trace t = trace(*store, name, n, repo.root());
      EXPECT_EQ(t.sightings, sightings_from_whole_notes(*store, name, n)) << name << " " << n;
      EXPECT_EQ(t.checkpoints_read, std::min<std::size_t>(n, 4)) << name;
    }
  }
  // The fixture shows what it should: `price` seen in two files, changed twice in one.
  const Trace price = trace(*store, "price", 40, repo.root());
  EXPECT_EQ(price.files, (std::set<std::string>{"shop.py", "other.py"}));
  EXPECT_EQ(price.sightings.size(), 3u);
  EXPECT_TRUE(trace(*store, "pric", 40, repo.root()).sightings.empty());
}

// The notes' entries under .zelk/cache: made on the first trace, read on the
// next, made again where one is damaged or belongs to another blob, never
// made for a note that is no checkpoint; the answer is always the one a
// reading of every node gives, for names that stand in the notes only inside
// longer names, strings, comments and escapes, and for a note cut short.
TEST(TraceOnRepo, TheNotesEntriesGiveTheAnswerTheNotesGive) {
  GraphRepo repo;
  const std::string v1 =
      "def price(x):\n    return \"price\\\"x\"  # price\n\n"
      "def price_total(xs):\n    return sum(price(x) for x in xs)\n\n"
      "def only_called():\n    return in_string_only()\n";
  const std::string v2 = "def price(x):\n    return 'in_string_only' + x\n\ndef t\u00e4x():\n    return 1\n";
  repo.checkpoint("cp1", 1'700'000'001'000ULL, {{"shop.py", v1}}, "add price", "alice");
  repo.checkpoint("cp2", 1'700'000'002'000ULL, {{"shop.py", v2}, {"tab\tname.py", "def price():\n    pass\n"}},
                  "price\tthings\n\"quoted\"", "bob\\");
  const std::string c3 = repo.checkpoint("cp3", 1'700'000'003'000ULL, {{"shop.py", v1}}, "back", "carol");
  auto store = checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  auto cp3 = store->note_checkpoint(c3);
  ASSERT_TRUE(cp3);
  const std::string cp3_before = repo.git({"notes", "--ref=zelk", "list", c3});
  ASSERT_TRUE(store->add_note_text(c3, json::dump(checkpoint::to_json(*cp3))));
  const std::string junk = repo.commit("junk", {{"junk.txt", "x"}});
  ASSERT_TRUE(store->add_note_text(junk, "{\"id\": \"price\", \"ast_nodes\": \"price\"}"));
  // A checkpoint cut short after its first nodes: damaged, so no checkpoint.
  const std::string cut = repo.commit("cut", {{"cut.txt", "x"}});
  const std::string whole = *checkpoint::to_pretty_text(*cp3);
  ASSERT_TRUE(store->add_note_text(cut, whole.substr(0, whole.find("\"timestamp\""))));

  const std::vector<std::string_view> names = {"price", "price_total", "in_string_only", "t\u00e4x", "pric", "x"};
  auto check = [&](std::string_view when) {
    for (std::string_view name : names) {
      const Trace t = trace(*store, name, 40, repo.root());
      EXPECT_EQ(t.sightings, sightings_from_whole_notes(*store, name, 40)) << name << " " << when;
      EXPECT_EQ(t.checkpoints_read, 3u) << name << " " << when;
    }
  };
  // Where there is no .zelk, nothing is kept and none is made.
  check("without .zelk");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk"));

  stdfs::create_directories(repo.root() / ".zelk");
  const stdfs::path dir = repo.root() / ".zelk" / "cache" / "trace_notes";
  std::map<std::string, std::string> note_blobs;  // blob -> commit
  {
    std::istringstream lines(repo.git({"notes", "--ref=zelk", "list"}));
    for (std::string blob, commit; lines >> blob >> commit;) note_blobs[blob] = commit;
  }
  ASSERT_EQ(note_blobs.size(), 5u);
  const stdfs::path stale = dir / "ffffffffffffffffffffffffffffffffffffffff";
  const stdfs::path other = dir / "README";
  zelk_test::write_file(stale, "old");
  zelk_test::write_file(other, "kept");
  // The entries there, each checked to be a whole one of its blob. A note
  // written over is read too (its checkpoint counts once), so it has one.
  auto entries = [&] {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) {
      const std::string file = e.path().filename().string();
      out.insert(file);
      if (file == "README") continue;
      auto text = fs::read_file(e.path());
      EXPECT_TRUE(text && checkpoint_from_digest(*text, file, "price")) << file;
    }
    return out;
  };
  check("first");
  std::vector<std::string> checkpoint_blobs;
  for (const auto& [blob, commit] : note_blobs)
    if (commit != junk && commit != cut) checkpoint_blobs.push_back(blob);
  std::set<std::string> want(checkpoint_blobs.begin(), checkpoint_blobs.end());
  want.insert(cp3_before.substr(0, 40));
  want.insert("README");
  EXPECT_EQ(entries(), want);
  check("from the entries");

  // One entry damaged, one holding another blob's entry: both made again.
  const std::string damaged = checkpoint_blobs[0], swapped = checkpoint_blobs[1], donor = checkpoint_blobs[2];
  zelk_test::write_file(dir / damaged, "zelk trace notes 1\ngarbage");
  ASSERT_TRUE(stdfs::copy_file(dir / donor, dir / swapped, stdfs::copy_options::overwrite_existing));
  check("with damaged entries");
  EXPECT_EQ(entries(), want);
}

}  // namespace
}  // namespace zelk::trace_symbol
