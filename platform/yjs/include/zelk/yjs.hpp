#pragma once
// CRDT text documents that speak the Yjs update encoding, version 1, so that
// Yjs clients and this program exchange updates and stored states. A
// document holds root texts by name; positions and lengths inside a text are
// UTF-16 code units, as in Yjs (`utf16_offset` converts a UTF-8 byte offset).
// Updates are decoded with bounds: every count is checked against the bytes
// left, clocks stay below 2^53, and an update that is malformed or carries
// content other than text changes nothing. Structs whose predecessors have
// not arrived wait as pending and are integrated once they do.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "zelk/error.hpp"

namespace zelk::yjs {

using StateVector = std::map<std::uint64_t, std::uint64_t>;  // client -> next clock

std::string encode_state_vector(const StateVector& sv);
Result<StateVector> decode_state_vector(std::string_view bytes);

// The UTF-16 length of the first `byte_offset` bytes of a UTF-8 text.
std::size_t utf16_offset(std::string_view utf8, std::size_t byte_offset);

// Caps on what one document takes in.
struct Limits {
  std::size_t max_update_bytes = std::size_t{64} << 20;
  std::size_t max_pending_structs = 1u << 20;
};

class Doc {
 public:
  // `client` is this replica's id (a random 32-bit number in Yjs).
  explicit Doc(std::uint64_t client, Limits limits = {});
  ~Doc();
  Doc(Doc&&) noexcept;
  Doc& operator=(Doc&&) noexcept;

  std::uint64_t client() const;
  // The visible text of the root text `name` (empty when it has none), UTF-8.
  std::string text(std::string_view name) const;
  // Inserts UTF-8 `content` at UTF-16 `index` (clamped to the length).
  void insert(std::string_view name, std::size_t index, std::string_view content);
  // Removes `length` UTF-16 units at `index`.
  void remove(std::string_view name, std::size_t index, std::size_t length);

  StateVector state_vector() const;
  // Everything this document holds that a peer with `since` lacks, with the
  // whole delete set; an empty vector gives the complete state.
  std::string encode_state_as_update(const StateVector& since = {}) const;
  // Integrates what it can now and keeps the rest pending. A malformed
  // update is refused whole.
  Result<void> apply_update(std::string_view update);
  // Whether structs or deletions wait for updates that have not arrived.
  bool has_pending() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk::yjs
