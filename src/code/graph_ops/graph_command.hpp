#pragma once
// The body of `zelk graph`: loads the graph view from the stored checkpoints
// of the repository at the working directory, runs one subcommand and returns
// what it prints (text or JSON), or the error the command fails with.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/error.hpp"

namespace zelk::graph_ops {

struct GraphCommand {
  enum class Kind { query, path, explain, export_graph };
  Kind kind = Kind::query;
  bool json = false;
  std::string term;                // query
  std::size_t limit = 10;
  std::string from, to;            // path
  std::size_t max_hops = 8;
  std::string symbol;              // explain
  std::optional<std::string> file;
  std::optional<std::string> out;  // export
};

struct GraphEnv {
  std::filesystem::path cwd;   // the repository is opened here, without searching upwards
  std::uint64_t now_secs = 0;  // the export's generated_at
};

inline constexpr std::string_view kNoCheckpoints =
    "no checkpoints yet — the semantic graph is empty. Commit through Zelk (or run `zelk track`) so the graph has "
    "nodes to answer from.";

// The standard-output text of the subcommand; an error fails the command.
Result<std::string> handle_graph_command(const GraphCommand& command, const GraphEnv& env);

}  // namespace zelk::graph_ops
