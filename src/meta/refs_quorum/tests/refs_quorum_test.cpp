/*
 * Checks the quorum policy chain from its signed bytes up to whole commands run against a
 * temporary Git repository. Small builders derive keys from a one-byte seed and assemble
 * delegates, entries and a valid two-entry chain, and the table tests feed variations of these to
 * the parsers and the chain check. The fixture tests go through run_quorum instead. There the
 * policy file, the identity key file and the signature notes on the head commit carry state from
 * one step to the next, so the order of steps within a test matters. The last test runs several
 * inits at once on one repository.
 */
#include "meta/refs_quorum/refs_quorum.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "identity/repo_key/repo_key.hpp"
#include "meta/notes/notes.hpp"
#include "meta/refs_sign/refs_sign.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk::meta::refs_quorum {
namespace {

namespace stdfs = std::filesystem;
using zelk_attestation::SigningKey;
using zelk_test::GitRepo;

// The seed is 32 copies of n, so the same number gives the same key in every helper. Tests can
// therefore rebuild a key by number instead of passing it around.
SigningKey key_of(std::uint8_t n) {
  zelk_attestation::Seed seed{};
  seed.fill(n);
  return SigningKey::from_seed(seed);
}

// Gives the encoding that Delegate::pubkey holds: 32 raw bytes become 43 URL-safe characters
// without padding.
std::string pub(const SigningKey& k) {
  const auto& pk = k.public_key();
  return crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size()));
}

Delegate delegate(const SigningKey& k, std::string name) { return {std::move(name), k.key_id(), pub(k)}; }

// The time is derived from seq, so payloads are reproducible: entry 3 gets 1700000003. The entry
// comes back unsigned, and prev must be right before signing because it is part of the payload.
PolicyEntry entry(std::uint64_t seq, std::uint64_t threshold, std::vector<Delegate> ds, std::string prev) {
  PolicyEntry e;
  e.seq = seq;
  e.threshold = threshold;
  e.delegates = std::move(ds);
  e.created_at = 1700000000 + seq;
  e.prev_hash = std::move(prev);
  return e;
}

TEST(QuorumPayload, ExactBytesSortedAndEscapedAndOpensslJudgesTheSignature) {
  const SigningKey a = key_of(1), b = key_of(2);
  // The name mixes what JSON must escape (quote, backslash, tab, 0x01) with what the payload keeps
  // raw (0x7f and the two UTF-8 bytes of é). A change in the escaping would change the signed
  // bytes and so invalidate stored signatures.
  PolicyEntry e = entry(0, 2, {delegate(b, "B\"\\\t\x01\x7f é"), delegate(a, "ann")}, "");
  // Sorted by key id whatever the file order; the genesis prev_hash line is empty.
  const bool a_first = a.key_id() < b.key_id();
  const std::string ta = "[\"" + a.key_id() + "\",\"" + pub(a) + "\",\"ann\"]";
  const std::string tb = "[\"" + b.key_id() + "\",\"" + pub(b) + "\",\"B\\\"\\\\\\t\\u0001\x7f é\"]";
  // The expected text is spelled out by hand rather than built with the code under test. The two
  // line feeds after the threshold enclose the empty prev_hash, and no line feed follows the time.
  const std::string want = std::string("zelk-quorum\nv1\n0\n2\n\n[") + (a_first ? ta + "," + tb : tb + "," + ta) +
                           "]\n1700000000";
  EXPECT_EQ(policy_payload(e), want);
  EXPECT_EQ(entry_hash(e), crypto::sha256_hex(want));
  // Swapping the stored delegates must leave the payload untouched, since the sort happens while
  // it is built.
  PolicyEntry swapped = e;
  std::swap(swapped.delegates[0], swapped.delegates[1]);
  EXPECT_EQ(policy_payload(swapped), want);
  // Building a payload does not validate the entry: an empty delegate list simply gives "[]", and
  // "ab" is copied as prev_hash although it is no SHA-256 digest.
  EXPECT_EQ(policy_payload(entry(3, 1, {}, "ab")), "zelk-quorum\nv1\n3\n1\nab\n[]\n1700000003");

  sign_entry(e, a);
  sign_entry(e, a);  // replaces, never doubles
  ASSERT_EQ(e.sigs.size(), 1u);
  EXPECT_EQ(entry_hash(e), crypto::sha256_hex(want));  // signatures are outside the payload
  zelk_test::TempDir dir;
  const auto& pk = a.public_key();
  // The length 12 is required because the prefix ends in a zero byte. Without it the string
  // constructor would stop at that byte and the key would follow a prefix one byte short.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) +
                           std::string(reinterpret_cast<const char*>(pk.data()), pk.size());
  zelk_test::write_text(dir.path() / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + crypto::base64_encode(spki) +
                                                    "\n-----END PUBLIC KEY-----\n");
  zelk_test::write_text(dir.path() / "sig", *crypto::base64_decode(e.sigs[0].sig));
  // Has OpenSSL verify the stored signature over the given message, so the check does not depend
  // on the library that made it. -rawin passes the message itself rather than a digest, and exit
  // code 0 means the signature holds.
  auto judge = [&](const std::string& message) {
    zelk_test::write_text(dir.path() / "msg", message);
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir.path() / "pub.pem").string(),
                                      "-rawin", "-in", (dir.path() / "msg").string(), "-sigfile",
                                      (dir.path() / "sig").string()})
               .exit_code == 0;
  };
  EXPECT_TRUE(judge(want));
  // The last digit of the time goes from 0 to 1, which shows that the check above passes because
  // of the exact message.
  EXPECT_FALSE(judge(want.substr(0, want.size() - 1) + "1"));
}

