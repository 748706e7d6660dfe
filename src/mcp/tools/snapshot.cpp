// The file-safety tools: pre-edit snapshots, their list, and the symbol rewind.
// The snapshot store and the rewind work on paths relative to the process's
// working directory, which is the server's working directory.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "intent/edit_reason/edit_reason.hpp"
#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "rewind/rewind_plan/rewind_flow.hpp"
#include "rewind/snapshot/snapshot.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

std::optional<std::string> path_escape(const McpContext& ctx, std::string_view file_path) {
  std::error_code ec;
  stdfs::path root = repo_root_or_cwd(ctx.cwd);
  stdfs::path root_real = stdfs::weakly_canonical(root, ec);
  if (ec) root_real = root;
  stdfs::path given(file_path);
  stdfs::path full = given.is_absolute() ? given : ctx.cwd / given;
  // Links are resolved as far as the path exists, so a link that leads out of
  // the work tree is caught like a ".." that does.
  stdfs::path real = stdfs::weakly_canonical(full, ec);
  if (ec) real = full.lexically_normal();
  auto rel = real.lexically_relative(root_real);
  if (!rel.empty() && *rel.begin() != ".." && !rel.is_absolute()) return std::nullopt;
  return fmt::format("{} lies outside the work tree {}", std::string(file_path), root_real.string());
}

Json tool_snapshot(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  auto file_path = arg_string(call.args, "file_path");
  if (!file_path) return error_result("file_path is required.");
  const std::string why = trim_copy(arg_string(call.args, "why").value_or(""));
  // A path outside the work tree is refused before anything is read or written.
  if (auto escape = path_escape(ctx, *file_path)) return error_result("Snapshot failed: " + *escape);
  const stdfs::path root = repo_root_or_cwd(ctx.cwd);
  if (!why.empty()) edit_reason::record(root, *file_path, why, std::nullopt);
  auto id = snapshot::SnapshotStore::snapshot_file(*file_path, "mcp_pre_edit", "MCP Agent");
  if (!id) return error_result("Snapshot failed: " + id.error().message);
  std::string text = fmt::format("Snapshot saved: {}. File '{}' can now be recovered with `zelk rewind`.", *id,
                                 *file_path);
  if (!why.empty())
    text += fmt::format("\nReason recorded against {}: \"{}\"", *file_path, why);
  else
    text +=
        "\nNo reason recorded for this file. Pass `why` — one line on what you are changing here and what it is "
        "for — so the intent log carries your reasoning next to this file, not just the fact that it changed.";
  return text_result(std::move(text));
}

Json tool_snapshot_list(const ToolCall& call) {
  auto file_path = arg_string(call.args, "file_path");
  auto list = file_path ? snapshot::SnapshotStore::get_snapshots_for_file(*file_path)
                        : snapshot::SnapshotStore::get_all_snapshots();
  if (list.empty()) return text_result("No snapshots found. Use zelk_snapshot before editing files.");
  Json doc = Json::object();
  doc["count"] = static_cast<std::uint64_t>(list.size());
  Json items = Json::array();
  for (std::size_t i = 0; i < list.size() && i < 20; ++i) {
    Json o = Json::object();
    o["file"] = list[i].file_path;
    o["trigger"] = list[i].trigger;
    o["agent"] = list[i].agent_id;
    o["ts"] = list[i].timestamp;
    items.push_back(std::move(o));
  }
  doc["snapshots"] = std::move(items);
  return text_result(zelk_toon::encode(doc));
}

Json tool_rewind(const ToolCall& call) {
  const McpContext& ctx = call.server.context();
  auto identifier = arg_string(call.args, "identifier");
  if (!identifier) return error_result("identifier is required.");
  auto file_path = arg_string(call.args, "file_path");
  if (!file_path) return error_result("file_path is required.");
  if (auto escape = path_escape(ctx, *file_path)) return error_result("Cannot read file: " + *escape);
  auto reply = rewind_plan::rewind_tool(call.args);
  return reply.is_error ? error_result(std::move(reply.text)) : text_result(std::move(reply.text));
}

}  // namespace zelk::mcp
