#pragma once
// The JSON bodies that share a memory with the organisation's cloud store:
// a stored entry with its signature and provenance, or a free-text note.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "memory/store/records.hpp"
#include "memory/store/store.hpp"
#include "zelk/error.hpp"

namespace zelk::memory::memory_cloud {

// `body`, then each of title, kind, repo_full_name, entry_id, section,
// added_at, added_by, tags, sig, sig_pubkey, sig_key_id, source_commit,
// source_symbol, source_symbol_hash, intent_id, signer_key_id and supersedes
// that `extra` (an object, or anything else for none) holds, then valid_from
// and valid_to when they are strings.
Json build_memory_push_body(std::string_view text, const Json& extra);

// The entry's body, id, section, write time, author and tags, its signature,
// provenance and validity where set, then title, kind and repo_full_name of
// `extra` when present. Embedding, use counts, scope and share marks stay home.
Json memory_push_body_from_entry(std::string_view section, const MemoryEntry& entry, const Json& extra);

// `zelk memory-cloud`: list the organisation's entries, push one (a stored
// entry with its signature, or a free note) and retract one. A push or
// retract that the cloud accepted marks the local entry shared or withdrawn.
struct List {
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  bool json = false;
};
struct Push {
  std::optional<std::string> entry_id;
  std::optional<std::string> body;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> repo_full_name;
  bool json = false;
};
struct Retract {
  std::string entry_id;
  bool json = false;
};
using MemoryCloudAction = std::variant<List, Push, Retract>;

Result<void> run_memory_cloud(const MemoryCloudAction& action, const MemoryStore& store, std::ostream& out);

}  // namespace zelk::memory::memory_cloud
