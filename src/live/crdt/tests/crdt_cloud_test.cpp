/*
 * Checks which paths take part in the collaboration mode, how the per-branch cursors are written
 * and read back, and what pulls and pushes exchange with a cloud server. The exchange tests start
 * a stub HTTP server, store its origin and a token as the checkout's credentials, make a call, and
 * then inspect both the returned value and the request the stub recorded. In the pull test the
 * handler captures the reply and status by reference, so assigning to them before a call decides
 * the next answer.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "live/crdt/crdt.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace crdt = zelk::crdt;

// The temporary directory serves as both checkout and home, so a lookup under either one stays out
// of the real user's files.
struct Checkout {
  zelk_test::TempDir dir{"zelk-crdt"};
  zelk::repo::Context context;
  Checkout() {
    context.cwd = dir.path();
    context.home = dir.path();
  }
  void store(const zelk::Json& config) {
    zelk_test::write_file(dir / ".zelk" / "credentials.json", zelk::json::dump(config));
  }
};

TEST(CrdtEligible, BuildSecretAndBinaryFilesStayOut) {
  Checkout c;
  struct Case {
    std::string path;
    bool eligible;
  } cases[] = {
      {"target/debug/x.rs", false}, {"app/node_modules/p/i.js", false}, {".zelk/state.json", false},
      {"config/.env", false},       {".env.local", false},              {"home/id_ed25519", false},
      {"cert.PEM", false},          {"logo.png", false},                {"archive.tar.gz", false},
      {"src/target/x.rs", false},   {"mytarget/x.rs", true},            {".envrc", true},
      {"Makefile", true},           {"does/not/exist.rs", true},
  };
  for (const Case& k : cases) EXPECT_EQ(crdt::is_crdt_eligible(c.context, k.path), k.eligible) << k.path;
  // The limit is inclusive: a file of exactly kMaxDocumentBytes still takes part, and one byte
  // more puts it out.
  zelk_test::write_file(c.dir / "exact.txt", std::string(crdt::kMaxDocumentBytes, 'x'));
  zelk_test::write_file(c.dir / "over.txt", std::string(crdt::kMaxDocumentBytes + 1, 'x'));
  EXPECT_TRUE(crdt::is_crdt_eligible(c.context, "exact.txt"));
  EXPECT_FALSE(crdt::is_crdt_eligible(c.context, "over.txt"));
}

TEST(CrdtCursors, RoundTripAndDamagedFilesReadEmpty) {
  Checkout c;
  EXPECT_TRUE(crdt::load_cursors(c.dir.path()).by_branch.empty());
  crdt::CrdtCursors cursors;
  cursors.by_branch = {{"main", 42}, {"feature/x", -3}};
  ASSERT_TRUE(crdt::save_cursors(c.dir.path(), cursors));
  const auto path = c.dir / ".zelk" / "crdt" / "cursor.json";
  // The exact bytes are pinned: compact JSON with the branches in sorted order, and a negative
  // cursor survives unchanged.
  EXPECT_EQ(zelk_test::read_text(path), R"({"by_branch":{"feature/x":-3,"main":42}})");
  EXPECT_EQ(crdt::load_cursors(c.dir.path()).by_branch, cursors.by_branch);
  // A missing key, text that is not JSON and a cursor of the wrong type read as no cursors rather
  // than as a failure.
  for (const std::string damaged : {"{}", "not json", R"({"by_branch":{"main":"x"}})"}) {
    zelk_test::write_file(path, damaged);
    EXPECT_TRUE(crdt::load_cursors(c.dir.path()).by_branch.empty()) << damaged;
  }
}

TEST(CrdtExchange, PullKeepsReadableOpsAndTheCursorRules) {
  std::string reply;
  int status = 200;
  zelk_test::StubHttpServer server([&](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = status;
    r.body = reply;
    return r;
  });
  Checkout c;
  c.store({{"cloud_url", server.origin()}, {"cloud_api_token", "tok"}});
  // The second op has no doc_id or update_b64 and is dropped without failing the pull. The first
  // lacks only its kind, path and function name, which come back as empty values.
  reply = R"({"cursor":9,"ops":[{"op_id":1,"doc_id":"d","update_b64":"AAA="},{"op_id":2}]})";
  auto pulled = crdt::pull_ops(c.context, "feat/ü x", 5);
  ASSERT_TRUE(pulled) << pulled.error().message;
  ASSERT_EQ(pulled->ops.size(), 1u);
  EXPECT_EQ(pulled->ops[0].kind, "");
  EXPECT_EQ(pulled->ops[0].file_path, "");
  EXPECT_FALSE(pulled->ops[0].function_name);
  EXPECT_EQ(pulled->cursor, 9);
  auto req = server.requests().back();
  // The branch is percent-encoded by UTF-8 byte: the slash becomes %2F, ü becomes %C3%BC and the
  // space becomes %20, not a plus sign.
  EXPECT_EQ(req.target, "/api/v2/crdt/pull?repo=local&branch=feat%2F%C3%BC%20x&since=5");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer tok");

  // A fraction, a string, a number one past the largest signed 64-bit value and a body that is not
  // an object carry no usable cursor, so the caller's own 5 comes back and nothing is skipped.
  for (const std::string odd : {R"({"cursor":1.5,"ops":[]})", R"({"cursor":"7"})", R"({"cursor":9223372036854775808})", "[]"}) {
    reply = odd;
    auto kept = crdt::pull_ops(c.context, "main", 5);
    ASSERT_TRUE(kept) << odd;
    EXPECT_EQ(kept->cursor, 5) << odd;
    EXPECT_TRUE(kept->ops.empty());
  }
  reply = R"({"ops":[{"op_id":1,"doc_id":"d","update_b64":"A","doc_id":"e"}]})";
  EXPECT_TRUE(crdt::pull_ops(c.context, "main", 0)->ops.empty()) << "a repeated key makes the op unreadable";

  // Unlike the odd but valid JSON above, a body that does not parse is an error.
  reply = "not json";
  auto bad = crdt::pull_ops(c.context, "main", 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("parse: "));
  status = 401;
  auto denied = crdt::pull_ops(c.context, "main", 0);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "HTTP 401 Unauthorized");
}

TEST(CrdtExchange, PushSendsTheBodyInOrderAndAnEnvironmentAddressGetsNoStoredToken) {
  zelk_test::StubHttpServer server([](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = 204;
    return r;
  });
  Checkout c;
  c.store({{"cloud_url", server.origin()}, {"cloud_api_token", "stored"}});
  crdt::CrdtUpdate update{"main::file::a.rs::", "file", "a.rs", "UPD=", "SV==", std::nullopt};
  ASSERT_TRUE(crdt::push_update(c.context, "main", update));
  auto req = server.requests().back();
  EXPECT_EQ(req.target, "/api/v2/crdt/push");
  // The comparison is on the raw text, so the key order matters, and a missing function name is
  // sent as null instead of being left out.
  EXPECT_EQ(req.body, R"({"repo":"local","branch":"main","kind":"file","file_path":"a.rs","function_name":null,)"
                      R"("update_b64":"UPD=","state_vector_b64":"SV=="})");

  // The environment names the very same server, yet the stored token is not used for it. The call
  // must fail before anything is sent, which the unchanged request count shows.
  c.context.env["ZELK_CLOUD_URL"] = server.origin();
  const auto before = server.requests().size();
  auto refused = crdt::push_update(c.context, "main", update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no cloud token");
  EXPECT_FALSE(crdt::pull_ops(c.context, "main", 0));
  EXPECT_EQ(server.requests().size(), before);

  // With no stored credentials the error is a different one from the missing token above.
  Checkout unconfigured;
  EXPECT_EQ(crdt::pull_ops(unconfigured.context, "main", 0).error().message, "not connected");
}

TEST(CrdtExchange, ARedirectIsAnErrorAndTheOtherServerHearsNothing) {
  zelk_test::StubHttpServer elsewhere([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{}; });
  zelk_test::StubHttpServer redirector([&](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    // A 307 asks the client to repeat the same request at the new address, so a client that
    // followed it would show up in the second server's list.
    r.status = 307;
    r.headers.emplace_back("Location", elsewhere.origin() + "/api/v2/crdt/pull");
    return r;
  });
  Checkout c;
  c.store({{"cloud_url", redirector.origin()}, {"cloud_api_token", "secret"}});
  auto pulled = crdt::pull_ops(c.context, "main", 0);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message, "HTTP 307 Temporary Redirect");
  EXPECT_FALSE(crdt::push_update(c.context, "main", {}));
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
