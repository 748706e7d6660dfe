// zelk_memory_*: the project memory's cloud copy, listed and pushed.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

Json tool_memory_cloud_list(const ToolCall& call) {
  Query q;
  q.add("page", arg_i64(call.args, "page"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "memory-cloud-list", "GET", "/api/v2/memory" + q.text, std::nullopt, k20s);
}

// The free-text note body of a memory push.
Json build_memory_push_body(const std::string& text, const Json& options) {
  Json body = Json::object();
  body["body"] = text;
  for (const char* key : {"title", "kind", "repo_full_name", "entry_id", "section", "added_at", "added_by", "tags",
                          "sig", "sig_pubkey", "sig_key_id", "source_commit", "source_symbol", "source_symbol_hash",
                          "intent_id", "signer_key_id", "supersedes"})
    if (const Json* v = arg(options, key)) body[key] = *v;
  for (const char* key : {"valid_from", "valid_to"})
    if (auto v = arg_string(options, key)) body[key] = *v;
  return body;
}

Json tool_memory_cloud_push(const ToolCall& call) {
  auto entry = arg_nonblank(call.args, "entry_id");
  auto text = arg_nonblank(call.args, "body");
  if (entry && text)
    return error_result(
        "pass either entry_id (to push a stored memory entry with its signature) or body (to push a free-text "
        "note), not both.");
  if (!entry && !text) return error_result("pass entry_id to push a stored memory entry, or body to push a free-text note.");
  // A stored entry is found in the project memory, which this build does not have.
  if (entry) return error_result("zelk_memory_cloud_push: the project memory is not built yet");
  return exchange(call, "memory-cloud-push", "POST", "/api/v2/memory", build_memory_push_body(trim_copy(*text), call.args),
                  k20s);
}

}  // namespace zelk::mcp
