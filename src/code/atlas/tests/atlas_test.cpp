#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "code/atlas/atlas.hpp"
#include "code/atlas/interner.hpp"
#include "code/callgraph/callgraph.hpp"
#include "code/entrypoints/entrypoints.hpp"
#include "code/graph_ops/tests/graph_repo.hpp"
#include "zelk/json.hpp"

namespace zelk::atlas {
namespace {

using checkpoint::testing::make_node;
using graph_testing::GraphRepo;

models::AstNode node(std::string id, std::string name, std::string file, std::string kind = "function_item",
                     std::vector<std::string> deps = {}) {
  auto n = make_node(std::move(id), std::move(name), std::move(file), 1, 2, std::move(kind));
  for (auto& d : deps) n.dependencies.push_back({std::move(d), {}});
  return n;
}

// The pieces the atlas's JSON is written in, joined.
std::string joined_atlas_json(const Atlas& atlas, bool pretty) {
  std::string text;
  write_atlas_json(atlas, pretty, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

std::optional<AtlasEntry> find(const Atlas& a, std::string_view name) {
  for (const auto* list : {&a.features, &a.components, &a.atoms})
    for (const AtlasEntry& e : *list)
      if (e.name == name) return e;
  return std::nullopt;
}

TEST(AtlasEntries, RolesTagsSummariesAndLayers) {
  zelk_test::TempDir root("zelk-atlas");
  zelk_test::write_file(root / "src/lib.rs", "pub fn open() {}\n");
  std::vector<models::AstNode> nodes = {
      node("1", "anonymous", "a.py"),
      node("2", "__init__", "a.py"),
      node("3", "use foo", "a.py"),
      node("4", "import os", "a.py"),
      node("5", "Foo::bar baz", "a.py"),
      node("6", "Foo::bar", "a.py"),
      node("7", "shape", "a.py", "Arrow_Function"),
      node("8", "value", "a.py", "variable"),
      node("9", "Point", "src/geo.rs", "struct_item"),
      node("10", "Geo", "src/geo.rs", "impl_item"),
      node("11", "Button", "web/Button.tsx", "function_declaration"),
      node("12", "button", "web/button.tsx", "function_declaration"),
      node("13", "glue", "src/app.rs", "function_item", {"leafy"}),
      node("14", "leafy", "src/app.rs"),
  };
  nodes.back().signature = "pub async fn leafy()";
  auto api = node("15", "open", "src/lib.rs");
  api.signature = "pub fn open()";
  api.is_stub = true;
  api.contains_secret = true;
  api.doc_comment = "/// One.\n/// Two.\n/// Three.";
  nodes.push_back(api);
  const Atlas a = atlas_from_nodes(nodes, root.path());
  for (const char* gone : {"anonymous", "__init__", "use foo", "import os", "Foo::bar baz", "value"})
    EXPECT_FALSE(find(a, gone)) << gone;
  ASSERT_TRUE(find(a, "Foo::bar"));
  ASSERT_TRUE(find(a, "shape"));

  struct Case {
    std::string name, role, layer;
    std::vector<std::string> tags;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"Point", "component", "Core (Rust)", {"type", "unused"}, "A data shape that other parts pass around."},
      {"Geo", "component", "Core (Rust)", {"group", "unused"}, "A module/class that groups related logic together."},
      {"Button", "component", "UI (React)", {"ui", "unused"}, "A UI component."},
      {"button", "atom", "UI (React)", {"leaf", "unused"}, "A small leaf helper, not yet called from anywhere."},
      {"glue", "component", "Core (Rust)", {"glue", "unused"}, "Coordinates 1 other part(s); called by 0."},
      {"leafy", "atom", "Core (Rust)", {"leaf", "async", "public"}, "A small leaf helper, reused by 1 place(s)."},
      {"open", "atom", "Core (Rust)", {"leaf", "public-api", "secret", "stub", "public", "unused"},
       "A small leaf helper, not yet called from anywhere. ⚠ Handles a secret. (unfinished / stub.)"},
  };
  for (const auto& c : cases) {
    const std::optional<AtlasEntry> e = find(a, c.name);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->role, c.role) << c.name;
    EXPECT_EQ(e->layer, c.layer) << c.name;
    EXPECT_EQ(e->tags, c.tags) << c.name;
    EXPECT_EQ(e->summary, c.summary) << c.name;
  }
  EXPECT_EQ(find(a, "open")->doc, "One. Two. Three.");
  EXPECT_EQ(find(a, "leafy")->callers, (std::vector<std::string>{"Glue"}));
  EXPECT_EQ(a.counts.files, 6u);

  const std::vector<std::pair<std::optional<std::string>, std::string>> layers = {
      {std::nullopt, "Other"},          {"src-tauri/src/x.rs", "Desktop Backend (Rust)"},
      {"zelk-cloud/a.rs", "Cloud Backend (Rust)"}, {"src/components/a.ts", "UI (React)"},
      {"a.ts", "Frontend (TS)"},        {"x.go", "Go"},
      {"a.kt", "Mobile"},               {"rs", "Other"},
      {"a.c", "Other"},
  };
  for (const auto& [file, want] : layers) EXPECT_EQ(layer_for(file), want) << file.value_or("-");
  EXPECT_EQ(trim_doc(std::string(300, 'x')).size(), 200u);
}

TEST(AtlasEntries, FeaturesRichnessAndOrderings) {
  zelk_test::TempDir root("zelk-atlas");
  // The same id twice: the richer one stays; equal richness keeps the first.
  auto poor = node("d", "dup", "a.py");
  poor.file_path.reset();
  auto rich = node("d", "dup", "a.py");
  rich.signature = "def dup()";
  const Atlas a = atlas_from_nodes({poor, rich}, root.path());
  ASSERT_EQ(a.counts.total, 1u);
  EXPECT_EQ(find(a, "dup")->signature, "def dup()");

  // Entries that sort alike stand in key order, whatever the order of their nodes.
  {
    const Atlas ties = atlas_from_nodes({node("z", "dup", "z.py"), node("a", "dup", "a.py"), node("m", "dup", "m.py"),
                                         node("b", "Dup", "b.py", "class_definition"),
                                         node("c", "Dup", "c.py", "class_definition")},
                                        root.path());
    std::vector<std::string> atoms, components;
    for (const auto& e : ties.atoms) atoms.push_back(e.key);
    for (const auto& e : ties.components) components.push_back(e.key);
    EXPECT_EQ(atoms, (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(components, (std::vector<std::string>{"b", "c"}));
  }

  std::vector<AtlasEntry> feats(3);
  feats[0].title = "B";
  feats[0].feature = "Zebra";
  feats[1].title = "A";
  feats[1].feature = "apple";
  feats[2].title = "C";
  sort_features(feats);
  EXPECT_EQ(feats[0].title, "C");
  EXPECT_EQ(feats[1].feature, "Zebra");

  std::vector<AtlasEntry> comps(3);
  comps[0].title = "x";
  comps[0].confidentCallers = 4;
  comps[0].fanIn = 40;
  comps[1].title = "y";
  comps[1].confidentCallers = 5;
  comps[2].title = "w";
  comps[2].confidentCallers = 4;
  comps[2].fanIn = 3;
  sort_components(comps);
  EXPECT_EQ(comps[0].title, "y");
  EXPECT_EQ(comps[1].title, "x");

  std::vector<LayerCount> layers = {{"b", 2}, {"a", 2}, {"c", 5}};
  sort_layers(layers);
  EXPECT_EQ(layers[0].label, "c");
  EXPECT_EQ(layers[1].label, "a");
}

TEST(AtlasPatterns, ShapesAndConceptGroups) {
  auto entries = [](std::vector<std::pair<std::string, std::string>> names) {
    std::vector<AtlasEntry> out;
    for (auto& [n, t] : names) {
      AtlasEntry e;
      e.name = n;
      e.title = t;
      out.push_back(e);
    }
    return out;
  };
  auto glyph_of = [&](std::string name) {
    auto ps = detect_patterns(entries({{name, "a"}, {name, "b"}, {name, "c"}}));
    return ps.empty() ? std::string() : ps[0].glyph;
  };
  const std::vector<std::pair<std::string, std::string>> shapes = {
      {"SettingsPanel", "*Panel"}, {"UserCard", "*Card"}, {"Card", "*Card"},   {"useState", "use*"},
      {"useX", "use*"},            {"user", ""},          {"used", ""},        {"useStore", "*Store"},
      {"save_handler", "*Handler"}, {"ClickHandler", "*Handler"}, {"run_cmd", "*_cmd"}, {"use", ""},
  };
  for (const auto& [name, glyph] : shapes) EXPECT_EQ(glyph_of(name), glyph) << name;

  EXPECT_TRUE(detect_patterns(entries({{"AStore", "A Store"}, {"BStore", "B Store"}})).empty());
  EXPECT_TRUE(detect_patterns(entries(std::vector<std::pair<std::string, std::string>>(20))).empty());
  std::vector<std::pair<std::string, std::string>> concept_names;
  for (int i = 0; i < 11; ++i) concept_names.emplace_back(fmt::format("f{}", i), fmt::format("T{} Parser", i));
  EXPECT_TRUE(detect_patterns(entries(concept_names)).empty());
  concept_names.emplace_back("f11", "T11 Parser");
  for (int i = 0; i < 20; ++i) concept_names.emplace_back(fmt::format("g{}Store", i), fmt::format("S{:02}", i));
  for (int i = 0; i < 12; ++i) concept_names.emplace_back(fmt::format("h{}", i), fmt::format("H{} ab", i));
  const auto ps = detect_patterns(entries(concept_names));
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].label, "Store (*Store)");
  EXPECT_EQ(ps[0].count, 20u);
  EXPECT_EQ(ps[0].members, (std::vector<std::string>{"S00", "S01", "S02", "S03", "S04", "S05"}));
  EXPECT_EQ(ps[1].label, "Parser group (…Parser)");
  EXPECT_EQ(ps[1].description, "Symbols that share the “Parser” concept.");

  // The members shown are the first six in text order however they come,
  // repeated titles as often as they stand.
  std::vector<std::pair<std::string, std::string>> shuffled;
  const std::vector<std::string> titles = {"S09", "S03", "S07", "S03", "S01", "S08", "S00", "S05", "S03", "S02", "S0"};
  for (std::size_t i = 0; i < titles.size(); ++i) shuffled.emplace_back(fmt::format("x{}Store", i), titles[i]);
  const auto stores = detect_patterns(entries(shuffled));
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].count, titles.size());
  EXPECT_EQ(stores[0].members, (std::vector<std::string>{"S0", "S00", "S01", "S02", "S03", "S03"}));

