/*
 * Turns checkpoint records into their stored JSON text and back, and orders them by time. Reading
 * first tries a direct reader for text in the stored form; when that yields nothing, the text is
 * parsed into a node tree and checkpoint_from_node takes the fields from it. Writing goes straight
 * to text, and its bytes have to match the pretty form of to_json, so a changed field must be
 * changed in both writers and both readers. Failures come back as Result errors.
 */
#include "code/checkpoint/checkpoint.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "code/checkpoint/checkpoint_text.hpp"
#include "zelk/json.hpp"

namespace zelk::checkpoint {

namespace {

// An absent text becomes null, which stays distinct from a text that is present but empty.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A 32-bit float is written in its own shortest form (0.85, not 0.8500000238418579).
double widen_shortest(float value) {
  char buf[64];
  // One byte of the buffer is held back for the terminator that strtod needs.
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
  // If the digits cannot be written, the plain widened value is used.
  if (res.ec != std::errc{}) return static_cast<double>(value);
  *res.ptr = '\0';
  return std::strtod(buf, nullptr);
}

Result<float> as_f32(const json::Node& node) {
  auto v = json::as_f64(node);
  if (!v) return std::unexpected(v.error());
  return static_cast<float>(*v);
}

// An object of text values; for a key given twice the later one wins, as for
// any map.
Result<std::map<std::string, std::string>> as_text_map(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : node.members) {
    auto text = json::as_text(value);
    if (!text) return std::unexpected(text.error());
    out.insert_or_assign(key, std::move(*text));
  }
  return out;
}

}  // namespace

std::uint64_t normalized_ms(std::uint64_t timestamp) {
  // 1,700,000,000 is below the threshold and becomes 1,700,000,000,000; a value equal to the
  // threshold stays as it is. The product cannot overflow, since the factor is below 10^12.
  return timestamp < kMillisThreshold ? timestamp * 1000 : timestamp;
}

void sort_newest_first(std::vector<CheckpointData>& checkpoints) {
  // Comparing normalised times lets records in seconds and in milliseconds mix. Records of equal
  // time keep their given order here and in sort_oldest_first, so one result need not be the exact
  // reverse of the other.
  std::stable_sort(checkpoints.begin(), checkpoints.end(), [](const CheckpointData& a, const CheckpointData& b) {
    return normalized_ms(a) > normalized_ms(b);
  });
}

void sort_oldest_first(std::vector<CheckpointData>& checkpoints) {
  std::stable_sort(checkpoints.begin(), checkpoints.end(), [](const CheckpointData& a, const CheckpointData& b) {
    return normalized_ms(a) < normalized_ms(b);
  });
}

Json to_json(const CheckpointData& checkpoint) {
  Json out = Json::object();
  out["id"] = checkpoint.id;
  out["agent_id"] = checkpoint.agent_id;
  out["intent"] = checkpoint.intent;
  Json nodes = Json::array();
  for (const auto& node : checkpoint.ast_nodes) nodes.push_back(models::to_json(node));
  out["ast_nodes"] = std::move(nodes);
  out["timestamp"] = checkpoint.timestamp;
  if (checkpoint.intent_vector) {
    Json vec = Json::array();
    for (float f : *checkpoint.intent_vector) vec.push_back(widen_shortest(f));
    out["intent_vector"] = std::move(vec);
  } else {
    out["intent_vector"] = nullptr;
  }
  out["intent_vector_model"] = opt_text(checkpoint.intent_vector_model);
  out["env_fingerprint"] = opt_text(checkpoint.env_fingerprint);
  Json oids = Json::object();
  // The map iterates in path order, so equal records list their files alike. With no files this
  // stays an empty object, not null, which the reader would refuse.
  for (const auto& [path, oid] : checkpoint.file_oids) oids[path] = oid;
  out["file_oids"] = std::move(oids);
  out["scope"] = checkpoint.scope ? *checkpoint.scope : Json(nullptr);
  return out;
}

