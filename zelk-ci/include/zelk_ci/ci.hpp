#pragma once
// Loading, running and exporting Semantic CI pipelines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_ci/gates.hpp"
#include "zelk_ci/model.hpp"

namespace zelk_ci {

namespace parse {
// Error messages are chains, outermost first, joined by ": ".
zelk::Result<model::Pipeline> parse_str(std::string_view text);
zelk::Result<std::vector<model::Trigger>> parse_triggers(const std::vector<std::string>& spellings);
zelk::Result<std::vector<model::Pipeline>> load(const std::filesystem::path& root);
model::Pipeline default_pipeline();
std::string gates_default_name(std::string_view id);
}  // namespace parse

inline zelk::Result<std::vector<model::Pipeline>> load_pipelines(const std::filesystem::path& root) {
  return parse::load(root);
}

namespace executor {
model::PipelineRun run(const model::Pipeline& pipeline, model::Trigger trigger, const gates::GateContext& context,
                       const std::filesystem::path& root);
std::optional<std::string> tail_detail(std::string_view command, std::string_view out, std::string_view err);
}  // namespace executor

zelk::Result<std::vector<model::PipelineRun>> run(const std::filesystem::path& root, model::Trigger trigger,
                                                  const gates::GateContext& context,
                                                  const std::optional<std::string>& pipeline_name = {});
bool any_blocked(const std::vector<model::PipelineRun>& runs);
// The blocking failures that the pre-commit path enforces itself: all but taste and no-secrets.
std::vector<model::StepResult> unenforced_blockers(const std::vector<model::PipelineRun>& runs);

namespace export_ {
// Where the hosted workflow fetches the installer from, and the SHA-256 the
// fetched script must have before it is run.
inline constexpr std::string_view kInstallScriptUrl = "https://zelk.dev/install.sh";
inline constexpr std::string_view kInstallScriptSha256 =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct InstallSource {
  std::string url{kInstallScriptUrl};
  std::string sha256{kInstallScriptSha256};
};

std::string github_workflow(const std::vector<model::Pipeline>& pipelines, const InstallSource& install = {});
}  // namespace export_

}  // namespace zelk_ci
