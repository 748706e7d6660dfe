#pragma once
// Services the intent writers use from subsystems that plug in later: sealing
// an intent into a signed block, the checkout's active task and the cloud
// sync of a logged row. A null service is an absent one: no block is sealed,
// there is no active task and nothing is sent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::intent_seams {

struct SealRequest {
  std::string agent_id;
  std::string intent;
  std::optional<std::string> intent_type;  // canonical, when given
  std::optional<std::string> session_id;
  std::vector<std::string> writes_paths = {};  // the block's declared writes; empty: no scope claim
};

struct RekorEntry {
  std::string uuid;
  std::int64_t log_index = 0;
  std::string url;
};

struct SealedBlock {
  std::string block_id;  // hyphenated UUID
  std::string key_id;    // the identity key that signed it
  std::optional<RekorEntry> rekor;  // when the block was also published
};

// Seals an intent into a signed block; best effort, nothing on failure.
class IntentSealer {
 public:
  virtual ~IntentSealer() = default;
  virtual std::optional<SealedBlock> seal(const std::filesystem::path& root, const SealRequest& request) = 0;
};

struct ActiveTask {
  std::string task_id;
  std::optional<std::uint64_t> task_seq;
};

// The task named in `.zelk/active_task`, else the single in-progress task.
class ActiveTaskSource {
 public:
  virtual ~ActiveTaskSource() = default;
  virtual std::optional<ActiveTask> resolve() = 0;
};

// Sends a row just appended to the intent log; the outcome is not reported.
class IntentPusher {
 public:
  virtual ~IntentPusher() = default;
  virtual void push(const std::filesystem::path& root, const Json& row) = 0;
};

struct IntentServices {
  IntentSealer* sealer = nullptr;
  ActiveTaskSource* active_task = nullptr;
  IntentPusher* pusher = nullptr;
};

}  // namespace zelk::intent_seams
