/*
 * Keeps the Yjs document of each file in step with the text on disk and with updates from
 * teammates. Work on a document follows one path: lock its key, take it out of memory or load it
 * from the store, read or change it, save it if it changed, and put it back. The key's lock is
 * held throughout, file access included, while the session's own mutex is held just long enough to
 * touch the two containers. Documents of different files can therefore be worked on at the same
 * time.
 */
#include "live/crdt/crdt_doc.hpp"

#include <fmt/format.h>

#include <random>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"

namespace zelk::crdt {

namespace {

// Each read and edit names this root; text kept under another name would not be seen.
constexpr std::string_view kRoot = "content";

// Whether a cut at this byte offset keeps UTF-8 characters whole. Continuation bytes have the form
// 10xxxxxx: in "é" (C3 A9) offset 1 is refused, while offsets 0 and 2 are fine.
bool boundary(std::string_view text, std::size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Standard Base64 with its padding, in the one form that encodes the bytes.
std::optional<std::string> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  auto bytes = crypto::base64_decode_strict(text.substr(0, text.size() - pad));
  // Encoding again catches other spellings of the same bytes: "QR==" carries stray low bits after
  // the byte "A", whose one proper form is "QQ==".
  if (!bytes || crypto::base64_encode(*bytes) != text) return std::nullopt;
  return std::move(*bytes);
}

// Yjs identifies each change by client id and a counter, so two writers sharing an id would give
// different changes the same identity. Each loaded document therefore draws its own.
std::uint64_t random_client() {
  std::random_device rd;
  return rd();  // 32 bits, as Yjs's client ids
}

}  // namespace

std::filesystem::path store_path(const std::filesystem::path& base, std::string_view key) {
  return repo::Layout(base).dir() / "crdt" / fmt::format("{:016x}.bin", crypto::siphash13_text(key));
}

CrdtSession::CrdtSession(repo::Context context, std::size_t capacity)
    : context_(std::move(context)), capacity_(capacity) {}

// The caller locks the returned mutex after mutex_ is released. Waiting for it under mutex_ would
// deadlock, since its holder needs mutex_ to put the document back. Entries stay in the map, so
// all callers of a key share one mutex.
std::shared_ptr<std::mutex> CrdtSession::key_lock(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& slot = locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// Moves the document out, so a caller that returns without put simply drops it from memory. Call
// with the key's lock held; otherwise a second caller would find nothing and load its own copy.
std::optional<yjs::Doc> CrdtSession::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  for (auto it = docs_.begin(); it != docs_.end(); ++it) {
    if (it->first != key) continue;
    yjs::Doc doc = std::move(it->second);
    docs_.erase(it);
    return doc;
  }
  return std::nullopt;
}

// Adding at the back keeps the queue in order of last use. With room for two and a, b held, using
// a gives b, a, and adding c then drops b.
void CrdtSession::put(const std::string& key, yjs::Doc doc) {
  std::lock_guard lock(mutex_);
  docs_.emplace_back(key, std::move(doc));
  // The oldest goes first; its state is in the store already.
  while (docs_.size() > capacity_) docs_.pop_front();
}

yjs::Doc CrdtSession::load_or_new(const std::string& key) const {
  yjs::Doc doc(random_client());
  auto stored = fs::read_file(store_path(context_.cwd, key), {.max_bytes = std::size_t{64} << 20});
  // A missing or damaged store file gives an empty document; the next change rewrites it.
  if (stored) (void)doc.apply_update(*stored);
  return doc;
}

void CrdtSession::persist(const std::string& key, const yjs::Doc& doc) const {
  // Ignored: the document stays right in memory and the store keeps its
  // previous state; the next change writes it again.
  (void)fs::write_bytes(store_path(context_.cwd, key), doc.encode_state_as_update());
}

std::optional<CrdtUpdate> CrdtSession::ingest_disk(std::string_view branch, std::string_view path,
                                                   std::string_view content) {
  // Checked before the lock, so an ineligible path leaves no entry behind.
  if (!is_crdt_eligible(context_, path)) return std::nullopt;
  const std::string key = doc_key(branch, path);
  auto hold = key_lock(key);
  std::lock_guard one_at_a_time(*hold);
  auto taken = take(key);
  yjs::Doc doc = taken ? std::move(*taken) : load_or_new(key);
  const std::string old = doc.text(kRoot);
  if (old == content) {
    put(key, std::move(doc));
    return std::nullopt;
  }
  // The change is narrowed to the part between the common start and end, then widened back to
  // whole characters. From "é" (C3 A9) to "è" (C3 A8) the first byte matches, but the prefix steps
  // back from 1 to 0.
  std::size_t prefix = 0;
  while (prefix < old.size() && prefix < content.size() && old[prefix] == content[prefix]) ++prefix;
  while (prefix > 0 && !(boundary(old, prefix) && boundary(content, prefix))) --prefix;
  std::size_t suffix = 0;
  // Keeps the suffix from overlapping the prefix. From "aa" to "aaa" the prefix is 2 and the room
  // 0, so one "a" is inserted at 2; a suffix of 2 would make the lengths below wrap.
  const std::size_t room = std::min(old.size(), content.size()) - prefix;
  while (suffix < room && old[old.size() - 1 - suffix] == content[content.size() - 1 - suffix]) ++suffix;
  while (suffix > 0 && !(boundary(old, old.size() - suffix) && boundary(content, content.size() - suffix))) --suffix;
  // Taken before the edit, so that encoding against it yields just this change and not the whole
  // document.
  const yjs::StateVector before = doc.state_vector();
  // Yjs counts in UTF-16 units, not bytes: "€" is three bytes but one unit. The same position
  // serves both edits, because removing first brings the following text up to it.
  const std::size_t at = yjs::utf16_offset(old, prefix);
  const std::string_view removed = std::string_view(old).substr(prefix, old.size() - suffix - prefix);
  const std::string_view inserted = content.substr(prefix, content.size() - suffix - prefix);
  if (!removed.empty()) doc.remove(kRoot, at, yjs::utf16_offset(removed, removed.size()));
  if (!inserted.empty()) doc.insert(kRoot, at, inserted);
  CrdtUpdate update;
  update.doc_key = key;
  update.kind = "file";
  update.file_path = std::string(path);
  update.update_b64 = crypto::base64_encode(doc.encode_state_as_update(before));
  update.state_vector_b64 = crypto::base64_encode(yjs::encode_state_vector(doc.state_vector()));
  // Must come before put, which moves the document away and may drop it from memory at once.
  persist(key, doc);
  put(key, std::move(doc));
  return update;
}

std::optional<std::string> CrdtSession::apply_inbound(std::string_view branch, std::string_view path,
                                                      std::string_view update_b64) {
  auto bytes = decode_padded(update_b64);
  if (!bytes) return std::nullopt;
  const std::string key = doc_key(branch, path);
  auto hold = key_lock(key);
  std::lock_guard one_at_a_time(*hold);
  auto taken = take(key);
  yjs::Doc doc = taken ? std::move(*taken) : load_or_new(key);
  // An update that does not decode leaves the document out: the next use
  // loads it again from the store.
  if (!doc.apply_update(*bytes)) return std::nullopt;
  // The merged text includes local changes already in the document. Once the caller has written it
  // to disk, ingest_disk finds no difference and sends nothing back.
  std::string text = doc.text(kRoot);
  persist(key, doc);
  put(key, std::move(doc));
  return text;
}

// Counts as a use, moving the document to the back of the queue, but saves nothing because nothing
// changed.
std::string CrdtSession::text_of(std::string_view branch, std::string_view path) {
  const std::string key = doc_key(branch, path);
  auto hold = key_lock(key);
  std::lock_guard one_at_a_time(*hold);
  auto taken = take(key);
  yjs::Doc doc = taken ? std::move(*taken) : load_or_new(key);
  std::string text = doc.text(kRoot);
  put(key, std::move(doc));
  return text;
}

// A document being worked on at this moment is out of the queue and not counted.
std::size_t CrdtSession::held() const {
  std::lock_guard lock(mutex_);
  return docs_.size();
}

}  // namespace zelk::crdt