Result<std::string> to_pretty_text(const CheckpointData& checkpoint) {
  // Exceptions thrown while the text is built, such as a failed allocation, become an error result
  // here.
  try {
    // Written directly: the bytes of the pretty writer over to_json, without
    // building that value for a record of perhaps hundreds of thousands of nodes.
    std::string out;
    out.reserve(text_form::pretty_size_hint(checkpoint));
    text_form::append_pretty(out, checkpoint);
    return out;
  } catch (const std::exception& e) {
    return fail(std::string("cannot write checkpoint: ") + e.what());
  }
}

Result<CheckpointData> checkpoint_from_node(const json::Node& node) {
  auto fields = json::Fields::of(node, "struct CheckpointData");
  if (!fields) return std::unexpected(fields.error());
  const json::Fields& f = *fields;
  CheckpointData out;

  ZELK_TAKE(out.id, f.text("id"));
  ZELK_TAKE(out.agent_id, f.text("agent_id"));
  ZELK_TAKE(out.intent, f.text("intent"));
  ZELK_TAKE(out.ast_nodes,
            f.field("ast_nodes", [](const json::Node& n) { return json::as_list(n, models::ast_node_from_node); }));
  ZELK_TAKE(out.timestamp, f.u64("timestamp"));
  ZELK_TAKE(out.intent_vector,
            f.opt_field("intent_vector", [](const json::Node& n) { return json::as_list(n, as_f32); }));
  ZELK_TAKE(out.intent_vector_model, f.opt_text("intent_vector_model"));
  ZELK_TAKE(out.env_fingerprint, f.opt_text("env_fingerprint"));
  // Records without this key get an empty map.
  ZELK_TAKE(out.file_oids, f.field_or("file_oids", as_text_map, std::map<std::string, std::string>{}));
  ZELK_TAKE(out.scope, f.opt_field("scope", [](const json::Node& n) -> Result<Json> { return json::to_json(n); }));
  return out;
}

Result<CheckpointData> parse_checkpoint(std::string_view text) {
  // Text in the form the store writes is read without a value tree; any
  // other text goes through the strict reader and its rules and errors.
  if (auto direct = text_form::read_pretty(text)) return std::move(*direct);
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return checkpoint_from_node(*node);
}

// The filter runs inside the direct reader, or after the full parse on the other path. There a
// malformed node fails the whole record even if the filter would have dropped it.
Result<CheckpointData> parse_checkpoint(std::string_view text, const NodeFilter& keep) {
  if (auto direct = text_form::read_pretty(text, keep)) return std::move(*direct);
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto parsed = checkpoint_from_node(*node);
  if (!parsed) return std::unexpected(parsed.error());
  // The test is negated because erase_if removes what its predicate accepts.
  std::erase_if(parsed->ast_nodes, [&](const models::AstNode& n) { return !keep(n); });
  return parsed;
}

Result<StoredRecord> read_stored(std::string text, NodeDetail detail) {
  std::size_t count = 0;
  // The direct reader gets a counter only in counted mode; in full mode the null pointer leaves
  // count at 0, and the next line sets it from the nodes.
  if (auto direct = text_form::read_pretty(text, detail == NodeDetail::counted ? &count : nullptr)) {
    if (detail == NodeDetail::full) count = direct->ast_nodes.size();
    // The text is moved only after reading has finished, and the record owns its strings, so it
    // does not depend on that buffer.
    return StoredRecord{std::move(*direct), std::move(text), count};
  }
  auto parsed = parse_checkpoint(text);
  if (!parsed) return std::unexpected(parsed.error());
  // The new text must be written before the nodes are cleared below, or it would lose them. A
  // record of three nodes on one line, read in counted mode, returns indented text with all three,
  // a node_count of 3 and an empty ast_nodes.
  auto written = to_pretty_text(*parsed);
  if (!written) return std::unexpected(written.error());
  count = parsed->ast_nodes.size();
  // Assigning a fresh vector instead of calling clear() also lets go of the old storage.
  if (detail == NodeDetail::counted) parsed->ast_nodes = {};
  return StoredRecord{std::move(*parsed), std::move(*written), count};
}

}  // namespace zelk::checkpoint
