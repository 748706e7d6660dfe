#pragma once
// A real git repository whose commits carry checkpoints of really parsed
// source files, for the tests of the graph answers.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "code/parser/semantic_parser.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "code/checkpoint/store.hpp"
#include "code/checkpoint/tests/test_repo.hpp"

namespace zelk::graph_testing {

namespace stdfs = std::filesystem;

class GraphRepo : public checkpoint::testing::GitRepo {
 public:
  // Writes and commits the files, parses them and files a checkpoint of their
  // nodes on the new commit; returns the commit id.
  std::string checkpoint(const std::string& id, std::uint64_t timestamp,
                         const std::vector<std::pair<std::string, std::string>>& files,
                         const std::string& intent = "change", const std::string& agent = "tester") {
    const std::string commit_id = commit(intent, files);
    auto parser = parser::SemanticParser::create();
    EXPECT_TRUE(parser);
    auto cp = checkpoint::testing::make_checkpoint(id, timestamp);
    cp.intent = intent;
    cp.agent_id = agent;
    for (const auto& [path, text] : files) {
      const std::string code = worktree_scan::detect_lang_ext(path);
      if (code.empty()) continue;  // not source: committed, not parsed
      auto nodes = parser->parse_file_with_path(text, code, path);
      EXPECT_TRUE(nodes) << path;
      if (nodes)
        for (auto& n : *nodes) cp.ast_nodes.push_back(std::move(n));
    }
    auto store = checkpoint::CheckpointStore::open(root());
    EXPECT_TRUE(store);
    EXPECT_TRUE(store->add_note(commit_id, cp));
    return commit_id;
  }

  std::vector<checkpoint::CheckpointData> all() const {
    auto store = checkpoint::CheckpointStore::open(root());
    EXPECT_TRUE(store);
    auto list = store->get_all_checkpoints();
    EXPECT_TRUE(list);
    return list ? *list : std::vector<checkpoint::CheckpointData>{};
  }
};

// Three files: `util` defined twice (a.py, b.py), so the call from c.py's
// `step` matches by name only; `entry` calls `step` in its own file.
inline const std::vector<std::pair<std::string, std::string>> kChainFiles = {
    {"a.py", "def util():\n    return 1\n"},
    {"b.py", "def util():\n    return 2\n"},
    {"c.py", "def entry():\n    return step()\n\n\ndef step():\n    return util()\n\n\ndef lonely():\n    pass\n"},
};

}  // namespace zelk::graph_testing
