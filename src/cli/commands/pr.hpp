#pragma once
// zelk pr: its record, as its reader fills it from the parsed values.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zelk/cli.hpp"
#include "zelk/error.hpp"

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

struct CommitReviewList {
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  std::optional<std::string> intent_type;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct CommitReviewGet {
  std::string commit_sha;
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  bool json = false;
};
struct CommitReviewGenerate {
  std::string repo;
  std::string platform;
  std::int32_t pr_number = 0;
  std::string commits_json_file;  // "-" is standard input
  std::optional<std::string> pr_review_event_id;
  bool json = false;
};
using CommitReviewAction = std::variant<CommitReviewList, CommitReviewGet, CommitReviewGenerate>;
struct CommitReview {
  CommitReviewAction command;
};

using PrAction = std::variant<Connect, Review, Status, Feedback, CommitReview>;
struct Pr {
  PrAction command;
};
Result<Pr> read(const cli::Matches& m);

}  // namespace zelk::app::cmd::pr
