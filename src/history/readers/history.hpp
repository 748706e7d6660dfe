#pragma once
// The coding agents' own session histories, read through one interface. Each
// agent's layout is one reader (a dialect); callers never know which one they
// hold. The scope, prompt and prompt-hit records are those of `why`'s seam,
// and `Histories` (dialects.hpp) is that seam's implementation, so `why`, the
// import and the session listing share one set of readers.
//
// Nothing here reports an error: missing directories, unreadable files and
// lines that are not JSON are passed over, giving fewer results.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "intent/why/history.hpp"
#include "zelk/repo.hpp"

namespace zelk::history {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;
using Scope = why::history::Scope;
using Prompt = why::history::Prompt;
using PromptBefore = why::history::PromptBefore;

// One conversation found in an agent's history: `why`'s session with the
// file that holds it and what a full read adds.
struct Session : why::history::Session {
  stdfs::path path;
  std::optional<std::string> branch;
  std::optional<std::string> title;
  std::optional<std::uint64_t> prompts;  // absent until `count`
  std::optional<std::uint64_t> steps;    // absent until `count`

  // "dialect", "id", "cwd", "cwd_digest", "branch", "title", "started_at",
  // "last_activity_at", "prompts", "steps", "path"; absent values as null.
  Json to_json() const;
};

class History {
 public:
  virtual ~History() = default;
  virtual std::string id() const = 0;
  virtual std::string display() const = 0;
  // Where the agent keeps its histories here; present only when it exists.
  virtual std::optional<stdfs::path> root() const = 0;
  // The sessions the scope keeps, from the head of each file only.
  virtual std::vector<Session> index(const Scope& scope) const = 0;
  // The session with prompt and step counts from a full read.
  virtual Session count(Session session) const = 0;
  std::vector<Session> sessions(const Scope& scope) const;
  virtual std::optional<Session> session_by_id(std::string_view id) const = 0;
  virtual std::vector<Prompt> prompts(const Session& session) const = 0;
  // The last dated prompt at or before t (t 0: the last dated one) and how
  // many dated prompts came after t; with none such, the last prompt.
  virtual std::optional<PromptBefore> prompt_before(const Session& session, std::uint64_t t) const = 0;
};

// The readers need only the home directory.
std::unique_ptr<History> claude(std::optional<stdfs::path> home);
std::unique_ptr<History> codex(std::optional<stdfs::path> home);
std::unique_ptr<History> kimi(std::optional<stdfs::path> home);
std::unique_ptr<History> opencode(std::optional<stdfs::path> home);

// How this program was found to run under OpenCode.
struct OpenCodeInfo {
  std::string method;  // "env_var", "process" or "config_file"
  std::optional<std::string> version;
  std::optional<std::string> session;
  std::optional<std::string> project;
};

// Whether the program runs under OpenCode: one of its variables in the
// context's environment, else a running process whose name holds "opencode"
// (the process table under `proc_root`, in ascending process id), else a
// `.opencode` or `.opencode.json` entry in the context's directory. Never
// fails: a check that cannot be made gives nothing.
std::optional<OpenCodeInfo> detect_opencode(const repo::Context& context,
                                            const stdfs::path& proc_root = "/proc");

// ---- shared line helpers ----------------------------------------------------

// The JSON values of a file's first n lines (non-JSON lines count, are skipped).
std::vector<Json> head_rows(const stdfs::path& path, std::size_t n);
// Seconds since 1970 from a number (milliseconds from 1e11 up), numeric text
// or RFC 3339 text; 0 when none.
std::uint64_t parse_ts(const Json& value);
std::uint64_t mtime_secs(const stdfs::path& path);
// The text of a message value: a string, an array of strings and "text"
// blocks, or an object's `content` / `text`; trimmed.
std::string message_text(const Json& value);
// Text the agent put into the conversation itself (command echoes, system
// reminders, whole markup blocks), not something a person typed.
bool is_injected_text(std::string_view text);
// Each line of the file from the last to the first (valid UTF-8 ones only),
// read backwards in blocks; the visitor returns false to stop.
void rev_lines(const stdfs::path& path, const std::function<bool(std::string_view)>& visit);
// Each line of the file from the first, stopping at one that is not UTF-8;
// the visitor returns false to stop.
bool for_lines(const stdfs::path& path, const std::function<bool(std::string_view)>& visit);
// Every prompt of the file from the first line, as `parse` reads each line.
std::vector<Prompt> prompts_of_file(const stdfs::path& path,
                                    const std::function<std::optional<Prompt>(std::string_view)>& parse);
// The prompt hit of a walk from the end over parsed prompts.
std::optional<PromptBefore> walk_prompt_before(const stdfs::path& path, std::uint64_t t,
                                               const std::function<std::optional<Prompt>(std::string_view)>& parse);
// The sessions in ascending last activity, stable.
void sort_by_activity(std::vector<Session>& sessions);

}  // namespace zelk::history