TEST(QuorumDelegates, ParseAndDecodeTable) {
  const SigningKey a = key_of(3);
  const std::string k = pub(a);
  std::string std_alphabet = k;
  // Maps the key to the standard base64 alphabet. A key that happens to contain neither '-' nor
  // '_' comes out unchanged, which is why the check at the end of this test is conditional.
  for (char& c : std_alphabet) c = c == '-' ? '+' : c == '_' ? '/' : c;
  struct Case {
    std::string arg;
    std::string name;   // empty: an error is expected
    std::string error;  // its start
  };
  // The argument splits at its first '='. So "ann=<key>=" leaves the padding on the key, while
  // "<key>=" takes the key as a name and finds 0 bytes after it. 43 characters carry 258 bits for
  // a 256-bit key, so the last one must leave its two low bits zero; 'B' has the value 1 and
  // breaks that. 40 characters decode to 30 bytes.
  const std::vector<Case> cases = {
      {"  ann  =  " + k + " ", "ann", ""},
      {k, a.key_id(), ""},
      {"=" + k, a.key_id(), ""},
      {"ann=" + k + "=", "", "--delegate 'ann=" + k + "=': pubkey unparsable (base64: "},
      {"ann=" + k.substr(0, 42) + "B", "", "--delegate 'ann=" + k.substr(0, 42) + "B': pubkey unparsable (base64: "},  // leftover bits
      {k + "=", "", "--delegate '" + k + "=': pubkey unparsable (0 bytes (expected 32))"},
      {"ann=" + k.substr(0, 40), "", "--delegate 'ann=" + k.substr(0, 40) + "': pubkey unparsable (30 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto d = parse_delegate(c.arg);
    // On failure just the start of the message is compared, because the rest is the decoder's own
    // text. On success the key id must come out derived from the key, as the argument never states
    // it.
    if (c.name.empty()) {
      ASSERT_FALSE(d);
      EXPECT_TRUE(d.error().message.starts_with(c.error)) << d.error().message;
    } else {
      ASSERT_TRUE(d) << d.error().message;
      EXPECT_EQ(d->name, c.name);
      EXPECT_EQ(d->key_id, a.key_id());
      EXPECT_EQ(d->pubkey, k);
    }
  }
  if (std_alphabet != k) {
    auto d = parse_delegate("x=" + std_alphabet);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message.find("(base64: "), std::string::npos) << d.error().message;
  }
}

