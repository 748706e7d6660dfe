#pragma once
// Helpers of the checkpoint tests over the shared fixtures: temporary
// directories, a temporary HOME and working directory, real git repositories
// driven by the git program, and checkpoint records to store.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "code/checkpoint/checkpoint.hpp"
#include "code/parser/models.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace zelk::checkpoint::testing {

namespace stdfs = std::filesystem;

using zelk_test::read_text;
using zelk_test::ScopedCwd;
using zelk_test::ScopedEnv;
using zelk_test::write_file;

class TempDir : public zelk_test::TempDir {
 public:
  TempDir() : zelk_test::TempDir("zelk-ckpt-test") {}
};

// The shared repository, with standard input for git and commits of given files.
class GitRepo : public zelk_test::GitRepo {
 public:
  proc::Output run_git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    zelk_test::GitRun how;
    how.input = std::move(input);
    return zelk_test::GitRepo::run_git(args, how);
  }

  // Runs git and expects success; returns standard output without its final newline.
  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    zelk_test::GitRun how;
    how.input = std::move(input);
    return zelk_test::GitRepo::git(args, how);
  }

  // Writes the files, commits them and returns the new commit's id.
  std::string commit(const std::string& message, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& [path, text] : files) {
      write_file(root() / path, text);
      git({"add", "--", path});
    }
    git({"commit", "-q", "--allow-empty", "-m", message});
    return git({"rev-parse", "HEAD"});
  }
};

inline models::AstNode make_node(std::string id, std::string identifier, std::string file,
                                 std::optional<std::uint32_t> start = std::nullopt,
                                 std::optional<std::uint32_t> end = std::nullopt, std::string kind = "function_item") {
  models::AstNode n;
  n.node_id = std::move(id);
  n.kind = std::move(kind);
  n.identifier = std::move(identifier);
  n.content_hash = "ast1_0000000000000000";
  n.confidence = 1.0f;
  n.file_path = std::move(file);
  n.start_line = start;
  n.end_line = end;
  return n;
}

inline CheckpointData make_checkpoint(std::string id, std::uint64_t timestamp,
                                      std::vector<models::AstNode> nodes = {}) {
  CheckpointData cp;
  cp.id = std::move(id);
  cp.agent_id = "tester";
  cp.intent = "test change";
  cp.ast_nodes = std::move(nodes);
  cp.timestamp = timestamp;
  return cp;
}

inline std::vector<std::string> ids_of(const std::vector<CheckpointData>& list) {
  std::vector<std::string> out;
  for (const auto& cp : list) out.push_back(cp.id);
  return out;
}

}  // namespace zelk::checkpoint::testing
