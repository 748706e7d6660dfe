/*
 * Issues, stores, checks and spends one-time grants for protected git and file operations. issue()
 * signs a grant after a typed confirmation and writes it as a pending file; find_and_consume()
 * later reads the pending files, runs check_grant() on those that match, and spends the first that
 * passes by appending a line to the consumed log. That log, not the presence of the pending file,
 * decides whether a grant is used up. Signer and checker both build the signed text with
 * grant_payload(), so they must keep agreeing on its form.
 */
#include "guard/grants/grants.hpp"

#include <git2.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "identity/repo_key/repo_key.hpp"
#include "intent/scope/repo_identity.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_attestation/signature.hpp"

namespace zelk::grants {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SignatureBytes;

// The domain label of a grant's signed text: 10 ASCII bytes of this payload alone.
constexpr std::string_view kGrantLabel = "zelk-grant";
static_assert(kGrantLabel.size() == 10);

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Seconds by which a grant's issue time may lie ahead of the checker's clock, so that small clock
// differences do not refuse it.
constexpr std::uint64_t kSkew = 120;

// Stops at the maximum instead of wrapping: kMax - 10 plus 60 gives kMax, where plain addition
// would give 49 and an expiry far in the past.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

std::optional<std::uint64_t> u64_of(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // A negative number, a fraction or a string counts as missing and is not converted, so parse()
  // refuses the whole grant.
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

stdfs::path pending_file(const stdfs::path& root, std::string_view id) {
  return pending_dir(root) / (std::string(id) + ".json");
}

// Ids are joined into a path below the pending directory. A separator or a dot name would make
// that path point elsewhere, as "../x" would, and a NUL would cut the name short at the system
// call.
bool names_a_file(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::string receipt_line(const HumanGrant& g, const std::string& verifier, std::uint64_t now) {
  Json j = Json::object();
  // The one member that ids_of() reads back to decide whether a grant is spent. Renaming it on one
  // side only would make used grants look unused.
  j["grant_id"] = g.grant_id;
  j["operation"] = g.operation;
  j["target"] = g.target;
  j["issued_by"] = g.issued_by;
  j["consumed_at"] = now;
  j["verifier"] = verifier;
  return json::dump(j);
}

std::vector<std::string> ids_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& raw : lines) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto v = json::parse(line);
    // A line that is no JSON object is passed over, so one damaged line does not hide the ids on
    // the others.
    if (!v || !v->is_object()) continue;
    if (auto id = json::string_member(*v, "grant_id")) out.push_back(std::move(*id));
  }
  return out;
}

fs::LineLog consumed_log(const stdfs::path& root) {
  const stdfs::path path = consumed_path(root);
  fs::AppendOptions options;
  options.lock_file = fs::side_lock_file(path);
  return fs::LineLog(path, fs::side_lock_file(path), options);
}

}  // namespace

std::optional<ProtectedOp> parse_op(std::string_view text) {
  const std::string word = text::to_lower(std::string(text::trim(text)));
  if (word == "delete") return ProtectedOp::Delete;
  if (word == "reset") return ProtectedOp::Reset;
  if (word == "forcepush" || word == "force-push" || word == "force_push") return ProtectedOp::ForcePush;
  return std::nullopt;
}

std::string_view op_name(ProtectedOp op) { return validate_tool::protected_op_name(op); }

Json HumanGrant::to_json() const {
  Json j = Json::object();
  j["version"] = version;
  j["grant_id"] = grant_id;
  j["repo_id"] = repo_id;
  j["checkout_id"] = checkout_id;
  j["operation"] = operation;
  j["target"] = target;
  // Left out when there is no pin; parse() reads a missing key as no pin.
  if (expected_hash) j["expected_hash"] = *expected_hash;
  j["issued_by"] = issued_by;
  j["issued_at"] = issued_at;
  j["expires_at"] = expires_at;
  j["key_id"] = key_id;
  j["pubkey"] = pubkey;
  j["sig"] = sig;
  return j;
}

