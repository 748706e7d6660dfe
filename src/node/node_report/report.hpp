#pragma once
// What a node says about itself: its repositories, the rows of its signed ref
// logs and the metadata (never the text) of the tokens it issued, gathered
// from disk; and the report state file `.node-report.json`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "node/node_reflog/reflog.hpp"
#include "node/node_store/node_store.hpp"
#include "zelk/error.hpp"
#include "zelk/httpd.hpp"

namespace zelk::node_report {

struct RepoRow {
  std::string name;
  std::uint64_t refs = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> last_push_at;
};
struct ReflogRow {
  std::uint64_t seq = 0;
  std::string repo;
  std::string ref;
  std::optional<std::string> old_id;
  std::string new_id;
  std::string who;
  std::string at;
  std::string entry_hash;
  std::optional<std::string> prev_hash;
  std::string signature;
};
struct TokenRow {
  std::string id;
  std::string label;
  std::string scope;
  std::optional<std::string> repo;
  std::string created_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> last_used_at;
  bool revoked = false;
};
struct ReportState {
  std::uint32_t schema_version = 1;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::map<std::string, std::uint64_t> high_water;
  std::optional<std::int64_t> last_reported_at;
};

Json to_json(const RepoRow& row);
Json to_json(const ReflogRow& row);
Json to_json(const TokenRow& row);
Json to_json(const ReportState& state);
Result<ReportState> read_state(std::string_view text);

using ReflogMap = std::map<std::string, std::vector<node_reflog::SignedRefEntry>>;

// RFC 3339 in UTC with whole seconds and 'Z'; the epoch when out of range.
std::string rfc3339(std::int64_t unix_seconds);
std::uint64_t dir_size(const std::filesystem::path& dir);
ReflogMap read_reflogs(const node_store::NodeStore& store);
std::vector<RepoRow> gather_repos(const node_store::NodeStore& store, const ReflogMap& logs);
std::vector<ReflogRow> gather_reflog(const ReflogMap& logs, const std::map<std::string, std::uint64_t>& high_water,
                                     std::uint64_t limit);
Result<std::vector<TokenRow>> gather_tokens(const std::filesystem::path& data_dir);
Result<ReportState> load_state(const std::filesystem::path& data_dir);

// The read API under /.zelk/node/, for node-wide read tokens only.
struct ReadApiServices {
  std::function<std::int64_t()> now;
  std::string version;
};
void add_read_routes(httpd::Router& router, std::shared_ptr<const node_store::NodeStore> store, ReadApiServices services);

}  // namespace zelk::node_report
