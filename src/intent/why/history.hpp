#pragma once
// What `why` needs of the coding agents' own histories: the session and
// prompt records, the scope filter, one history reader and the set of readers
// on this machine. The readers themselves live elsewhere; `answer` is handed
// a `Histories` and asks nothing else of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::why::history {

// One session found in a coding agent's own history.
struct Session {
  std::string dialect;  // the id of the history it belongs to
  std::string id;
  // Where the session ran: its working directory, or only the MD5 digest of
  // it (32 lower-case hex digits) when the history keeps no more.
  std::optional<std::string> cwd;
  std::optional<std::string> cwd_md5;
  std::uint64_t started_at = 0;
  std::uint64_t last_activity_at = 0;

  // True when the session's working directory is `dir` (trailing slashes of
  // `dir` ignored) or lies below it; with only a digest, when the MD5 digest
  // of `dir` matches it.
  bool ran_in(std::string_view dir) const;

  friend bool operator==(const Session&, const Session&) = default;
};

// One prompt typed in a session; `at` is 0 when its time is unknown.
struct Prompt {
  std::string text;
  std::uint64_t at = 0;

  friend bool operator==(const Prompt&, const Prompt&) = default;
};

// The prompt behind a moment of a session and how many prompts followed it.
struct PromptBefore {
  std::optional<Prompt> prompt;
  std::size_t later = 0;
};

// The filter of `History::index`: a session is kept when the directory is
// absent or the session ran in it, and the bound is absent or the session's
// last activity is at or after it.
struct Scope {
  std::optional<std::uint64_t> since;
  std::optional<std::string> directory;

  bool keeps(const Session& session) const;
};

// One coding agent's history reader.
class History {
 public:
  virtual ~History() = default;
  // The reader's name, which is also the `dialect` of its sessions.
  virtual std::string id() const = 0;
  virtual std::vector<Session> index(const Scope& scope) const = 0;
  virtual PromptBefore prompt_before(const Session& session, std::uint64_t t) const = 0;
};

// The readers known to this machine.
class Histories {
 public:
  virtual ~Histories() = default;
  // The first reader (in the known order) that has a session with this id.
  virtual std::optional<std::pair<std::unique_ptr<History>, Session>> find_session(
      std::string_view id) const = 0;
  // The readers whose data is present here, in the known order.
  virtual std::vector<std::unique_ptr<History>> installed() const = 0;
};

// A machine without any history reader: nothing is found, nothing installed.
const Histories& no_histories();

}  // namespace zelk::why::history