// All or nothing: expected_hash is the only member that may be missing. Unknown members are
// ignored.
std::optional<HumanGrant> HumanGrant::parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  HumanGrant g;
  auto version = u64_of(*v, "version");
  auto id = json::string_member(*v, "grant_id");
  auto repo = json::string_member(*v, "repo_id");
  auto checkout = json::string_member(*v, "checkout_id");
  auto op = json::string_member(*v, "operation");
  auto target = json::string_member(*v, "target");
  auto by = json::string_member(*v, "issued_by");
  auto at = u64_of(*v, "issued_at");
  auto until = u64_of(*v, "expires_at");
  auto key = json::string_member(*v, "key_id");
  auto pk = json::string_member(*v, "pubkey");
  auto sig = json::string_member(*v, "sig");
  // The range is checked before the cast below narrows the version to 32 bits; otherwise
  // 4294967297 would become 1 and pass as a supported version.
  if (!version || *version > std::numeric_limits<std::uint32_t>::max() || !id || !repo || !checkout || !op ||
      !target || !by || !at || !until || !key || !pk || !sig)
    return std::nullopt;
  auto pin = v->find("expected_hash");
  // Null means no pin, but a pin of another type rejects the grant, since dropping it would turn a
  // pinned grant into an unpinned one.
  if (pin != v->end() && !pin->is_null()) {
    if (!pin->is_string()) return std::nullopt;
    g.expected_hash = pin->get<std::string>();
  }
  g.version = static_cast<std::uint32_t>(*version);
  g.grant_id = *id;
  g.repo_id = *repo;
  g.checkout_id = *checkout;
  g.operation = *op;
  g.target = *target;
  g.issued_by = *by;
  g.issued_at = *at;
  g.expires_at = *until;
  g.key_id = *key;
  g.pubkey = *pk;
  g.sig = *sig;
  return g;
}

stdfs::path pending_dir(const stdfs::path& root) { return root / ".zelk" / "grants" / "pending"; }
stdfs::path consumed_path(const stdfs::path& root) { return root / ".zelk" / "grants" / "consumed.jsonl"; }

// The order and the text of the fields are part of the signature: any change here makes grants
// already issued fail to verify. key_id and pubkey are not covered, and check_grant() verifies
// with the key loaded from the repository, not with the one the grant carries.
std::string grant_payload(const HumanGrant& g) {
  std::string out(kGrantLabel);
  for (const std::string& part :
       {std::to_string(g.version), g.grant_id, g.repo_id, g.checkout_id, g.operation, g.target,
        g.expected_hash.value_or("-"), g.issued_by, std::to_string(g.issued_at), std::to_string(g.expires_at)})
    out.append("\n").append(part);
  return out;
}

// issue() records this value and check_grant() computes it again, so both see the same rule. The
// target matters only for a deletion; the other operations pin HEAD whatever the target is.
std::optional<std::string> current_pin(const stdfs::path& root, ProtectedOp op, std::string_view target) {
  if (op == ProtectedOp::Delete) {
    stdfs::path path(target);
    if (!path.is_absolute()) path = root / path;
    // Streamed: a large file is hashed a piece at a time.
    auto fd = fs::open_for_reading(path, true);
    if (!fd) return std::nullopt;
    crypto::Sha256 sha;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd->get(), buf, sizeof buf);
      if (n < 0) {
        // A signal interrupted the read before any data came, so it is tried again; other errors
        // give no pin rather than the hash of a partial file.
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      sha.update(std::string_view(buf, static_cast<std::size_t>(n)));
    }
    const auto digest = sha.finish();
    return crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
  auto repo = git::open(root, git::Search::upwards);
  if (!repo) return std::nullopt;
  git_oid id;
  // Fails when HEAD names a branch without commits, which gives no pin.
  if (git_reference_name_to_id(&id, repo->get(), "HEAD") < 0) return std::nullopt;
  git::Commit commit;
  if (git_commit_lookup(git::out_ptr(commit), repo->get(), &id) < 0) return std::nullopt;
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return std::string(hex);
}

