/*
 * Checks the Rekor client from three sides: the text of the entry it builds, the round trip of
 * publishing and verifying against a local log, and its reaction to answers that are malformed or
 * disagree. Most expectations compare the full error message, so both the kind of the error and
 * its wording are pinned. One test also runs the openssl program, which has to be installed where
 * the tests run.
 */
#include "cloud/rekor/rekor.hpp"

#include <gtest/gtest.h>

#include "signed/test_support/stand_ins.hpp"
#include "zelk/crypto.hpp"
#include "zelk/proc.hpp"
#include "zelk_test/support.hpp"

namespace zelk::rekor {
namespace {

// Derives the key from a fixed seed, so each run uses the same real Ed25519 public key and openssl
// has something valid to parse.
std::array<std::uint8_t, 32> sample_key() {
  std::array<std::uint8_t, 32> key{};
  const auto pub = crypto::ed25519_public_from_seed(crypto::Ed25519Seed{});
  std::copy(pub.begin(), pub.end(), key.begin());
  return key;
}

TEST(RekorEntry, BodyKeepsItsKeyOrderAndCarriesAPemThatOpensslReadsAsEd25519) {
  const auto key = sample_key();
  const std::string body = hashedrekord_body(std::string(64, 'a'), "c2ln", key);
  // Compares the raw text, because the order of the members would no longer be visible in the way
  // a lookup reads the parsed document.
  EXPECT_TRUE(body.starts_with(R"({"kind":"hashedrekord","apiVersion":"0.0.1","spec":{"data":{"hash":{"algorithm")"))
      << body;
  EXPECT_NE(body.find(R"("signature":{"content":"c2ln","publicKey":{"content":)"), std::string::npos);

  auto doc = json::parse(body);
  ASSERT_TRUE(doc);
  // Undoes the outer base64 layer only; the result has to be the PEM text itself, not the key
  // bytes.
  auto pem = crypto::base64_decode((*doc)["spec"]["signature"]["publicKey"]["content"].get<std::string>());
  ASSERT_TRUE(pem);
  EXPECT_EQ(*pem, public_key_pem(key));
  // Three lines: begin, 60 base64 characters, end, each with a line feed.
  ASSERT_EQ(std::count(pem->begin(), pem->end(), '\n'), 3);
  EXPECT_EQ(pem->substr(0, pem->find('\n')), "-----BEGIN PUBLIC KEY-----");

  zelk_test::TempDir dir;
  // openssl is given the text taken from the entry, not a fresh PEM, so the check covers what a
  // log would receive.
  zelk_test::write_file(dir / "key.pem", *pem);
  proc::Command c;
  c.program = "openssl";
  c.args = {"pkey", "-pubin", "-in", (dir / "key.pem").string(), "-noout", "-text"};
  auto run = proc::run(c);
  ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error().message);
  EXPECT_NE(run->out.find("ED25519"), std::string::npos) << run->out;
}

TEST(RekorEntry, PublishesToTheTrimmedAddressAndVerifiesAgainstTheLog) {
  zelk_signed_test::RekorStandIn log;
  // The two slashes test both sides: the reference must keep them, while the request target must
  // not show them.
  const std::string base = log.origin() + "//";
  auto entry = publish_hashedrekord(base, "artifact", "c2ln", sample_key());
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->rekor_url, base);
  EXPECT_EQ(entry->log_index, 1000);
  EXPECT_EQ(entry->sha256_hex, sha256_hex("artifact"));
  EXPECT_EQ(log.requests().at(0).target, "/api/v1/log/entries");
  EXPECT_EQ(log.requests().at(0).headers.at("content-type"), "application/json");
  EXPECT_TRUE(verify_inclusion(*entry, "c2ln"));

  // One extra padding sign is enough to fail, as signatures are compared as text.
  auto wrong = verify_inclusion(*entry, "c2ln=");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "rekor entry does not match expected: logged signature differs from expected");
}

