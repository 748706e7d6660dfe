/*
 * Builds the JSON body of a memory push, either from free text or from a stored entry. Both
 * builders pick fields by name from fixed lists, so a new field stays out of the body until it is
 * listed here. For a stored entry the signature and provenance come from the entry alone, and
 * extra cannot replace them.
 */
#include "memory/memory_cloud/memory_cloud.hpp"

#include <nlohmann/json.hpp>

namespace zelk::memory::memory_cloud {

namespace {
// The pointer refers into o and is good only while o lives unchanged. A non-object gives nullptr,
// so extra may be any JSON value.
const Json* member(const Json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}
}  // namespace

Json build_memory_push_body(std::string_view text, const Json& extra) {
  Json body = Json::object();
  body["body"] = std::string(text);
  for (const char* key : {"title", "kind", "repo_full_name", "entry_id", "section", "added_at", "added_by", "tags",
                          "sig", "sig_pubkey", "sig_key_id", "source_commit", "source_symbol", "source_symbol_hash",
                          "intent_id", "signer_key_id", "supersedes"})
    if (const Json* v = member(extra, key)) body[key] = *v;
  // Unlike the keys above, which are copied whatever their type, a null or other non-string bound
  // is dropped.
  for (const char* key : {"valid_from", "valid_to"})
    if (const Json* v = member(extra, key); v && v->is_string()) body[key] = *v;
  return body;
}

Json memory_push_body_from_entry(std::string_view section, const MemoryEntry& e, const Json& extra) {
  Json body = Json::object();
  body["body"] = e.content;
  body["entry_id"] = e.id;
  body["section"] = std::string(section);
  body["added_at"] = e.added_at;
  body["added_by"] = e.added_by;
  body["tags"] = e.tags;
  // Points at the entry's own optionals to avoid copying them; an unset one is left out of the
  // body, not sent as null.
  const std::pair<const char*, const std::optional<std::string>*> optional_fields[] = {
      {"sig", &e.sig},
      {"sig_pubkey", &e.sig_pubkey},
      {"sig_key_id", &e.sig_key_id},
      {"source_commit", &e.source_commit},
      {"source_symbol", &e.source_symbol},
      {"source_symbol_hash", &e.source_symbol_hash},
      {"intent_id", &e.intent_id},
      {"signer_key_id", &e.signer_key_id},
      {"valid_from", &e.valid_from},
      {"valid_to", &e.valid_to},
      {"supersedes", &e.supersedes}};
  for (const auto& [key, value] : optional_fields)
    if (*value) body[key] = **value;
  for (const char* key : {"title", "kind", "repo_full_name"})
    if (const Json* v = member(extra, key)) body[key] = *v;
  return body;
}

}  // namespace zelk::memory::memory_cloud
