#pragma once
// `zelk node report`: the node's repositories, the ref-log rows the cloud has
// not seen (at most 500 a run, above the per-repository marks of
// `.node-report.json`) and its token metadata, signed with the node key and
// checked by the node itself before they leave the machine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "node/node_report/report.hpp"
#include "zelk/error.hpp"

namespace zelk::node_report {

struct NodeReport {
  std::string node_id;
  std::string name;
  std::string version;
  std::optional<std::string> url;
  std::string reported_at;
  std::vector<RepoRow> repos;
  std::vector<ReflogRow> reflog;
  std::vector<TokenRow> tokens;
  std::string key_id;
};

inline constexpr std::uint64_t kReportRows = 500;

struct ReportOptions {
  std::optional<std::string> name, url, cloud;
  bool full = false;
  bool dry_run = false;
};

struct ReportContext {
  std::function<std::int64_t()> now;
  std::string version;
  std::optional<std::string> hostname_var;  // HOSTNAME
  std::function<std::optional<std::string>()> hostname;  // the `hostname` program's answer
  // The cloud's origin and bearer token, or why there is none (`--cloud`
  // already applied by the caller when given).
  std::function<Result<std::pair<std::string, std::optional<std::string>>>()> cloud;
};

Json to_json(const NodeReport& report);
Result<void> save_state(const std::filesystem::path& data_dir, const ReportState& state);
Result<NodeReport> verify_wire(std::string_view body);
Result<void> verify_entries(const NodeReport& report);

Result<void> run_report(const std::filesystem::path& data_dir, const ReportOptions& options,
                        const ReportContext& context, std::ostream& out, bool colour);

}  // namespace zelk::node_report