Result<HumanGrant> issue(const repo::Context& context, const stdfs::path& root, ProtectedOp op,
                         const std::string& target, std::uint64_t lifetime_secs, bool pin, const Terminal& terminal) {
  if (text::trim(target).empty()) return fail("grant target is empty — name the file or command form to authorize");
  if (!terminal.human || terminal.out == nullptr || !terminal.read_line)
    return fail("`zelk grant issue` only runs for a human at an interactive terminal — agents cannot issue their own "
                "authorization for a protected operation");
  const std::string name(op_name(op));
  // Rounded up, so 90 seconds are shown as 2 minutes. Testing the remainder avoids the overflow
  // that adding 59 first could cause for huge lifetimes.
  const std::uint64_t minutes = lifetime_secs / 60 + (lifetime_secs % 60 != 0 ? 1 : 0);
  *terminal.out << "About to grant `" << name << "` on `" << target << "` for " << minutes << " minute(s).\n"
                << "Type the operation (" << name << ") to confirm:\n";
  terminal.out->flush();
  auto typed = terminal.read_line();
  if (!typed) return fail("could not read confirmation: " + typed.error().message);
  // End of input becomes an empty answer, which matches no operation name, so a closed stream
  // issues nothing.
  const std::string answer(text::trim(typed->value_or("")));
  if (answer != name) return fail("confirmation mismatch — expected `" + name + "`, got `" + answer + "`; no grant issued");
  auto repo = git::open(root, git::Search::upwards);
  if (!repo) return fail("not inside a git repository: " + repo.error().message);
  auto key = repo_key::load(repo::Context::at(root));
  if (!key) return std::unexpected(key.error());
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  // A clock set before the epoch counts as 0, since the cast would turn a negative time into a
  // huge one.
  const std::uint64_t now = now_secs < 0 ? 0 : static_cast<std::uint64_t>(now_secs);
  auto identity = scope::repo_identity(root, now);
  if (!identity) return fail("no Zelk repo identity (" + identity.error().message + ") — is this repo opted into Zelk?");
  HumanGrant g;
  g.grant_id = uuid::v4();
  g.repo_id = identity->repo_id;
  g.checkout_id = scope::checkout_id(root);
  g.operation = name;
  g.target = target;
  if (pin) g.expected_hash = current_pin(root, op, target);
  g.issued_by = git::config_string(repo->get(), "user.name").value_or("unknown");
  g.issued_at = now;
  // A grant lives at least 60 seconds: a lifetime of 10 issued at 1000 expires at 1060.
  g.expires_at = sat_add(now, std::max<std::uint64_t>(lifetime_secs, 60));
  g.key_id = key->key_id();
  const auto& pk = key->public_key();
  g.pubkey = crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
  // Comes after every field that grant_payload() reads is set; a later change to one of them would
  // invalidate the signature.
  g.sig = key->sign(grant_payload(g)).to_b64();
  if (auto stored = store_issued(root, g); !stored) return std::unexpected(stored.error());
  return g;
}

Result<void> store_issued(const stdfs::path& root, const HumanGrant& grant) {
  // Checked here too because the grant comes from the caller, and its id need not be one that
  // issue() made.
  if (!names_a_file(grant.grant_id)) return fail("not a grant id: " + grant.grant_id);
  const stdfs::path dir = pending_dir(root);
  if (auto made = fs::create_directories(dir); !made)
    return fail("cannot create " + dir.string() + ": " + made.error().message);
  const stdfs::path file = pending_file(root, grant.grant_id);
  if (auto w = fs::write_bytes(file, json::dump_pretty(grant.to_json())); !w)
    return fail("cannot write " + file.string() + ": " + w.error().message);
  return {};
}

std::vector<HumanGrant> list_pending(const stdfs::path& root) {
  std::vector<HumanGrant> out;
  std::error_code ec;
  stdfs::directory_iterator it(pending_dir(root), ec);
  // A pending directory that is missing or cannot be opened means no grants, not an error.
  if (ec) return out;
  for (const auto& entry : it) {
    fs::ReadOptions options;
    options.max_bytes = 1 << 20;
    auto text = fs::read_file(entry.path(), options);
    // Files that are too large, unreadable or no grant are passed over, so a stray file does not
    // block the valid ones.
    if (!text || !text::is_utf8(*text)) continue;
    if (auto g = HumanGrant::parse(*text)) out.push_back(std::move(*g));
  }
  // Oldest first, which is also the order in which find_and_consume() tries them. Grants of the
  // same second keep the order in which the directory listed them.
  std::stable_sort(out.begin(), out.end(),
                   [](const HumanGrant& a, const HumanGrant& b) { return a.issued_at < b.issued_at; });
  return out;
}

