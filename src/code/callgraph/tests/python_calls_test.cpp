// Python calls through the parser and the call graph: what self, cls, a
// plain name and a builtin's name refer to.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "code/parser/semantic_parser.hpp"

namespace zelk::callgraph {
namespace {

namespace stdfs = std::filesystem;
using models::AstNode;

struct SourceFile {
  std::string path;
  std::string text;
};

class PythonCalls : public ::testing::Test {
 protected:
  void parse(const std::vector<SourceFile>& files) {
    auto parser = parser::SemanticParser::create();
    ASSERT_TRUE(parser.has_value()) << parser.error().message;
    for (const SourceFile& file : files) {
      const std::string ext = stdfs::path(file.path).extension().string().substr(1);
      auto parsed = parser->parse_file_with_path(file.text, ext, file.path);
      ASSERT_TRUE(parsed.has_value()) << file.path << ": " << parsed.error().message;
      nodes_.insert(nodes_.end(), parsed->begin(), parsed->end());
    }
    graph_ = ReverseGraph::build(nodes_);
  }

  // "file:line name" of a node.
  static std::string label(const AstNode& n) {
    return *n.file_path + ":" + std::to_string(*n.start_line) + " " + n.identifier.value_or("?");
  }

  // The callers of the node labelled `target`, as labels with the edge's
  // confidence, sorted.
  std::vector<std::string> callers(const std::string& target) const {
    const AstNode* found = nullptr;
    for (const AstNode& n : nodes_)
      if (label(n) == target) found = &n;
    if (!found) {
      ADD_FAILURE() << "no node " << target;
      return {};
    }
    std::vector<std::string> out;
    for (const CallerEdge& e : graph_.callers_of_node(found->node_id)) {
      const auto& by_id = graph_.nodes_by_id.at(e.caller_id);
      const char* how = e.confidence == EdgeConfidence::exact             ? "exact"
                        : e.confidence == EdgeConfidence::import_resolved ? "import"
                                                                          : "name";
      out.push_back(label(by_id.front()) + " " + how);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<AstNode> nodes_;
  ReverseGraph graph_;
};

using Labels = std::vector<std::string>;

TEST_F(PythonCalls, SelfAndClsReachTheMethodsOfTheirClassNeverAModuleFunction) {
  parse({{"store.py", R"(import base

def load(key):
    return key

class Store:
    def load(self, key):
        return key + 1

    def save(self, key):
        return self.load(key)

    @classmethod
    def make(cls):
        return cls.build()

    @classmethod
    def build(cls):
        return cls()

class Cached(Store):
    def refresh(self, key):
        return self.load(key) * 2

class Remote(base.Client):
    def pull(self):
        return self.fetch()

    def lost(self):
        return self.missing()

def fetch():
    return 0

def missing():
    return 1

def run(key):
    return load(key)
)"},
         {"base.py", R"(class Client:
    def fetch(self):
        return 3
)"}});
  // The plain call from a function means the module function, never the method.
  EXPECT_EQ(callers("store.py:3 load"), (Labels{"store.py:38 run exact"}));
  // self.load in Store and in Cached (whose base Store lies in the same file)
  // is Store's method; a class node holds the calls of its methods.
  EXPECT_EQ(callers("store.py:7 load"), (Labels{"store.py:10 save exact", "store.py:21 Cached exact",
                                                "store.py:22 refresh exact", "store.py:6 Store exact"}));
  EXPECT_EQ(callers("store.py:18 build"), (Labels{"store.py:14 make exact", "store.py:6 Store exact"}));
  // A base from another file: the method of the class of that name there,
  // although the file has a module function fetch.
  EXPECT_EQ(callers("base.py:2 fetch"), (Labels{"store.py:25 Remote import", "store.py:26 pull import"}));
  EXPECT_EQ(callers("store.py:32 fetch"), Labels{});
  // A method that no class has is no module function either.
  EXPECT_EQ(callers("store.py:35 missing"), Labels{});
}

TEST_F(PythonCalls, BuiltinNamesReachADefinitionOnlyWhereTheFileBindsThem) {
  parse({{"util.py", R"(def id(x):
    return x

def type(x):
    return x

def open(path):
    return path

def isinstance(a, b):
    return id(a)
)"},
         {"report.py", R"(def show(x):
    return str(id(x)) + repr(type(x)) + open("f").read()
)"},
         {"reader.py", R"(def read(path):
    from util import open, type as kind
    return open(path), kind(path), type(path), id(path)
)"},
         {"plain.py", R"(import util

def check(x):
    return util.isinstance(x, int), isinstance(x, int)
)"},
         {"web/app.js", R"(function show(x) { return id(x); }
)"}});
  // util.py defines id: its own call resolves there. report.py calls the
  // builtins. reader.py imports open (type only under another name, and the
  // call kind() is not of a builtin's name); the graph sees the imports made
  // inside definitions.
  EXPECT_EQ(callers("util.py:1 id"), (Labels{"util.py:10 isinstance exact", "web/app.js:1 show import"}));
  EXPECT_EQ(callers("util.py:7 open"), (Labels{"reader.py:1 read import"}));
  EXPECT_EQ(callers("util.py:4 type"), Labels{});
  // A qualified call is no call of the builtin.
  EXPECT_EQ(callers("util.py:10 isinstance"), (Labels{"plain.py:3 check import"}));
}

}  // namespace
}  // namespace zelk::callgraph
