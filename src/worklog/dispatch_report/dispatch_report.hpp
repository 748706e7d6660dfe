#pragma once
// The account of one repository over a time window: every commit with the
// symbols it changed, the intent an agent declared for it and the prompt the
// person typed; and the labels agents are shown under.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "worklog/goals/goals.hpp"

namespace zelk::dispatch_report {

struct Prompt {
  std::string text;
  std::uint64_t at = 0;  // seconds since the Unix epoch
};

// One commit of the window.
struct Change {
  std::optional<intent_log::IntentRow> intent;
  std::string sha;
  std::string short_sha;
  std::string author;
  std::string email;
  std::string subject;
  std::vector<std::string> added;
  std::vector<std::string> changed;
  std::vector<std::string> removed;
  std::vector<std::string> files;  // at most 60 source paths, in byte order
  std::uint64_t files_not_parsed = 0;
  std::optional<Prompt> prompt;
  std::uint64_t at = 0;
  std::string intent_basis;  // how the intent was matched; empty: not said
  std::string prompt_basis;  // how the prompt was matched; empty: not said
  std::vector<goals::model::GoalRecord> goals;  // the goals the commit proves
};

struct RepoReport {
  std::string name;
  std::filesystem::path root;
  std::string branch = "HEAD";
  std::vector<Change> changes;  // newest first
  std::optional<std::string> problem;
  std::uint64_t since = 0;
  std::uint64_t until = 0;
  std::uint64_t commits_not_detailed = 0;
  std::map<std::string, std::uint64_t> people;
  std::map<std::string, std::uint64_t> agents;

  // The number of distinct paths over the changes' files.
  std::uint64_t files_touched() const;
  // The distinct goals (by id) of the changes, in order of first appearance.
  std::vector<const goals::model::GoalRecord*> goals() const;
};

// The whole report: one repository report per root, in root order.
struct Dispatch {
  std::string window;  // the window as the user gave it ("1w")
  std::vector<RepoReport> repos;
  std::uint64_t since = 0;  // start of the window, Unix seconds
  std::uint64_t until = 0;  // when the report was made, Unix seconds
};

// The text with its first character upper-cased (Unicode mapping), the rest as it is.
std::string titled(std::string_view text);
// The label of an agent: `titled` of its id; for rows of the automatic hook
// ("hook_auto") the intent's first word when it names a known agent, else
// "unnamed agent".
std::string agent_label(std::string_view agent_id, std::string_view intent);

}  // namespace zelk::dispatch_report