Result<bool> revoke(const stdfs::path& root, std::string_view grant_id) {
  if (!names_a_file(grant_id)) return false;
  const stdfs::path file = pending_file(root, grant_id);
  auto removed = fs::remove_file(file);
  if (!removed) return fail("cannot remove " + file.string() + ": " + removed.error().message);
  return *removed;
}

std::vector<std::string> consumed_ids(const stdfs::path& root) {
  auto lines = fs::read_lines(consumed_path(root));
  if (!lines) return {};
  return ids_of(*lines);
}

// Answers with the first reason that applies and spends nothing; spending is left to
// find_and_consume(). The later steps rely on the earlier ones: the times and the pin are judged
// only once the signature has shown that they are the ones signed.
Result<std::string> check_grant(const stdfs::path& root, const HumanGrant& g, ProtectedOp op,
                                const std::vector<std::string>& targets, std::uint64_t now) {
  const std::string name(op_name(op));
  if (g.version != 1) return fail("unsupported grant version " + std::to_string(g.version));
  if (g.operation != name) return fail("grant is for `" + g.operation + "`, not `" + name + "`");
  if (std::find(targets.begin(), targets.end(), g.target) == targets.end())
    return fail("grant targets `" + g.target + "`, not this action");
  auto identity = scope::repo_identity(root, now);
  if (!identity) return fail("cannot read repo identity: " + identity.error().message);
  if (g.repo_id != identity->repo_id)
    return fail("grant is bound to repo `" + g.repo_id + "`, this repo is `" + identity->repo_id + "`");
  const std::string checkout = scope::checkout_id(root);
  if (g.checkout_id != checkout)
    return fail("grant is bound to checkout `" + g.checkout_id + "`, this checkout is `" + checkout + "`");
  auto repo = git::open(root, git::Search::upwards);
  if (!repo) return fail("not a git repository: " + repo.error().message);
  auto key = repo_key::load(repo::Context::at(root));
  if (!key) return fail("cannot load verifier key: " + key.error().message);
  auto sig = SignatureBytes::from_b64(g.sig);
  if (!sig) return fail("grant signature is malformed");
  if (!key->verifying_key().verify(grant_payload(g), *sig))
    return fail("grant signature does not verify against the repo identity key");
  // With now at 1000, an issue time of 1120 still passes and 1121 is refused.
  if (g.issued_at > sat_add(now, kSkew)) return fail("grant is issued in the future");
  // A grant is still good in the second it expires. The subtraction cannot wrap, because this
  // branch has expires_at below now.
  if (g.expires_at < now) return fail("grant expired " + std::to_string(now - g.expires_at) + " second(s) ago");
  // An early answer read without the lock. Another run may spend the grant right after it, which
  // is why find_and_consume() looks again while holding the lock.
  const auto used = consumed_ids(root);
  if (std::find(used.begin(), used.end(), g.grant_id) != used.end())
    return fail("grant was already used — grants are one-time");
  if (g.expected_hash) {
    // Computed afresh, so an edit to the file, or a new commit for the other operations, makes a
    // pinned grant useless.
    auto pin = current_pin(root, op, g.target);
    if (!pin) return fail("content pin set but the target no longer resolves");
    if (*pin != *g.expected_hash)
      return fail("content pin mismatch — grant pinned " + short_id(*g.expected_hash, 12) + ", current is " +
                  short_id(*pin, 12));
  }
  return "ed25519:" + key->key_id();
}