  // A concept is the title's last word, words parted by Unicode's white
  // space, ASCII or not, and by nothing else.
  const std::vector<std::pair<std::string, std::string>> concepts = {
      {"a\tWidget", "Widget"},          {"a\vb\rWidget  ", "Widget"},      {"a\u3000Widget", "Widget"},
      {"a\u00a0Widget\u2029", "Widget"}, {"a\x1cWidget", "a\x1cWidget"},   {"a\u200bWidget", "a\u200bWidget"},
      {"Wid\xffget x", ""},             {"x Wid\xffget", "Wid\xffget"},
  };
  for (const auto& [title, last] : concepts) {
    std::vector<std::pair<std::string, std::string>> same(12, {"f", title});
    const auto found = detect_patterns(entries(same));
    EXPECT_EQ(found.empty() ? std::string() : found[0].glyph, last.empty() ? "" : "…" + last) << title;
  }
}

TEST(AtlasOutputs, DurationsMarkdownCapsJsonAndStory) {
  const std::vector<std::pair<std::uint64_t, std::string>> ages = {
      {89, "89s"}, {90, "1m"}, {5'399, "89m"}, {172'799, "47h"}, {172'800, "2d"}, {7'200, "2h"}};
  for (const auto& [s, t] : ages) EXPECT_EQ(human_duration(s), t) << s;

  Atlas a;
  a.repo = "demo";
  a.graphSource = "checkpoint";
  a.stalenessSecs = 7'200;
  for (int i = 0; i < 41; ++i) {
    AtlasEntry e;
    e.key = fmt::format("k{:02}", i);
    e.name = fmt::format("f{}", i);
    e.title = fmt::format("F{:02}", i);
    e.role = "feature";
    e.layer = "Other";
    e.summary = "s";
    a.features.push_back(e);
  }
  AtlasEntry component;
  component.name = "new";
  component.layer = "Other";
  component.confidentCallers = 9;
  a.components.push_back(component);
  Pattern p{"Store (*Store)", "*Store", 9, "d", {"a", "b", "c", "d", "e", "f"}};
  a.patterns.push_back(p);
  a.counts.total = 42;
  a.counts.features = 41;

  const std::string md = render_markdown(a, false);
  EXPECT_EQ(md.rfind("# Code Atlas — demo\n\n_42 symbols across 0 files · source: checkpoint · 2h old · summaries: "
                     "structural_\n\n",
                     0),
            0u);
  EXPECT_NE(md.find("_… +1 more not shown — run `zelk atlas --full` for the complete directory._"), std::string::npos);
  EXPECT_EQ(md.find("### F40"), std::string::npos);
  EXPECT_NE(md.find("  <sub>a, b, c, d, e, f, +3 more</sub>\n"), std::string::npos);
  EXPECT_NE(md.find("layer: Other · used by 0 · uses 0"), std::string::npos);
  const std::string full = render_markdown(a, true);
  EXPECT_NE(full.find("### F40"), std::string::npos);
  EXPECT_EQ(full.find("more not shown"), std::string::npos);

  const Json j = to_json(a);
  EXPECT_EQ(j["stalenessSecs"], 7'200);
  EXPECT_FALSE(j["features"][0].contains("file"));
  EXPECT_FALSE(j["features"][0].contains("doc"));
  a.stalenessSecs.reset();
  EXPECT_FALSE(to_json(a).contains("stalenessSecs"));

  const std::string story = render_story(a, false);
  EXPECT_NE(story.find("   … +29 more\n"), std::string::npos) << story;
  EXPECT_EQ(story.find("Most-relied-on"), std::string::npos);
}

class ScriptedModel : public ContentProvider {
 public:
  explicit ScriptedModel(Result<std::string> reply) : reply_(std::move(reply)) {}
  Result<std::string> generate_content(std::string_view system, std::string_view user, int role,
                                       double temperature) override {
    EXPECT_EQ(system, kPolishSystem);
    EXPECT_EQ(role, 1);
    EXPECT_EQ(temperature, 0.3);
    user_text = std::string(user);
    return reply_;
  }
  std::string user_text;

 private:
  Result<std::string> reply_;
};

TEST(AtlasPolish, RepliesAndBatch) {
  auto entry = [](std::string key) {
    AtlasEntry e;
    e.key = std::move(key);
    e.summary = "s";
    return e;
  };
  auto make = [&] {
    Atlas a;
    for (int i = 0; i < 70; ++i) a.features.push_back(entry(fmt::format("f{}", i)));
    for (int i = 0; i < 30; ++i) a.components.push_back(entry(fmt::format("c{}", i)));
    a.atoms.push_back(entry("atom"));
    return a;
  };
  Atlas a = make();
  ScriptedModel model(std::string("Sure! {\"f1\": \"  Lets you pay.  \", \"atom\": \"Adds.\", \"zzz\": \"x\"} done"));
  EXPECT_EQ(ai_polish(a, &model), 2u);
  EXPECT_EQ(a.summarySource, "ai");
  EXPECT_EQ(a.features[1].summary, "Lets you pay.");
  EXPECT_EQ(a.atoms[0].summarySource, "ai");
  auto batch = json::parse(model.user_text);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 80u);
  EXPECT_EQ((*batch)[79]["key"], "c9");

  for (Result<std::string> reply : {Result<std::string>(std::string("{\"f1\": \"  \"}")),
                                    Result<std::string>(std::string("no braces")),
                                    Result<std::string>(std::string("{\"f1\": 3}")),
                                    Result<std::string>(fail("Missing API key"))}) {
    Atlas b = make();
    ScriptedModel m(reply);
    EXPECT_EQ(ai_polish(b, &m), 0u);
    EXPECT_EQ(b.summarySource, "structural");
  }
  Atlas c = make();
  EXPECT_EQ(ai_polish(c, nullptr), 0u);
}

