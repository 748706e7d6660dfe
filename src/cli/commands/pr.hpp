/*
 * Holds the values of one parsed pr command as a variant with a struct for each verb, which read()
 * fills and run() dispatches on. The commit-review verbs reuse the cloud client's own structs, so
 * CommitReview nests a second variant inside the first. An empty optional means the option was not
 * given.
 */
#pragma once
// zelk pr: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"
#include "cloud/cloud_commands/cloud_commands.hpp"

namespace zelk::app::cmd::pr {

struct Connect {
  std::string platform;
};
struct Review {
  std::int32_t pr = 0;
  bool dry_run = false;
  std::optional<std::string> base;
};
struct Status {};
struct Feedback {
  std::string event_id;
  std::string verdict;
  std::optional<std::string> note;
};

using CommitReviewList = cloud_commands::commit_review::List;
using CommitReviewGet = cloud_commands::commit_review::Get;
using CommitReviewGenerate = cloud_commands::commit_review::Generate;
using CommitReviewAction = cloud_commands::commit_review::Action;
struct CommitReview {
  CommitReviewAction command;
};

using PrAction = std::variant<Connect, Review, Status, Feedback, CommitReview>;
struct Pr {
  PrAction command;
};
Result<Pr> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::pr
