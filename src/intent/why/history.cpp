/*
 * Sessions are filtered by directory, compared as path text or by digest, and then by time; an
 * empty reader set stands in where there are no histories.
 */
#include "intent/why/history.hpp"

#include "zelk/crypto.hpp"

namespace zelk::why::history {

namespace {

// Stops at one character, so "/" stays "/".
std::string_view without_trailing_slashes(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return dir;
}

class NoHistories final : public Histories {
 public:
  std::optional<std::pair<std::unique_ptr<History>, Session>> find_session(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<std::unique_ptr<History>> installed() const override { return {}; }
};

}  // namespace

bool Session::ran_in(std::string_view dir) const {
  const std::string_view root = without_trailing_slashes(dir);
  if (cwd) {
    std::string_view here = *cwd;
    if (here == root) return true;
    // With root "/" the check below would test the "h" of "/home" for a slash and fail.
    if (root == "/") return !here.empty() && here.front() == '/';
    // The slash keeps "/a/bc" from counting as below "/a/b".
    return here.size() > root.size() && here.starts_with(root) && here[root.size()] == '/';
  }
  // A digest cannot show its parent folders, so a session run in a subfolder of `dir` does not
  // match.
  if (cwd_md5) return !cwd_md5->empty() && crypto::md5_hex(root) == *cwd_md5;
  return false;
}

bool Scope::keeps(const Session& session) const {
  if (directory && !session.ran_in(*directory)) return false;
  if (since && session.last_activity_at < *since) return false;
  return true;
}

const Histories& no_histories() {
  static const NoHistories none;
  return none;
}

}  // namespace zelk::why::history