// A valid two-entry chain: genesis 2-of-2 (a, b) signed by a, rotation to c
// signed by a and b.
QuorumFile two_entry_chain() {
  const SigningKey a = key_of(1), b = key_of(2), c = key_of(4);
  QuorumFile f;
  PolicyEntry g = entry(0, 2, {delegate(a, "ann"), delegate(b, "bob")}, "");
  sign_entry(g, a);
  // The link can be taken before or after the genesis is signed, since its hash leaves signatures
  // out. The rotation, however, needs its prev_hash in place before the two calls below, because
  // they sign it.
  PolicyEntry r = entry(1, 1, {delegate(c, "cy")}, entry_hash(g));
  sign_entry(r, a);
  sign_entry(r, b);
  f.policies = {g, r};
  return f;
}

TEST(QuorumChain, TheChainTable) {
  const SigningKey a = key_of(1), b = key_of(2), c = key_of(4), stranger = key_of(9);
  // The defaults describe the untouched chain: the rotation at index 1 is active, nothing is
  // pending, and the entries have 1 and 2 valid signatures. A case that stays valid lists just
  // what differs.
  struct Case {
    const char* name;
    std::function<void(QuorumFile&)> change;
    std::string error;  // empty: valid
    std::uint64_t active = 1;
    bool pending = false;
    std::vector<std::uint64_t> valid_sigs = {1, 2};
  };
  // The explicit reference return type matters: a deduced one would return a copy, and the edits
  // made by the cases would never reach the file.
  auto last_sigs = [](QuorumFile& f) -> std::vector<PolicySig>& { return f.policies.back().sigs; };
  // Many changes cause more than one fault, so the expected text also fixes the order of the
  // checks. Entries are judged from the first on, which is why a renamed genesis delegate fails on
  // the signature of seq 0 before the broken link of seq 1 is reached. Within an entry, seq,
  // threshold, delegates and prev_hash come before the signatures: threshold 0 is reported as out
  // of range although it also spoils the signed text.
  const std::vector<Case> cases = {
      {"as built", [](QuorumFile&) {}, ""},
      {"delegates and sigs reordered",
       [&](QuorumFile& f) {
         // Neither order is significant. The payload sorts the delegates, so the genesis hash and
         // its signature still hold, and signatures are matched by key id.
         std::swap(f.policies[0].delegates[0], f.policies[0].delegates[1]);
         std::swap(last_sigs(f)[0], last_sigs(f)[1]);
       },
       ""},
      {"a stranger's garbage signature is skipped unread",
       [&](QuorumFile& f) { last_sigs(f).push_back({stranger.key_id(), "!!not base64"}); }, ""},
      {"a delegate's second signature counts once",
       [&](QuorumFile& f) { last_sigs(f).push_back(last_sigs(f)[0]); }, ""},
      {"a rotation short of the old threshold is pending",
       [&](QuorumFile& f) { last_sigs(f).pop_back(); }, "", 0, true, {1, 1}},
      {"signed only by its new delegate: pending",
       [&](QuorumFile& f) {
         // A rotation is judged by the delegates of the policy before it. The signature of c, a
         // delegate of the new policy alone, counts 0 towards the 2 required, and entry 0 stays
         // active.
         last_sigs(f).clear();
         sign_entry(f.policies.back(), c);
       },
       "", 0, true, {1, 0}},
      {"the shortfall on an entry with one after it",
       [&](QuorumFile& f) {
         // Dropping b's signature leaves 1 of 2. The last entry may wait in that state, but once
         // another entry follows it the shortfall is an error. The link stays correct because
         // removing a signature does not change the hash.
         last_sigs(f).pop_back();
         PolicyEntry next = entry(2, 1, {delegate(c, "cy")}, entry_hash(f.policies[1]));
         sign_entry(next, a);
         f.policies.push_back(next);
       },
       "policy seq 1: only 1 of 2 required endorsement(s) but a later policy chains onto it"},
      {"a renamed delegate", [&](QuorumFile& f) { f.policies[1].delegates[0].name = "cyril"; },
       "policy seq 1: signature from " + a.key_id() + " does not verify — policy tampered"},
      {"a changed time", [&](QuorumFile& f) { f.policies[1].created_at += 1; },
       "policy seq 1: signature from " + a.key_id() + " does not verify — policy tampered"},
      {"a malformed signature of a delegate",
       [&](QuorumFile& f) { last_sigs(f)[0].sig += "="; },
       "policy seq 1: malformed signature from " + a.key_id() + ": "},
      {"a renamed genesis breaks the link", [&](QuorumFile& f) { f.policies[0].delegates[1].name = "robert"; },
       "policy seq 0: signature from " + a.key_id() + " does not verify — policy tampered"},
      {"upper-case prev_hash",
       [&](QuorumFile& f) {
         // The link is compared as exact text, so the same digest in upper case is refused. The
         // cast to unsigned char is needed because std::toupper is undefined for negative values.
         for (char& ch : f.policies[1].prev_hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       "policy seq 1: prev_hash does not match the previous entry — chain broken"},
      {"a genesis prev_hash", [&](QuorumFile& f) { f.policies[0].prev_hash = "00"; },
       "policy seq 0: prev_hash does not match the previous entry — chain broken"},
      {"an entry removed", [&](QuorumFile& f) { f.policies.erase(f.policies.begin()); },
       "policy at position 0 has seq 1 — chain reordered or truncated"},
      {"threshold 0", [&](QuorumFile& f) { f.policies[1].threshold = 0; },
       "policy seq 1: threshold 0 out of range for 1 delegate(s)"},
      {"threshold above the delegates", [&](QuorumFile& f) { f.policies[0].threshold = 3; },
       "policy seq 0: threshold 3 out of range for 2 delegate(s)"},
      {"no delegates", [&](QuorumFile& f) { f.policies[1].delegates.clear(); }, "policy seq 1: no delegates"},
      {"a duplicate delegate",
       [&](QuorumFile& f) { f.policies[0].delegates.push_back(f.policies[0].delegates[0]); },
       "policy seq 0: duplicate delegate " + a.key_id()},
      {"a padded pubkey", [&](QuorumFile& f) { f.policies[1].delegates[0].pubkey += "="; },
       "policy seq 1: delegate " + c.key_id() + " pubkey unparsable: base64: "},
      {"a forged binding", [&](QuorumFile& f) { f.policies[1].delegates[0].pubkey = pub(stranger); },
       "policy seq 1: delegate pubkey derives " + stranger.key_id() + " but the entry claims " + c.key_id() +
           " — forged binding"},
      {"schema 2", [&](QuorumFile& f) { f.schema_version = 2; }, "unsupported quorum schema_version 2"},
      {"no policies", [&](QuorumFile& f) { f.policies.clear(); }, "quorum file has no policies"},
      {"a lone genesis signed by a stranger",
       [&](QuorumFile& f) {
         // With the rotation gone the genesis is also the last entry, yet it cannot be pending
         // like a rotation: with no signature from its own delegates the chain is an error.
         f.policies.pop_back();
         f.policies[0].sigs.clear();
         sign_entry(f.policies[0], stranger);
       },
       "genesis policy carries no valid signature from its own delegates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh chain, so no change leaks into the next one.
    QuorumFile f = two_entry_chain();
    c.change(f);
    auto r = verify_chain(f);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->active_index, c.active);
    EXPECT_EQ(r->pending, c.pending);
    ASSERT_EQ(r->entries.size(), 2u);
    EXPECT_EQ(r->entries[0].valid_sigs, c.valid_sigs[0]);
    EXPECT_EQ(r->entries[0].required, 1u);  // the genesis needs one of its own, whatever its threshold
    EXPECT_EQ(r->entries[1].valid_sigs, c.valid_sigs[1]);
    // The requirement comes from the threshold of the previous policy, which is 2, and not from
    // the rotation's own threshold of 1.
    EXPECT_EQ(r->entries[1].required, 2u);
  }
}

TEST(QuorumFileText, ReadingRules) {
  const QuorumFile f = two_entry_chain();
  // A file must survive writing and reading unchanged, signatures included; the defaulted equality
  // compares every field.
  const std::string text = json::dump_pretty(to_json(f));
  auto back = parse_file(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, f);
  const Delegate& d = f.policies[1].delegates[0];
  // The opening and closing parts stop inside the delegates array, so a case can vary one delegate
  // record alone. The policy has no signatures and still parses, because parsing does not judge
  // the chain.
  const std::string one = R"({"schema_version":1,"policies":[{"seq":0,"threshold":1,"delegates":[)";
  const std::string tail = R"(],"created_at":5,"prev_hash":"","sigs":[]}]})";
  const std::string dj = R"({"name":"cy","key_id":")" + d.key_id + R"(","pubkey":")" + d.pubkey + R"("})";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The array form lists name, key_id, pubkey, which is the field order and not the key_id,
  // pubkey, name order of the signed payload. An unknown key is ignored once but refused when
  // repeated. 4294967296 is 2^32, one more than schema_version can hold, and must fail rather than
  // wrap to 0.
  const std::vector<Case> cases = {
      {"plain", one + dj + tail, true},
      {"an unknown key", one + R"({"name":"cy","x":1,"key_id":")" + d.key_id + R"(","pubkey":")" + d.pubkey +
                             R"("})" + tail, true},
      {"the array form", one + R"(["cy",")" + d.key_id + R"(",")" + d.pubkey + R"("])" + tail, true},
      {"a key given twice", one + R"({"name":"cy","name":"cy","key_id":")" + d.key_id + R"(","pubkey":")" +
                                d.pubkey + R"("})" + tail, false},
      {"an unknown key given twice", one + R"({"x":1,"x":2,"name":"cy","key_id":")" + d.key_id +
                                         R"(","pubkey":")" + d.pubkey + R"("})" + tail, false},
      {"a missing key", one + R"({"name":"cy","key_id":")" + d.key_id + R"("})" + tail, false},
      {"null for a value", one + R"({"name":null,"key_id":")" + d.key_id + R"(","pubkey":")" + d.pubkey +
                               R"("})" + tail, false},
      {"a negative time", one + dj + R"(],"created_at":-5,"prev_hash":"","sigs":[]}]})", false},
      {"a fractional time", one + dj + R"(],"created_at":5.5,"prev_hash":"","sigs":[]}]})", false},
      {"a schema beyond 32 bits", R"({"schema_version":4294967296,"policies":[]})", false},
      {"text after the object", one + dj + tail + " x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_file(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
  }
}

