/*
 * Seals an environment spec into a signed lock file and later judges how far that seal supports
 * the current spec. sign_spec computes the digest, signs the canonical bytes and fills a
 * SignedSpec, which write_lock stores. On the way back, trust() calls read_lock, and verdict() has
 * verify_lock check the lock against itself before comparing it with the current spec and looking
 * up the signer in the team's key registry. Signing and verifying both go through canonical_bytes,
 * so a change there makes existing locks fail verification.
 */
#include "zelk_env/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <git2.h>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json_record.hpp"
#include "zelk/repo.hpp"
#include "zelk_attestation/signature.hpp"
#include "zelk_attestation/team_keys.hpp"
#include "zelk_blocks/canonicalization.hpp"
#include "zelk_env/parse.hpp"

namespace zelk_env::lock {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk::json::Node;

namespace {

constexpr std::size_t kMaxLockBytes = 4u << 20;

// Merges several lambdas into one callable, so that std::visit picks the one matching the
// alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

zelk::Result<std::string> text(const Node& n) { return zelk::json::as_text(n); }

std::string q(std::string_view s) { return zelk::json::quote(s); }

}  // namespace

// `first` and `second` are filled for the two mismatch kinds, claimed value before computed one;
// the other kinds carry their detail in `text`.
std::string LockError::display() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("no environment lock at {}", text);
    case Kind::Io: return fmt::format("{}: {}", kLockName, text);
    case Kind::Malformed: return fmt::format("{} is not a readable lock: {}", kLockName, text);
    case Kind::UnsupportedSchema:
      return fmt::format("{} was written by a newer Zelk (schema {}, this build speaks {})", kLockName, text, kSchema);
    case Kind::UnsupportedAlgo: return fmt::format("unsupported signature algorithm {}", text);
    case Kind::UnsupportedCanon: return fmt::format("unsupported canonicalization {}", text);
    case Kind::BadKey: return fmt::format("public key in the lock is unusable: {}", text);
    case Kind::KeyIdMismatch: return fmt::format("the lock claims key {} but its public key is {}", first, second);
    case Kind::DigestMismatch:
      return fmt::format("the sealed spec does not match its own digest (sealed {}, actual {})", first, second);
    case Kind::BadSignature: return fmt::format("signature does not check out: {}", text);
    case Kind::Canonicalize: return text;
  }
  return text;
}

std::string LockError::debug() const {
  // Indexed by the numeric value of Kind, so the names must stay in the order of the enum, and a
  // new kind needs an entry here.
  static constexpr std::array<std::string_view, 11> names{
      "NotFound",  "Io",     "Malformed",     "UnsupportedSchema", "UnsupportedAlgo", "UnsupportedCanon",
      "BadKey", "KeyIdMismatch", "DigestMismatch", "BadSignature", "Canonicalize"};
  const std::string_view name = names[static_cast<std::size_t>(kind)];
  if (kind == Kind::KeyIdMismatch) return fmt::format("{} {{ claimed: {}, derived: {} }}", name, q(first), q(second));
  if (kind == Kind::DigestMismatch) return fmt::format("{} {{ sealed: {}, actual: {} }}", name, q(first), q(second));
  return fmt::format("{}({})", name, q(text));
}

// Shortens a digest for messages: "sha256:0123456789abcdef" becomes "0123456789ab". The value may
// come straight from a lock file, so twelve characters are counted rather than twelve bytes, and a
// shorter digest is kept whole.
std::string short_digest(std::string_view digest) {
  while (digest.starts_with("sha256:")) digest.remove_prefix(7);
  std::size_t bytes = 0;
  for (int chars = 0; chars < 12 && bytes < digest.size(); ++chars) {
    std::size_t len = zelk::json::utf8_sequence_length(digest.substr(bytes));
    // A length of 0 is stepped over as a single byte, so the loop still advances on input that
    // isn't valid UTF-8.
    bytes += len == 0 ? 1 : len;
  }
  return std::string(digest.substr(0, bytes));
}

