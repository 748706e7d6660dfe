#pragma once
// The CRDT documents of the collaboration mode: one Yjs document per file
// and branch (root text "content"), stored whole under `.zelk/crdt/`, held in
// memory up to 200 at a time. A document is worked on by one caller at a
// time (a lock per key), so a local save and a pulled update of the same
// file never lose each other's change.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "live/crdt/crdt.hpp"
#include "zelk/yjs.hpp"

namespace zelk::crdt {

// `.zelk/crdt/<16 hex digits>.bin` under `base`: SipHash-1-3 of the key
// text as std's default hasher takes it (its bytes, then 0xFF).
std::filesystem::path store_path(const std::filesystem::path& base, std::string_view key);

class CrdtSession {
 public:
  explicit CrdtSession(repo::Context context, std::size_t capacity = 200);

  // The file's current text turned into one splice of its document; the
  // update to send, or none (not eligible, unchanged).
  std::optional<CrdtUpdate> ingest_disk(std::string_view branch, std::string_view path, std::string_view content);
  // A teammate's update (Base64) applied to the file's document; the whole
  // text to write back, or none (not Base64, not an update).
  std::optional<std::string> apply_inbound(std::string_view branch, std::string_view path, std::string_view update_b64);
  // The document's text as held (loaded from the store when not in memory).
  std::string text_of(std::string_view branch, std::string_view path);

  std::size_t held() const;

 private:
  std::shared_ptr<std::mutex> key_lock(const std::string& key);
  std::optional<yjs::Doc> take(const std::string& key);
  void put(const std::string& key, yjs::Doc doc);
  yjs::Doc load_or_new(const std::string& key) const;
  void persist(const std::string& key, const yjs::Doc& doc) const;

  repo::Context context_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, yjs::Doc>> docs_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace zelk::crdt