struct Captured {
  std::string out, err;
  Sinks sinks() {
    return Sinks{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};
  }
};

TEST(AtlasCommand, CheckpointFallbackJsonAndSubdirectory) {
  GraphRepo repo;
  const std::uint64_t stamp_s = 1'700'000'000;
  repo.checkpoint("cp", stamp_s, {{"m.txt", ""}});
  // The checkpoint holds nodes of a file the work tree does not have as source.
  {
    auto store = checkpoint::CheckpointStore::open(repo.root());
    auto cp = checkpoint::testing::make_checkpoint("cp2", stamp_s, {node("n1", "helper", "gone.py")});
    ASSERT_TRUE(store->add_note(repo.git({"rev-parse", "HEAD"}), cp));
  }
  AtlasEnv env;
  env.now_ms = stamp_s * 1000 + 7'200'000;
  Atlas a = build_atlas(repo.root(), env);
  EXPECT_EQ(a.graphSource, "checkpoint");
  EXPECT_EQ(a.stalenessSecs, 7'200u);
  env.now_ms = 0;
  EXPECT_EQ(build_atlas(repo.root(), env).stalenessSecs, 0u);

  zelk_test::TempDir empty("zelk-atlas");
  const Atlas none = build_atlas(empty.path(), env);
  EXPECT_EQ(none.graphSource, "none");
  EXPECT_EQ(none.counts.total, 0u);
  Captured nothing;
  RunOptions json_opts;
  json_opts.json = true;
  EXPECT_EQ(run(empty.path(), json_opts, env, nullptr, nothing.sinks()), 0);
  EXPECT_EQ(nothing.out.rfind("atlas: no symbols found yet.\n", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(empty / ".zelk"));

  // From a subdirectory the whole work tree is scanned and .zelk lands at its root.
  repo.write("src/app.py", "def main():\n    return helper()\n\n\ndef helper():\n    return 1\n");
  std::filesystem::create_directories(repo.root() / "src/deep");
  Captured json_run;
  EXPECT_EQ(run(repo.root() / "src/deep", json_opts, env, nullptr, json_run.sinks()), 0);
  EXPECT_EQ(json_run.out.find('\n'), json_run.out.size() - 1);
  auto doc = json::parse(json_run.out);
  ASSERT_TRUE(doc) << json_run.out;
  EXPECT_EQ((*doc)["graphSource"], "worktree");
  EXPECT_TRUE(std::filesystem::exists(repo.root() / ".zelk/atlas.json"));
  EXPECT_TRUE(std::filesystem::exists(repo.root() / ".zelk/atlas.md"));

  Captured story;
  RunOptions ai;
  ai.ai = true;
  EXPECT_EQ(run(repo.root(), ai, env, nullptr, story.sinks()), 0);
  EXPECT_NE(story.out.find("  · no AI provider configured — keeping structural summaries (set one via `zelk config`)\n"),
            std::string::npos);
  EXPECT_NE(story.out.find("\nregistry →  .zelk/atlas.json\ndirectory →  .zelk/atlas.md\n"), std::string::npos)
      << story.out;
}

// Paths of checkpoint nodes travel with the repository: the atlas reads a node's file only inside
// the work tree, so a route attribute in a file elsewhere makes no feature.
TEST(AtlasEntries, NodeFilesAreReadOnlyInsideTheWorkTree) {
  zelk_test::TempDir root("zelk-atlas");
  zelk_test::TempDir outside("zelk-atlas-out");
  auto routed = [](const char* name) { return fmt::format("#[get(\"/orders\")]\nfn {}() {{}}\n", name); };
  zelk_test::write_file(root / "inside.rs", routed("list_orders"));
  zelk_test::write_file(outside / "a.rs", routed("absolute_orders"));
  zelk_test::write_file(outside / "b.rs", routed("parent_orders"));
  zelk_test::write_file(outside / "c.rs", routed("linked_orders"));
  std::filesystem::create_symlink(outside / "c.rs", root / "link.rs");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"list_orders", "inside.rs"},
      {"absolute_orders", (outside / "a.rs").string()},
      {"parent_orders", "../" + outside.path().filename().string() + "/b.rs"},
      {"linked_orders", "link.rs"},
  };
  std::vector<models::AstNode> nodes;
  for (const auto& [name, file] : cases) {
    nodes.push_back(node(name, name, file));
    nodes.back().start_line = 2;
  }
  const Atlas a = atlas_from_nodes(nodes, root.path());
  for (const auto& [name, file] : cases) {
    const std::optional<AtlasEntry> e = find(a, name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->role == "feature", name == "list_orders") << name << " in " << file;
  }
}