std::string_view TrustState::name() const {
  // Indexed by the position in the variant, so the order must match that of its alternatives.
  static constexpr std::array<std::string_view, 5> names{"verified", "self_signed", "unsigned", "stale", "invalid"};
  return names[state.index()];
}

std::string TrustState::describe() const {
  return std::visit(
      Overload{
          [](const Verified& v) {
            if (v.signer) return fmt::format("signed by {} ({})", *v.signer, v.key_id);
            return fmt::format("signed by {}, a key this repo vouches for", v.key_id);
          },
          [](const SelfSigned& v) {
            return fmt::format(
                "signed by {}, which is not in .zelk/team/keys.jsonl — publish it so teammates can verify", v.key_id);
          },
          [](const Unsigned&) { return std::string("not sealed — run `zelk env sign` to make this reviewable"); },
          [](const Stale& v) {
            return fmt::format(
                ".zelk/settings.toml changed after it was signed (sealed {}, now {}) — review the change and re-sign",
                short_digest(v.sealed), short_digest(v.actual));
          },
          [](const Invalid& v) { return fmt::format("seal is broken: {}", v.detail); },
      },
      state);
}

// Only Stale and Invalid block applying. Unsigned and SelfSigned pass here but are caught by
// needs_consent, which leaves Verified as the one state that needs neither.
bool TrustState::may_apply() const {
  return !std::holds_alternative<Stale>(state) && !std::holds_alternative<Invalid>(state);
}

bool TrustState::needs_consent() const {
  return std::holds_alternative<Unsigned>(state) || std::holds_alternative<SelfSigned>(state);
}

// The members after "state" depend on the alternative held. A verified key without a known signer
// gives an explicit null, so "signer" is present for every verified state.
Json TrustState::to_json() const {
  Json out = Json::object();
  out["state"] = std::string(name());
  std::visit(Overload{
                 [&](const Verified& v) {
                   out["key_id"] = v.key_id;
                   out["signer"] = v.signer ? Json(*v.signer) : Json(nullptr);
                 },
                 [&](const SelfSigned& v) { out["key_id"] = v.key_id; },
                 [](const Unsigned&) {},
                 [&](const Stale& v) {
                   out["sealed"] = v.sealed;
                   out["actual"] = v.actual;
                 },
                 [&](const Invalid& v) { out["detail"] = v.detail; },
             },
             state);
  return out;
}

void TrustState::write_compact(std::string& out) const { out += zelk::json::dump(to_json()); }

// Builds the exact bytes that are signed. Any difference in a member or value changes them, so
// signer and verifier must pass the same schema, digest, spec and time.
LockResult<std::string> canonical_bytes(std::string_view schema, std::string_view digest, const spec::EnvSpec& spec,
                                        std::int64_t signed_at) {
  Json value = Json::object();
  value["schema"] = std::string(schema);
  value["digest"] = std::string(digest);
  value["spec"] = spec::to_json(spec);
  value["signed_at"] = signed_at;
  // A signature can't cover itself, so its place is held by null on both sides.
  value["signature"] = nullptr;
  auto bytes = zelk_blocks::canonicalization::canonicalize(value);
  if (!bytes) return std::unexpected(LockError::of(LockError::Kind::Canonicalize, bytes.error().message()));
  return zelk_blocks::canonicalization::to_string(*bytes);
}

// The digest comes first because it is part of the signed bytes. The schema, digest, spec and time
// stored in the result must be the ones passed to canonical_bytes, since verify_lock rebuilds the
// bytes from the stored values.
LockResult<SignedSpec> sign_spec(const spec::EnvSpec& spec, const zelk_attestation::SigningKey& key,
                                 std::int64_t signed_at) {
  auto digest = spec.digest();
  if (!digest) return std::unexpected(LockError::of(LockError::Kind::Canonicalize, digest.error().message));
  auto bytes = canonical_bytes(kSchema, *digest, spec, signed_at);
  if (!bytes) return std::unexpected(bytes.error());
  SignedSpec out;
  out.schema = std::string(kSchema);
  out.digest = *digest;
  out.spec = spec;
  out.signed_at = signed_at;
  out.signature.algo = std::string(kAlgo);
  out.signature.key_id = key.key_id();
  const auto& pk = key.public_key();
  out.signature.pub_b64 =
      zelk::crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  out.signature.sig_b64 = key.sign(*bytes).to_b64();
  out.signature.canonicalization = std::string(kCanon);
  return out;
}