// Gives each test its own repository with one commit, a fixed clock and key 1 as identity. Helpers
// switch the identity, run a command and put endorsements on the commit.
class QuorumRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "one"});
    // This is the name that init gives to the caller's own delegate, seen as "Ann" in the expected
    // reports.
    repo.git({"config", "user.name", "Ann"});
    head = repo.git({"rev-parse", "HEAD"});
    context = repo::Context::at(repo.root());
    context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000100)); };
    // Must come after the context is set, since the key path is derived from it.
    as(1);
  }
  // The repository's identity becomes this key.
  void as(std::uint8_t n) {
    const SigningKey k = key_of(n);
    const auto& seed = k.seed();
    // Replaces the key file with the raw seed bytes, so the next command acts as that key. A
    // failed assertion here leaves just this helper, not the calling test.
    ASSERT_TRUE(fs::write_bytes(repo_key::key_path(context),
                                std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()),
                                {.mode = 0600}));
  }
  // Runs one command and replaces *text with what it printed, so a reused string holds the latest
  // report alone. No ref is named; verify then reports on refs/heads/main.
  Result<int> q(QuorumCommand::Kind kind, std::string* text = nullptr, std::uint64_t threshold = 0,
                std::vector<std::string> delegates = {}, bool keep = false, bool json = false) {
    QuorumCommand c;
    c.kind = kind;
    c.threshold = threshold;
    c.delegates = std::move(delegates);
    c.keep = keep;
    c.json = json;
    std::ostringstream out;
    auto r = run_quorum(context, c, out, term::Paint{});
    if (text) *text = out.str();
    return r;
  }
  // Records key n's endorsement of the head commit as refs/heads/main. Later calls add to earlier
  // ones: key 1's line still counts after those of keys 4 and 2 are written. With embed false the
  // line omits its public key, so a verifier has to know the key already.
  void endorse_ref(std::uint8_t n, bool embed = true) {
    auto r = git::open(repo.root(), git::Search::exact);
    ASSERT_TRUE(r);
    auto line = refs_sign::sign_line(key_of(n), "refs/heads/main", head, "k" + std::to_string(n), 1700000000);
    if (!embed) line.pubkey.reset();
    git::Signature who = notes::signature(r->get(), 1);
    ASSERT_TRUE(refs_sign::write_sig_note(r->get(), head, {refs_sign::render_sig_line(line)}, who.get()));
  }
  std::string policy_text() { return zelk_test::read_text(repo.root() / ".zelk" / "quorum.json"); }
  GitRepo repo;
  std::string head;
  repo::Context context;
};

