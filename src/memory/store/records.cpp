/*
 * Turns the project memory from JSON text into structs and back, and holds the helpers that find,
 * shorten and print entries. Each struct has one table naming its members with their readers and
 * writers, and the table of the whole document nests the others, so loading and saving follow the
 * same list. A struct member without a line in its table is lost on the next load and save, so a
 * new one has to be added in both places.
 */
#include "memory/store/records.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"

namespace zelk::memory {

namespace {

using json::Absent;
using json::Need;
using json::Node;

// Reads a double and narrows it; float_json is the matching writer.
Result<float> as_f32(const Node& node) {
  auto v = json::as_f64(node);
  if (!v) return std::unexpected(v.error());
  return static_cast<float>(*v);
}

Result<std::vector<float>> float_list(const Node& node) { return json::as_list(node, as_f32); }

Result<Json> any_value(const Node& node) { return json::to_json(node); }

// A number that is not finite becomes null in its place, so the list keeps its length.
Json floats_json(const std::vector<float>& values) {
  Json out = Json::array();
  for (float f : values) out.push_back(float_json(f));
  return out;
}

// The float writers as function objects, handed to the tables so that importance and embedding go
// out through float_json and not as widened doubles.
struct FloatOut {
  Json operator()(float f) const { return float_json(f); }
};
struct FloatsOut {
  Json operator()(const std::vector<float>& v) const { return floats_json(v); }
};

// An optional text whose member is left out of the JSON while unset. The path of a component and
// the author of a decision do not use this form.
template <class R>
json::Member<R> skip(std::string_view key, std::optional<std::string> R::*member) {
  return json::nullable(key, member, json::as_text, json::AsJson{}, Absent::omitted);
}

// Built on first use and then shared. The order of the lines is the order of the members in the
// file, so moving one changes the written text of each entry that has it.
const json::Record<MemoryEntry>& entry_record() {
  static const json::Record<MemoryEntry> r{
      {.type_name = "struct MemoryEntry"},
      {json::field("id", &MemoryEntry::id, json::as_text, Need::required),
       json::field("content", &MemoryEntry::content, json::as_text, Need::required),
       json::field("tags", &MemoryEntry::tags, json::text_list, Need::required),
       json::field("added_by", &MemoryEntry::added_by, json::as_text, Need::required),
       json::field("added_at", &MemoryEntry::added_at, json::as_u64, Need::required),
       json::nullable("embedding", &MemoryEntry::embedding, float_list, FloatsOut{}, Absent::omitted),
       skip("source_commit", &MemoryEntry::source_commit),
       skip("source_symbol", &MemoryEntry::source_symbol),
       skip("source_symbol_hash", &MemoryEntry::source_symbol_hash),
       skip("intent_id", &MemoryEntry::intent_id),
       skip("signer_key_id", &MemoryEntry::signer_key_id),
       skip("valid_from", &MemoryEntry::valid_from),
       skip("valid_to", &MemoryEntry::valid_to),
       skip("supersedes", &MemoryEntry::supersedes),
       json::field("access_count", &MemoryEntry::access_count, json::as_u32),
       json::field("importance", &MemoryEntry::importance, as_f32, Need::optional, FloatOut{}),
       skip("last_accessed", &MemoryEntry::last_accessed),
       json::nullable("scope", &MemoryEntry::scope, any_value, json::AsJson{}, Absent::omitted),
       skip("sig", &MemoryEntry::sig),
       skip("sig_pubkey", &MemoryEntry::sig_pubkey),
       skip("sig_key_id", &MemoryEntry::sig_key_id),
       skip("shared_at", &MemoryEntry::shared_at),
       skip("shared_signature", &MemoryEntry::shared_signature),
       skip("shared_retracted_at", &MemoryEntry::shared_retracted_at)}};
  return r;
}

const json::Record<ArchComponent>& component_record() {
  static const json::Record<ArchComponent> r{
      {.type_name = "struct ArchComponent"},
      {json::field("name", &ArchComponent::name, json::as_text, Need::required),
       json::field("kind", &ArchComponent::kind, json::as_text, Need::required),
       json::nullable("path", &ArchComponent::path, json::as_text),
       json::field("description", &ArchComponent::description, json::as_text, Need::required),
       json::field("connects_to", &ArchComponent::connects_to, json::text_list, Need::required)}};
  return r;
}

const json::Record<TimelineEntry>& timeline_record() {
  static const json::Record<TimelineEntry> r{
      {.type_name = "struct TimelineEntry"},
      {json::field("date", &TimelineEntry::date, json::as_text, Need::required),
       json::field("title", &TimelineEntry::title, json::as_text, Need::required),
       json::field("description", &TimelineEntry::description, json::as_text, Need::required),
       json::field("category", &TimelineEntry::category, json::as_text, Need::required),
       json::nullable("author", &TimelineEntry::author, json::as_text)}};
  return r;
}

// The element tables are function-local statics, so they are complete before this one is built and
// the references given to the list readers and writers stay valid.
const json::Record<ProjectMemory>& memory_record() {
  static const json::Record<ProjectMemory> r{
      {.type_name = "struct ProjectMemory"},
      {json::field("identity", &ProjectMemory::identity, json::as_text, Need::required),
       json::field("stack", &ProjectMemory::stack, json::text_list, Need::required),
       json::field("architecture", &ProjectMemory::architecture, json::list_reader(component_record()),
                   Need::required, json::list_writer(component_record())),
       json::field("decisions", &ProjectMemory::decisions, json::list_reader(timeline_record()), Need::required,
                   json::list_writer(timeline_record())),
       json::field("conventions", &ProjectMemory::conventions, json::list_reader(entry_record()), Need::required,
                   json::list_writer(entry_record())),
       json::field("gotchas", &ProjectMemory::gotchas, json::list_reader(entry_record()), Need::required,
                   json::list_writer(entry_record())),
       json::field("context", &ProjectMemory::context, json::list_reader(entry_record()), Need::required,
                   json::list_writer(entry_record())),
       json::field("active_work", &ProjectMemory::active_work, json::list_reader(entry_record()), Need::required,
                   json::list_writer(entry_record())),
       json::field("last_updated", &ProjectMemory::last_updated, json::as_u64, Need::required),
       skip("consolidated_at", &ProjectMemory::consolidated_at)}};
  return r;
}

}  // namespace

Json float_json(float value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  // Without a precision, to_chars writes the shortest text that gives the same float. Read back as
  // a double, it prints just as short: 0.1f becomes "0.1" and then 0.1, while a direct cast to
  // double would print 0.10000000149011612. The buffer is larger than any such text.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  return Json(std::strtod(text.c_str(), nullptr));
}

// Bad JSON and JSON of the wrong shape both come back as an error, never as a partly filled
// memory.
Result<ProjectMemory> read_memory(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return memory_record().read(*node);
}

std::string write_memory(const ProjectMemory& memory) { return json::dump_pretty(memory_record().write(memory)); }

Json entry_json(const MemoryEntry& entry) { return entry_record().write(entry); }

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The cut moves back rather than split a UTF-8 character: with a limit of 4, "abcé" is 5 bytes,
  // the boundary is at 3 and the result is "abc...". The dots come on top, so the result can be up
  // to limit + 3 bytes long.
  return std::string(text.substr(0, text::floor_char_boundary(text, limit))) + "...";
}

