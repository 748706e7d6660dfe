#pragma once
// The run log: one record per run of the loop runner, appended as one JSON
// line to `<repo>/.zelk/crew/runs.jsonl` and listed newest first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_loop {

using zelk::Json;
using zelk::Result;

struct RunNode {
  std::string id;
  std::string title;
  std::string outcome;  // "merged", "completed", "failed", "rolled-back" count; other words only attempt
  std::optional<std::string> commit;
  std::optional<std::string> detail;

  bool operator==(const RunNode&) const = default;
};

struct RunRecord {
  std::string id;
  std::string runner;
  std::optional<std::string> crew;
  std::optional<std::string> goal;
  std::uint64_t jobs = 1;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::uint64_t attempted = 0;
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  std::vector<RunNode> nodes;

  // A new run: id "run-" and 8 hex digits of a random UUID, `jobs` 0 taken as 1.
  static RunRecord begin(std::string runner, std::optional<std::string> crew, std::optional<std::string> goal,
                         std::uint64_t jobs, std::int64_t started_at);
  // Adds the node and counts it by its outcome.
  void push(RunNode node);
  // `ended_at - started_at`, never negative; none while the run is under way.
  std::optional<std::int64_t> duration_secs() const;

  bool operator==(const RunRecord&) const = default;
};

// Every key written, absent values as null, in the record's order.
Json run_record_to_json(const RunRecord& record);
Json run_node_to_json(const RunNode& node);
// Reads an object (or an array of the values in key order).
Result<RunRecord> read_run_record(std::string_view text);

class RunLedger {
 public:
  static RunLedger at(const std::filesystem::path& repo_root);
  const std::filesystem::path& path() const { return path_; }

  // All readable records, newest start first (stable); never fails.
  std::vector<RunRecord> list() const;
  // Appends the record as one line in one write; creates the directory and file.
  Result<void> append(const RunRecord& record) const;

 private:
  explicit RunLedger(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zelk_loop
