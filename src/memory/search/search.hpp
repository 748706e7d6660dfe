#pragma once
// The one search of a checkout's memory: rank, blend with decay, annotate each
// result with its supersession, sharing and (for anchored entries) a live
// truth check, record the accesses, then add the identity, components and
// decisions whose text holds the query. The whole search holds the memory's
// lock, so its access records never undo a write made meanwhile; it saves only
// when it recorded an access or gave an entry a vector.

#include <string_view>
#include <vector>

#include "memory/provenance/provenance.hpp"
#include "memory/store/store.hpp"

namespace zelk::memory::search {

std::vector<Json> search_opts(const MemoryStore& store, std::string_view query, bool include_all,
                              const Embedder& embed,
                              const provenance::ParserFactory& parsers = provenance::default_parser_factory());

}  // namespace zelk::memory::search
