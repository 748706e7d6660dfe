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
  // Passed on as given; the listing does the matching, and an absent value leaves the filter
  // unset.
  filters.human = call.text("human");
  // Absent, null and "" all mean no filter. Another type or an unknown name is an error, so a
  // misspelt filter is not mistaken for a repository without matching blocks.
  if (const Json* type = call.value("intent_type"); type && !type->is_null()) {
    if (!type->is_string()) return error_result("intent_type must be a string, got " + json::dump(*type));
    const std::string given = type->get<std::string>();
    if (!given.empty()) {
      // Bound by reference so that an array stays an array; a plain auto copy would decay to a
      // pointer, and std::end would no longer compile.
      const auto& types = intent_query::kIntentTypes;
      // The whole text is compared, case included, so a type must be spelled exactly as in the
      // table.
      if (std::find(std::begin(types), std::end(types), given) == std::end(types)) {
        return error_result(invalid_intent_type(given));
      }
      filters.intent_type = given;
    }
  }
  auto rows = block_listing::list_blocks_structured(call.server.context().cwd, filters);
  if (!rows) return error_result("attest list failed: " + rows.error().message);
  return text_result(json::dump_pretty(*rows));
}

Json tool_attest_verify(const ToolCall& call) {
  // Dereferenced below without a test; the nonempty row in kAttestVerifyArgs has to guarantee a
  // value.
  const std::optional<std::string> block_id = call.text("block_id");
  key_chain::VerifyOptions options;
  // Leaving the argument out gives false, so the Rekor check is skipped only on request.
  options.no_rekor = call.flag("no_rekor").value_or(false);
  // The same loader that cloud_target uses, so verification and the cloud tools work from the same
  // stored settings.
  const config::ZelkConfig config = load_config(call.context);
  auto report = key_chain::verify_block_structured({call.context, config}, *block_id, options);
  // Only a failure to produce a report becomes an error result. A finished report is returned as
  // it is, whatever it says about the signature, so callers must read its fields and not take a
  // result without an error as proof that the block verified.
  if (!report) return error_result("verify failed: " + report.error().message);
  return text_result(json::dump_pretty(*report));
}

namespace tool_rows {

using K = ArgCheck::Kind;

// Both are optional and so carry no message. The handler still tests the type of intent_type
// itself, because it tells null and "" apart from a wrong value.
constexpr ArgCheck kAttestListArgs[] = {
    {"human", K::text},
    {"intent_type", K::text},
};

// Marked as closed-world, unlike the verify row: listing concerns the blocks under .zelk/blocks,
// while verifying may fetch the transparency log and the cloud's rotation mirror.
const ToolDef attest_list{
    .name = "zelk_attest_list",
    .run = tool_attest_list,
    .args = kAttestListArgs,
    .entry = R"json({
  "description": "List signed intent blocks under .zelk/blocks/ as a JSON array. Each row carries id, kind, created_at, signature flag, rekor flag, human_id (DID form, when the block was signed with a dual-identity binding), and intent_type (when stamped at sign time per S2-TIB). Optional `human` arg filters to blocks signed for a specific identity (raw env value or DID form). Optional `intent_type` arg filters to one canonical type (FeatureAdd / BugFix / Refactor / Revert / Performance / Docs / Deps); untyped blocks are excluded when the filter is present. Pair with zelk_attest_verify to enumerate-then-verify from a downstream agent without shelling out.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "human": {
        "type": "string",
        "description": "Filter to blocks signed for this human (raw env value e.g. 'tamsel@pelvorn' OR DID form e.g. 'did:zelk:human/tamsel-pelvorn')."
      },
      "intent_type": {
        "type": "string",
        "description": "Filter to one canonical type. Invalid values rejected with isError."
      }
    }
  },
  "annotations": {
    "title": "List Signed Intent Blocks",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// The message belongs to the check, so tool_attest_verify has no error of its own for a missing
// id.
constexpr ArgCheck kAttestVerifyArgs[] = {
    {"block_id", K::nonempty, "block_id is required (non-empty string)."},
    {"no_rekor", K::boolean},
};

// The field names in the description are what an agent branches on. They are plain text here, so
// renaming a field of the report means editing them by hand.
const ToolDef attest_verify{
    .name = "zelk_attest_verify",
    .run = tool_attest_verify,
    .args = kAttestVerifyArgs,
    .entry = R"json({
  "description": "Verify a signed intent block by id. Checks the ed25519 signature against the local key; when the block was signed by a key that has since been rotated out, walks the on-disk rotation chain to recover the historical pubkey, and (if the local chain is incomplete) auto-pulls the cloud rotation mirror once and retries. When the block carries a Rekor stamp, re-fetches the transparency-log entry to detect drift. Returns structured fields (signature_verified, key_id, human_id when present, recovered_via_chain.{hops,hop_count,auto_pulled_from_cloud}, rekor.status) so an agent can branch on the result.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "block_id": {
        "type": "string",
        "description": "UUID of the signed block under .zelk/blocks/."
      },
      "no_rekor": {
        "type": "boolean",
        "description": "Skip the Rekor inclusion check even if the block carries a stamp. Default false."
      }
    },
    "required": [
      "block_id"
    ]
  },
  "annotations": {
    "title": "Verify Signed Intent Block",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
