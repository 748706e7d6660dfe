#pragma once
// Shell integration for bash and zsh: start-up files of the terminal's own
// under ~/.zelk/run/shell-integration/{id}, which load the user's own files
// first and then install the hooks that send the OSC 133 marks. The user's
// files are never changed.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk_shell::terminal::shell_integration {

struct Extras {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;  // placed before the profile's own
};

std::optional<std::filesystem::path> integ_dir(const zelk::repo::Context& context, const std::string& id);

// Nothing for a program that is not exactly bash or zsh, or when a file
// cannot be written: the terminal then opens without integration.
std::optional<Extras> prepare(const zelk::repo::Context& context, const std::string& program, const std::string& id);

// The hook scripts, as written into the files.
std::string bash_rc();
std::string zsh_file(const std::string& name);

}  // namespace zelk_shell::terminal::shell_integration
