// The call graph over nodes that the semantic parser made from real Rust,
// Python, TypeScript and JavaScript sources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "print.hpp"
#include "code/parser/semantic_parser.hpp"

namespace zelk::callgraph {
namespace {

namespace stdfs = std::filesystem;
using models::AstNode;

struct SourceFile {
  std::string path;
  std::string text;
};

const std::vector<SourceFile>& project() {
  static const std::vector<SourceFile> files = {
      {"src/main.rs", R"(fn main() {
    use crate::util::load_config;
    let cfg = load_config();
    run(cfg);
}

fn run(cfg: u32) {
    load_config();
    util::parse_args();
    self.render();
    tally();
    tally();
}

fn tally() -> u32 {
    tally()
}
)"},
      // Bodies differ: node ids ignore the name, so equal bodies would share one id.
      {"src/util.rs", R"(pub fn load_config() -> u32 { 10 }
pub fn parse_args() -> u32 { 11 }
pub fn render() -> u32 { 12 }
)"},
      {"src/other.rs", R"(pub fn load_config() -> u32 { 20 }
pub fn parse_args() -> u32 { 21 }
pub fn render() -> u32 { 22 }
pub fn len() -> usize { 23 }
fn caller() -> usize { let v = vec![1]; v.len() + len() }
)"},
      {"pkg/util.py", R"(def fetch_user(uid):
    return uid
)"},
      {"pkg/mock.py", R"(def fetch_user(uid):
    return None
)"},
      {"app.py", R"(def handler(uid):
    from pkg.mock import fetch_user
    return fetch_user(uid)

def other_handler(uid):
    return fetch_user(uid)

class Service:
    def start(self):
        self.fetch_user(1)
)"},
      {"jobs.py", R"(class Job:
    def run(self):
        import os.path
        return self.fetch_user(os.path.basename("x"))
)"},
      {"web/api.ts", R"(export function loadProfile(id: string): string {
  return id;
}
)"},
      {"web/cache.ts", R"(export function loadProfile(id: string): string {
  return '';
}
)"},
      {"web/view.ts", R"(import * as api from './api';

export function show(id: string): void {
  api.loadProfile(id);
  loadProfile(id);
}

class Panel {
  render(): void { this.paint(); }
  paint(): void {}
}
)"},
      {"web/app.js", R"(function boot() {
  paint();
  widgets.mount();
}
)"},
      {"web/widgets.js", R"(export function mount() { return 1; }
)"},
  };
  return files;
}

// Parses the project once for all tests, with HOME pointed at an empty
// directory so no user configuration reaches the parser.
class CallgraphParsed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* old_home = std::getenv("HOME");
    const std::optional<std::string> saved = old_home ? std::optional<std::string>(old_home) : std::nullopt;
    const stdfs::path home = stdfs::temp_directory_path() / ("zelk-callgraph-home-" + std::to_string(::getpid()));
    stdfs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    auto parser = parser::SemanticParser::create();
    ASSERT_TRUE(parser.has_value()) << parser.error().message;
    nodes_ = new std::vector<AstNode>();
    for (const SourceFile& file : project()) {
      const std::string ext = stdfs::path(file.path).extension().string().substr(1);
      auto parsed = parser->parse_file_with_path(file.text, ext, file.path);
      ASSERT_TRUE(parsed.has_value()) << file.path << ": " << parsed.error().message;
      nodes_->insert(nodes_->end(), parsed->begin(), parsed->end());
    }
    graph_ = new ReverseGraph(ReverseGraph::build(*nodes_));

    if (saved)
      ::setenv("HOME", saved->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    stdfs::remove_all(home, ec);
  }
  static void TearDownTestSuite() {
    delete graph_;
    delete nodes_;
    graph_ = nullptr;
    nodes_ = nullptr;
  }

  // The id of the definition `name` in `file`; fails the test when missing.
  static std::string id(const std::string& name, const std::string& file) {
    for (const AstNode& n : *nodes_) {
      if (n.identifier == name && n.file_path == file) return n.node_id;
    }
    ADD_FAILURE() << "no node " << name << " in " << file;
    return "";
  }

  struct Expect {
    std::string file;
    std::string name;
    EdgeConfidence confidence;
  };
  static std::vector<CallerEdge> edges(const std::vector<Expect>& expected) {
    std::vector<CallerEdge> out;
    for (const Expect& e : expected) {
      CallerEdge edge;
      edge.caller_id = id(e.name, e.file);
      edge.confidence = e.confidence;
      out.push_back(edge);
    }
    return out;
  }
  static std::vector<CallerEdge> callers(const std::string& name, const std::string& file) {
    return graph_->callers_of_node(id(name, file));
  }

  static inline std::vector<AstNode>* nodes_ = nullptr;
  static inline ReverseGraph* graph_ = nullptr;
};

