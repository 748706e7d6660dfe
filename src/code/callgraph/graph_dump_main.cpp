// zelk-callgraph-dump: parses the files named on the command line (paths
// relative to --root, which is where they are read from and what the nodes
// carry as their file paths, as in a repository) and prints one JSON object:
// {"nodes": [{"node_id", "identifier", "kind", "file", "line", "end_line"}],
//  "edges": [{"from", "to", "confidence"}]}, the edges being every caller edge
// of the reverse call graph over all the files, sorted. Used to measure the
// graph against another judge of the same sources.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/callgraph/callgraph.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace {

const char* label(zelk::callgraph::EdgeConfidence c) {
  switch (c) {
    case zelk::callgraph::EdgeConfidence::exact: return "exact";
    case zelk::callgraph::EdgeConfidence::import_resolved: return "import-resolved";
    case zelk::callgraph::EdgeConfidence::name_only: return "name-only";
  }
  return "?";
}

template <class T>
zelk::Json or_null(const std::optional<T>& v) {
  return v ? zelk::Json(*v) : zelk::Json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = ".";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc)
      root = argv[++i];
    else
      paths.push_back(arg);
  }
  auto parser = zelk::parser::SemanticParser::create();
  if (!parser) {
    std::fprintf(stderr, "zelk-callgraph-dump: %s\n", parser.error().message.c_str());
    return 1;
  }
  std::vector<zelk::models::AstNode> nodes;
  for (const std::string& path : paths) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto content = zelk::fs::read_file(root / path);
    if (!content) {
      std::fprintf(stderr, "zelk-callgraph-dump: %s: %s\n", path.c_str(), content.error().message.c_str());
      return 1;
    }
    auto parsed = parser->parse_file_with_path(*content, ext, path);
    if (!parsed) {
      std::fprintf(stderr, "zelk-callgraph-dump: %s: %s\n", path.c_str(), parsed.error().message.c_str());
      return 1;
    }
    nodes.insert(nodes.end(), parsed->begin(), parsed->end());
  }
  const auto graph = zelk::callgraph::ReverseGraph::build(nodes);

  zelk::Json out = zelk::Json::object();
  zelk::Json& listed = out["nodes"] = zelk::Json::array();
  for (const auto& n : nodes) {
    zelk::Json row = zelk::Json::object();
    row["node_id"] = n.node_id;
    row["identifier"] = or_null(n.identifier);
    row["kind"] = n.kind;
    row["file"] = or_null(n.file_path);
    row["line"] = or_null(n.start_line);
    row["end_line"] = or_null(n.end_line);
    listed.push_back(std::move(row));
  }
  std::vector<std::tuple<std::string, std::string, std::string>> edges;
  for (const auto& [target, callers] : graph.callers())
    for (const auto& edge : callers) edges.emplace_back(edge.caller_id, target, label(edge.confidence));
  std::sort(edges.begin(), edges.end());
  zelk::Json& edge_rows = out["edges"] = zelk::Json::array();
  for (const auto& [from, to, confidence] : edges) {
    zelk::Json row = zelk::Json::object();
    row["from"] = from;
    row["to"] = to;
    row["confidence"] = confidence;
    edge_rows.push_back(std::move(row));
  }
  std::string text = zelk::json::dump(out);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
