/*
 * Turns the carry-over record into JSON and translates its mode to and from text. The conversion
 * walks the record from top to bottom, building each nested object or list on the side and moving
 * it into its parent once complete. It writes the values as they stand, so redaction has to be
 * done beforehand.
 */
#include "continuity/carryover/model.hpp"

#include <nlohmann/json.hpp>

#include "zelk/text.hpp"

namespace zelk::continuity::model {

namespace {

template <class T>
void put(Json& o, const char* key, const std::optional<T>& v) {
  // Tests presence, not content: an optional holding an empty string still writes its key, while a
  // missing one leaves no null behind.
  if (v) o[key] = *v;
}

}  // namespace

std::optional<CarryoverMode> parse_mode(std::string_view text) {
  const std::string t = text::to_lower_ascii(text::trim(text));
  if (t == "full") return CarryoverMode::Full;
  if (t == "semantic" || t == "compact") return CarryoverMode::Semantic;
  return std::nullopt;
}

// The inverse of parse_mode except for the alias: "compact" is read as Semantic and written back
// as "semantic".
std::string_view mode_name(CarryoverMode mode) { return mode == CarryoverMode::Full ? "full" : "semantic"; }

Json ZelkCarryover::to_json() const {
  Json o = Json::object();
  o["version"] = version;
  o["mode"] = mode_name(mode);
  o["generated_at"] = generated_at;
  o["repo"] = repo;
  put(o, "branch", branch);
  put(o, "target_agent", target_agent);
  if (session) {
    const SessionDigest& s = *session;
    Json j = Json::object();
    j["session_id"] = s.session_id;
    j["agent_id"] = s.agent_id;
    put(j, "model", s.model);
    put(j, "branch", s.branch);
    put(j, "base_commit", s.base_commit);
    j["started_at"] = s.started_at;
    j["last_activity"] = s.last_activity;
    j["files_touched"] = s.files_touched;
    put(j, "first_prompt", s.first_prompt);
    if (s.summary) {
      Json m = Json::object();
      m["intent"] = s.summary->intent;
      m["outcome"] = s.summary->outcome;
      m["open_items"] = s.summary->open_items;
      m["learnings"] = s.summary->learnings;
      j["summary"] = std::move(m);
    }
    o["session"] = std::move(j);
  }
  // The suffix keeps this local from hiding the member intents, which the loop reads.
  Json intents_j = Json::array();
  for (const auto& i : intents) {
    Json j = Json::object();
    j["timestamp"] = i.timestamp;
    j["agent_id"] = i.agent_id;
    j["intent"] = i.intent;
    put(j, "intent_type", i.intent_type);
    put(j, "signed_block_id", i.signed_block_id);
    intents_j.push_back(std::move(j));
  }
  o["intents"] = std::move(intents_j);
  Json nodes = Json::array();
  for (const auto& n : touched_nodes) {
    Json j = Json::object();
    j["node_id"] = n.node_id;
    put(j, "identifier", n.identifier);
    j["kind"] = n.kind;
    put(j, "file_path", n.file_path);
    put(j, "start_line", n.start_line);
    put(j, "end_line", n.end_line);
    put(j, "signature", n.signature);
    j["is_stub"] = n.is_stub;
    j["intent"] = n.intent;
    j["at"] = n.at;
    nodes.push_back(std::move(j));
  }
  o["touched_nodes"] = std::move(nodes);
  Json wt = Json::object();
  wt["files_changed"] = working_tree.files_changed;
  wt["insertions"] = working_tree.insertions;
  wt["deletions"] = working_tree.deletions;
  Json files = Json::array();
  // Each inner pair starts with a string, so nlohmann reads the braces as an object with two keys,
  // not as an array of arrays.
  for (const auto& f : working_tree.files) files.push_back(Json{{"path", f.path}, {"status", f.status}});
  wt["files"] = std::move(files);
  wt["files_elided"] = working_tree.files_elided;
  o["working_tree"] = std::move(wt);
  // Already JSON, so it goes in unchanged and its shape is whatever the memory source gave.
  if (memory) o["memory"] = *memory;
  Json turns = Json::array();
  for (const auto& t : recent_turns) {
    Json j = Json::object();
    j["role"] = t.role;
    j["text"] = t.text;
    j["at"] = t.at;
    turns.push_back(std::move(j));
  }
  o["recent_turns"] = std::move(turns);
  return o;
}

}  // namespace zelk::continuity::model