namespace {

namespace json = zelk::json;
using json::Need;

// The lock's records: objects with members in any order (a member of the
// table given twice refused, unknown ones skipped) or arrays of all their values.
const json::Record<SigEnvelope>& envelope_record() {
  // Built on the first call and then shared by reading and writing, so both directions follow one
  // table of fields.
  static const json::Record<SigEnvelope> record{
      {.type_name = "struct SigEnvelope", .array_form = true, .surplus_like_short = true},
      {
          json::field("algo", &SigEnvelope::algo, text, Need::required),
          json::field("key_id", &SigEnvelope::key_id, text, Need::required),
          json::field("pub_b64", &SigEnvelope::pub_b64, text, Need::required),
          json::field("sig_b64", &SigEnvelope::sig_b64, text, Need::required),
          json::field("canonicalization", &SigEnvelope::canonicalization, text, Need::required),
      }};
  return record;
}

const json::Record<SignedSpec>& signed_spec_record() {
  static const json::Record<SignedSpec> record{
      {.type_name = "struct SignedSpec", .array_form = true, .surplus_like_short = true},
      {
          json::field("schema", &SignedSpec::schema, text, Need::required),
          json::field("digest", &SignedSpec::digest, text, Need::required),
          json::field("spec", &SignedSpec::spec, spec::read_spec, Need::required,
                      [](const spec::EnvSpec& v) { return spec::to_json(v); }),
          json::field("signed_at", &SignedSpec::signed_at, json::as_i64, Need::required),
          json::field("signature", &SignedSpec::signature, read_envelope, Need::required,
                      [](const SigEnvelope& v) { return to_json(v); }),
      }};
  return record;
}

}  // namespace

Json to_json(const SigEnvelope& v) { return envelope_record().write(v); }

Json to_json(const SignedSpec& v) { return signed_spec_record().write(v); }

std::string lock_text(const SignedSpec& v) { return zelk::json::dump_pretty(to_json(v)) + "\n"; }

zelk::Result<SigEnvelope> read_envelope(const Node& node) { return envelope_record().read(node); }

zelk::Result<SignedSpec> read_signed_spec(std::string_view text_in) {
  Node node;
  ZELK_TAKE(node, zelk::json::parse_node(text_in));
  return signed_spec_record().read(node);
}

// Returns the path written. The directory is created first, so sealing also works where it doesn't
// exist yet.
LockResult<stdfs::path> write_lock(const stdfs::path& root, const SignedSpec& signed_spec) {
  const zelk::repo::Layout layout(root);
  const stdfs::path path = layout.env_lock();
  if (auto made = zelk::fs::create_directories(layout.dir()); !made)
    return std::unexpected(LockError::of(LockError::Kind::Io, made.error().message));
  std::string body;
  // Serialising can throw, while callers here expect errors as values. It is done before the
  // write, so a spec that can't be turned into text never reaches the file.
  try {
    body = lock_text(signed_spec);
  } catch (const std::exception& e) {
    return std::unexpected(LockError::of(LockError::Kind::Malformed, e.what()));
  }
  if (auto w = zelk::fs::write_bytes(path, body); !w)
    return std::unexpected(LockError::of(LockError::Kind::Io, w.error().message));
  return path;
}

