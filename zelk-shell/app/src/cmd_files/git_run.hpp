#pragma once
// One way to run git for every command of the files area: the program found
// through PATH, an explicit argument list, the repository as working folder,
// empty standard input and both outputs captured.

#include <filesystem>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/proc.hpp"

namespace zelk_shell_lib::cmd_files {

// The finished run; an error (the system's text) when git could not start.
zelk::Result<zelk::proc::Output> run_git(const std::filesystem::path& dir, std::vector<std::string> args);

// The standard reading of a finished run: the trimmed standard output on
// status 0; else the trimmed standard error, else the trimmed standard
// output, else "git exited with status {}".
zelk::Result<std::string> git_output_result(const zelk::proc::Output& out);

// run_git followed by git_output_result; a run that cannot start fails with
// the system's text.
zelk::Result<std::string> git_simple(const std::filesystem::path& dir, std::vector<std::string> args);

// "exit status: {n}", or "signal: {n}" for a run a signal ended.
std::string exit_text(const zelk::proc::Output& out);

// Page values that reach git where no "--" or "--end-of-options" can stand
// before them: a value that begins with "-" would be read as an option.
zelk::Result<void> not_an_option(std::string_view what, std::string_view value);

}  // namespace zelk_shell_lib::cmd_files