// The fixed version and variant bits of the UUID lie after these digits, so all 32 bits kept are
// random. The id is not compared with those in use.
std::string new_entry_id() { return "mem-" + uuid::v4().substr(0, 8); }

// Returns a copy, which stays good when the memory changes; edits go through find_entry_mut.
std::optional<FoundEntry> find_entry_in(const ProjectMemory& memory, std::string_view id) {
  for (const auto& s : kSections)
    for (const auto& e : memory.*s.list)
      if (e.id == id) return FoundEntry{std::string(s.name), e};
  return std::nullopt;
}

// The pointer leads into a section list and goes stale once that list grows, shrinks or is sorted,
// as trim_for_save may do. Null means no entry has the id.
MemoryEntry* find_entry_mut(ProjectMemory& memory, std::string_view id) {
  for (const auto& s : kSections)
    for (auto& e : memory.*s.list)
      if (e.id == id) return &e;
  return nullptr;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = text::utf8_at(text, i);
    const char32_t cp = c.value;
    // Tests the decoded character, not single bytes, since U+0080 to U+009F take two bytes in
    // UTF-8. An escape sequence loses only its lead: ESC followed by "[31m" prints as U+FFFD and a
    // plain "[31m". Invalid bytes are replaced as well.
    if (!c.valid || cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
      // Line breaks and tabs of a multi-line fact stay; escape sequences do not.
      if (c.valid && (cp == '\n' || cp == '\t')) out.push_back(static_cast<char>(cp));
      else out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, c.length));
    }
    // Relies on a length of at least 1 for invalid bytes too; with 0 the loop would not end.
    i += c.length;
  }
  return out;
}

}  // namespace zelk::memory