constexpr auto kExact = EdgeConfidence::exact;
constexpr auto kImport = EdgeConfidence::import_resolved;
constexpr auto kName = EdgeConfidence::name_only;

TEST_F(CallgraphParsed, RustImportsQualifiersAndSameFileCalls) {
  // The use inside main serves every node of src/main.rs.
  EXPECT_EQ(callers("load_config", "src/util.rs"),
            edges({{"src/main.rs", "main", kImport}, {"src/main.rs", "run", kImport}}));
  EXPECT_EQ(callers("load_config", "src/other.rs"), edges({}));
  EXPECT_EQ(callers("parse_args", "src/util.rs"), edges({{"src/main.rs", "run", kImport}}));
  EXPECT_EQ(callers("parse_args", "src/other.rs"), edges({}));
  // self.render names no module: one edge per definition.
  EXPECT_EQ(callers("render", "src/util.rs"), edges({{"src/main.rs", "run", kName}}));
  EXPECT_EQ(callers("render", "src/other.rs"), edges({{"src/main.rs", "run", kName}}));
  // Two calls make one edge; the recursive call makes none.
  EXPECT_EQ(callers("run", "src/main.rs"), edges({{"src/main.rs", "main", kExact}}));
  EXPECT_EQ(callers("tally", "src/main.rs"), edges({{"src/main.rs", "run", kExact}}));
  // len is a common method name and never resolved, even where it is defined.
  EXPECT_EQ(callers("len", "src/other.rs"), edges({}));
}

TEST_F(CallgraphParsed, PythonImportInsideAFunction) {
  // handler's import picks pkg/mock.py for every function of app.py. The
  // self.fetch_user calls of Service and Job mean a method, which neither
  // class has: they reach no module function of that name.
  EXPECT_EQ(callers("fetch_user", "pkg/mock.py"),
            edges({{"app.py", "handler", kImport}, {"app.py", "other_handler", kImport}}));
  EXPECT_EQ(callers("fetch_user", "pkg/util.py"), edges({}));
}

TEST_F(CallgraphParsed, TypeScriptAndJavaScriptCalls) {
  // api.loadProfile picks web/api.ts by its qualifier; the plain call from the
  // same node reaches both definitions, and the pair keeps its best edge.
  EXPECT_EQ(callers("loadProfile", "web/api.ts"), edges({{"web/view.ts", "show", kImport}}));
  EXPECT_EQ(callers("loadProfile", "web/cache.ts"), edges({{"web/view.ts", "show", kName}}));
  // paint is defined only in web/view.ts: exact from its own file (the class
  // holds the call as well as its method), and the one definition of the name
  // for the JavaScript caller elsewhere.
  EXPECT_EQ(callers("paint", "web/view.ts"), edges({{"web/view.ts", "Panel", kExact},
                                                    {"web/view.ts", "render", kExact},
                                                    {"web/app.js", "boot", kImport}}));
  EXPECT_EQ(callers("mount", "web/widgets.js"), edges({{"web/app.js", "boot", kImport}}));
}

TEST_F(CallgraphParsed, ImportTextsOfTheParserAreRecognised) {
  std::vector<ImportRef> seen;
  for (const AstNode& n : *nodes_) {
    for (const models::DependencyUri& dep : n.dependencies) {
      if (auto ref = parse_import(dep.name)) seen.push_back(*ref);
    }
  }
  ImportRef rust;
  rust.name = "load_config";
  rust.module = "crate/util";
  ImportRef python;
  python.name = "fetch_user";
  python.module = "pkg/mock";
  ImportRef plain;
  plain.name = "ospath";
  // Each statement once per node that holds it: the class holds its method's import too.
  EXPECT_EQ(seen, (std::vector<ImportRef>{rust, python, plain, plain}));
  // The graph resolves names the way callers look them up.
  EXPECT_EQ(graph_->resolve_def("self.render()", std::string_view("src/other.rs")), id("render", "src/other.rs"));
  EXPECT_EQ(graph_->resolve_def("fetch_user"), id("fetch_user", "pkg/util.py"));
}

}  // namespace
}  // namespace zelk::callgraph