// A large real tree: the scan stays within its bounds and both files are written.
TEST(AtlasCommand, DistPackagesWithinTheScanBounds) {
  const std::filesystem::path source = "/usr/lib/python3/dist-packages";
  if (!std::filesystem::is_directory(source)) GTEST_SKIP() << "no " << source;
  zelk_test::TempDir copy("zelk-atlas-dist");
  std::filesystem::copy(source, copy / "dist-packages",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_symlinks);
  const auto root = copy / "dist-packages";
  AtlasEnv env;
  Captured c;
  const RunOptions plain;
  EXPECT_EQ(run(root, plain, env, nullptr, c.sinks()), 0) << c.err;
  auto doc = json::parse(zelk_test::read_text(root / ".zelk/atlas.json"));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["graphSource"], "worktree");
  EXPECT_LE((*doc)["counts"]["files"].get<std::uint64_t>(), worktree_scan::kTreeScan.max_files);
  EXPECT_GT((*doc)["counts"]["total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(zelk_test::read_text(root / ".zelk/atlas.md").rfind("# Code Atlas — dist-packages\n", 0), 0u);
}

// The atlas of a scanned tree, built file by file from slimmed nodes, is the
// atlas of the whole node list with each file read back: features from route
// registrations and attributes, doc comments, callers across files, secrets.
TEST(AtlasEntries, StreamedTreeEqualsTheAtlasOfAllNodes) {
  zelk_test::TempDir root("zelk-atlas-stream");
  zelk_test::write_file(root / "src/routes.rs",
                        "/// Lists every order.\npub async fn list_orders() -> impl IntoResponse { load() }\n"
                        "fn app() { Router::new().route(\"/api/orders\", get(list_orders)); }\n");
  zelk_test::write_file(root / "src/store.rs", "pub fn load() -> Vec<u8> { parse(1) }\nfn parse(x: u8) {}\n");
  zelk_test::write_file(root / "src-tauri/src/cmd.rs", "#[tauri::command]\nfn save_note_command() { load(); }\n");
  zelk_test::write_file(root / "web/App.tsx", "export function App() { return render(); }\nconst render = () => 1;\n");
  zelk_test::write_file(root / "tool.py",
                        "class Store:\n    \"\"\"Keeps things.\"\"\"\n    def put(self):\n"
                        "        password = \"hunter2\"\n        return self.get()\n    def get(self):\n        pass\n");
  AtlasEnv env;
  env.now_ms = 5'000;
  const Atlas streamed = build_atlas(root.path(), env);
  Atlas whole = atlas_from_nodes(worktree_scan::scan_worktree(root.path(), env.scan), root.path());
  ASSERT_GT(streamed.counts.total, 5u);
  EXPECT_GT(streamed.counts.features, 0u);
  whole.graphSource = streamed.graphSource;
  whole.generatedAt = streamed.generatedAt;
  whole.repo = streamed.repo;
  EXPECT_EQ(json::dump(to_json(streamed)), json::dump(to_json(whole)));
}

// Classified in blocks on several threads, a large list gives the entries
// one thread gives: of an id's nodes the first of the richest, whichever
// blocks they lie in, and a call of a name with many definitions means the
// caller's own file's, here the caller itself, which is no callee.
TEST(AtlasEntries, EntriesChosenAcrossBlocksAsOneAfterAnother) {
  zelk_test::TempDir root("zelk-atlas-blocks");
  std::vector<models::AstNode> nodes;
  for (int i = 0; i < 9000; ++i)
    nodes.push_back(node(fmt::format("f{:05}", i), fmt::format("fill_{}", i), fmt::format("m{}.rs", i % 50)));
  nodes[100] = node("twice", "twice", "a.rs");
  nodes[3000] = node("twice", "twice", "b.rs");
  nodes[3000].signature = "fn twice() -> B";
  nodes[6000] = node("twice", "twice", "c.rs");
  nodes[6000].signature = "fn twice() -> C";
  for (int f = 0; f < 20; ++f)
    nodes[7000 + f * 50] = node(fmt::format("common{}", f), "common", fmt::format("c{}.rs", f), "function_item", {"common()"});
  const Atlas a = atlas_from_nodes(nodes, root.path());
  const std::optional<AtlasEntry> twice = find(a, "twice");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->signature, "fn twice() -> B");
  EXPECT_EQ(twice->file, "b.rs");
  std::size_t commons = 0;
  for (const auto* list : {&a.features, &a.components, &a.atoms})
    for (const AtlasEntry& e : *list)
      if (e.name == "common") {
        ++commons;
        EXPECT_EQ(e.fanOut, 0u) << e.key;
      }
  EXPECT_EQ(commons, 20u);
}

