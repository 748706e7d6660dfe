#pragma once
// One semantic checkpoint: the parsed function-level nodes of the files a
// change touched, the intent stated for it, who made it and when. The same
// pretty JSON text is the content of a checkpoint note, of the staging file
// and of checkpoint.json on the shadow branch.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "code/parser/models.hpp"
#include "zelk/error.hpp"

namespace zelk::json {
struct Node;
}

namespace zelk::checkpoint {

struct CheckpointData {
  // UUID v4, hyphenated (capture, live sync) or 32 hex digits (the baseline).
  std::string id;
  std::string agent_id;
  std::string intent;
  // Nodes of every parsed file, in parse order.
  std::vector<models::AstNode> ast_nodes;
  // Milliseconds since the Unix epoch; older records may hold seconds (see
  // normalized_ms).
  std::uint64_t timestamp = 0;
  std::optional<std::vector<float>> intent_vector;
  std::optional<std::string> intent_vector_model;
  std::optional<std::string> env_fingerprint;
  // Index path -> "v3:" + the 40-hex blob id of the file's staged content.
  std::map<std::string, std::string> file_oids;
  // The scope manifest, kept verbatim.
  std::optional<Json> scope;

  bool operator==(const CheckpointData&) const = default;
};

// Timestamps below this are seconds, at or above it milliseconds.
inline constexpr std::uint64_t kMillisThreshold = 1'000'000'000'000ULL;

// The timestamp in milliseconds: seconds are multiplied by 1000.
std::uint64_t normalized_ms(std::uint64_t timestamp);
inline std::uint64_t normalized_ms(const CheckpointData& checkpoint) { return normalized_ms(checkpoint.timestamp); }

// Stable sorts on the normalised time.
void sort_newest_first(std::vector<CheckpointData>& checkpoints);
void sort_oldest_first(std::vector<CheckpointData>& checkpoints);

// The JSON value: all ten keys in declaration order, absent values as null.
Json to_json(const CheckpointData& checkpoint);
// The stored text form: to_json written with two-space indentation, no final newline.
Result<std::string> to_pretty_text(const CheckpointData& checkpoint);

// Reads a record. Required: id, agent_id, intent, ast_nodes, timestamp. A key
// given twice is an error, unknown keys are skipped; file_oids may be absent
// (empty) but not null; the optional fields may be absent or null.
Result<CheckpointData> checkpoint_from_node(const json::Node& node);
Result<CheckpointData> parse_checkpoint(std::string_view text);
// Which nodes of a record a reader keeps.
using NodeFilter = std::function<bool(const models::AstNode&)>;
// The record with only the nodes `keep` accepts, in their order; the text is
// read and refused exactly as by parse_checkpoint.
Result<CheckpointData> parse_checkpoint(std::string_view text, const NodeFilter& keep);

// A record and its text in the stored form.
struct StoredRecord {
  CheckpointData checkpoint;  // without its nodes when they were only counted
  std::string text;
  std::size_t node_count = 0;
};
// Whether a record read for its text keeps its nodes or only counts them
// (a caller that files the text needs no more, and a large record's nodes
// take more memory than its text).
enum class NodeDetail { full, counted };
// Reads a record and keeps its text: as given when it already is what
// to_pretty_text writes for the record (so it needs no second writing),
// else the record written anew.
Result<StoredRecord> read_stored(std::string text, NodeDetail detail = NodeDetail::full);

}  // namespace zelk::checkpoint
