// zelk-parse-dump: parses each file named on the command line and prints one
// JSON line per file: {"path", "ok", "error", "nodes": [AstNode...]}. With
// --paths-from FILE the paths are read from FILE, one per line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "config/config.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--paths-from" && i + 1 < argc) {
      auto text = zelk::fs::read_file(argv[++i]);
      if (!text) {
        std::fprintf(stderr, "zelk-parse-dump: %s\n", text.error().message.c_str());
        return 2;
      }
      std::size_t start = 0;
      while (start < text->size()) {
        std::size_t nl = text->find('\n', start);
        if (nl == std::string::npos) nl = text->size();
        if (nl > start) paths.push_back(text->substr(start, nl - start));
        start = nl + 1;
      }
    } else {
      paths.push_back(arg);
    }
  }
  // The program's edge: the ecosystem and the location of dependencies come
  // from the working directory, the secret allowlist from the configuration.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  auto parser = zelk::parser::SemanticParser::create(zelk::parser::detect_ecosystem("."), ec ? std::string() : cwd.string(),
                                                     zelk::config::ConfigDerudur::load().secret_allowlist);
  if (!parser) {
    std::fprintf(stderr, "zelk-parse-dump: %s\n", parser.error().message.c_str());
    return 1;
  }
  for (const std::string& path : paths) {
    zelk::Json line = zelk::Json::object();
    line["path"] = path;
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto content = zelk::fs::read_file(path);
    auto nodes = content ? parser->parse_file_with_path(*content, ext, path)
                         : zelk::Result<std::vector<zelk::models::AstNode>>(std::unexpected(content.error()));
    line["ok"] = nodes.has_value();
    line["error"] = nodes ? zelk::Json(nullptr) : zelk::Json(nodes.error().message);
    line["nodes"] = zelk::Json::array();
    if (nodes)
      for (const auto& n : *nodes) line["nodes"].push_back(zelk::models::to_json(n));
    std::string out = zelk::json::dump(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