// An entry's callees are counted once each, however many call texts name
// the same definition, and never include the entry itself: both for a few
// callees and for more than the list that is searched rather than hashed.
TEST(AtlasEntries, CalleesCountedOnceEach) {
  zelk_test::TempDir root("zelk-atlas");
  for (const int callees : {3, 40}) {
    std::vector<models::AstNode> nodes;
    std::vector<std::string> deps = {"hub()"};
    for (int i = 0; i < callees; ++i) {
      nodes.push_back(node(fmt::format("f{}", i), fmt::format("leaf_{}", i), "a.rs"));
      deps.push_back(fmt::format("leaf_{}()", i));
      deps.push_back(fmt::format("self.leaf_{}", i));
    }
    for (int i = callees - 1; i >= 0; --i) deps.push_back(fmt::format("crate::leaf_{}(x)", i));
    nodes.push_back(node("hub", "hub", "a.rs", "function_item", deps));
    const Atlas a = atlas_from_nodes(nodes, root.path());
    const auto hub = find(a, "hub");
    ASSERT_TRUE(hub) << callees;
    EXPECT_EQ(hub->fanOut, static_cast<std::uint64_t>(callees));
    ASSERT_EQ(hub->calls.size(), std::min<std::size_t>(callees, 6));
    for (std::size_t i = 0; i < hub->calls.size(); ++i)
      EXPECT_EQ(hub->calls[i], find(a, fmt::format("leaf_{}", i))->title) << callees;
    EXPECT_EQ(find(a, fmt::format("leaf_{}", callees - 1))->fanIn, 1u);
  }
}

// The atlas's JSON made entry by entry is the text of the writers over the
// whole value, for empty lists, full ones and texts that look like the
// document's own framing.
TEST(AtlasOutputs, JsonMadeEntryByEntryIsTheWholeValuesText) {
  Atlas empty;
  Atlas full;
  full.repo = "r\"epo";
  full.stalenessSecs = 7;
  for (int i = 0; i < 3; ++i) {
    AtlasEntry e;
    e.key = fmt::format("k{}", i);
    e.name = "n\n  \"features\": []";
    e.title = ",\"atoms\":[]";
    e.role = i == 0 ? "feature" : "atom";
    e.summary = "line one\nline two \u00e9 \\ \t";
    e.callers = {"a", "b"};
    e.tags = {};
    if (i == 1) e.doc = "doc";
    if (i == 0) {
      // Every optional member, numbers past 32 bits, a byte that is not UTF-8.
      e.file = "src/a\\b.rs";
      e.line = 4'000'000'000u;
      e.signature = "fn f(\xff) -> \x01";
      e.feature = "Orders";
      e.entryKind = "http_route";
      e.fanIn = 1ull << 40;
      e.confidentCallers = 3;
      e.fanOut = 12;
      e.tags = {"public", "async"};
    }
    if (i == 2) e.callers = {};
    (i == 0 ? full.features : full.atoms).push_back(e);
  }
  full.patterns.push_back(Pattern{"p", "*", 2, "d", {"x", "y"}});
  full.layers.push_back(LayerCount{"Other", 3});
  for (const Atlas* a : {&empty, &full}) {
    EXPECT_EQ(joined_atlas_json(*a, true), json::dump_pretty(to_json(*a)));
    EXPECT_EQ(joined_atlas_json(*a, false), json::dump(to_json(*a)));
  }
}

