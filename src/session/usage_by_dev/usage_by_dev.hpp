#pragma once
// Usage per month, developer and agent, kept in the repository's
// `.zelk/usage_by_dev.jsonl` so that it travels through git. Each identity
// owns the rows it wrote (their `origin`) and rebuilds them from this
// checkout's session records on every usage report; rows of other
// identities pass through unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "session/session_store/session_store.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage_by_dev {

using Json = nlohmann::ordered_json;

struct DevUsageRow {
  std::string month, developer, handle, agent_id;
  std::uint64_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0;
  double cost_usd = 0;
  std::uint32_t sessions = 0;
  std::uint64_t updated_at = 0;
  std::string origin;
  std::optional<Json> scope;
};

struct Refreshed {
  std::vector<DevUsageRow> rows;         // the whole file after the merge, sorted
  std::optional<std::string> write_error;  // the file could not be rewritten
  std::string self;                      // this identity's e-mail
};

// Rebuilds this identity's rows and rewrites the file; with no `.zelk`
// folder at the root nothing is read or written.
Refreshed refresh(const repo::Context& ctx, const session::SessionDerudur& store);

std::vector<DevUsageRow> load_rows(const std::filesystem::path& path);
void sort_rows(std::vector<DevUsageRow>& rows);
// The rows of the months from the one holding `since` on (all without it).
std::vector<DevUsageRow> rows_in_window(const std::vector<DevUsageRow>& rows, std::optional<std::uint64_t> since);
Json rows_to_json(const std::vector<DevUsageRow>& rows);
std::string row_line(const DevUsageRow& row);
void print_by_dev(std::ostream& out, const std::vector<DevUsageRow>& rows, bool colour);

}  // namespace zelk::usage_by_dev
