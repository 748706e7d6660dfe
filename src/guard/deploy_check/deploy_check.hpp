#pragma once
// The deployment check: an environment's constraint file names forbidden
// dependencies, and every function of the tracked source files whose
// dependencies mention one is a violation.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/models.hpp"
#include "zelk/error.hpp"

struct git_repository;

namespace zelk::deploy_check {

// "{name}.zelk.json": the constraint file of an environment.
std::string constraint_file_name(std::string_view environment);

// The string elements of the document's `forbidden_dependencies` array, in
// order; nothing when the key is missing or not an array.
std::vector<std::string> forbidden_texts(const Json& constraints);

// Index paths that are not the project's own code: any path holding one of
// the vendored, generated or tool directories ("node_modules/", "vendor/",
// ".zelk/", "build/" ...) anywhere in it.
bool skipped_path(std::string_view path);

struct Violation {
  std::string function;    // the node's identifier, or "Unknown Function"
  std::string dependency;  // the dependency's text that holds the forbidden text
  bool operator==(const Violation&) const = default;
};

// For each node, each dependency and each forbidden text the dependency's
// text holds (as a substring), one violation, in that order.
std::vector<Violation> violations(std::span<const models::AstNode> nodes, std::span<const std::string> forbidden);

// The violations of the repository's tracked files: its index in order,
// skipped paths, links, files of no parsed language and files that cannot be
// read or parsed passed over, each file read under `work_tree`. Errors: the
// index or the parser cannot be opened.
Result<std::vector<Violation>> check_index(git_repository* repo, const std::filesystem::path& work_tree,
                                           std::span<const std::string> forbidden);

}  // namespace zelk::deploy_check