// A large atlas is handed out in pieces: joined they are the whole text, and
// a writer that fails stops the rest.
TEST(AtlasOutputs, JsonInPiecesJoinsToTheWholeText) {
  Atlas big;
  big.repo = "big";
  for (int i = 0; i < 4000; ++i) {
    AtlasEntry e;
    e.key = fmt::format("k{:05}", i);
    e.name = fmt::format("name{}", i);
    e.title = fmt::format("Name {}", i);
    e.role = i % 3 == 0 ? "feature" : (i % 3 == 1 ? "component" : "atom");
    e.summary = std::string(400, 'a' + i % 26) + "\n\"x\"";
    e.calls = {"c", "d"};
    (i % 3 == 0 ? big.features : (i % 3 == 1 ? big.components : big.atoms)).push_back(e);
  }
  for (const bool pretty : {true, false}) {
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(write_atlas_json(big, pretty, [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
      ++pieces;
      return true;
    }));
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(joined, pretty ? json::dump_pretty(to_json(big)) : json::dump(to_json(big)));
    std::size_t calls = 0;
    EXPECT_FALSE(write_atlas_json(big, pretty, [&](std::string_view) {
      ++calls;
      return false;
    }));
    EXPECT_EQ(calls, 1u);
  }
}

// The entries of an atlas made from its nodes are written in runs on
// several threads: the text is the one the whole value gives, with callers
// and callees whose titles many entries of different runs share, and a name
// longer than the room the titles are kept in a piece.
TEST(AtlasOutputs, MadeEntriesWrittenInRunsAreTheWholeValuesText) {
  zelk_test::TempDir root("zelk-atlas-runs");
  const std::string long_name = "long_" + std::string((std::size_t{1} << 20) + 100, 'x');
  std::vector<models::AstNode> nodes = {node("hub", "shared_hub", "hub.rs"), node("long", long_name, "hub.rs")};
  for (int i = 0; i < 1500; ++i) {
    std::vector<std::string> calls = {"shared_hub()", fmt::format("step_{}()", (i + 1) % 1500)};
    if (i % 700 == 3) calls.push_back(long_name + "()");
    nodes.push_back(node(fmt::format("f{:04}", i), fmt::format("step_{}", i), fmt::format("m{}.rs", i % 7),
                         i % 5 == 0 ? "struct_item" : "function_item", calls));
  }
  const Atlas a = atlas_from_nodes(nodes, root.path());
  ASSERT_GT(a.counts.total, 1500u);
  EXPECT_EQ(joined_atlas_json(a, true), json::dump_pretty(to_json(a)));
  EXPECT_EQ(joined_atlas_json(a, false), json::dump(to_json(a)));
  for (const int i : {3, 703, 1403}) {
    const std::optional<AtlasEntry> step = find(a, fmt::format("step_{}", i));
    ASSERT_TRUE(step) << i;
    EXPECT_EQ(step->calls, (std::vector<std::string>{entrypoints::humanize("shared_hub"),
                                                     entrypoints::humanize(fmt::format("step_{}", i + 1)),
                                                     entrypoints::humanize(long_name)}))
        << i;
  }
}

// The atlas looks for route registrations among a file's route lines, found
// once per file; the answer is the search of the whole text for each name.
TEST(AtlasEntries, RouteLinesAnswerAsTheWholeTextDoes) {
  const std::string content =
      "fn app() {\n"
      "  Router::new().route(\"/api/orders\", get(list_orders))\r\n"
      "  .route(\"/api/orders/:id\", get(list_orders_by_id));\n"
      "  // list_orders is also named here, without a route\n"
      "  let x = app.get(\"/users\", users_list); app.post('/p', 'q')\n"
      "  let y = \"/not/a/registration\"; users\n"
      "}\n"
      "   .route(\"/last\", last)";
  const entrypoints::RouteLines routes = entrypoints::route_lines(content);
  for (std::string_view name : {"list_orders", "list_orders_by_id", "users", "users_list", "last", "app", "x", "y",
                                "orders", "get", "route", "", "nothing"}) {
    EXPECT_EQ(entrypoints::find_route_path_for_handler(routes, name),
              entrypoints::find_route_path_for_handler(content, name))
        << name;
  }
  EXPECT_EQ(entrypoints::find_route_path_for_handler(routes, "list_orders"), std::optional<std::string>("/api/orders"));
  EXPECT_EQ(entrypoints::find_route_path_for_handler(routes, "last"), std::optional<std::string>("/last"));
}

// Nodes that share an id (copies of one file under two paths): each caller id
// is counted once however many of its nodes call, and the atlas of the
// streamed tree is the atlas of all its nodes.
TEST(AtlasEntries, CopiesOfAFileCountEachCallerIdOnce) {
  zelk_test::TempDir root("zelk-atlas-copies");
  const std::string lib = "def helper(x):\n    return x\n\ndef user():\n    return helper(1) + helper(2)\n";
  zelk_test::write_file(root / "a/lib.py", lib);
  zelk_test::write_file(root / "b/lib.py", lib);
  zelk_test::write_file(root / "c/main.py", "from a.lib import helper\n\ndef run():\n    return helper(3)\n");
  AtlasEnv env;
  const Atlas streamed = build_atlas(root.path(), env);
  Atlas whole = atlas_from_nodes(worktree_scan::scan_worktree(root.path(), env.scan), root.path());
  whole.graphSource = streamed.graphSource;
  whole.generatedAt = streamed.generatedAt;
  whole.repo = streamed.repo;
  EXPECT_EQ(json::dump(to_json(streamed)), json::dump(to_json(whole)));
  const std::optional<AtlasEntry> helper = find(streamed, "helper");
  ASSERT_TRUE(helper);
  // `user` (one id for both copies) and `run`.
  EXPECT_EQ(helper->fanIn, 2u);
  EXPECT_EQ(helper->callers.size(), 2u);
}