TEST_F(QuorumRepo, InitRotateEndorseAndTheirRefusals) {
  using K = QuorumCommand::Kind;
  const SigningKey a = key_of(1), b = key_of(2), c = key_of(3);
  std::string out;
  auto no_file = q(K::show);
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error().message.starts_with("no quorum policy at ")) << no_file.error().message;

  // Init adds the caller as a delegate. With no others given that makes one, and threshold 2
  // cannot be reached.
  auto lone = q(K::init, nullptr, 2);
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message, "threshold 2 out of range for 1 delegate(s)");
  // The caller is already a delegate, so naming the same key again is a duplicate even under
  // another name.
  auto self = q(K::init, nullptr, 1, {"me=" + pub(a)});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message, "duplicate delegate " + a.key_id());
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "quorum.json"));

  ASSERT_EQ(q(K::init, &out, 2, {"bob=" + pub(b)}), 0);
  EXPECT_EQ(out, "refs quorum genesis policy — 2-of-2 · " + (repo.root() / ".zelk" / "quorum.json").string() +
                     "\n  · Ann · " + a.key_id() + "\n  · bob · " + b.key_id() +
                     "\n  → commit .zelk/quorum.json so the policy travels with the repo\n");
  const std::string genesis = policy_text();
  EXPECT_FALSE(genesis.ends_with("\n"));
  auto again = q(K::init, nullptr, 1);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message.ends_with(" already exists — use `zelk refs quorum rotate` to change the policy "
                                              "(the chain must not be rewritten)"));
  EXPECT_EQ(policy_text(), genesis);

  // A non-delegate may not propose; a delegate's rotation waits for the second old signature.
  as(3);
  auto outsider = q(K::rotate, nullptr, 1, {"cy=" + pub(c)});
  ASSERT_FALSE(outsider);
  EXPECT_EQ(outsider.error().message, "only a delegate of the active policy may propose a rotation — your identity " +
                                          c.key_id() + " is not one");
  as(1);
  // Unlike init, rotate does not add the caller: without kept or given delegates the new policy is
  // empty.
  auto empty = q(K::rotate, nullptr, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "new policy has no delegates — pass --delegate and/or --keep");
  // Keeping carries over Ann and bob; the repeat of bob's key is merged and cy is added, giving
  // three delegates. The proposer signs at once, hence 1 of the 2 old signatures.
  ASSERT_EQ(q(K::rotate, &out, 2, {"bob again=" + pub(b), "cy=" + pub(c)}, true), 0);
  EXPECT_EQ(out, "refs quorum rotation seq 1 proposed — 2-of-3 · sigs 1/2\n"
                 "  → needs 1 more old-quorum endorsement(s): peers run `zelk refs quorum endorse`\n");
  auto second = q(K::rotate, nullptr, 1, {}, true);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "a rotation is already pending — endorse or delete it before proposing another");

  // The genesis shows 1/1 despite its threshold of 2, as it needs one signature of its own. The
  // delegates listed are those of the active policy, so cy is absent while the rotation is
  // pending.
  ASSERT_EQ(q(K::show, &out), 0);
  EXPECT_EQ(out, "refs quorum chain of 2 policy(ies) — VALID\n  seq 0 · 2-of-2 · sigs 1/1 · ACTIVE\n"
                 "  seq 1 · 2-of-3 · sigs 1/2 · PENDING\n  · Ann · " + a.key_id() + "\n  · bob · " + b.key_id() +
                 "\n  → pending rotation awaits `zelk refs quorum endorse` from the old quorum\n");

  // Only the old quorum endorses; re-signing does not count twice.
  as(3);
  auto newcomer = q(K::endorse);
  ASSERT_FALSE(newcomer);
  EXPECT_EQ(newcomer.error().message,
            "your identity " + c.key_id() + " is not in the authorizing delegate set for the latest policy");
  as(1);
  // The proposal already carries this key's signature, so signing again replaces it and the count
  // stays at 1.
  ASSERT_EQ(q(K::endorse, &out), 0);
  EXPECT_EQ(out, "refs quorum endorsed seq 1 — sigs 1/2 (re-signed)\n"
                 "  → still pending — more old-quorum endorsements needed\n");
  as(2);
  // Bob's is the second old signature, so the rotation becomes active in this same step.
  ASSERT_EQ(q(K::endorse, &out, 0, {}, false, true), 0);
  auto j = json::parse(out);
  ASSERT_TRUE(j);
  EXPECT_EQ(json::dump(*j), R"({"seq":1,"already_signed":false,"valid_sigs":2,"required":2,"active":true})");
  ASSERT_EQ(q(K::show, &out, 0, {}, false, true), 0);
  j = json::parse(out);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["chain"]["active_index"], 1);
  EXPECT_EQ((*j)["active"]["delegates"].size(), 3u);
  EXPECT_EQ((*j)["active"]["delegates"][1]["name"], "bob");  // --keep's copy wins over the repeat

  // A tampered file refuses every command and is never rewritten.
  std::string text = policy_text();
  // The first "bob" in the file belongs to the genesis. Names are part of the signed payload, so
  // changing one breaks the signature of that policy.
  const auto at = text.find("\"bob\"");
  text.replace(at, 5, "\"rob\"");
  zelk_test::write_text(repo.root() / ".zelk" / "quorum.json", text);
  auto tampered = q(K::endorse);
  ASSERT_FALSE(tampered);
  EXPECT_TRUE(tampered.error().message.ends_with("does not verify — policy tampered")) << tampered.error().message;
  EXPECT_EQ(policy_text(), text);
}

