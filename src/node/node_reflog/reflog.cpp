/*
 * Keeps a repository's ref changes as signed, hash-linked JSON lines and checks such a log from
 * end to end. append_changes reads the present entries, takes the next seq and prev from them,
 * signs each new entry and appends the batch; it takes no lock itself. read_entries and
 * parse_ndjson turn the file back into entries without judging them, which is left to
 * verify_chain. Writer and verifier hash and sign the same signed_text, so changing that text
 * would make logs already written fail.
 */
#include "node/node_reflog/reflog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::node_reflog {

namespace stdfs = std::filesystem;

namespace {

// Maps entries to and from JSON, built once on first use. The ids are stored under the shorter
// keys "old" and "new". schema_version is the one field not marked required: a line without it
// keeps the default 0, and its signed text then begins with v0.
const json::Record<SignedRefEntry>& entry_shape() {
  using E = SignedRefEntry;
  static const json::Record<SignedRefEntry> record{
      {.type_name = "struct SignedRefEntry"},
      {json::field("seq", &E::seq, json::as_u64, json::Need::required),
       json::field("schema_version", &E::schema_version, json::as_u32),
       json::field("prev", &E::prev, json::as_text, json::Need::required),
       json::field("repo_id", &E::repo_id, json::as_text, json::Need::required),
       json::field("ref", &E::ref, json::as_text, json::Need::required),
       json::field("old", &E::old_id, json::as_text, json::Need::required),
       json::field("new", &E::new_id, json::as_text, json::Need::required),
       json::field("ts", &E::ts, json::as_i64, json::Need::required),
       json::field("signer", &E::signer, json::as_text, json::Need::required),
       json::field("pubkey", &E::pubkey, json::as_text, json::Need::required),
       json::field("sig", &E::sig, json::as_text, json::Need::required)}};
  return record;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// The order of the lines is part of the format. signer and pubkey are not among them: verify_chain
// ties signer to pubkey by key id, and a swapped key fails because the signature was made with
// another one.
std::string SignedRefEntry::signed_text() const {
  std::string out(kDomain);
  out += "\nv" + std::to_string(schema_version);
  out += "\n" + std::to_string(seq);
  out += "\n" + prev;
  out += "\n" + repo_id;
  out += "\n" + ref;
  out += "\n" + old_id;
  out += "\n" + new_id;
  out += "\n" + std::to_string(ts);
  return out;
}

std::string SignedRefEntry::entry_hash() const { return crypto::sha256_hex(signed_text()); }

std::string to_json_line(const SignedRefEntry& entry) { return json::dump(entry_shape().write(entry)); }

// Stops at the first bad line and returns its error, with no partial list. Blank lines are skipped
// but counted, so the number in an error is the line's place in the text.
Result<std::vector<SignedRefEntry>> parse_ndjson(std::string_view text) {
  std::vector<SignedRefEntry> out;
  std::size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed is still read. The npos case needs its own branch, since
    // npos + 1 wraps to 0 and the loop would read the same line for ever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = ::zelk::text::trim_ascii(line);
    if (line.empty()) continue;
    auto node = json::parse_node(line);
    if (!node) return fail("line " + std::to_string(line_no) + ": " + node.error().message);
    auto entry = entry_shape().read(*node);
    if (!entry) return fail("line " + std::to_string(line_no) + ": " + entry.error().message);
    out.push_back(std::move(*entry));
  }
  return out;
}

stdfs::path log_path(const stdfs::path& repo_dir) { return repo_dir / "zelk-reflog.jsonl"; }

Result<std::vector<SignedRefEntry>> read_entries(const stdfs::path& repo_dir) {
  stdfs::path path = log_path(repo_dir);
  auto text = fs::read_file(path);
  if (!text) {
    // A missing file is an empty log, which lets the first append start at seq 0. Any other read
    // error is passed on, so that an append cannot start a second chain on top of a log it failed
    // to read.
    if (text.error().reason == Reason::not_found) return std::vector<SignedRefEntry>{};
    return fail("read " + path.string() + ": " + text.error().message);
  }
  return parse_ndjson(*text);
}

// The order of the checks decides which error is reported. Position comes first, so a dropped or
// swapped entry is a sequence gap; the signature comes before the link, so an edited prev is a
// tampered entry. A log cut at its end is still a valid chain, and a caller who must notice that
// compares head and count with earlier ones. An empty log passes with an empty head.
Result<ChainSummary> verify_chain(const std::vector<SignedRefEntry>& entries,
                                  const std::optional<std::string>& expected_repo) {
  ChainSummary summary;
  std::map<std::string, std::string> refs;
  std::string previous_hash;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SignedRefEntry& e = entries[i];
    std::string n = std::to_string(e.seq);
    // seq must equal the index. With entry 1 of four removed, index 1 claims seq 2 and the check
    // stops there.
    if (e.seq != i)
      return fail("sequence gap: entry at index " + std::to_string(i) + " claims seq " + n + " (expected " +
                  std::to_string(i) + ")");
    if (expected_repo && e.repo_id != *expected_repo)
      return fail("seq " + n + ": repo_id " + e.repo_id + " does not match expected " + *expected_repo);
    auto pub = crypto::base64url_decode_strict(e.pubkey);
    if (!pub) return fail("seq " + n + ": bad pubkey base64: " + pub.error().message);
    if (pub->size() != 32)
      return fail("seq " + n + ": pubkey is " + std::to_string(pub->size()) + " bytes, expected 32");
    auto key = zelk_attestation::VerifyingKey::from_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pub->data()), pub->size()));
    if (!key) return fail("seq " + n + ": bad pubkey: " + key.error().message());
    if (e.signer != key->key_id())
      return fail("seq " + n + ": signer " + e.signer + " does not match embedded pubkey " + key->key_id());
    auto sig = zelk_attestation::SignatureBytes::from_b64(e.sig);
    if (!sig) return fail("seq " + n + ": bad signature: " + sig.error().message());
    std::string text = e.signed_text();
    if (!key->verify(text, *sig)) return fail("seq " + n + ": signature does not verify (tampered entry)");
    // Reached with a valid signature, so this finds entries that were signed for another chain.
    // The first entry has to carry an empty prev.
    if (e.prev != previous_hash)
      return fail("broken chain at seq " + std::to_string(i) + ": prev " + e.prev +
                  " does not link to the previous entry");
    if (std::find(summary.signers.begin(), summary.signers.end(), e.signer) == summary.signers.end())
      summary.signers.push_back(e.signer);
    // Replays the changes to get the final refs: main going from zero to a and then to c ends as
    // c, while a tag created and later set to the zero id is left out. The map hands the refs over
    // sorted by name.
    refs.erase(e.ref);
    if (e.new_id != node_store::kZeroId) refs[e.ref] = e.new_id;
    previous_hash = crypto::sha256_hex(text);
  }
  summary.head = previous_hash;
  summary.refs.assign(refs.begin(), refs.end());
  summary.count = entries.size();
  return summary;
}

