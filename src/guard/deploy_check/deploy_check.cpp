/*
 * Looks for forbidden dependencies in the files a repository's git index lists. forbidden_texts
 * takes the texts from a parsed constraint document, and check_index narrows the index by mode,
 * path and extension, parses what remains and hands each file's nodes to violations. The index
 * only decides which files are looked at; their content comes from the work tree on disk.
 */
#include "guard/deploy_check/deploy_check.hpp"

#include <git2.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "zelk/analysed_paths.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::deploy_check {

std::string constraint_file_name(std::string_view environment) { return fmt::format("{}.zelk.json", environment); }

std::vector<std::string> forbidden_texts(const Json& constraints) {
  std::vector<std::string> out;
  if (!constraints.is_object()) return out;
  const auto it = constraints.find("forbidden_dependencies");
  if (it == constraints.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool skipped_path(std::string_view path) { return analysed_paths::never_analysed(path); }

std::vector<Violation> violations(std::span<const models::AstNode> nodes, std::span<const std::string> forbidden) {
  std::vector<Violation> out;
  for (const models::AstNode& node : nodes) {
    for (const models::DependencyUri& dep : node.dependencies) {
      for (const std::string& f : forbidden) {
        // The loop goes on after a match, so a dependency is reported once per text it holds:
        // "netfs_mount" with the texts "fs" and "net" gives two equal entries.
        if (dep.name.find(f) != std::string::npos) out.push_back({node.identifier.value_or("Unknown Function"), dep.name});
      }
    }
  }
  return out;
}

namespace {

// Searches for the dot only after the last slash, so "a.b/Makefile" has no extension instead of
// "b/Makefile". The result is a view into `path` and must not outlive it.
std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot + 1);
}

}  // namespace

Result<std::vector<Violation>> check_index(git_repository* repo, const std::filesystem::path& work_tree,
                                           std::span<const std::string> forbidden) {
  git::init();
  // Created before the forbidden list is looked at, so a parser that cannot be made is an error
  // even when there is nothing to forbid.
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::unexpected(parser.error());
  git::Index index;
  if (git_repository_index(git::out_ptr(index), repo) != 0) return std::unexpected(git::last_error("cannot open the index"));
  std::vector<Violation> out;
  // Without forbidden texts nothing can violate: the files need no parse.
  const std::size_t count = forbidden.empty() ? 0 : git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    // The entry is borrowed from the index and is valid only while `index` lives.
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    if (entry == nullptr || entry->path == nullptr) continue;
    // A link or a submodule is no source file of this tree.
    if (entry->mode == GIT_FILEMODE_LINK || entry->mode == GIT_FILEMODE_COMMIT) continue;
    const std::string path = json::utf8_lossy(entry->path);
    if (skipped_path(path)) continue;
    const std::string_view ext = extension_of(path);
    if (ext.empty() || !parser::SemanticParser::supports_extension(ext)) continue;
    auto source = fs::read_file(work_tree / path);
    if (!source) continue;
    auto parsed = parser->parse_file(*source, ext);
    if (!parsed) continue;
    // File by file, in index order: the order of one list of every node.
    for (Violation& v : violations(*parsed, forbidden)) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace zelk::deploy_check
