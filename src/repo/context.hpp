#pragma once
// What a library call may know of the process it runs in: the directory it
// was asked about, the repository there, the user's home, the environment and
// the clock. The program's edge reads them once and passes this value down,
// so one process can serve several repositories and a test can set each part.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::repo {

struct Context {
  std::filesystem::path cwd;                  // absolute; relative paths of a request are taken from here
  std::optional<std::filesystem::path> root;  // the repository around cwd (find_root), if any
  std::optional<std::filesystem::path> home;  // the user's home directory, if one is known
  std::map<std::string, std::string, std::less<>> env;  // the environment variables that matter
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

  // The variable's value; nullopt when it is unset.
  std::optional<std::string> var(std::string_view name) const;
  std::chrono::system_clock::time_point now() const { return clock(); }

  // A context for `dir` (made absolute against the process's directory only
  // when relative): its repository root, no home, no variables, the system
  // clock.
  static Context at(const std::filesystem::path& dir);
  // The process's own directory, home (by the one home rule), whole
  // environment and the system clock. Only a program's entry point calls it.
  static Context from_process();
};

}  // namespace zelk::repo