TEST_F(QuorumRepo, VerifyCountsOnlyActiveDelegatesUnderTheirWholeKeys) {
  using K = QuorumCommand::Kind;
  const SigningKey a = key_of(1), b = key_of(2), c = key_of(3), d = key_of(4);
  ASSERT_EQ(q(K::init, nullptr, 2, {"bob=" + pub(b), "cy=" + pub(c)}), 0);
  std::string out;
  endorse_ref(1);
  endorse_ref(4);  // not a delegate
  // An unmet quorum is a normal result with status 1 and a full report, not an error. The
  // signature of key 4 is ignored, leaving Ann's as 1 of 2.
  ASSERT_EQ(q(K::verify, &out), 1);
  EXPECT_EQ(out, "refs quorum refs/heads/main @ " + head.substr(0, 7) +
                     " — QUORUM NOT MET (1/2 delegate endorsements, policy seq 0)\n  ✓ Ann · " + a.key_id() +
                     "\n  · bob · " + b.key_id() + "\n  · cy · " + c.key_id() + "\n");
  ASSERT_EQ(q(K::verify, &out, 0, {}, false, true), 1);
  auto j = json::parse(out);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["quorum"]["met"], false);
  EXPECT_EQ((*j)["oid"], head);

  // A pending rotation to d alone: d's endorsement does not count against the active policy.
  ASSERT_EQ(q(K::rotate, nullptr, 1, {"dee=" + pub(d)}), 0);
  // The rotation has 1 of the 2 signatures it needs, so seq 0 still decides. If the pending policy
  // counted, the line from d would meet its threshold of 1.
  ASSERT_EQ(q(K::verify, &out), 1);
  // A line without its key verifies only for the local holder, and then counts.
  as(2);
  endorse_ref(2, false);
  // Bob's line can be checked because the identity is now his key. With Ann's that makes 2 of 2,
  // and cy is still listed as missing although the quorum is met.
  ASSERT_EQ(q(K::verify, &out, 0, {}, false, true), 0);
  j = json::parse(out);
  ASSERT_TRUE(j);
  EXPECT_EQ(json::dump((*j)["quorum"]), R"({"policy_seq":0,"threshold":2,"met":true,"endorsed_by":["Ann · )" +
                                            a.key_id() + R"(","bob · )" + b.key_id() + R"("],"missing":["cy · )" +
                                            c.key_id() + R"("]})");
  // Without an identity the line without a key is unknown: not met, still no error.
  std::filesystem::remove(repo_key::key_path(context));
  ASSERT_EQ(q(K::verify, &out), 1);
}