// The lock sits on a file of its own, so it can be taken before the log exists. The caller owns
// the returned lock and must keep it alive until its append has returned.
Result<fs::FileLock> lock(const stdfs::path& repo_dir) {
  stdfs::path path = repo_dir / "zelk-reflog.lock";
  auto held = fs::FileLock::acquire(path, fs::FileLock::Mode::exclusive, true);
  if (!held) return fail("lock " + path.string() + ": " + held.error().message);
  return held;
}

Result<std::vector<SignedRefEntry>> append_changes(const stdfs::path& repo_dir, std::string_view repo_id,
                                                   const std::vector<node_store::RefChange>& changes, std::int64_t ts,
                                                   const zelk_attestation::SigningKey& key) {
  // Returns before any file is touched, so a push that changes nothing does not create a log.
  if (changes.empty()) return std::vector<SignedRefEntry>{};
  std::vector<SignedRefEntry> existing;
  ZELK_TAKE(existing, read_entries(repo_dir));
  std::string prev = existing.empty() ? std::string() : existing.back().entry_hash();
  // The count serves as the next seq because verify_chain requires seq to equal the index. The
  // existing entries are parsed but not verified here.
  std::uint64_t seq = existing.size();
  std::string pubkey = crypto::base64url_encode(
      std::string_view(reinterpret_cast<const char*>(key.public_key().data()), key.public_key().size()));
  std::string signer = key.key_id();
  std::vector<SignedRefEntry> added;
  std::string buffer;
  for (const auto& change : changes) {
    SignedRefEntry e;
    e.seq = seq++;
    e.schema_version = 1;
    e.prev = prev;
    e.repo_id = std::string(repo_id);
    e.ref = change.ref_name;
    e.old_id = change.old_id;
    e.new_id = change.new_id;
    e.ts = ts;
    e.signer = signer;
    e.pubkey = pubkey;
    std::string text = e.signed_text();
    e.sig = key.sign(text).to_b64();
    // Links the entries within one batch: after two existing entries, two changes become seq 2 and
    // 3, and the latter's prev is the hash of the former.
    prev = crypto::sha256_hex(text);
    // The file is opened after this loop, so an entry that cannot be serialized leaves the log as
    // it was, without half a batch.
    try {
      buffer += to_json_line(e);
    } catch (const std::exception& ex) {
      return fail(std::string("serialize entry: ") + ex.what());
    }
    buffer += '\n';
    added.push_back(std::move(e));
  }
  stdfs::path path = log_path(repo_dir);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("open " + path.string() + ": " + errno_text());
  std::string_view rest = buffer;
  // write may take part of the buffer or be interrupted by a signal. The loop goes on with the
  // rest until the whole batch is out.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The text is taken before close, which may itself change errno.
      std::string why = errno_text();
      ::close(fd);
      return fail("append " + path.string() + ": " + why);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // On disk before the push is answered: a client that pinned this head
  // would otherwise see a rollback after a crash.
  if (::fsync(fd) != 0) {
    std::string why = errno_text();
    ::close(fd);
    return fail("append " + path.string() + ": " + why);
  }
  ::close(fd);
  return added;
}

}  // namespace zelk::node_reflog
