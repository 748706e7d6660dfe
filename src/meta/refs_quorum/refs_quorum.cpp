/*
 * Keeps a chain of signed k-of-n policies in a JSON file and tests whether enough delegates of the
 * active one have signed a ref. Each policy after the first carries the hash of the one before it
 * and becomes active once enough of that earlier policy's delegates have signed it. run_quorum
 * hands a command to its body; those that write take the lock, load and check the chain where one
 * exists, change it, check it again and only then save. verify_chain is the one place that decides
 * which entry is active, and the commands build on its report.
 */
#include "meta/refs_quorum/refs_quorum.hpp"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <span>
#include <tuple>

#include "identity/dev_identity/dev_identity.hpp"
#include "identity/repo_key/repo_key.hpp"
#include "meta/meta_refs/meta_refs.hpp"
#include "meta/notes/notes.hpp"
#include "meta/refs_sign/refs_sign.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::meta::refs_quorum {
namespace {

namespace stdfs = std::filesystem;
using json::Need;
using json::Node;
using zelk_attestation::SignatureBytes;
using zelk_attestation::SigningKey;
using zelk_attestation::VerifyingKey;

// Used only in the advice printed by run_init. policy_path builds the real path from its own
// literals, so the two must be changed together.
constexpr std::string_view kRelativePath = ".zelk/quorum.json";

// Escapes as the payload and the file write them: quote, backslash, the five
// short escapes, other bytes below 0x20 as \u00xx; everything else as is.
void append_quoted(std::string& out, std::string_view s) {
  // These bytes go into the signed payload, so changing a single escape, even the case of the hex
  // digits, would alter every hash and break existing signatures.
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Plain char may be signed, and then the bytes of a letter such as é would be negative and
    // pass for control characters below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The records are only read through these tables; to_json writes them.
struct NotWritten {
  template <class T>
  Json operator()(const T&) const {
    return Json();
  }
};

// Each table is a local static, built on its first use. The tables that refer to one another
// therefore don't depend on the order in which globals are set up.
const json::Record<Delegate>& delegate_record() {
  static const json::Record<Delegate> record{
      {.type_name = "struct Delegate", .refuse_every_repeat = true, .array_form = true},
      {json::field("name", &Delegate::name, json::as_text, Need::required),
       json::field("key_id", &Delegate::key_id, json::as_text, Need::required),
       json::field("pubkey", &Delegate::pubkey, json::as_text, Need::required)}};
  return record;
}

const json::Record<PolicySig>& sig_record() {
  static const json::Record<PolicySig> record{
      {.type_name = "struct PolicySig", .refuse_every_repeat = true, .array_form = true},
      {json::field("key_id", &PolicySig::key_id, json::as_text, Need::required),
       json::field("sig", &PolicySig::sig, json::as_text, Need::required)}};
  return record;
}

// The list readers join the tables into a tree: file_record reads its policies through entries_of,
// and entry_record reads delegates and signatures through these two.
Result<std::vector<Delegate>> delegates_of(const Node& n) {
  return json::as_list(n, [](const Node& item) { return delegate_record().read(item); });
}
Result<std::vector<PolicySig>> sigs_of(const Node& n) {
  return json::as_list(n, [](const Node& item) { return sig_record().read(item); });
}

const json::Record<PolicyEntry>& entry_record() {
  static const json::Record<PolicyEntry> record{
      {.type_name = "struct PolicyEntry", .refuse_every_repeat = true, .array_form = true},
      {json::field("seq", &PolicyEntry::seq, json::as_u64, Need::required),
       json::field("threshold", &PolicyEntry::threshold, json::as_u64, Need::required),
       json::field("delegates", &PolicyEntry::delegates, delegates_of, Need::required, NotWritten{}),
       json::field("created_at", &PolicyEntry::created_at, json::as_u64, Need::required),
       json::field("prev_hash", &PolicyEntry::prev_hash, json::as_text, Need::required),
       json::field("sigs", &PolicyEntry::sigs, sigs_of, Need::required, NotWritten{})}};
  return record;
}

Result<std::vector<PolicyEntry>> entries_of(const Node& n) {
  return json::as_list(n, [](const Node& item) { return entry_record().read(item); });
}

const json::Record<QuorumFile>& file_record() {
  static const json::Record<QuorumFile> record{
      {.type_name = "struct QuorumFile", .refuse_every_repeat = true, .array_form = true},
      {json::field("schema_version", &QuorumFile::schema_version, json::as_u32, Need::required),
       json::field("policies", &QuorumFile::policies, entries_of, Need::required, NotWritten{})}};
  return record;
}

// Must give the form that decode_pubkey accepts, as run_init stores this text and verify_chain
// decodes it again on every load.
std::string pubkey_text(const zelk_attestation::PublicKeyBytes& pk) {
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

// A clock set before 1970 gives a negative count, which the cast would turn into a huge time; it
// becomes 0 instead.
std::uint64_t now_secs(const repo::Context& context) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Nothing requires names to be unique, so the key id is shown beside the name to tell two
// delegates apart.
std::string label(const Delegate& d) { return d.name + " · " + d.key_id; }

std::string range_error(std::uint64_t k, std::size_t n) {
  return "threshold " + std::to_string(k) + " out of range for " + std::to_string(n) + " delegate(s)";
}

// Loads and checks the chain.
struct Loaded {
  // The indexes in `chain` refer to file.policies, so the two travel together and hold only until
  // the list is changed.
  QuorumFile file;
  ChainReport chain;
};
// A success means that the policy list isn't empty and that active_index lies within it, so
// callers index without another test.
Result<Loaded> load_checked(git_repository* repo) {
  auto file = load_file(repo);
  if (!file) return std::unexpected(file.error());
  auto chain = verify_chain(*file);
  if (!chain) return std::unexpected(chain.error());
  return Loaded{std::move(*file), std::move(*chain)};
}

// Writers of the policy hold this from their read to their rename, so two
// endorsements at once both land.
Result<fs::FileLock> lock_policy(git_repository* repo) {
  // The lock is on a file beside the policy, not on the policy itself: the rename puts a new file
  // in its place, and a lock on the old one would no longer hold back other writers.
  return fs::FileLock::acquire(fs::side_lock_file(policy_path(repo)));
}

Result<int> run_init(git_repository* repo, const repo::Context& context, const QuorumCommand& c, std::ostream& out,
                     const term::Paint& p) {
  // Taken before the test for an existing file. Otherwise two inits at once could both find none,
  // and the second would overwrite the first one's genesis.
  auto lock = lock_policy(repo);
  if (!lock) return std::unexpected(lock.error());
  const stdfs::path path = policy_path(repo);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link that points nowhere also counts as an
  // existing policy and isn't written through.
  if (stdfs::exists(stdfs::symlink_status(path, ec)))
    return fail(path.string() +
                " already exists — use `zelk refs quorum rotate` to change the policy (the chain must not be rewritten)");
  auto key = repo_key::load(context);
  if (!key) return std::unexpected(key.error());
  // Whoever runs init is always the first delegate, so the list is never empty and a 1-of-1 policy
  // needs no --delegate at all.
  std::vector<Delegate> delegates{{dev_identity::git_user(context), key->key_id(), pubkey_text(key->public_key())}};
  for (const auto& text : c.delegates) {
    auto d = parse_delegate(text);
    if (!d) return std::unexpected(d.error());
    // The key decides, not the name, so naming one's own key is refused as well. Rotation differs
    // here: it passes over repeats without an error.
    if (std::any_of(delegates.begin(), delegates.end(), [&](const Delegate& x) { return x.key_id == d->key_id; }))
      return fail("duplicate delegate " + d->key_id);
    delegates.push_back(std::move(*d));
  }
  if (c.threshold == 0 || c.threshold > delegates.size()) return fail(range_error(c.threshold, delegates.size()));
  // seq and prev_hash keep their defaults. verify_chain accepts the first position only with seq 0
  // and an empty prev_hash, so a change of those defaults would make init fail.
  PolicyEntry genesis;
  genesis.threshold = c.threshold;
  genesis.delegates = std::move(delegates);
  genesis.created_at = now_secs(context);
  // Has to come after all the other fields are set, because the signature covers them.
  sign_entry(genesis, *key);
  QuorumFile file;
  file.policies.push_back(genesis);
  // The new chain goes through the same check as a loaded one before it reaches the disk, so init
  // can't leave a file that the other commands would refuse.
  if (auto chain = verify_chain(file); !chain)
    return fail("freshly built policy failed self-verify: " + chain.error().message);
  if (auto saved = save_file(repo, file); !saved) return std::unexpected(saved.error());
  out << p.bold("refs quorum") << " genesis policy — " << c.threshold << "-of-" << genesis.delegates.size() << " · "
      << notes::shown(path.string()) << "\n";
  for (const auto& d : genesis.delegates)
    out << "  " << p.dim("·") << " " << p.bold(notes::shown(d.name)) << " · " << d.key_id << "\n";
  out << "  " << p.dim("→") << " commit " << kRelativePath << " so the policy travels with the repo\n";
  return 0;
}

std::string state_word(const term::Paint& p, const ChainReport& chain, std::size_t i) {
  // The active entry is endorsed too, so it must be tested first or it would be shown as
  // superseded. What is left unendorsed can only be the last entry, as verify_chain refuses any
  // other.
  if (i == chain.active_index) return p.bold_green("ACTIVE");
  if (chain.entries[i].endorsed) return p.dim("superseded");
  return p.bold(p.yellow("PENDING"));
}

// Only reads, so it takes no lock. A broken chain has already ended in an error from load_checked,
// which is why the text can say VALID without a further test.
Result<int> run_show(git_repository* repo, const QuorumCommand& c, std::ostream& out, const term::Paint& p) {
  auto loaded = load_checked(repo);
  if (!loaded) return std::unexpected(loaded.error());
  const ChainReport& chain = loaded->chain;
  const PolicyEntry& active = loaded->file.policies[chain.active_index];
  if (c.json) {
    Json j = Json::object();
    j["chain"] = to_json(chain);
    j["active"] = to_json(active);
    out << json::dump_pretty(j) << "\n";
    return 0;
  }
  out << p.bold("refs quorum") << " chain of " << chain.entries.size() << " policy(ies) — VALID\n";
  for (std::size_t i = 0; i < chain.entries.size(); ++i) {
    const EntryReport& r = chain.entries[i];
    // The signature count is measured against what the entry needed to be accepted, not against
    // its own threshold. A 2-of-3 genesis signed by its creator shows "sigs 1/1".
    out << "  seq " << r.seq << " · " << r.threshold << "-of-" << r.delegates << " · sigs " << r.valid_sigs << "/"
        << r.required << " · " << state_word(p, chain, i) << "\n";
  }
  for (const auto& d : active.delegates)
    out << "  " << p.dim("·") << " " << p.bold(notes::shown(d.name)) << " · " << d.key_id << "\n";
  if (chain.pending)
    out << "  " << p.yellow("→") << " pending rotation awaits `zelk refs quorum endorse` from the old quorum\n";
  return 0;
}

// Proposes a successor to the active policy and signs it as the first endorsement. With an old
// threshold of 1 that signature is enough and the new policy is active at once; otherwise it stays
// pending until others endorse it.
Result<int> run_rotate(git_repository* repo, const repo::Context& context, const QuorumCommand& c, std::ostream& out,
                       const term::Paint& p) {
  auto lock = lock_policy(repo);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_checked(repo);
  if (!loaded) return std::unexpected(loaded.error());
  // Allows one open proposal at a time. It also makes the last entry the active one, which the use
  // of back() below relies on.
  if (loaded->chain.pending)
    return fail("a rotation is already pending — endorse or delete it before proposing another");
  auto key = repo_key::load(context);
  if (!key) return std::unexpected(key.error());
  QuorumFile file = std::move(loaded->file);
  // Points into the vector that push_back later grows and may move. Everything needed from this
  // entry must be read before that call.
  const PolicyEntry& active = file.policies.back();
  const std::string me = key->key_id();
  if (std::none_of(active.delegates.begin(), active.delegates.end(), [&](const Delegate& d) { return d.key_id == me; }))
    return fail("only a delegate of the active policy may propose a rotation — your identity " + me + " is not one");
  std::vector<Delegate> delegates;
  // The old delegates go in first, so with --keep a key given again is skipped below and keeps its
  // old name.
  if (c.keep) delegates = active.delegates;
  for (const auto& text : c.delegates) {
    auto d = parse_delegate(text);
    if (!d) return std::unexpected(d.error());
    if (std::any_of(delegates.begin(), delegates.end(), [&](const Delegate& x) { return x.key_id == d->key_id; }))
      continue;
    delegates.push_back(std::move(*d));
  }
  if (delegates.empty()) return fail("new policy has no delegates — pass --delegate and/or --keep");
  // Checked against the merged list: keeping three delegates and adding one allows a threshold
  // from 1 to 4.
  if (c.threshold == 0 || c.threshold > delegates.size()) return fail(range_error(c.threshold, delegates.size()));
  // Copied now because the messages at the end still need it, when `active` may no longer be
  // valid.
  const std::uint64_t old_threshold = active.threshold;
  PolicyEntry next;
  next.seq = active.seq + 1;
  next.threshold = c.threshold;
  next.delegates = std::move(delegates);
  next.created_at = now_secs(context);
  // The hash leaves out the signatures, so an endorsement added to the old entry doesn't break the
  // link to this one.
  next.prev_hash = entry_hash(active);
  // Counts towards the old threshold because the proposer was found among the old delegates above.
  // Being in the new set isn't needed.
  sign_entry(next, *key);
  file.policies.push_back(std::move(next));
  auto chain = verify_chain(file);
  if (!chain) return std::unexpected(chain.error());
  if (auto saved = save_file(repo, file); !saved) return std::unexpected(saved.error());
  const EntryReport& r = chain->entries.back();
  out << p.bold("refs quorum") << " rotation seq " << r.seq << " proposed — " << c.threshold << "-of-"
      << r.delegates << " · sigs " << r.valid_sigs << "/" << old_threshold << "\n";
  if (chain->pending)
    out << "  " << p.yellow("→") << " needs " << (old_threshold > r.valid_sigs ? old_threshold - r.valid_sigs : 0)
        << " more old-quorum endorsement(s): peers run `zelk refs quorum endorse`\n";
  else
    out << "  " << p.green("✓") << " active immediately (old threshold already met)\n";
  return 0;
}

// Adds the local identity's signature to the last entry, whether it is still pending or active
// already. Signing again replaces the earlier signature and is reported as such.
Result<int> run_endorse(git_repository* repo, const repo::Context& context, const QuorumCommand& c,
                        std::ostream& out, const term::Paint& p) {
  auto lock = lock_policy(repo);
  if (!lock) return std::unexpected(lock.error());
  auto loaded = load_checked(repo);
  if (!loaded) return std::unexpected(loaded.error());
  auto key = repo_key::load(context);
  if (!key) return std::unexpected(key.error());
  QuorumFile file = std::move(loaded->file);
  const std::size_t n = file.policies.size();
  // A genesis policy is endorsed by its own delegates, a later one by those of the entry before
  // it. With three entries the last is at index 2 and index 1 authorises it.
  const PolicyEntry& authorising = file.policies[n == 1 ? 0 : n - 2];
  const std::string me = key->key_id();
  if (std::none_of(authorising.delegates.begin(), authorising.delegates.end(),
                   [&](const Delegate& d) { return d.key_id == me; }))
    return fail("your identity " + me + " is not in the authorizing delegate set for the latest policy");
  PolicyEntry& last = file.policies.back();
  // Must be worked out before sign_entry, which removes the old signature and adds a new one, so
  // that the answer would always be yes.
  const bool already =
      std::any_of(last.sigs.begin(), last.sigs.end(), [&](const PolicySig& s) { return s.key_id == me; });
  sign_entry(last, *key);
  // Rechecking also works out whether this signature completed the threshold; the messages below
  // read the outcome from the fresh report.
  auto chain = verify_chain(file);
  if (!chain) return std::unexpected(chain.error());
  if (auto saved = save_file(repo, file); !saved) return std::unexpected(saved.error());
  const EntryReport& r = chain->entries.back();
  if (c.json) {
    Json j = Json::object();
    j["seq"] = r.seq;
    j["already_signed"] = already;
    j["valid_sigs"] = r.valid_sigs;
    j["required"] = r.required;
    j["active"] = !chain->pending;
    out << json::dump_pretty(j) << "\n";
    return 0;
  }
  out << p.bold("refs quorum") << " endorsed seq " << r.seq << " — sigs " << r.valid_sigs << "/" << r.required
      << (already ? " (re-signed)" : "") << "\n";
  if (chain->pending)
    out << "  " << p.yellow("→") << " still pending — more old-quorum endorsements needed\n";
  else
    out << "  " << p.green("✓") << " policy is ACTIVE\n";
  return 0;
}

// Holds the ref's signature lines against the active policy. A pending rotation has no effect, so
// its new delegates don't count until it has been endorsed.
Result<int> run_verify(git_repository* repo, const repo::Context& context, const QuorumCommand& c, std::ostream& out,
                       const term::Paint& p) {
  auto loaded = load_checked(repo);
  if (!loaded) return std::unexpected(loaded.error());
  const PolicyEntry& active = loaded->file.policies[loaded->chain.active_index];
  // Having no usable key isn't an error here: the ref is still checked, with no local key passed
  // along.
  std::optional<SigningKey> local;
  if (auto key = repo_key::load(context)) local = std::move(*key);
  auto report = refs_sign::verify_ref(repo, c.ref_name, local, now_secs(context));
  if (!report) return std::unexpected(report.error());
  // A line counts for a delegate only when it verified under the delegate's
  // whole public key: a key id is 8 bytes, which can be ground to collide.
  std::set<std::string> endorsing_keys;
  for (const auto& line : report->signatures)
    if (line.status == refs_sign::LineStatus::valid && line.verified_pubkey) endorsing_keys.insert(*line.verified_pubkey);
  // Every active delegate ends in one of the two lists, so their sizes add up to the size of the
  // policy. With a threshold of 2 and three delegates, two endorsements meet it and one is listed
  // as missing.
  QuorumVerdict verdict;
  verdict.policy_seq = active.seq;
  verdict.threshold = active.threshold;
  for (const auto& d : active.delegates) {
    // The stored text is canonical (verify_chain decoded it), so texts compare.
    (endorsing_keys.contains(d.pubkey) ? verdict.endorsed_by : verdict.missing).push_back(label(d));
  }
  verdict.met = verdict.endorsed_by.size() >= verdict.threshold;
  if (c.json) {
    Json j = Json::object();
    j["ref"] = report->ref;
    j["oid"] = report->oid;
    j["quorum"] = verdict.to_json();
    out << json::dump_pretty(j) << "\n";
  } else {
    out << p.bold("refs quorum") << " " << notes::shown(report->ref) << " @ " << p.yellow(report->oid.substr(0, 7))
        << " — " << (verdict.met ? p.bold_green("QUORUM MET") : p.bold(p.red("QUORUM NOT MET"))) << " ("
        << verdict.endorsed_by.size() << "/" << verdict.threshold << " delegate endorsements, policy seq "
        << verdict.policy_seq << ")\n";
    for (const auto& l : verdict.endorsed_by) out << "  " << p.green("✓") << " " << notes::shown(l) << "\n";
    for (const auto& l : verdict.missing) out << "  " << p.dim("·") << " " << p.dim(notes::shown(l)) << "\n";
  }
  // An unmet quorum is a normal result with status 1, not an error. run_quorum therefore still
  // prints the report, as it does for status 0.
  return verdict.met ? 0 : 1;
}

}  // namespace

Json to_json(const Delegate& d) {
  Json j = Json::object();
  j["name"] = d.name;
  j["key_id"] = d.key_id;
  j["pubkey"] = d.pubkey;
  return j;
}

// The key names must match entry_record, delegate_record and sig_record, which require each of
// them. A key renamed only here would produce a file that can't be loaded again.
Json to_json(const PolicyEntry& e) {
  Json j = Json::object();
  j["seq"] = e.seq;
  j["threshold"] = e.threshold;
  Json ds = Json::array();
  for (const auto& d : e.delegates) ds.push_back(to_json(d));
  j["delegates"] = std::move(ds);
  j["created_at"] = e.created_at;
  j["prev_hash"] = e.prev_hash;
  Json ss = Json::array();
  for (const auto& s : e.sigs) {
    Json o = Json::object();
    o["key_id"] = s.key_id;
    o["sig"] = s.sig;
    ss.push_back(std::move(o));
  }
  j["sigs"] = std::move(ss);
  return j;
}

Json to_json(const QuorumFile& f) {
  Json j = Json::object();
  j["schema_version"] = f.schema_version;
  Json ps = Json::array();
  for (const auto& e : f.policies) ps.push_back(to_json(e));
  j["policies"] = std::move(ps);
  return j;
}

Json to_json(const ChainReport& r) {
  Json j = Json::object();
  Json es = Json::array();
  for (const auto& e : r.entries) {
    Json o = Json::object();
    o["seq"] = e.seq;
    o["threshold"] = e.threshold;
    o["delegates"] = e.delegates;
    o["valid_sigs"] = e.valid_sigs;
    o["required"] = e.required;
    o["endorsed"] = e.endorsed;
    es.push_back(std::move(o));
  }
  j["entries"] = std::move(es);
  j["active_index"] = r.active_index;
  j["pending"] = r.pending;
  return j;
}

Json QuorumVerdict::to_json() const {
  Json j = Json::object();
  j["policy_seq"] = policy_seq;
  j["threshold"] = threshold;
  j["met"] = met;
  j["endorsed_by"] = endorsed_by;
  j["missing"] = missing;
  return j;
}

// Checks the shape of the data only. Hashes, signatures and thresholds are left to verify_chain.
Result<QuorumFile> parse_file(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  return file_record().read(*node);
}

stdfs::path policy_path(git_repository* repo) {
  // A bare repository has no working directory and gives null, so its policy lies under the git
  // directory instead.
  const char* work = git_repository_workdir(repo);
  const stdfs::path base = work != nullptr ? stdfs::path(work) : stdfs::path(git_repository_path(repo));
  return base / ".zelk" / "quorum.json";
}

// Returns a file that was read and parsed but whose chain is unchecked; commands go through
// load_checked for that reason. A missing file gets its own message with the command that creates
// one.
Result<QuorumFile> load_file(git_repository* repo) {
  const stdfs::path path = policy_path(repo);
  auto text = fs::read_file(path);
  if (!text) {
    if (text.error().reason == Reason::not_found)
      return fail("no quorum policy at " + path.string() +
                  " — run `zelk refs quorum init --threshold K` to create one");
    return fail("cannot read " + path.string() + ": " + text.error().message);
  }
  if (!json::is_valid_utf8(*text)) return fail("cannot read " + path.string() + ": stream did not contain valid UTF-8");
  auto file = parse_file(*text);
  if (!file) return fail(path.string() + " is not valid: " + file.error().message);
  return file;
}

// Checks nothing itself. Callers hold the policy lock and have run verify_chain on the same
// content.
Result<void> save_file(git_repository* repo, const QuorumFile& file) {
  const stdfs::path path = policy_path(repo);
  auto written = fs::write_json_pretty(path, to_json(file));
  if (!written) return fail("write " + path.string() + ": " + written.error().message);
  return {};
}

std::string policy_payload(const PolicyEntry& entry) {
  std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> triples;
  triples.reserve(entry.delegates.size());
  for (const auto& d : entry.delegates) triples.emplace_back(d.key_id, d.pubkey, d.name);
  // Sorted by key id, then key, then name, so the order of the delegates in the file has no
  // influence on the signature.
  std::stable_sort(triples.begin(), triples.end());
  std::string list = "[";
  for (std::size_t i = 0; i < triples.size(); ++i) {
    if (i > 0) list.push_back(',');
    const auto& [id, pk, name] = triples[i];
    list.push_back('[');
    // Quoting keeps the borders between fields clear: a name holding a quote, a comma or a newline
    // can't be read as part of the next field.
    append_quoted(list, id);
    list.push_back(',');
    append_quoted(list, pk);
    list.push_back(',');
    append_quoted(list, name);
    list.push_back(']');
  }
  list.push_back(']');
  std::string out(kPolicyLabel);
  out.append("\nv1\n").append(std::to_string(entry.seq)).append("\n").append(std::to_string(entry.threshold));
  out.append("\n").append(entry.prev_hash).append("\n").append(list).append("\n");
  out.append(std::to_string(entry.created_at));
  return out;
}

std::string entry_hash(const PolicyEntry& entry) { return crypto::sha256_hex(policy_payload(entry)); }

// Signs the entry as it stands, so any later change to another field makes the signature invalid.
// The key's former signature is removed first, which leaves one per key id however often it signs.
void sign_entry(PolicyEntry& entry, const SigningKey& key) {
  const std::string payload = policy_payload(entry);
  const std::string id = key.key_id();
  std::erase_if(entry.sigs, [&](const PolicySig& s) { return s.key_id == id; });
  entry.sigs.push_back({id, key.sign(payload).to_b64()});
}

// Strict decoding and the length test come before the key is built, so each kind of bad text gets
// its own message. Callers add whose key it was.
Result<VerifyingKey> decode_pubkey(std::string_view text) {
  auto raw = crypto::base64url_decode_strict(text);
  if (!raw) return fail("base64: " + raw.error().message);
  if (raw->size() != 32) return fail(std::to_string(raw->size()) + " bytes (expected 32)");
  auto key = VerifyingKey::from_bytes(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
  if (!key) return fail(key.error().message());
  return *key;
}

// Accepts "name=key" or a bare key. The split is at the first "=", so a name can't contain one.
// The key id is derived from the key and never taken from the argument, and it also serves as the
// name when none is given, as in "=key".
Result<Delegate> parse_delegate(std::string_view arg) {
  std::string_view name, key_text;
  if (const auto eq = arg.find('='); eq != std::string_view::npos) {
    name = text::trim(arg.substr(0, eq));
    key_text = text::trim(arg.substr(eq + 1));
  } else {
    key_text = text::trim(arg);
  }
  auto key = decode_pubkey(key_text);
  if (!key) return fail("--delegate '" + std::string(arg) + "': pubkey unparsable (" + key.error().message + ")");
  const std::string id = key->key_id();
  return Delegate{name.empty() ? id : std::string(name), id, std::string(key_text)};
}

// Walks the chain from the genesis, checking each entry by itself and then against the one before
// it. The first fault ends the walk with an error; a last entry that lacks endorsements is no
// fault but a pending rotation.
Result<ChainReport> verify_chain(const QuorumFile& file) {
  if (file.schema_version != 1) return fail("unsupported quorum schema_version " + std::to_string(file.schema_version));
  if (file.policies.empty()) return fail("quorum file has no policies");
  ChainReport report;
  for (std::size_t pos = 0; pos < file.policies.size(); ++pos) {
    const PolicyEntry& e = file.policies[pos];
    const std::string seq = std::to_string(e.seq);
    // The sequence number must equal the position, so an entry that was removed, repeated or moved
    // is noticed at once.
    if (e.seq != pos)
      return fail("policy at position " + std::to_string(pos) + " has seq " + seq + " — chain reordered or truncated");
    if (e.delegates.empty()) return fail("policy seq " + seq + ": no delegates");
    // Tests both ends in one step. A threshold of 0 wraps to the largest number and fails; with
    // three delegates, 3 gives 2 >= 3 and passes, while 4 gives 3 >= 3 and fails.
    if (e.threshold - 1 >= e.delegates.size())
      return fail("policy seq " + seq + ": " + range_error(e.threshold, e.delegates.size()));
    std::set<std::string> ids;
    for (const auto& d : e.delegates) {
      if (!ids.insert(d.key_id).second) return fail("policy seq " + seq + ": duplicate delegate " + d.key_id);
      auto key = decode_pubkey(d.pubkey);
      if (!key)
        return fail("policy seq " + seq + ": delegate " + d.key_id + " pubkey unparsable: " + key.error().message);
      // Signatures are matched to delegates by key id, so an id that didn't belong to its key
      // would credit one delegate with another's signature.
      if (key->key_id() != d.key_id)
        return fail("policy seq " + seq + ": delegate pubkey derives " + key->key_id() + " but the entry claims " +
                    d.key_id + " — forged binding");
    }
    // Computed afresh from the previous entry and not taken from the file, so an edit to any older
    // policy shows up here.
    const std::string expected_prev = pos == 0 ? std::string() : entry_hash(file.policies[pos - 1]);
    if (e.prev_hash != expected_prev)
      return fail("policy seq " + seq + ": prev_hash does not match the previous entry — chain broken");
    const PolicyEntry& authorising = pos == 0 ? e : file.policies[pos - 1];
    // The genesis needs just one signature from its own delegates, even when its threshold is
    // higher, because init has only the creator's key at hand. Later entries need the full
    // threshold of the one before.
    const std::uint64_t required = pos == 0 ? 1 : authorising.threshold;
    const std::string payload = policy_payload(e);
    std::set<std::string> signers;
    for (const auto& s : e.sigs) {
      auto d = std::find_if(authorising.delegates.begin(), authorising.delegates.end(),
                            [&](const Delegate& x) { return x.key_id == s.key_id; });
      // A signature from somebody outside the authorising set is passed over without counting.
      // This includes delegates who appear only in the new policy, so they can't vote themselves
      // in.
      if (d == authorising.delegates.end()) continue;
      auto key = decode_pubkey(d->pubkey);
      if (!key) return fail("policy seq " + seq + ": delegate " + d->key_id + " pubkey unparsable: " + key.error().message);
      auto sig = SignatureBytes::from_b64(s.sig);
      if (!sig) return fail("policy seq " + seq + ": malformed signature from " + s.key_id + ": " + sig.error().message());
      // A wrong signature from a listed delegate rejects the whole chain, even if enough others
      // are valid.
      if (!key->verify(payload, *sig))
        return fail("policy seq " + seq + ": signature from " + s.key_id + " does not verify — policy tampered");
      // Collected as a set, so the same delegate's signature listed twice still counts as one
      // endorsement.
      signers.insert(s.key_id);
    }
    const std::uint64_t valid = signers.size();
    const bool last = pos + 1 == file.policies.size();
    // Only the last entry may wait for endorsements. An older one without enough would mean that a
    // later policy was built on a rotation nobody had completed.
    if (!last && valid < required)
      return fail("policy seq " + seq + ": only " + std::to_string(valid) + " of " + std::to_string(required) +
                  " required endorsement(s) but a later policy chains onto it");
    report.entries.push_back({e.seq, e.threshold, e.delegates.size(), valid, required, valid >= required});
  }
  const std::size_t last = file.policies.size() - 1;
  // With entries 0 to 2 and the last not endorsed, index 1 stays active and the rotation is
  // pending. A genesis has no earlier policy to fall back on, so a missing signature there is an
  // error.
  if (report.entries.back().endorsed) {
    report.active_index = last;
  } else {
    if (last == 0) return fail("genesis policy carries no valid signature from its own delegates");
    report.active_index = last - 1;
    report.pending = true;
  }
  return report;
}

Result<int> run_quorum(const repo::Context& context, const QuorumCommand& command, std::ostream& out,
                       const term::Paint& paint) {
  auto repo = open_repo(context);
  if (!repo) return std::unexpected(repo.error());
  // Each body writes into its own buffer, so an error leaves `out` untouched.
  std::ostringstream buf;
  // The starting value matters only if no case matches; each kind listed below sets its own.
  Result<int> status = 0;
  switch (command.kind) {
    case QuorumCommand::Kind::init: status = run_init(repo->get(), context, command, buf, paint); break;
    case QuorumCommand::Kind::show: status = run_show(repo->get(), command, buf, paint); break;
    case QuorumCommand::Kind::rotate: status = run_rotate(repo->get(), context, command, buf, paint); break;
    case QuorumCommand::Kind::endorse: status = run_endorse(repo->get(), context, command, buf, paint); break;
    case QuorumCommand::Kind::verify: status = run_verify(repo->get(), context, command, buf, paint); break;
  }
  // A status of 1 still holds a value, so the report of an unmet quorum is printed; only an error
  // drops the buffer.
  if (status) out << buf.str();
  return status;
}

}  // namespace zelk::meta::refs_quorum