TEST_F(QuorumRepo, OfInitsAtOnceOneWinsAndItsGenesisStays) {
  // Each proposes a different genesis; the policy on disk is the one that
  // reported success, never one overwritten by a later writer.
  constexpr int kWriters = 8;
  // Sized before the threads start, so each thread writes its own element without a lock; the
  // results are read after all have been joined.
  std::vector<Result<int>> results(kWriters, Result<int>(0));
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      QuorumCommand c;
      c.kind = QuorumCommand::Kind::init;
      c.threshold = 1;
      // Keys 20 to 27 differ from one another and from the shared identity, key 1, so the name and
      // key of the second delegate tell whose genesis was written.
      c.delegates = {"d" + std::to_string(i) + "=" + pub(key_of(static_cast<std::uint8_t>(20 + i)))};
      std::ostringstream out;
      results[static_cast<std::size_t>(i)] = run_quorum(context, c, out, term::Paint{});
    });
  for (auto& t : threads) t.join();
  int winner = -1, wins = 0;
  for (int i = 0; i < kWriters; ++i)
    if (results[static_cast<std::size_t>(i)]) {
      ++wins;
      winner = i;
    } else {
      // A loser must fail because a policy already exists; another error, such as a failed write,
      // does not pass.
      EXPECT_TRUE(results[static_cast<std::size_t>(i)].error().message.ends_with(
          "(the chain must not be rewritten)"))
          << results[static_cast<std::size_t>(i)].error().message;
    }
  ASSERT_EQ(wins, 1);
  auto file = parse_file(policy_text());
  ASSERT_TRUE(file) << file.error().message;
  // Position 0 is the identity that all writers share, so the writer's own delegate is at position
  // 1.
  EXPECT_EQ(file->policies[0].delegates[1].name, "d" + std::to_string(winner));
}

}  // namespace
}  // namespace zelk::meta::refs_quorum
