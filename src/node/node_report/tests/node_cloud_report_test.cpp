// `zelk node report` against a loopback stub of the cloud.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "node/node_report/cloud_report.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::node_report {
namespace {

namespace stdfs = std::filesystem;

// Runs the report against a local stub server. The stub's handler reads status and reply through
// `this` at each request, so a test can change them between runs, and the object must stay where
// it was built.
struct Reporting {
  zelk_test::TempDir dir;
  // Built from dir, so it has to be declared after it.
  stdfs::path data = dir / "data";
  int status = 200;
  std::string reply;
  zelk_test::StubHttpServer cloud{[this](const zelk_test::StubRequest&) {
    zelk_test::StubResponse r;
    r.status = status;
    r.body = reply;
    return r;
  }};
  // Fixes the clock, the version and the host name so that results can be compared exactly.
  // hostname_var stays unset, which is why the first test finds the name "box" from the hostname
  // function.
  ReportContext context() {
    ReportContext rc;
    rc.now = [] { return std::int64_t{1'800'000'000}; };
    rc.version = "0.19.55";
    rc.hostname = [] { return std::optional<std::string>("box"); };
    rc.cloud = [this]() -> Result<std::pair<std::string, std::optional<std::string>>> {
      return std::pair{cloud.origin(), std::optional<std::string>("cloud-token")};
    };
    return rc;
  }
  Result<void> run(ReportOptions o = {}) {
    std::ostringstream out;
    auto r = run_report(data, o, context(), out, false);
    // Stored before returning, so the text is available after a failed run too. Each run replaces
    // the output of the one before.
    output = out.str();
    return r;
  }
  std::string output;
};

// Shows the row limit and the marks working together over three runs: 500 rows, then the remaining
// 150, then none.
TEST(NodeCloudReport, SixHundredFiftyEntriesGoAsFiveHundredThenOneHundredFifty) {
  Reporting t;
  node_store::NodeStore store(t.data);
  ASSERT_TRUE(store.open_or_init("big"));
  auto key = *store.node_signing_key();
  std::vector<node_store::RefChange> changes;
  // Each change creates a different ref, so the single append below yields 650 entries with seq 0
  // to 649.
  for (int i = 0; i < 650; ++i)
    changes.push_back({"refs/heads/b" + std::to_string(i), std::string(node_store::kZeroId), std::string(40, 'a')});
  ASSERT_TRUE(node_reflog::append_changes(t.data / "big.git", "big", changes, 1000, key));

  ASSERT_TRUE(t.run()) << t.output;
  ASSERT_TRUE(t.run());
  ASSERT_TRUE(t.run());
  auto requests = t.cloud.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> rows;
  for (const auto& q : requests) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/api/v2/nodes/report");
    EXPECT_EQ(q.headers.at("authorization"), "Bearer cloud-token");
    rows.push_back((*json::parse(q.body))["reflog"].size());
  }
  // The third run still posts a report, with an empty reflog.
  EXPECT_EQ(rows, (std::vector<std::size_t>{500, 150, 0}));
  EXPECT_NE(t.output.find("  • reflog 0 new signed entries\n"), std::string::npos) << t.output;
  auto state = load_state(t.data);
  // The mark is the seq of the last entry sent, not a count, hence 649 for 650 entries.
  EXPECT_EQ(state->high_water.at("big"), 649u);
  EXPECT_EQ(state->last_reported_at, 1'800'000'000);

  // The signature, judged apart: canonical JSON by Python, Ed25519 by openssl.
  const auto& body = requests[1].body;
  zelk_test::write_text(t.dir / "body.json", body);
  // Rebuilds the signed bytes from the body: the signature is taken out, then the rest is written
  // with sorted keys, no spaces and unescaped non-ASCII text. The added '==' covers a signature
  // without padding, as 64 bytes make 86 base64 characters and a full group needs 88.
  auto canon = zelk_test::run("python3", {"-c",
                                          "import json,sys; d=json.load(open(sys.argv[1])); s=d.pop('signature'); "
                                          "open(sys.argv[2],'w').write(json.dumps(d,sort_keys=True,separators=(',',':'),"
                                          "ensure_ascii=False)); open(sys.argv[3],'wb').write(__import__('base64')"
                                          ".b64decode(s+'=='))",
                                          (t.dir / "body.json").string(), (t.dir / "canon").string(), (t.dir / "sig").string()});
  ASSERT_EQ(canon.exit_code, 0) << canon.err;
  auto doc = *json::parse(body);
  // node_id holds only the raw public key, so a fixed DER prefix is put in front to form the key
  // file openssl is told to read.
  std::string der = *crypto::hex_decode("302a300506032b6570032100") +
                    *crypto::base64url_decode_strict(doc["node_id"].get<std::string>());
  zelk_test::write_text(t.dir / "pub.der", der);
  // Ed25519 signs the message itself, so -rawin passes the canonical text and not a digest of it.
  auto v = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (t.dir / "pub.der").string(), "-keyform",
                                      "DER", "-rawin", "-in", (t.dir / "canon").string(), "-sigfile", (t.dir / "sig").string()});
  EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
  EXPECT_EQ(doc["key_id"], key.key_id());
  EXPECT_EQ(doc["name"], "box");
  EXPECT_TRUE(doc["url"].is_null());
  // The program's own check must accept the same body that the outside tools accepted.
  EXPECT_TRUE(verify_wire(body));
}

// A dry run sends nothing and leaves the marks empty, so the entry stays new for the next real
// run, yet the given name is saved.
TEST(NodeCloudReport, DryRunRemembersTheNameAndMovesNoMark) {
  Reporting t;
  node_store::NodeStore store(t.data);
  ASSERT_TRUE(store.open_or_init("r"));
  ASSERT_TRUE(node_reflog::append_changes(t.data / "r.git", "r", {{"refs/heads/main", std::string(node_store::kZeroId),
                                                                   std::string(40, 'b')}},
                                          5, *store.node_signing_key()));
  ReportOptions o;
  o.dry_run = true;
  // The blanks around the name are there to show that it is trimmed before it is printed and
  // stored.
  o.name = "  lab node ";
  ASSERT_TRUE(t.run(o));
  EXPECT_TRUE(t.cloud.requests().empty());
  EXPECT_NE(t.output.find("◆ node report not sent (--dry-run)"), std::string::npos) << t.output;
  EXPECT_NE(t.output.find("  • reflog 1 new signed entry\n"), std::string::npos);
  EXPECT_NE(t.output.find("\"name\": \"lab node\""), std::string::npos);
  auto state = load_state(t.data);
  EXPECT_EQ(state->name, "lab node");
  EXPECT_TRUE(state->high_water.empty());
}

TEST(NodeCloudReport, RefusalsAndForeignEntries) {
  Reporting t;
  t.status = 401;
  t.reply = std::string(1000, 'x');
  auto r = t.run();
  ASSERT_FALSE(r);
  // The 1000-character reply is cut to 400 characters plus an ellipsis in the error message.
  EXPECT_EQ(r.error().message, "cloud refused the report: HTTP 401 Unauthorized — " + std::string(400, 'x') + "…");
  // A refused report writes no state, so no mark can move past rows the cloud did not accept.
  EXPECT_FALSE(stdfs::exists(t.data / ".node-report.json"));
  // An entry signed by another key is never sent.
  t.status = 200;
  node_store::NodeStore store(t.data);
  ASSERT_TRUE(store.open_or_init("r"));
  auto other = zelk_attestation::SigningKey::generate();
  ASSERT_TRUE(node_reflog::append_changes(t.data / "r.git", "r", {{"refs/heads/main", std::string(node_store::kZeroId),
                                                                   std::string(40, 'b')}},
                                          5, other));
  // The refused run above already reached the stub, so the check compares with this count and not
  // with zero.
  std::size_t before = t.cloud.requests().size();
  auto foreign = t.run();
  ASSERT_FALSE(foreign);
  // The message names the repository and seq of the entry that failed, here the first one, and the
  // unchanged request count shows that the check runs before sending.
  EXPECT_TRUE(foreign.error().message.starts_with("refusing to send a ref-log copy that does not verify: r seq 0: "))
      << foreign.error().message;
  EXPECT_EQ(t.cloud.requests().size(), before);
}

}  // namespace
}  // namespace zelk::node_report
