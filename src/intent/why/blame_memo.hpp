#pragma once
// The commit `git blame -L N,N <commit> -- path` names for a line of a
// commit's version of a file, remembered in the repository's cache. What
// blame gives there is fixed by the commit's history, which its id fixes, so
// a walk down from HEAD that reaches a remembered commit with the line at a
// remembered place has its answer without reading further or asking `git`.
// Only lines whose answer cost a long walk or `git` itself are remembered:
// a short walk is cheaper than the memory. Private to the module.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::why::blame_memo {

// A line of the file as one commit has it.
struct Question {
  std::string commit;  // 40 hex digits
  std::string path;
  std::size_t line = 0;  // 1-based

  friend bool operator==(const Question&, const Question&) = default;
};

// The answers remembered for one path.
class Known {
 public:
  bool empty() const { return by_.empty(); }
  // The commit named for the line of `commit`'s version, if remembered.
  std::optional<std::string> find(std::string_view commit, std::size_t line) const;
  void add(std::string commit, std::size_t line, std::string by);

 private:
  std::map<std::pair<std::string, std::size_t>, std::string, std::less<>> by_;
};

// What is remembered for the path; a missing or damaged memory knows nothing.
Known recall(const std::string& workdir, std::string_view path);

// Remembers that the question's answer is `by` (40 hex digits), when the
// repository has its `.zelk` folder (none is created).
void remember(const std::string& workdir, const Question& question, std::string_view by);

}  // namespace zelk::why::blame_memo
