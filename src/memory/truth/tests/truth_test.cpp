// Anchors, fingerprints and truth checks against real source files, and entry signatures.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "memory/provenance/provenance.hpp"
#include "memory/reconcile/reconcile.hpp"
#include "memory/search/search.hpp"
#include "memory/signing/signing.hpp"
#include "memory/truth/truth.hpp"
#include "zelk/crypto.hpp"
#include "zelk_test/support.hpp"

namespace zelk::memory {
namespace {

namespace pv = provenance;
using truth::TruthState;

// Checks how entries are anchored to source code, how claims are judged against that code, and how
// entries are signed, using temporary git checkouts that hold one small Rust file. `Checkout`
// writes the source below, and `anchored` stamps an entry from it, so a fingerprint matches until
// a test alters it. The claims rely on the words of this source: `refresh` contains `cache_ttl`
// but not `refreshToken`. The signing tests need no checkout, and the last test runs store, search
// and truth checks together.
constexpr const char* kAuth = "fn refresh(token: &str) -> bool {\n    let cache_ttl = 30;\n    token.len() > cache_ttl\n}\n\nfn other() {}\n";

// A git checkout with a single source file. Contexts made from it point into its temporary
// directory, so the object should live as long as they are used.
struct Checkout {
  zelk_test::TempDir dir;
  Checkout() {
    zelk_test::git_init(dir.path());
    zelk_test::write_text(dir / "src/auth.rs", kAuth);
  }
  repo::Context context() const { return repo::Context::at(dir.path()); }
};

// Makes an entry stamped with the fingerprint the anchor has right now. An anchor that cannot be
// resolved leaves the hash empty. The id is fixed, so a test that stores several entries has to
// set its own.
MemoryEntry anchored(const Checkout& c, std::string content, std::string anchor = "src/auth.rs#refresh") {
  MemoryEntry e;
  e.id = "mem-00000001";
  e.content = std::move(content);
  e.source_symbol = anchor;
  e.source_commit = "abc1234";
  e.source_symbol_hash = pv::stamp_symbol(c.context(), anchor).hash;
  return e;
}

TEST(MemoryProvenance, AnchorsParseAtTheLastHash) {
  // The path itself may contain a hash sign, which is why the split is at the last one.
  EXPECT_EQ(pv::parse_symbol_ref("src/a#b.rs#run"), (std::pair<std::string, std::string>{"src/a#b.rs", "run"}));
  EXPECT_EQ(pv::parse_symbol_ref(" src/x.rs # run "), (std::pair<std::string, std::string>{"src/x.rs", "run"}));
  // The path, the separator and the name must all be there: each of these inputs lacks at least
  // one.
  for (const char* bad : {"src/x.rs#", "#run", "run"}) EXPECT_FALSE(pv::parse_symbol_ref(bad)) << bad;
  Checkout c;
  // Text that is not in anchor form is still kept as the symbol, just without a hash, while blank
  // text gives no symbol at all.
  EXPECT_EQ(pv::stamp_symbol(c.context(), "run").symbol, "run");
  EXPECT_FALSE(pv::stamp_symbol(c.context(), "run").hash);
  EXPECT_FALSE(pv::stamp_symbol(c.context(), "  ").symbol);
  EXPECT_TRUE(pv::stamp_symbol(c.context(), "src/auth.rs#refresh").hash);
}

TEST(MemoryProvenance, AnchorsOutsideTheCheckoutAreNotRead) {
  Checkout c;
  zelk_test::TempDir outside;
  // The outside file really defines `refresh`, so reading it would succeed and the test would
  // notice.
  zelk_test::write_text(outside / "secret.rs", "fn refresh() {}\n");
  // The link lies inside the checkout and only its target is outside, so looking at the path's
  // text would not be enough.
  std::filesystem::create_directory_symlink(outside.path(), c.dir / "linked");
  auto parser = parser::SemanticParser::create();
  ASSERT_TRUE(parser);
  for (const std::string& path :
       {(outside / "secret.rs").string(), std::string("../") + outside.path().filename().string() + "/secret.rs",
        std::string("linked/secret.rs")}) {
    auto found = pv::locate_symbol_text(*parser, c.dir.path(), path, "refresh");
    EXPECT_TRUE(std::holds_alternative<pv::Refused>(found)) << path;
    // The entry is stamped on the valid anchor first and redirected afterwards, so it still
    // carries a hash. The result must be unverified, not stale: a refused path says nothing about
    // whether the code changed.
    auto e = anchored(c, "x");
    e.source_symbol = path + "#refresh";
    EXPECT_EQ(truth::evaluate(e, std::nullopt, *parser, c.dir.path()).state, TruthState::unverified) << path;
  }
  // An anchor is resolved against the checkout root, also from a folder below it.
  std::filesystem::create_directories(c.dir / "src/deep");
  // Taken relative to this folder, the anchor would mean src/deep/src/auth.rs, which does not
  // exist.
  auto below = repo::Context::at(c.dir / "src/deep");
  EXPECT_TRUE(pv::stamp_symbol(below, "src/auth.rs#refresh").hash);
}

TEST(MemoryTruth, StatesFollowTheRulesInOrder) {
  Checkout c;
  auto parser = parser::SemanticParser::create();
  ASSERT_TRUE(parser);
  struct Case {
    const char* name;
    MemoryEntry entry;
    std::optional<std::string> successor;
    TruthState state;
    std::string reason;
  };
  // Used for two rows: with a successor the reason names it, and without one it falls back to the
  // closing time.
  auto closed = anchored(c, "x");
  closed.valid_to = "2026-01-01T00:00:00+00:00";
  auto unanchored = anchored(c, "x");
  unanchored.source_symbol.reset();
  // The claim names `cache_ttl`, which the code does contain, so the stale result shows that a
  // moved fingerprint is decided before the claim's words.
  auto changed = anchored(c, "`cache_ttl`");
  changed.source_symbol_hash = std::string(64, '0');
  auto gone_file = anchored(c, "x", "src/none.rs#refresh");
  // Without a commit the reason has to use its fallback wording.
  gone_file.source_commit.reset();
  std::vector<Case> cases;
  cases.push_back({"successor first", closed, "mem-2", TruthState::superseded, "replaced by mem-2"});
  cases.push_back({"closed", closed, std::nullopt, TruthState::superseded, "closed at 2026-01-01T00:00:00+00:00"});
  cases.push_back({"no anchor", unanchored, std::nullopt, TruthState::unverified,
                   "no code anchor recorded — nothing to check the claim against"});
  cases.push_back({"not an anchor", anchored(c, "x", "run"), std::nullopt, TruthState::unverified,
                   "anchor 'run' is not in <path>#<identifier> form"});
  cases.push_back({"file gone", gone_file, std::nullopt, TruthState::stale,
                   "anchor removed — src/none.rs no longer exists (stamped at it was stamped)"});
  // Here the file exists and only the symbol is missing, which gives a different reason than a
  // missing file.
  cases.push_back({"symbol gone", anchored(c, "x", "src/auth.rs#renamed"), std::nullopt, TruthState::stale,
                   "anchor removed — 'renamed' is no longer defined in src/auth.rs (stamped at abc1234)"});
  cases.push_back({"fingerprint moved", changed, std::nullopt, TruthState::stale, "anchor changed since abc1234"});
  // The only quoted name is the anchor's own symbol, which does not count as evidence, so there is
  // nothing left to check.
  cases.push_back({"plain words", anchored(c, "Retries are capped at three attempts `refresh`"), std::nullopt,
                   TruthState::unverified,
                   "anchor unchanged, but the claim makes no code-checkable assertion — an unchanged fingerprint does "
                   "not make a statement true"});
  // One missing name is enough to contradict the claim, although `cache_ttl` is present.
  cases.push_back({"contradicted", anchored(c, "uses `cache_ttl` and refreshToken() here"), std::nullopt,
                   TruthState::contradicted,
                   "the claim names `refreshToken` but the anchored code does not contain it"});
  cases.push_back({"supported", anchored(c, "bounded by cache_ttl"), std::nullopt, TruthState::supported,
                   "all 1 identifier the claim names appear in the anchored code"});
  for (const auto& k : cases) {
    const auto r = truth::evaluate(k.entry, k.successor, *parser, c.dir.path());
    // States are compared by name so that a failure prints readable text.
    EXPECT_EQ(truth::state_name(r.state), truth::state_name(k.state)) << k.name;
    EXPECT_EQ(r.reason, k.reason) << k.name;
  }
  // Index 8 is the row "contradicted"; a row inserted before it shifts this. The evidence starts
  // with the fingerprint and then follows the order of names in the claim, with the call's
  // parentheses removed.
  const auto contradicted = truth::evaluate(cases[8].entry, std::nullopt, *parser, c.dir.path());
  EXPECT_EQ(contradicted.evidence,
            (std::vector<std::string>{"anchor fingerprint of src/auth.rs#refresh unchanged",
                                      "claim names `cache_ttl` — present in src/auth.rs#refresh",
                                      "claim names `refreshToken` — NOT found in src/auth.rs#refresh"}));
}

TEST(MemoryTruth, ClaimAtomsAndBoundaries) {
  struct Case {
    const char* claim;
    std::vector<std::string> atoms;
  };
  // Unquoted words count only if they look like code, such as `parseJSON` or `Store::open`. A
  // quoted span counts even with a space in it, but the anchor's own symbol and the file's base
  // name do not, since they would support any claim about it.
  const Case cases[] = {
      {"HTTPServer and a.b are words, parseJSON and Store::open are not", {"parseJSON", "Store::open"}},
      {"`auth` is the file, `cache ttl` one span", {"cache ttl"}},
      {"ends with snake_case.", {"snake_case."}},
      {"a_ and ab() and 2fa_code are rejected", {}},
      {"`refresh` is the anchor itself", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(truth::claim_atoms(c.claim, "refresh", "src/auth.rs"), c.atoms) << c.claim;
  // Both words contain the name but extend it with identifier characters, so neither is a match.
  EXPECT_FALSE(truth::atom_present("token_id mytoken", "token"));
  EXPECT_TRUE(truth::atom_present("x = token.len()", "token"));
  EXPECT_TRUE(truth::atom_present("(token)", "token"));
  // A qualified name is also found by its last part, because a definition does not repeat its
  // scope.
  EXPECT_TRUE(truth::atom_present("fn open()", "Store::open"));
  // In both lines the first hit is the tail of a longer word, so the search must go on to the
  // second, also when the name starts with a multi-byte letter.
  EXPECT_TRUE(truth::ident_boundary_match("éfoo foo", "foo"));
  EXPECT_TRUE(truth::ident_boundary_match("xàé àé", "àé"));
}

TEST(MemorySigning, PayloadAndVerdicts) {
  const std::string payload = signing::signing_payload("mem-0a1b2c3d", "context", "abc", 42);
  // The payload is five lines: label, id, section, content hash and time. Hashing the content
  // keeps line breaks in it from adding lines to the layout.
  EXPECT_EQ(payload, std::string(signing::kDomainLabel) + "\nmem-0a1b2c3d\ncontext\n" + crypto::sha256_hex("abc") + "\n42");
  EXPECT_EQ(signing::kDomainLabel.size(), 15u);
  const auto key = zelk_attestation::SigningKey::generate();
  const signing::KeySource source = [&] { return std::optional(key); };
  MemoryEntry e;
  e.id = "mem-0a1b2c3d";
  e.content = "abc";
  e.added_at = 42;
  EXPECT_EQ(signing::check_entry_signature(e, "context").name(), "unsigned");
  signing::stamp(e, "context", source);
  // Base64 without padding: a signature of 64 bytes takes 86 characters and a key of 32 bytes
  // takes 43.
  EXPECT_EQ(e.sig->size(), 86u);
  EXPECT_EQ(e.sig_pubkey->size(), 43u);
  EXPECT_EQ(e.sig_key_id->size(), 24u);
  EXPECT_EQ(signing::check_entry_signature(e, "context").name(), "valid");
  // A second key supplies a well-formed key id that does not belong to the embedded public key.
  const auto other = zelk_attestation::SigningKey::generate();
  struct Case {
    const char* name;
    std::function<void(MemoryEntry&)> change;
    std::string section;
    std::string verdict;
  };
  // Tags are not part of the payload, so adding one keeps the signature valid, while the section
  // is part of it, so a moved entry fails. Apart from "valid", the verdicts are the beginnings of
  // the expected detail texts.
  const Case cases[] = {
      {"a tag added", [](MemoryEntry& x) { x.tags.push_back("t"); }, "context", "valid"},
      {"moved section", [](MemoryEntry&) {}, "gotchas", "signature does not verify over the canonical payload"},
      {"content edited", [](MemoryEntry& x) { x.content += "!"; }, "context",
       "signature does not verify over the canonical payload"},
      {"only sig", [](MemoryEntry& x) { x.sig_pubkey.reset(); x.sig_key_id.reset(); }, "context",
       "incomplete signature fields"},
      {"padded pubkey", [](MemoryEntry& x) { *x.sig_pubkey += "="; }, "context", "malformed pubkey: "},
      {"short pubkey", [](MemoryEntry& x) { x.sig_pubkey = crypto::base64url_encode(std::string(31, 'a')); }, "context",
       "pubkey is not 32 bytes"},
      {"other key id", [&](MemoryEntry& x) { x.sig_key_id = other.key_id(); }, "context", "embedded pubkey derives "},
  };
  for (const auto& c : cases) {
    // Each row changes its own copy, so the changes do not add up.
    MemoryEntry x = e;
    c.change(x);
    const auto v = signing::check_entry_signature(x, c.section);
    if (c.verdict == "valid") EXPECT_EQ(v.name(), "valid") << c.name;
    else EXPECT_EQ(v.detail.rfind(c.verdict, 0), 0u) << c.name << ": " << v.detail;
  }
}

// Another Ed25519 implementation judges the stored signature fields over the payload bytes: a
// verifier elsewhere needs nothing but the entry and the payload's layout.
TEST(MemorySigning, OpensslAcceptsTheEntrySignatureAndRefusesTamperedBytes) {
  zelk_test::TempDir dir;
  const auto key = zelk_attestation::SigningKey::generate();
  MemoryEntry e;
  e.id = "mem-5e1f0a2b";
  // Quotes and a line break in the content show that the bytes are signed as they are, without
  // escaping.
  e.content = "retries back off \"twice\"\nthen stop";
  e.added_at = 1700000000;
  signing::stamp(e, "gotchas", [&] { return std::optional(key); });
  ASSERT_TRUE(e.sig && e.sig_pubkey);
  const auto pub = crypto::base64url_decode_strict(*e.sig_pubkey);
  const auto sig = crypto::base64_decode_strict(*e.sig);
  ASSERT_TRUE(pub && sig);
  ASSERT_EQ(pub->size(), 32u);
  ASSERT_EQ(sig->size(), 64u);
  // The explicit length 12 is needed because the literal contains a zero byte, where a string
  // built from the pointer alone would end. With the 32 key bytes this gives 44 bytes for the PEM
  // body.
  const std::string spki = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + *pub;
  zelk_test::write_text(dir / "pub.pem", "-----BEGIN PUBLIC KEY-----\n" + crypto::base64_encode(spki) +
                                             "\n-----END PUBLIC KEY-----\n");
  auto openssl_accepts = [&](const std::string& message, const std::string& signature) {
    zelk_test::write_text(dir / "msg", message);
    zelk_test::write_text(dir / "sig", signature);
    // The option -rawin hands openssl the message itself and not a digest of it. The message and
    // signature files are overwritten on each call, and exit code 0 means accepted.
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(), "-rawin",
                                      "-in", (dir / "msg").string(), "-sigfile", (dir / "sig").string()})
               .exit_code == 0;
  };
  const std::string payload = signing::signing_payload(e.id, "gotchas", e.content, e.added_at);
  // This positive case gives the refusals below their meaning: without it, they could all come
  // from an openssl call that fails for another reason.
  EXPECT_TRUE(openssl_accepts(payload, *sig));
  std::string flipped = *sig;
  // Flips the lowest bit of one byte, so the signature keeps its length of 64 and fails on its
  // value alone.
  flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
  // Each row alters exactly one input, so a field left out of the payload would show up as a
  // signature still accepted.
  struct Case {
    const char* what;
    std::string message;
    std::string signature;
  } const refused[] = {
      {"content edited", signing::signing_payload(e.id, "gotchas", e.content + ".", e.added_at), *sig},
      {"other section", signing::signing_payload(e.id, "context", e.content, e.added_at), *sig},
      {"other id", signing::signing_payload("mem-5e1f0a2c", "gotchas", e.content, e.added_at), *sig},
      {"other time", signing::signing_payload(e.id, "gotchas", e.content, e.added_at + 1), *sig},
      {"signature bit flipped", payload, flipped},
  };
  for (const auto& c : refused) EXPECT_FALSE(openssl_accepts(c.message, c.signature)) << c.what;
}

TEST(MemorySearch, FiftyAnchoredResultsMakeOneParser) {
  Checkout c;
  const MemoryStore store(c.context());
  ASSERT_TRUE(store.change([&](ProjectMemory& m) -> Result<bool> {
    // Fifty is also the cap of a section, so the save keeps every entry; more would be trimmed and
    // the count below would fail.
    for (int i = 0; i < 50; ++i) {
      auto e = anchored(c, "refresh keeps cache_ttl " + std::to_string(i));
      // Replaces the fixed id from `anchored`, giving mem-10000000 to mem-10000049.
      e.id = "mem-" + std::to_string(10000000 + i);
      e.added_at = unix_now(c.context());
      m.context.push_back(e);
    }
    return true;
  }));
  std::atomic<int> made{0};
  // Wraps the real factory, so the search works as usual while each parser made is counted.
  const pv::ParserFactory counting = [&] {
    ++made;
    return parser::SemanticParser::create();
  };
  const auto results = search::search_opts(store, "cache_ttl", false, {}, counting);
  ASSERT_EQ(results.size(), 50u);
  // All fifty truth checks must share the one parser; making one per result would give 50 here.
  EXPECT_EQ(made.load(), 1);
  for (const auto& r : results) EXPECT_EQ(r["truth_state"], "supported");
  // The search recorded its accesses.
  EXPECT_EQ(store.load().context[0].access_count, 1u);
}

}  // namespace
}  // namespace zelk::memory
