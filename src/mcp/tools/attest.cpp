// The attestation tools: the signed intent blocks of the repository, listed
// and verified one by one, as `zelk attest list` and `zelk attest verify` do.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "intent/intent_query/intent_query.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "signed/block_listing/block_listing.hpp"
#include "signed/key_chain/key_chain.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

Json tool_attest_list(const ToolCall& call) {
  block_listing::Filters filters;
  filters.human = arg_string(call.args, "human");
  if (const Json* type = arg(call.args, "intent_type"); type && !type->is_null()) {
    if (!type->is_string()) return error_result("intent_type must be a string, got " + json::dump(*type));
    const std::string given = type->get<std::string>();
    if (!given.empty()) {
      const auto& types = intent_query::kIntentTypes;
      if (std::find(std::begin(types), std::end(types), given) == std::end(types)) {
        return error_result(invalid_intent_type(given));
      }
      filters.intent_type = given;
    }
  }
  auto rows = block_listing::list_blocks_structured(call.server.context().cwd, filters);
  if (!rows) return error_result("attest list failed: " + rows.error());
  return text_result(json::dump_pretty(*rows));
}

Json tool_attest_verify(const ToolCall& call) {
  const std::optional<std::string> block_id = arg_string(call.args, "block_id");
  if (!block_id || block_id->empty()) return error_result("block_id is required (non-empty string).");
  const Json* no_rekor = arg(call.args, "no_rekor");
  key_chain::VerifyOptions options;
  options.no_rekor = no_rekor && no_rekor->is_boolean() && no_rekor->get<bool>();
  const repo::Context context = call.server.context().repo_context();
  const config::ZelkConfig config = load_config(call.server.context());
  auto report = key_chain::verify_block_structured({context, config}, *block_id, options);
  if (!report) return error_result("verify failed: " + report.error());
  return text_result(json::dump_pretty(*report));
}

}  // namespace zelk::mcp