validate_tool::GrantDecision find_and_consume(const stdfs::path& root, ProtectedOp op,
                                              const std::vector<std::string>& targets, std::uint64_t now) {
  validate_tool::GrantDecision decision;
  const std::string name(op_name(op));
  std::vector<HumanGrant> candidates;
  for (auto& g : list_pending(root))
    if (g.operation == name && std::find(targets.begin(), targets.end(), g.target) != targets.end())
      candidates.push_back(std::move(g));
  // Without a grant for this operation and target the decision goes back as constructed. Refused
  // is set only at the end, after candidates were tried and none could be spent.
  if (candidates.empty()) return decision;
  for (const auto& g : candidates) {
    auto verifier = check_grant(root, g, op, targets, now);
    if (!verifier) {
      decision.refusals.push_back("grant " + short_id(g.grant_id) + ": " + verifier.error().message);
      continue;
    }
    // The check of the log and the append, under one lock: of several
    // consumers of this grant, the first to hold the lock spends it.
    auto spent = [&]() -> Result<bool> {
      auto locked = consumed_log(root).lock();
      if (!locked) return std::unexpected(locked.error());
      auto lines = locked->lines();
      if (!lines) return std::unexpected(lines.error());
      const auto used = ids_of(*lines);
      if (std::find(used.begin(), used.end(), g.grant_id) != used.end()) return false;
      // The receipt must be in the log before the operation is allowed: if the process stops after
      // this line, the grant stays spent even though its pending file remains.
      if (auto a = locked->append({receipt_line(g, *verifier, now)}); !a) return std::unexpected(a.error());
      return true;
    }();
    // The lock, the read or the append failed. Without a log line nothing would stop a second use,
    // so a grant that verified is still refused and the next candidate is tried.
    if (!spent) {
      decision.refusals.push_back("grant " + short_id(g.grant_id) + " verified but could not be consumed (" +
                                  spent.error().message + ") — refusing rather than allowing a replayable grant");
      continue;
    }
    if (!*spent) {
      decision.refusals.push_back("grant " + short_id(g.grant_id) + ": grant was already used — grants are one-time");
      continue;
    }
    // The consumed log is what makes the grant spent; the pending copy only
    // lists it, and a stale one is shown as already used.
    (void)fs::remove_file(pending_file(root, g.grant_id));
    decision.kind = validate_tool::GrantDecision::Kind::Granted;
    decision.receipt = validate_tool::GrantReceipt{g.grant_id, g.operation, g.target, g.issued_by, *verifier,
                                                   g.expires_at};
    // Reasons gathered from earlier candidates no longer matter: with an expired grant followed by
    // a valid one, the decision is Granted with no refusals.
    decision.refusals.clear();
    return decision;
  }
  decision.kind = validate_tool::GrantDecision::Kind::Refused;
  return decision;
}

validate_tool::GrantDecision FileGrantService::find_and_consume(const stdfs::path& repo_root, ProtectedOp op,
                                                                const std::vector<std::string>& targets) {
  // The namespace qualifier is needed: inside the class the bare name finds this member and hides
  // the free function.
  return grants::find_and_consume(repo_root, op, targets, now_());
}

std::vector<authority::GrantState> grant_states(const stdfs::path& root, std::uint64_t now) {
  std::vector<authority::GrantState> out;
  for (const auto& g : list_pending(root)) {
    authority::GrantState state;
    state.id = g.grant_id;
    state.operation = g.operation;
    state.target = g.target;
    state.issued_by = g.issued_by;
    if (auto op = parse_op(g.operation)) {
      // The grant's own target is passed as the only one, so the target test cannot fail here and
      // the problem shown is one of the remaining checks, such as expiry or earlier use.
      auto checked = check_grant(root, g, *op, {g.target}, now);
      if (!checked) state.problem = checked.error().message;
    } else {
      state.problem = "unknown op";
    }
    // Both times are unsigned, so subtracting them directly would wrap for an expired grant; here
    // an expiry of 100 at time 160 gives -60. The bounds are tested before the cast because
    // converting an out-of-range floating value to an integer is undefined.
    const auto left = static_cast<long double>(g.expires_at) - static_cast<long double>(now);
    state.expires_in = left > static_cast<long double>(INT64_MAX)   ? INT64_MAX
                       : left < static_cast<long double>(INT64_MIN) ? INT64_MIN
                                                                    : static_cast<std::int64_t>(left);
    out.push_back(std::move(state));
  }
  return out;
}

std::string short_id(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  // n counts bytes, and the cut moves back to a character's start: if a two-byte character begins
  // at byte 7, a limit of 8 keeps 7 bytes.
  return std::string(text.substr(0, text::floor_char_boundary(text, n)));
}

}  // namespace zelk::grants
