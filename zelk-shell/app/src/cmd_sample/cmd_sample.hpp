#pragma once
// A sample repository for a new user: "Recipe Box" copied from the data
// installed with the program into ~/ZelkProjects/recipe-box, committed, its
// context captured, and sample derudur sessions placed beside the user's.
// Texts carry placeholders for the project's place and for recent moments.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_sample {

using Substitutions = std::map<std::string, std::string>;

Substitutions build_substitutions(const std::string& project_root, std::chrono::system_clock::time_point now);
std::string apply_subs(std::string text, const Substitutions& subs);
// Folders and files, "dot-zelk" named ".zelk", placeholders filled in text files.
zelk::Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, const Substitutions& subs);
// The resource's *.json files not yet in the target folder.
zelk::Result<void> seed_sessions(const std::filesystem::path& from, const std::filesystem::path& to, const Substitutions& subs);
bool git_init_commit(const zelk::repo::Context& context, const std::filesystem::path& project);

// `resources`: the program's resource folder (holding sample-project and
// sample-sessions); `zelk`: the program that captures the context.
zelk::Result<zelk::Json> seed_sample_project(const zelk::repo::Context& context, const std::filesystem::path& resources,
                                             const std::string& zelk);

// The resource folder of the running program: "resources" beside it, else
// ../share/zelk-shell/resources.
std::filesystem::path resource_dir();

}  // namespace zelk_shell::cmd_sample