TEST(RekorEntry, PublishAnswersThatAreNotEntriesAreParseOrStatusErrors) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The first two bodies are JSON without an entry, the next two hold an index that is not an
  // integer, and the last one shows that the status is judged before the body is parsed.
  const std::vector<Case> cases = {
      {201, "{}", "parse rekor response: response object is empty"},
      {201, "[]", "parse rekor response: response is not an object"},
      {201, R"({"u1":{"logIndex":12.0}})", "parse rekor response: missing logIndex"},
      {201, R"({"u1":{"logIndex":"12"}})", "parse rekor response: missing logIndex"},
      {500, "boom", "rekor 500: boom"},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, which ends with the loop pass, so the captured reference to
    // the case stays valid.
    zelk_test::StubHttpServer server([&](const zelk_test::StubRequest&) {
      return zelk_test::StubResponse{c.status, c.body, {}};
    });
    auto entry = publish_hashedrekord(server.origin(), "a", "s", sample_key());
    ASSERT_FALSE(entry) << c.body;
    EXPECT_EQ(entry.error().message(), c.message);
  }
  // The names are chosen so that sorting would put "aaa" first; the test passes only if the client
  // takes the first member in the order of the text.
  zelk_test::StubHttpServer two([](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{201, R"({"second-is-not":{"logIndex":1},"aaa":{"logIndex":2}})", {}};
  });
  auto first = publish_hashedrekord(two.origin(), "a", "s", sample_key());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->uuid, "second-is-not");
}

TEST(RekorEntry, FetchedEntryIsComparedFieldByField) {
  const std::string hash = sha256_hex("x");
  // Builds just the two paths the check reads, digest and signature, and encodes them as the log
  // does; the other members of a real entry are not needed.
  auto body_of = [](const std::string& h, const std::string& sig) {
    return crypto::base64_encode(json::dump(Json{{"spec", {{"data", {{"hash", {{"value", h}}}}}, {"signature", {{"content", sig}}}}}}));
  };
  const RekorEntryRef entry{"u1", 7, "http://log", hash};
  struct Case {
    Json response;
    std::string message;  // empty: passes
  };
  // The same digest in capitals, to pin that the comparison respects case.
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Each failing case departs from the passing first one at one point. "e30" is the encoding of
  // "{}" without its closing "=", so it fails as base64 before any JSON is read, whereas the
  // properly encoded "{}" gets as far as the missing digest.
  const std::vector<Case> cases = {
      {Json{{"u1", {{"logIndex", 7}, {"body", body_of(hash, "s")}}}}, ""},
      {Json{{"u2", {{"logIndex", 7}, {"body", body_of(hash, "s")}}}},
       "rekor entry does not match expected: uuid u1 not in response"},
      {Json{{"u1", {{"logIndex", 8}, {"body", body_of(hash, "s")}}}},
       "rekor entry does not match expected: logIndex 8 != expected 7"},
      {Json{{"u1", {{"logIndex", 7}, {"body", body_of(upper, "s")}}}},
       "rekor entry does not match expected: logged hash " + upper + " != expected " + hash},
      {Json{{"u1", {{"logIndex", 7}}}}, "parse rekor response: missing body"},
      {Json{{"u1", {{"logIndex", 7}, {"body", "e30"}}}}, "parse rekor response: body b64: invalid padding"},
      {Json{{"u1", {{"logIndex", 7}, {"body", crypto::base64_encode("{}")}}}},
       "parse rekor response: body missing spec.data.hash.value"},
      {Json::array(), "parse rekor response: response is not an object"},
  };
  for (const auto& c : cases) {
    auto checked = verify_fetched_entry(c.response, entry, "s");
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      // Prints the response on failure, since the cases have no names to tell them apart.
      ASSERT_FALSE(checked) << json::dump(c.response);
      EXPECT_EQ(checked.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace zelk::rekor
