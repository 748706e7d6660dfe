#pragma once
// What a trace needs of each checkpoint note, kept per note blob in
// .zelk/cache/trace_notes/<blob id>: the record's id, author, intent and time,
// and the name, file and body hash of each named node. Reading it costs a
// small file where the note costs inflating and reading megabytes. A blob's
// bytes never change, so an entry made from one holds for its id for good;
// an entry that does not read back whole (torn, damaged, of another form or
// another blob) is made again from the note.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code/checkpoint/store.hpp"

namespace zelk::trace_symbol {

// One named node of a note, as the trace compares it.
struct NamedNode {
  std::string identifier;
  std::optional<std::string> file_path;
  std::string content_hash;

  bool operator==(const NamedNode&) const = default;
};

// The parts of a note's checkpoint the trace reads.
struct NoteDigest {
  std::string id;
  std::string agent_id;
  std::string intent;
  std::uint64_t timestamp = 0;
  std::vector<NamedNode> nodes;  // in the note's order

  bool operator==(const NoteDigest&) const = default;
};

// The entry's text for the digest of the blob `blob_id`.
std::string digest_text(std::string_view blob_id, const NoteDigest& digest);

// The checkpoint an entry's text gives for blob `blob_id`: its id, author,
// intent and time, and the nodes named `name`, each holding only its name,
// file and body hash. nullopt when the text is not a whole entry of that blob.
std::optional<checkpoint::CheckpointData> checkpoint_from_digest(std::string_view text, std::string_view blob_id,
                                                                 std::string_view name);

// The checkpoint as checkpoint_from_digest gives it, for a digest in hand.
checkpoint::CheckpointData checkpoint_of_name(NoteDigest digest, std::string_view name);

class NoteCache {
 public:
  // Entries are read from `dir`, and written there only when `writable`.
  NoteCache(std::filesystem::path dir, bool writable);

  // The blob's checkpoint as checkpoint_from_digest gives it from the blob's
  // entry; nullopt without a whole entry.
  std::optional<checkpoint::CheckpointData> known(const std::string& blob_id, std::string_view name);
  // The same read from the blob, its entry written; nullopt when the blob
  // holds no checkpoint. Safe to call from several threads at once.
  std::optional<checkpoint::CheckpointData> read(const checkpoint::NoteBlob& blob, std::string_view name);
  // Both, as latest_checkpoints takes them.
  checkpoint::NoteReader reader(std::string_view name);

  // Once an entry was written, removes the entries of the blobs this cache was
  // not asked about, so the folder holds what the latest trace read.
  void prune();

 private:
  std::filesystem::path dir_;
  bool writable_;
  std::mutex mutex_;
  std::set<std::string> asked_;
  bool wrote_ = false;
};

}  // namespace zelk::trace_symbol