LockResult<SignedSpec> read_lock(const stdfs::path& root) {
  const stdfs::path path = zelk::repo::Layout(root).env_lock();
  // A lock comes with the repository: links are not followed, only a regular
  // file of bounded size is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because the calls that build the message may overwrite errno.
    const int err = errno;
    if (err == ENOENT) return std::unexpected(LockError::of(LockError::Kind::NotFound, path.string()));
    if (err == ELOOP)
      return std::unexpected(LockError::of(LockError::Kind::Io, "it is a symbolic link, which is not followed"));
    return std::unexpected(LockError::of(LockError::Kind::Io, zelk::fs::errno_text(err)));
  }
  // Owns the descriptor from here on, so each return below closes it.
  zelk::fs::UniqueFd guard(fd);
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer concerns the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected(LockError::of(LockError::Kind::Io, zelk::fs::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(LockError::of(LockError::Kind::Io, "not a regular file"));
  std::string data;
  for (;;) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(LockError::of(LockError::Kind::Io, zelk::fs::errno_text(errno)));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // Tested after every chunk, so a file that grows while being read is stopped too. Exactly 4
    // MiB still passes, and at most one 64 KiB buffer is held beyond the limit.
    if (data.size() > kMaxLockBytes)
      return std::unexpected(LockError::of(LockError::Kind::Io, "larger than 4 MiB, not read"));
  }
  // Checked on the whole text, since a chunk may end in the middle of a character.
  if (!zelk::json::is_valid_utf8(data))
    return std::unexpected(LockError::of(LockError::Kind::Io, "stream did not contain valid UTF-8"));
  auto parsed = read_signed_spec(data);
  if (!parsed) return std::unexpected(LockError::of(LockError::Kind::Malformed, parsed.error().message));
  return std::move(*parsed);
}

// Checks the lock against itself only and returns the key embedded in it. Success means that the
// holder of that key signed this content; whether the team knows the key is decided in verdict().
LockResult<zelk_attestation::VerifyingKey> verify_lock(const SignedSpec& lock) {
  using K = LockError::Kind;
  // Schema, algorithm and canonicalization come first, because the later steps interpret the lock
  // by the rules they name.
  if (lock.schema != kSchema) return std::unexpected(LockError::of(K::UnsupportedSchema, lock.schema));
  if (lock.signature.algo != kAlgo) return std::unexpected(LockError::of(K::UnsupportedAlgo, lock.signature.algo));
  if (lock.signature.canonicalization != kCanon)
    return std::unexpected(LockError::of(K::UnsupportedCanon, lock.signature.canonicalization));
  auto digest = lock.spec.digest();
  if (!digest) return std::unexpected(LockError::of(K::Canonicalize, digest.error().message));
  // Compares the digest stored in the lock with one recomputed from the spec in the same lock. A
  // difference from the current settings is another matter, which verdict() reports as Stale.
  if (*digest != lock.digest) return std::unexpected(LockError{K::DigestMismatch, {}, lock.digest, *digest});
  auto raw = zelk::crypto::base64url_decode_strict(lock.signature.pub_b64);
  if (!raw) return std::unexpected(LockError::of(K::BadKey, raw.error().message));
  if (raw->size() != 32)
    return std::unexpected(LockError::of(K::BadKey, fmt::format("expected 32 bytes, got {}", raw->size())));
  auto key = zelk_attestation::VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key) return std::unexpected(LockError::of(K::BadKey, key.error().message()));
  // The id is derived from the key itself, so a lock can't show the id of one key while carrying
  // another.
  if (key->key_id() != lock.signature.key_id)
    return std::unexpected(LockError{K::KeyIdMismatch, {}, lock.signature.key_id, key->key_id()});
  auto sig = zelk_attestation::SignatureBytes::from_b64(lock.signature.sig_b64);
  if (!sig) return std::unexpected(LockError::of(K::BadSignature, sig.error().message()));
  auto bytes = canonical_bytes(lock.schema, lock.digest, lock.spec, lock.signed_at);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = key->verify(*bytes, *sig); !ok) return std::unexpected(LockError::of(K::BadSignature, ok.error().message()));
  return *key;
}

