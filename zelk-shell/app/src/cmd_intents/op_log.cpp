/*
 * Builds one entry with a fresh id, writes it out as JSON and appends it to the log as a line. The
 * id is returned only after the append has succeeded, so a caller that holds one has an entry on
 * disk.
 */
#include "cmd_intents/op_log.hpp"

#include <fmt/format.h>

#include "zelk/fs.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell::intents {

std::expected<std::string, std::string> record_op(const std::filesystem::path& root, std::string_view kind,
                                                  std::string_view summary, std::string_view agent_id,
                                                  const zelk::Json& undo_payload, std::uint64_t now) {
  zelk::Json entry = zelk::Json::object();
  entry["op_id"] = zelk::uuid::v4();
  entry["ts"] = now;
  entry["kind"] = std::string(kind);
  entry["summary"] = std::string(summary);
  entry["agent_id"] = std::string(agent_id);
  entry["undo_payload"] = undo_payload;
  entry["undone_at"] = nullptr;
  std::string line;
  // Serializing comes before the file is touched, so an entry that cannot be written as JSON
  // leaves the log as it was.
  try {
    line = entry.dump();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("serialize op: {}", e.what()));
  }
  zelk::fs::AppendOptions options;
  options.mode = 0666;
  if (auto done = zelk::fs::append_line(root / ".zelk" / "op_log.jsonl", line, options); !done)
    return std::unexpected(fmt::format("write op_log: {}", done.error().message));
  return entry["op_id"].get<std::string>();
}

}  // namespace zelk_shell::intents