// One name defined in many files, one call text in all of them, and a file
// that calls the name without defining it: each definition keeps its own
// file, line and caller, the callers are told apart by file, and every count
// is the one the graph of the whole node records gives.
TEST(AtlasEntries, NamesSharedAcrossFilesKeepTheirOwnCallers) {
  zelk_test::TempDir root("zelk-atlas-shared");
  constexpr int kFiles = 20;  // more definitions of `process` than a name's short list holds
  for (int i = 0; i < kFiles; ++i)
    zelk_test::write_file(root / fmt::format("lib/f{:02}.py", i),
                          fmt::format("\n\ndef process(x):\n    return x + {}\n\n\ndef caller_{:02}():\n"
                                      "    y = {}\n    return process(1)\n",
                                      i, i, i));
  zelk_test::write_file(root / "app/main.py", "def main():\n    return process(2)\n");
  AtlasEnv env;
  const Atlas a = build_atlas(root.path(), env);
  ASSERT_EQ(a.counts.files, static_cast<std::uint64_t>(kFiles + 1));

  std::vector<AtlasEntry> processes;
  for (const auto* list : {&a.features, &a.components, &a.atoms})
    for (const AtlasEntry& e : *list)
      if (e.name == "process") processes.push_back(e);
  ASSERT_EQ(processes.size(), static_cast<std::size_t>(kFiles));
  std::set<std::string> files, keys;
  for (const AtlasEntry& e : processes) {
    ASSERT_TRUE(e.file);
    files.insert(*e.file);
    keys.insert(e.key);
    const std::string number = e.file->substr(std::string("lib/f").size(), 2);
    EXPECT_EQ(e.line, 3u) << *e.file;
    EXPECT_EQ(e.signature, "def process(x)") << *e.file;
    // Its own file's caller by the file, then main's call that names no file.
    EXPECT_EQ(e.callers, (std::vector<std::string>{entrypoints::humanize("caller_" + number), entrypoints::humanize("main")}))
        << *e.file;
    EXPECT_EQ(e.fanIn, 2u) << *e.file;
    EXPECT_EQ(e.confidentCallers, 1u) << *e.file;
  }
  EXPECT_EQ(files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::optional<AtlasEntry> caller = find(a, fmt::format("caller_{:02}", i));
    ASSERT_TRUE(caller) << i;
    EXPECT_EQ(caller->file, fmt::format("lib/f{:02}.py", i));
    EXPECT_EQ(caller->calls, (std::vector<std::string>{entrypoints::humanize("process")})) << i;
    EXPECT_EQ(caller->fanOut, 1u) << i;
  }
  const std::optional<AtlasEntry> main = find(a, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->calls, (std::vector<std::string>{entrypoints::humanize("process")}));

  // The graph of the parser's records, ids and names as texts, agrees on
  // every entry's callers.
  const auto nodes = worktree_scan::scan_worktree(root.path(), env.scan);
  const callgraph::ReverseGraph graph = callgraph::ReverseGraph::build(nodes, false);
  for (const auto* list : {&a.features, &a.components, &a.atoms})
    for (const AtlasEntry& e : *list) {
      const std::vector<callgraph::CallerEdge> edges = graph.callers_of_node(e.key);
      EXPECT_EQ(e.fanIn, edges.size()) << e.name << " in " << e.file.value_or("");
      std::uint64_t confident = 0;
      for (const auto& edge : edges) confident += edge.confidence != callgraph::EdgeConfidence::name_only;
      EXPECT_EQ(e.confidentCallers, confident) << e.name << " in " << e.file.value_or("");
    }
}

// A caller is shown by the title of its id's last node with a name, else by
// its id: a blank name or "anonymous" is no name.
TEST(AtlasEntries, CallersWithoutANameShowTheirId) {
  zelk_test::TempDir root("zelk-atlas-titles");
  std::vector<models::AstNode> nodes = {node("target", "helper", "lib.rs")};
  const std::vector<std::pair<std::optional<std::string>, std::string>> callers = {
      {"  ", "blank"}, {"anonymous", "anon"}, {std::nullopt, "none"}, {" load_all ", "named"}};
  for (const auto& [name, id] : callers) {
    nodes.push_back(node(id, "x", "main.rs", "function_item", {"helper()"}));
    nodes.back().identifier = name;
  }
  // A later node of the id "named" without a name leaves the named one's title.
  nodes.push_back(node("named", "x", "main.rs", "function_item", {"helper()"}));
  nodes.back().identifier.reset();
  const Atlas a = atlas_from_nodes(nodes, root.path());
  const std::optional<AtlasEntry> helper = find(a, "helper");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->callers, (std::vector<std::string>{"blank", "anon", "none", entrypoints::humanize("load_all")}));
  EXPECT_EQ(helper->fanIn, 4u);
}

