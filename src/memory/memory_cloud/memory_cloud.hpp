#pragma once
// The JSON bodies that share a memory with the organisation's cloud store:
// a stored entry with its signature and provenance, or a free-text note.

#include <string_view>

#include "memory/store/records.hpp"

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

}  // namespace zelk::memory::memory_cloud
