/*
 * Runs the public functions of the slice code against files in temporary directories and compares
 * windows, selected definitions, cache outcomes, path checks, counters and JSON with worked
 * values. The expected windows and lists rest on the limits set by query(). The cache under the
 * test's root is really used, so a second call with the same query, version and files is a hit;
 * tests that repeat a call vary the key or state the outcome they expect.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "code/checkpoint/tests/test_repo.hpp"
#include "code/context_slice/context_slice.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"

namespace zelk::context_slice {
namespace {

namespace stdfs = std::filesystem;
using checkpoint::testing::make_node;
using checkpoint::testing::read_text;
using checkpoint::testing::TempDir;
using checkpoint::testing::write_file;
using models::AstNode;

// 4 context lines, 5 definitions and 12 edges are the numbers behind the expected values below;
// changing one changes the tables.
SliceQuery query(std::string symbol, std::uint64_t max_lines = 120) {
  SliceQuery q;
  q.symbol = std::move(symbol);
  q.context_lines = 4;
  q.max_defs = 5;
  q.max_lines = max_lines;
  q.max_edges = 12;
  return q;
}

// A 100-line file whose line 10 defines `target`.
std::string hundred_lines() {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += (i == 10 ? std::string("fn target() {") : fmt::format("l{}", i)) + "\n";
  return text;
}

// Has to spell the lines just as hundred_lines does, but joined as in a slice body, without a
// final newline.
std::string lines_text(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i > from) out += '\n';
    out += i == 10 ? std::string("fn target() {") : fmt::format("l{}", i);
  }
  return out;
}

// gtest builds a new fixture for each test, so each gets its own TempDir and shares no cache with
// the others.
class CtxSliceTest : public ::testing::Test {
 protected:
  SliceResult slice(const std::vector<AstNode>& nodes, const SliceQuery& q, CacheOutcome expected = CacheOutcome::Miss,
                    std::string version = "v") {
    auto [result, outcome] = cached_slice(root(), nodes, version, q);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(outcome, expected);
    return result;
  }
  const stdfs::path& root() const { return dir_.path(); }

  TempDir dir_;
};

TEST_F(CtxSliceTest, WindowAroundTheDefinition) {
  write_file(root() / "src/a.rs", hundred_lines());
  struct Case {
    const char* name;
    std::optional<std::uint32_t> start, end;
    std::uint64_t max_lines;
    int first, last;  // 1-based lines of the body
    std::uint64_t elided;
  };
  const Case cases[] = {
      {"lines 10-12", 10, 12, 120, 6, 16, 0},
      {"lines 10-12, limit 10", 10, 12, 10, 6, 15, 1},
      {"lines 1-3", 1, 3, 120, 1, 7, 0},
      {"no lines: first mention", std::nullopt, std::nullopt, 120, 6, 18, 0},
      {"start 0: first mention", 0, 12, 120, 6, 18, 0},
      {"end before start", 10, 2, 120, 6, 14, 0},
      {"past the end of the file", 99, 140, 120, 95, 100, 0},
      {"limit 0", 10, 12, 0, 1, 0, 11},
  };
  for (const auto& c : cases) {
    auto node = make_node("n1", "target", "src/a.rs", c.start, c.end);
    // The case name serves as graph version: node positions are not in the key, so cases with the
    // same limit would otherwise share an entry.
    const SliceResult r = slice({node}, query("target", c.max_lines), CacheOutcome::Miss, c.name);
    ASSERT_EQ(r.defs.size(), 1u) << c.name;
    const DefSlice& d = r.defs[0];
    EXPECT_EQ(d.body, c.last >= c.first ? lines_text(c.first, c.last) : "") << c.name;
    EXPECT_EQ(d.body_lines, static_cast<std::uint64_t>(c.last - c.first + 1)) << c.name;
    EXPECT_EQ(d.elided_lines, c.elided) << c.name;
    EXPECT_EQ(d.start_line, c.start) << c.name;
    EXPECT_EQ(r.slice_chars, d.body.size()) << c.name;
    EXPECT_EQ(r.full_file_chars, hundred_lines().size()) << c.name;
  }
}

TEST_F(CtxSliceTest, CrlfLinesAndWhichNodesAreDefinitions) {
  write_file(root() / "w.ts", "// x\r\nfunction foo() {\r\n  return 1;\r\n}\r\nfoo_bar(); Foo();\r\n");
  // Only the last two qualify: "Foo" differs in case, "foo_bar" is another identifier and
  // "call_expression" holds no definition word. "Struct_Item" checks that the kind is compared in
  // lower case.
  const std::vector<AstNode> nodes = {
      make_node("n-upper", "Foo", "w.ts", 2, 4),
      make_node("n-prefix", "foo_bar", "w.ts", 2, 4),
      make_node("n-call", "foo", "w.ts", 5, 5, "call_expression"),
      make_node("n-struct", "foo", "w.ts", 2, 4, "Struct_Item"),
      make_node("n-def", "foo", "w.ts", 2, 4, "function_declaration"),
  };
  SliceQuery q = query("foo");
  q.context_lines = 0;
  const SliceResult r = slice(nodes, q);
  ASSERT_EQ(r.defs.size(), 2u);
  EXPECT_EQ(r.defs[0].node_id, "n-struct");
  EXPECT_EQ(r.defs[1].node_id, "n-def");
  // The file's CRLF ends come out as plain newlines.
  EXPECT_EQ(r.defs[1].body, "function foo() {\n  return 1;\n}");
  EXPECT_EQ(r.files, std::vector<std::string>{"w.ts"});
}

TEST_F(CtxSliceTest, FileFilterMatchesWholePathTails) {
  for (const char* p : {"lib/src/a.rs", "src/a.rs", "a.rs", "ab.rs", "b.rs"}) write_file(root() / p, "fn run() {}\n");
  struct Case {
    const char* filter;
    std::vector<std::string> files;
  };
  // A filter takes paths that end with it and paths it ends with. "src/a.rs" and "a.rs" are both
  // tails of "x/src/a.rs", but "lib/src/a.rs" is not.
  const Case cases[] = {
      {"src/a.rs", {"lib/src/a.rs", "src/a.rs", "a.rs"}},
      {"a.rs", {"lib/src/a.rs", "src/a.rs", "a.rs"}},
      {"x/src/a.rs", {"src/a.rs", "a.rs"}},
      {"b.rs", {"b.rs"}},
  };
  std::vector<AstNode> nodes;
  for (const char* p : {"lib/src/a.rs", "src/a.rs", "a.rs", "ab.rs", "b.rs"})
    nodes.push_back(make_node(fmt::format("id-{}", p), "run", p, 1, 1));
  for (const auto& c : cases) {
    SliceQuery q = query("run");
    q.file = c.filter;
    EXPECT_EQ(slice(nodes, q).files, c.files) << c.filter;
  }
}

TEST_F(CtxSliceTest, CallersAndCalleesAreBoundedAndDistinct) {
  std::string text = "fn target() {}\n";
  std::vector<AstNode> nodes;
  auto def = make_node("def", "target", "lib.rs", 1, 1);
  // The repeated "helper" and the two import texts fall away, leaving two callees.
  for (const char* dep : {"helper", "import { x } from './x'", "helper", "util::load", "import os"})
    def.dependencies.push_back({dep, std::nullopt});
  nodes.push_back(def);
  for (int i = 0; i < 14; ++i) {
    auto caller = make_node(fmt::format("c{}", i), fmt::format("caller{:02}", i), "main.rs");
    caller.dependencies.push_back({"target", std::nullopt});
    nodes.push_back(caller);
  }
  // Two callers that read the same, and one without name or file.
  auto twin = make_node("twin", "caller00", "main.rs");
  twin.dependencies.push_back({"target", std::nullopt});
  // anon is later inserted at the same place, so the order becomes def, anon, twin, c0, c1 and so
  // on.
  nodes.insert(nodes.begin() + 1, twin);
  auto anon = make_node("anon", "x", "", std::nullopt, std::nullopt, "arrow_function");
  anon.identifier.reset();
  anon.file_path.reset();
  anon.dependencies.push_back({"target", std::nullopt});
  nodes.insert(nodes.begin() + 1, anon);
  // main.rs is never written: callers come from the nodes alone, without reading their files.
  write_file(root() / "lib.rs", text);

  const SliceResult r = slice(nodes, query("target"));
  ASSERT_EQ(r.defs.size(), 1u);
  std::vector<std::string> callers = {"<anon> (?)"};
  // The unnamed caller takes one of the 12 places, and twin and c0 share one label, which leaves
  // caller00 to caller10.
  for (int i = 0; i < 11; ++i) callers.push_back(fmt::format("caller{:02} (main.rs)", i));
  EXPECT_EQ(r.defs[0].callers, callers);
  EXPECT_EQ(r.defs[0].callees, (std::vector<std::string>{"helper", "util::load"}));

  SliceQuery one = query("target");
  one.max_edges = 1;
  const SliceResult small = slice(nodes, one);
  EXPECT_EQ(small.defs[0].callers, std::vector<std::string>{"<anon> (?)"});
  EXPECT_EQ(small.defs[0].callees, std::vector<std::string>{"helper"});
}

TEST_F(CtxSliceTest, MaxDefsTakesTheFirstInViewOrder) {
  std::vector<AstNode> nodes;
  for (int i = 0; i < 7; ++i) {
    const std::string path = fmt::format("f{}.py", i);
    write_file(root() / path, "def go():\n    pass\n");
    nodes.push_back(make_node(fmt::format("n{}", i), "go", path, 1, 2, "function_definition"));
  }
  nodes.push_back(nodes[0]);  // the same (file, node) pair again
  // The view is now n0, n0, n1 to n6, n0. Were the pair counted twice, the five definitions would
  // end at f3 instead of f4.
  nodes.insert(nodes.begin(), nodes[0]);
  const SliceResult r = slice(nodes, query("go"));
  ASSERT_EQ(r.defs.size(), 5u);
  EXPECT_EQ(r.files, (std::vector<std::string>{"f0.py", "f1.py", "f2.py", "f3.py", "f4.py"}));
  EXPECT_EQ(r.touched_files, r.files);
}

TEST_F(CtxSliceTest, CacheHitsUntilATouchedFileChanges) {
  write_file(root() / "a.rs", hundred_lines());
  write_file(root() / "stale.rs", "fn other() {}\n");  // no longer names the symbol
  const std::vector<AstNode> nodes = {make_node("s", "target", "stale.rs", 1, 1),
                                      make_node("a", "target", "a.rs", 10, 12)};
  const SliceQuery q = query("target");

  const SliceResult first = slice(nodes, q, CacheOutcome::Miss);
  EXPECT_EQ(first.files, std::vector<std::string>{"a.rs"});
  EXPECT_EQ(first.touched_files, (std::vector<std::string>{"a.rs", "stale.rs"}));
  const stdfs::path entry = cache_dir(root()) / (cache_key(q, "v") + ".json");
  const std::string stored = read_text(entry);
  // rfind from position 0 tests for a prefix. Paths are stored ascending, so a.rs leads although
  // the node of stale.rs comes first in the view.
  EXPECT_EQ(stored.rfind("{\"fingerprints\":{\"a.rs\":\"" + zelk::crypto::sha256_hex(hundred_lines()) + "\"", 0), 0u)
      << stored.substr(0, 120);

  // Equality covers every field, so this also checks the trip through the stored JSON.
  EXPECT_EQ(slice(nodes, q, CacheOutcome::Hit), first);
  // Another limit or another graph version is another entry.
  slice(nodes, query("target", 50), CacheOutcome::Miss);
  slice(nodes, q, CacheOutcome::Miss, "v2");

  // A file that gave nothing is watched too.
  write_file(root() / "stale.rs", "fn target() {}\n");
  const SliceResult both = slice(nodes, q, CacheOutcome::StaleRecomputed);
  EXPECT_EQ(both.files, (std::vector<std::string>{"stale.rs", "a.rs"}));
  EXPECT_EQ(slice(nodes, q, CacheOutcome::Hit), both);

  stdfs::remove(root() / "a.rs");
  EXPECT_EQ(fingerprint_file(root(), "a.rs"), "absent");
  // The fingerprint of a.rs goes from a hash to "absent", which counts as a change.
  const SliceResult gone = slice(nodes, q, CacheOutcome::StaleRecomputed);
  EXPECT_EQ(gone.files, std::vector<std::string>{"stale.rs"});
  EXPECT_EQ(gone.touched_files, (std::vector<std::string>{"a.rs", "stale.rs"}));
  // A file that stays missing keeps matching "absent", so the entry is fresh again.
  slice(nodes, q, CacheOutcome::Hit);

  // A broken entry is a miss and is written anew.
  write_file(entry, "{\"fingerprints\":");
  // A miss and not a stale entry, because no fingerprints could be read to compare.
  EXPECT_EQ(slice(nodes, q, CacheOutcome::Miss), gone);
  slice(nodes, q, CacheOutcome::Hit);

  // No definition at all: the empty answer is cached like any other.
  const SliceResult none = slice(nodes, query("missing"), CacheOutcome::Miss);
  EXPECT_TRUE(none.defs.empty());
  EXPECT_TRUE(none.touched_files.empty());
  EXPECT_EQ(none.slice_chars + none.full_file_chars, 0u);
  slice(nodes, query("missing"), CacheOutcome::Hit);
}

TEST_F(CtxSliceTest, PathsThatLeaveTheRepositoryAreRefused) {
  TempDir outside;
  write_file(outside.path() / "secret.rs", "fn target() { secret }\n");
  // The repository is a subdirectory, so ../inner.rs names a file that exists and is refused for
  // its place, not for being missing.
  write_file(root() / "repo/in.rs", "fn target() {}\n");
  write_file(root() / "inner.rs", "fn target() {}\n");
  const stdfs::path repo = root() / "repo";
  stdfs::create_symlink(outside.path() / "secret.rs", repo / "escape.rs");
  stdfs::create_directory_symlink(outside.path(), repo / "outdir");
  stdfs::create_symlink(repo / "in.rs", repo / "alias.rs");

  struct Case {
    std::string path;
    bool allowed;
  };
  // The two outward links reach a real file, so only the check after resolving them refuses it.
  // "sub/../in.rs" would end inside but is refused for its "..".
  const Case cases[] = {
      {"in.rs", true},
      {"./in.rs", true},
      {"alias.rs", true},  // a link that stays inside
      {(outside.path() / "secret.rs").string(), false},
      {"../inner.rs", false},
      {"sub/../in.rs", false},
      {"escape.rs", false},
      {"outdir/secret.rs", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_in_root(repo, c.path).has_value(), c.allowed) << c.path;
    const std::string fp = fingerprint_file(repo, c.path);
    if (c.allowed)
      EXPECT_EQ(fp.size(), 64u) << c.path;
    else
      EXPECT_EQ(fp, "absent") << c.path;

    // A version per case, so no case is served from another one's entry.
    auto [result, outcome] = cached_slice(repo, {make_node("n", "target", c.path, 1, 1)}, "v" + c.path, query("target"));
    EXPECT_EQ(result.defs.size(), c.allowed ? 1u : 0u) << c.path;
    // A refused path is still recorded as touched, even an empty one.
    EXPECT_EQ(result.touched_files, std::vector<std::string>{c.path}) << c.path;
    for (const auto& d : result.defs) EXPECT_EQ(d.body.find("secret"), std::string::npos);
  }
}

TEST_F(CtxSliceTest, StatsCountOutcomesAndSavedCharacters) {
  EXPECT_EQ(read_stats(root()), SliceStats{});
  write_file(root() / "t.rs", "fn target() {}\n");  // 15 bytes
  // Two definitions that span the whole file serve more than the file holds.
  const std::vector<AstNode> nodes = {make_node("a", "target", "t.rs", 1, 1), make_node("b", "target", "t.rs", 1, 1)};
  auto [big, outcome] = cached_slice(root(), nodes, "v", query("target"));
  ASSERT_EQ(outcome, CacheOutcome::Miss);
  // Each body is the line without its newline, 14 bytes, so two make 28.
  EXPECT_EQ(big.slice_chars, 28u);
  EXPECT_EQ(big.full_file_chars, 15u);
  bump_stats(root(), outcome, big);

  SliceResult saving;
  saving.slice_chars = 10;
  saving.full_file_chars = 100;
  bump_stats(root(), CacheOutcome::Hit, saving);
  bump_stats(root(), CacheOutcome::StaleRecomputed, saving);

  SliceStats expected;
  expected.queries = 3;
  expected.hits = 1;
  expected.misses = 1;
  expected.stale_recomputed = 1;
  // 28 + 10 + 10 served. The first query served more than its file and avoided 0, the other two 90
  // each, which makes 180.
  expected.chars_served = 48;
  expected.chars_avoided = 180;
  EXPECT_EQ(read_stats(root()), expected);
  EXPECT_EQ(read_text(stats_path(root())),
            "{\n  \"queries\": 3,\n  \"hits\": 1,\n  \"misses\": 1,\n  \"stale_recomputed\": 1,\n"
            "  \"chars_served\": 48,\n  \"chars_avoided\": 180\n}");

  // Broken counters start again from zero.
  write_file(stats_path(root()), "{\"queries\": 5}");
  // The other counters are missing, so the whole file is rejected and the 5 is not kept.
  EXPECT_EQ(read_stats(root()), SliceStats{});
  bump_stats(root(), CacheOutcome::Miss, saving);
  EXPECT_EQ(read_stats(root()).queries, 1u);
}

TEST(CtxSliceKey, EveryQueryFieldAndTheVersionSelectAnotherEntry) {
  const SliceQuery base = query("sym");
  // Spells out the field order; the two bars in a row are the absent file filter.
  EXPECT_EQ(cache_key(base, "g"), hash_str("v1|sym||4|5|120|12|g"));
  std::vector<std::string> keys = {cache_key(base, "g"), cache_key(base, "h")};
  for (int field = 0; field < 6; ++field) {
    SliceQuery q = base;
    switch (field) {
      case 0: q.symbol = "other"; break;
      case 1: q.file = "a.rs"; break;
      case 2: q.context_lines = 3; break;
      case 3: q.max_defs = 4; break;
      case 4: q.max_lines = 119; break;
      default: q.max_edges = 11; break;
    }
    keys.push_back(cache_key(q, "g"));
  }
  std::sort(keys.begin(), keys.end());
  // Equal keys would be neighbours after sorting, so finding none proves that all are distinct.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(cache_dir("/r"), stdfs::path("/r/.zelk/cache/context_slices"));
  EXPECT_EQ(stats_path("/r"), stdfs::path("/r/.zelk/cache/context_slices/stats.json"));
}

TEST(CtxSliceJson, ResultRoundTripsWithNullsForAbsentValues) {
  SliceResult r;
  r.symbol = "s";
  r.graph_version = "g";
  DefSlice d;
  d.node_id = "n";
  d.identifier = "s";
  d.kind = "function_item";
  d.file_path = "a.rs";
  d.start_line = 3;
  d.body = "x";
  d.body_lines = 1;
  d.callers = {"c (b.rs)"};
  r.defs.push_back(d);
  r.files = {"a.rs"};
  r.touched_files = {"a.rs"};
  const std::string text = json::dump(to_json(r));
  // The exact text pins the key order as well. slice_chars is 0 beside a one-byte body: to_json
  // writes the stored totals and adds up nothing.
  EXPECT_EQ(text,
            R"j({"symbol":"s","graph_version":"g","defs":[{"node_id":"n","identifier":"s","kind":"function_item",)j"
            R"j("file_path":"a.rs","start_line":3,"end_line":null,"signature":null,"body":"x","body_lines":1,)j"
            R"j("elided_lines":0,"callers":["c (b.rs)"],"callees":[]}],"files":["a.rs"],"touched_files":["a.rs"],)j"
            R"j("slice_chars":0,"full_file_chars":0})j");
  auto back = parse_slice_result(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, r);
  // Missing keys are an error and are not filled with defaults.
  EXPECT_FALSE(parse_slice_result(R"({"symbol":"s"})"));
}

}  // namespace
}  // namespace zelk::context_slice