// The order decides the state. A lock that fails its own checks is Invalid even if the spec has
// changed as well, and the registry is consulted only for a lock that matches the current spec.
TrustState verdict(const std::optional<SignedSpec>& lock, const spec::EnvSpec& current,
                   const std::optional<stdfs::path>& registry) {
  if (!lock) return {Unsigned{}};
  auto key = verify_lock(*lock);
  if (!key) return {Invalid{key.error().display()}};
  auto digest = current.digest();
  if (!digest) return {Invalid{digest.error().message}};
  if (*digest != lock->digest) return {Stale{lock->digest, *digest}};
  const std::string key_id = key->key_id();
  // Without a registry, or without an entry for this key, the signature holds but nobody vouches
  // for the key.
  if (!registry) return {SelfSigned{key_id}};
  auto entry = zelk_attestation::team_keys::entry_for(*registry, key_id);
  if (!entry) return {SelfSigned{key_id}};
  Verified v{key_id, std::nullopt};
  // The display name is preferred to the email. With neither, signer stays empty and describe()
  // names the key id alone.
  if (entry->display_name) v.signer = entry->display_name;
  else if (entry->email) v.signer = entry->email;
  return {v};
}

// Tells whether a commit reachable from HEAD contains the lock, even if a later one removed it. It
// stops at the first hit, but with no hit it visits the whole reachable history. Branches not
// merged into HEAD aren't seen, and a failure to open the repository counts as no.
bool lock_in_history(const stdfs::path& root) {
  zelk::git::init();
  zelk::git::Repository repo;
  // NO_SEARCH keeps libgit2 from climbing to a parent directory, so the history of an enclosing
  // repository doesn't count.
  if (git_repository_open_ext(zelk::git::out_ptr(repo), root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return false;
  zelk::git::Revwalk walk;
  if (git_revwalk_new(zelk::git::out_ptr(walk), repo.get()) != 0) return false;
  // No HEAD yet (an unborn branch): nothing was ever committed.
  if (git_revwalk_push_head(walk.get()) != 0) return false;
  const std::string name(kLockName);
  git_oid oid;
  while (git_revwalk_next(&oid, walk.get()) == 0) {
    zelk::git::Commit commit;
    // A commit or tree that can't be loaded is skipped, and the search goes on with the rest.
    if (git_commit_lookup(zelk::git::out_ptr(commit), repo.get(), &oid) != 0) continue;
    zelk::git::Tree tree;
    if (git_commit_tree(zelk::git::out_ptr(tree), commit.get()) != 0) continue;
    zelk::git::TreeEntry entry;
    if (git_tree_entry_bypath(zelk::git::out_ptr(entry), tree.get(), name.c_str()) == 0) return true;
  }
  return false;
}

// Gives the reason why a lock must exist, worded to follow "is missing, but" in trust(), or
// nothing. The setting is tried first as it spares the walk through history; settings that can't
// be read leave the decision to the history.
std::optional<std::string> seal_required(const stdfs::path& root) {
  if (auto settings = parse::read_settings(root); settings && parse::require_seal(*settings))
    return std::string("`[env] require_seal` in .zelk/settings.toml asks for one");
  if (lock_in_history(root)) return std::string("this repository's history holds one");
  return std::nullopt;
}

// Entry point for judging a repository. Only an absent lock can lead to Unsigned; one that is
// there but can't be read or parsed is Invalid, so damaging the file doesn't turn a refusal into a
// mere question of consent.
TrustState trust(const stdfs::path& root, const spec::EnvSpec& current) {
  auto lock = read_lock(root);
  if (!lock) {
    if (lock.error().kind != LockError::Kind::NotFound) return {Invalid{lock.error().display()}};
    // A sealed repository whose lock went missing is not an unsealed one:
    // taking the lock away must not be a way past the review it records.
    if (auto why = seal_required(root))
      return {Invalid{fmt::format("{} is missing, but {} — restore it from git, or review "
                                  ".zelk/settings.toml and run `zelk env sign`",
                                  kLockName, *why)}};
    return {Unsigned{}};
  }
  return verdict(*lock, current, zelk::repo::Layout(root).team_keys());
}

}  // namespace zelk_env::lock