// An entry read back from a list is the entry that was added, texts shared
// with other entries or not, empty texts apart from absent ones; a copy of a
// list changes on its own.
TEST(AtlasEntries, ListsGiveBackEachEntryAsAdded) {
  std::vector<AtlasEntry> added(4);
  added[0].key = "k0";
  added[0].name = "same";
  added[0].title = "Same";
  added[0].role = "atom";
  added[0].callers = {"Same", "Same", "Other"};
  added[0].tags = {"leaf", "unused"};
  added[1] = added[0];
  added[1].key = "k1";
  added[1].file = "";
  added[1].signature = "";
  added[1].doc = "";
  added[1].line = 0;
  added[1].feature = "Same";
  added[1].entryKind = "cli_command";
  added[1].calls = {"Other"};
  added[1].fanIn = 1ull << 40;
  added[1].confidentCallers = 3;
  added[1].fanOut = 7;
  added[2].key = "k2";
  added[2].signature = std::string(300 * 1024, 's');  // longer than a block of texts
  added[2].summary = "line\n\"quoted\"";
  added[3].key = "k3";  // every text empty, every optional absent
  added[3].summarySource = "";
  EntryList list;
  for (const AtlasEntry& e : added) list.push_back(e);
  ASSERT_EQ(list.size(), added.size());
  for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(json::dump(to_json(list[i])), json::dump(to_json(added[i]))) << i;
  EXPECT_FALSE(list[3].file);
  EXPECT_FALSE(list[3].line);
  EXPECT_EQ(list[1].file, "");
  EXPECT_EQ(list[1].line, 0u);

  EntryList copy = list;
  copy.push_back(added[0]);
  copy.set_summary(1, "Refined.", "ai");
  EXPECT_EQ(list.size(), added.size());
  EXPECT_EQ(copy.size(), added.size() + 1);
  EXPECT_EQ(list[1].summary, added[1].summary);
  EXPECT_EQ(list[1].summarySource, "structural");
  EXPECT_EQ(copy[1].summary, "Refined.");
  EXPECT_EQ(copy[1].summarySource, "ai");
  EXPECT_EQ(copy[0].summary, added[0].summary);
  EXPECT_EQ(json::dump(to_json(copy[4])), json::dump(to_json(added[0])));
}

// Texts of every length read back as added, each once under its number,
// lengths about the places where their count takes another byte included;
// the lists that hold the store's records keep each across their blocks.
TEST(AtlasEntries, InternedTextsAndBlockListsReadBackAsAdded) {
  Interner texts;
  std::vector<std::string> added;
  for (const std::size_t length : {0u, 1u, 127u, 128u, 129u, 16'383u, 16'384u, 300'000u, 2u})
    for (const char c : {'a', 'b'}) added.push_back(std::string(length, c));
  added.push_back("ab");
  std::vector<std::uint32_t> numbers;
  for (const std::string& t : added) numbers.push_back(texts.add(t));
  ASSERT_EQ(texts.size(), added.size() - 1);  // "" is added twice
  for (std::size_t i = 0; i < added.size(); ++i) {
    EXPECT_EQ(texts.text(numbers[i]), added[i]) << i;
    EXPECT_EQ(texts.add(added[i]), numbers[i]) << i;
    EXPECT_EQ(texts.find(added[i]), numbers[i]) << i;
  }
  EXPECT_EQ(texts.find("abc"), 0u);

  BlockList<std::uint64_t> list;
  const std::size_t count = 3 * BlockList<std::uint64_t>::kBlock + 5;
  for (std::size_t i = 0; i < count; ++i) list.push_back(i * 7919);
  list[BlockList<std::uint64_t>::kBlock] = 1;
  ASSERT_EQ(list.size(), count);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(list[i], i == BlockList<std::uint64_t>::kBlock ? 1u : i * 7919) << i;
}

// Ids of the parser's form are kept as numbers and every other id as text:
// each reads back byte for byte, two ids apart by one byte or by the case of
// a digit stay two, and they sort as their texts do.
TEST(AtlasEntries, IdsReadBackAsGivenAndSortByTheirText) {
  const std::vector<std::string> ids = {
      "node1_0123456789abcdef",  "node1_0123456789abcdee", "node1_1123456789abcdef", "node1_0123456789abcdeF",
      "node1_0123456789ABCDEF",  "node1_0123456789abcdeg", "node1_0123456789abcde",  "node1_0123456789abcdef0",
      "node2_0123456789abcdef",  "Node1_0123456789abcdef", "node1_ffffffffffffffff", "node1_0000000000000000",
      "node1_ 123456789abcdef",  "node1_+123456789abcdef", "0123456789abcdef",       "node1_",
      "",                        "x",
  };
  IdTable table;
  std::vector<std::uint32_t> numbers;
  for (const std::string& id : ids) numbers.push_back(table.add(id));
  ASSERT_EQ(table.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(numbers[i], i) << ids[i];
    EXPECT_EQ(table.add(ids[i]), numbers[i]) << ids[i];
    EXPECT_EQ(table.text(numbers[i]), ids[i]);
    for (std::size_t j = 0; j < ids.size(); ++j)
      EXPECT_EQ(table.less(numbers[i], numbers[j]), ids[i] < ids[j]) << ids[i] << " < " << ids[j];
  }

  // In an atlas: entries alike but for their ids come in key order, with
  // their keys as given; callers without a name show their ids as given.
  zelk_test::TempDir root("zelk-atlas-ids");
  std::vector<models::AstNode> nodes;
  for (const std::string& id : ids) nodes.push_back(node(id, "same", "a.rs"));
  const std::vector<std::string> callers = {"node1_00000000000000a1", "node1_00000000000000A1", "caller"};
  nodes.push_back(node("node1_00000000000000b0", "target", "b.rs"));
  for (const std::string& id : callers) {
    nodes.push_back(node(id, "x", "b.rs", "function_item", {"target()"}));
    nodes.back().identifier.reset();
  }
  const Atlas a = atlas_from_nodes(nodes, root.path());
  std::vector<std::string> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> keys;
  for (const AtlasEntry& e : a.atoms)
    if (e.name == "same") keys.push_back(e.key);
  EXPECT_EQ(keys, sorted);
  const std::optional<AtlasEntry> target = find(a, "target");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->key, "node1_00000000000000b0");
  EXPECT_EQ(target->callers, callers);

  // A list of the atlas's entries takes an entry of its own beside them,
  // and the atlas's list stays as it was.
  EntryList atoms = a.atoms;
  atoms.push_back(*target);
  ASSERT_EQ(atoms.size(), a.atoms.size() + 1);
  EXPECT_EQ(json::dump(to_json(atoms[atoms.size() - 1])), json::dump(to_json(*target)));
  EXPECT_EQ(json::dump(to_json(atoms[0])), json::dump(to_json(a.atoms[0])));
}

}  // namespace
}  // namespace zelk::atlas
