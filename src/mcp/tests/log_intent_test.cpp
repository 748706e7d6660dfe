/*
 * Drives the intent-logging tool from the arguments of a call to what ends up on disk. Most tests
 * hand JSON-RPC requests straight to a server object; two run the server as its own process and
 * feed it lines on standard input. They then read back the log row, the marker file and the signed
 * block, which is found through the row's signed_block_id. A checkout must hold the opt-in file
 * before a call, or the row is quarantined instead of logged. The later tests add fake services or
 * local HTTP servers to see what is sent out and what comes back into the row.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "intent/intent_block/intent_block.hpp"
#include "mcp/server.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keyfile.hpp"
#include "zelk_blocks/canonicalization.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// The untyped notice and the invalid-type error both list the names in this order, so a type
// added, renamed or moved in the server has to change here too.
const std::string kTypes = "FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps";

// A missing log gives an empty vector and no failure, so tests can read emptiness as "nothing was
// logged". A line that does not parse fails the test but is skipped, and the rows after it are
// still returned.
std::vector<Json> log_rows(const stdfs::path& root) {
  std::vector<Json> rows;
  std::error_code ec;
  if (!stdfs::exists(root / ".zelk/intent_log.jsonl", ec)) return rows;
  std::string text = zelk_test::read_text(root / ".zelk/intent_log.jsonl");
  // Cuts one line per pass without its newline and steps over it; rows are expected to end in a
  // newline. For "{}\n{}\n" start goes 0, 3, 6, and 6 is the size, so two rows come back.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    auto row = zelk::json::parse(text.substr(start, nl - start));
    EXPECT_TRUE(row) << text.substr(start, nl - start);
    if (row) rows.push_back(*row);
    start = nl + 1;
  }
  return rows;
}

// An opted-in checkout with a home directory of its own. The context is complete after
// construction but no server exists yet, so a test can still change the environment or pid and
// then build its McpServer from ctx.
struct Fixture {
  zelk_test::GitRepo repo;
  McpContext ctx;
  int err_pipe[2] = {-1, -1};
  Fixture() {
    ctx.cwd = repo.root();
    ctx.env["HOME"] = repo.home().string();
    // What the server reports on its error descriptor is dropped here. The quarantine test below
    // sets up a pipe instead, because it checks that text.
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The checkout has opted in, as `zelk enable` leaves it.
    zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");
  }
  // Skips the transport and returns just the result member. A tool that refuses its arguments
  // still produces a result, with isError set inside it, so callers have to look at that flag.
  Json call(McpServer& server, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_log_intent"}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"];
  }
};

// The public half of the manifest key, as openssl reads it (DER SPKI).
std::string spki_der(const zelk_attestation::SigningKey& key) {
  // The length is passed explicitly because the prefix contains a zero byte, where a plain C
  // string would end. With the 32 key bytes appended the result is 44 bytes long.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der.append(reinterpret_cast<const char*>(key.public_key().data()), 32);
  return der;
}

// openssl judges the stored block's signature over its canonical signing bytes.
bool openssl_verifies(const stdfs::path& block_file, const stdfs::path& pub, const stdfs::path& scratch) {
  // A block that cannot be loaded, has no signature, cannot be canonicalized or carries bad base64
  // counts as not verified. Using a second implementation means that an error shared by the
  // project's own signing and checking code would still show up.
  auto block = zelk::intent_block::load_signed_block(block_file);
  if (!block || !block->provenance.signature) return false;
  auto bytes = zelk_blocks::canonicalization::canonicalize_for_signing(*block);
  if (!bytes) return false;
  auto sig = zelk::crypto::base64_decode(block->provenance.signature->sig_b64);
  if (!sig) return false;
  // openssl reads message and signature from files. The two names are reused on each call, so a
  // scratch directory can serve one verification at a time.
  zelk_test::write_file(scratch / "msg", std::string(bytes->begin(), bytes->end()));
  zelk_test::write_file(scratch / "sig", *sig);
  // With -rawin openssl takes the file as the message itself and not as a finished digest, and DER
  // matches what spki_der builds. The exit code is the verdict.
  auto out = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", pub.string(), "-keyform", "DER",
                                        "-rawin", "-in", (scratch / "msg").string(), "-sigfile",
                                        (scratch / "sig").string()});
  return out.exit_code == 0;
}

// Separates arguments that are refused from those that only earn a notice. A missing, null or
// blank type is accepted and leaves the row untyped; an unknown name or a value that is not a
// string is an error.
TEST(McpLogIntent, ArgumentTable) {
  struct Case {
    Json args;
    bool error;
    std::string text;
    // Empty means the row must lack the intent_type key altogether, not hold null. In the error
    // cases neither stored field is looked at.
    std::optional<std::string> stored_type;
    std::string stored_intent;
  };
  const std::string tail = ". Zelk will bind this reasoning to your AST changes on the next commit.";
  const std::string untyped =
      "Intent logged ⚠️ No intent_type, so this entry joins no classification view. Re-log with one of: " + kTypes +
      "." + tail;
  // Types are trimmed, matched without regard to case and stored in the listed spelling, so "
  // bugfix " becomes BugFix, but the hyphen in Bug-Fix is not forgiven. A missing intent is
  // replaced by a default sentence, while an empty one stays empty.
  const Case cases[] = {
      {Json::object(), false, untyped, std::nullopt, "No intent provided."},
      {Json{{"intent", ""}, {"intent_type", nullptr}}, false, untyped, std::nullopt, ""},
      {Json{{"intent", "fix x"}, {"intent_type", " bugfix "}}, false, "Intent logged [type=BugFix]" + tail, "BugFix",
       "fix x"},
      {Json{{"intent", "y"}, {"intent_type", " "}}, false, untyped, std::nullopt, "y"},
      {Json{{"intent", "z"}, {"intent_type", "Bug-Fix"}}, true,
       "Invalid intent_type 'Bug-Fix'. Must be one of: " + kTypes, std::nullopt, ""},
      {Json{{"intent", "z"}, {"intent_type", 3}}, true, "intent_type must be a string, got 3", std::nullopt, ""},
      {Json{{"intent", "z"}, {"intent_type", Json::array({"BugFix"})}}, true,
       R"(intent_type must be a string, got ["BugFix"])", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // A new checkout per case keeps files written by an accepted call from hiding or faking the
    // absence checks of a refused one.
    Fixture f;
    McpServer server(f.ctx);
    Json r = f.call(server, c.args);
    EXPECT_EQ(r.value("isError", false), c.error) << c.args;
    EXPECT_EQ(r["content"][0]["text"], c.text) << c.args;
    auto rows = log_rows(f.repo.root());
    // A refused call has to stop before its first write. If the type were checked after sealing, a
    // block without a row would stay behind.
    if (c.error) {
      EXPECT_TRUE(rows.empty());
      EXPECT_FALSE(stdfs::exists(f.repo.root() / ".zelk/intent_log.jsonl"));
      EXPECT_FALSE(stdfs::exists(f.repo.root() / ".zelk/.intent_logged"));
      EXPECT_FALSE(stdfs::exists(f.repo.root() / ".zelk/blocks"));
      EXPECT_FALSE(stdfs::exists(f.repo.root() / ".gemini.intent"));
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.args;
    const Json& row = rows[0];
    EXPECT_EQ(row["agent_id"], "MCP Agent");
    EXPECT_EQ(row["intent"], c.stored_intent);
    EXPECT_EQ(row.contains("intent_type"), c.stored_type.has_value());
    if (c.stored_type) {
      EXPECT_EQ(row["intent_type"], *c.stored_type);
    }
    EXPECT_TRUE(row.contains("scope"));
    EXPECT_TRUE(row.contains("signed_block_id"));
    // The marker holds exactly "1", and .gemini.intent repeats the stored intent, which for the
    // empty intent means a file that exists or reads as empty text.
    EXPECT_EQ(zelk_test::read_text(f.repo.root() / ".zelk/.intent_logged"), "1");
    EXPECT_EQ(zelk_test::read_text(f.repo.root() / ".gemini.intent"), c.stored_intent);
  }
}

TEST(McpLogIntent, WritesGoIntoTheSignedBlockAndTheClientNamesTheAgent) {
  Fixture f;
  McpServer server(f.ctx);
  // The client name arrives with initialize, so this request must come before the tool call.
  // Without it the row would say "MCP Agent", as in the table test; with it "Claude Code" is
  // shortened to "claude".
  RpcRequest init{"2.0", "initialize", Json(1), Json{{"clientInfo", {{"name", "Claude Code"}}}}};
  server.handle_request(init);
  // Unusable entries in writes are dropped without failing the call: 7 is not a string and "  " is
  // blank. " src/b.rs " is trimmed, so four entries leave two paths in their given order.
  Json r = f.call(server, Json{{"intent", "i"}, {"intent_type", "Docs"},
                               {"writes", Json::array({"src/a.rs", 7, "  ", " src/b.rs "})}});
  ASSERT_FALSE(r.value("isError", false)) << r;
  auto rows = log_rows(f.repo.root());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["agent_id"], "claude");
  auto block = zelk::intent_block::load_signed_block(f.repo.root() / ".zelk/blocks" /
                                                     (rows[0]["signed_block_id"].get<std::string>() + ".json"));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->declared_impacts.writes_paths, (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
}

// Two troubles with different outcomes: a log that is a symlink makes the call fail, while a row
// that cannot be stamped is set aside and the call still succeeds. Neither may leave the marker
// file.
TEST(McpLogIntent, UnwritableLogAndQuarantinedRow) {
  {
    Fixture f;
    McpServer server(f.ctx);
    stdfs::create_directories(f.repo.root() / ".zelk");
    zelk_test::write_text(f.repo.outside() / "elsewhere.jsonl", "");
    // The link target is an ordinary file that was just written, so the refusal has to come from
    // the link and not from file permissions. The last check of this block shows that nothing was
    // appended through it.
    stdfs::create_symlink(f.repo.outside() / "elsewhere.jsonl", f.repo.root() / ".zelk/intent_log.jsonl");
    Json r = f.call(server, Json{{"intent", "i"}, {"intent_type", "Docs"}});
    EXPECT_EQ(r.value("isError", false), true) << r;
    EXPECT_TRUE(r["content"][0]["text"].get<std::string>().starts_with("Intent not logged: ")) << r;
    EXPECT_FALSE(stdfs::exists(f.repo.root() / ".zelk/.intent_logged"));
    EXPECT_EQ(zelk_test::read_text(f.repo.outside() / "elsewhere.jsonl"), "");
  }
  {
    // A hand-made repository identity that does not parse: no stamp.
    zelk_test::TempDir dir;
    // Fixture is not used because it would create an opted-in repository, and this case needs the
    // broken identity file in place before the server is built.
    McpContext ctx;
    ctx.cwd = dir.path() / "plain";
    zelk_test::write_text(ctx.cwd / ".zelk/identity.json", "not an identity");
    ctx.env["HOME"] = (dir / "home").string();
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    ctx.err_fd = pipefd[1];
    McpServer server(ctx);
    RpcRequest req{"2.0", "tools/call", Json(1),
                   Json{{"name", "zelk_log_intent"}, {"arguments", {{"intent", "i"}, {"intent_type", "Docs"}}}}};
    Json r = server.handle_request(req)["result"];
    ::close(pipefd[1]);
    char buf[4096];
    // The write end is already closed, so if the server wrote nothing the read returns 0 at once
    // instead of blocking the test.
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ::close(pipefd[0]);
    // A failed read gives -1, which must not be turned into a length; it becomes an empty string,
    // and the checks on err then fail with a readable message.
    std::string err(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_FALSE(r.value("isError", false)) << r;
    std::string text = r["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("Intent logged [type=Docs]. Zelk will bind")) << text;
    // The agent is told twice in one reply: the usual success sentence comes first and the
    // quarantine warning follows on its own line. The same event is also reported on the error
    // descriptor.
    EXPECT_NE(text.find("\n⚠️ Row quarantined, not in the intent log: "), std::string::npos) << text;
    EXPECT_TRUE(err.starts_with("zelk mcp log_intent: ")) << err;
    EXPECT_NE(err.find(" — row quarantined\n"), std::string::npos) << err;
    EXPECT_TRUE(log_rows(ctx.cwd).empty());
    // Nothing was logged, so nothing says so: the commit gate and the
    // reminder still see an intent missing.
    EXPECT_FALSE(stdfs::exists(ctx.cwd / ".zelk/.intent_logged"));
  }
}

// The server's own per-call records (sessions, sentinel claims) and the
// quarantine file live in `.zelk/` of any checkout; none of them opts the
// checkout in, so a checkout that never ran `zelk init` or `zelk enable`
// keeps quarantining intents however many calls it sees.
TEST(McpLogIntent, PerCallStateNeverOptsTheCheckoutIn) {
  // Set up by hand, since Fixture writes the opt-in file and would defeat the test.
  zelk_test::GitRepo repo;
  McpContext ctx;
  ctx.cwd = repo.root();
  ctx.env["HOME"] = repo.home().string();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  auto call = [&](const std::string& tool, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"];
  };
  // One round would not be enough: files written by the first calls could make the checkout look
  // opted in to the next. The quarantine reason must stay "no scope" in all three rounds.
  for (int i = 0; i < 3; ++i) {
    (void)call("zelk_status", Json::object());
    Json r = call("zelk_log_intent", Json{{"intent", "try " + std::to_string(i)}, {"intent_type", "Docs"}});
    EXPECT_NE(r["content"][0]["text"].get<std::string>().find("Row quarantined, not in the intent log: no scope: "),
              std::string::npos)
        << r;
  }
  EXPECT_TRUE(log_rows(repo.root()).empty());
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/identity.json"));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/.intent_logged"));
  // Opting in is what counts.
  zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");
  // The same server object is used, so opting in has to take effect on the next call without a
  // restart.
  Json r = call("zelk_log_intent", Json{{"intent", "now logged"}, {"intent_type", "Docs"}});
  EXPECT_EQ(r["content"][0]["text"].get<std::string>().find("quarantined"), std::string::npos) << r;
  // One row, not four: the three quarantined tries are not moved into the log once the checkout is
  // opted in.
  ASSERT_EQ(log_rows(repo.root()).size(), 1u);
  ::close(ctx.err_fd);
}

// The servers are separate processes appending to one log, so locks inside a process would not be
// enough to pass. 16 times 50 calls must give 800 rows, none lost or run together.
TEST(McpLogIntent, SixteenServersFiftyIntentsEach) {
  zelk_test::GitRepo repo;
  zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");  // opted in, as `zelk enable` leaves it
  constexpr int kServers = 16, kCalls = 50;
  // Sized before the threads start, and each thread writes its own slot, so no lock is needed. A
  // process that could not be run leaves an empty output, which the line count below reports.
  std::vector<zelk::proc::Output> outs(kServers);
  std::vector<std::thread> threads;
  for (int s = 0; s < kServers; ++s) {
    // s is captured by value because the loop goes on changing it while threads run. The other
    // captures can be references since the threads are joined before anything they use goes away.
    threads.emplace_back([&, s] {
      // The whole session is prepared up front, one JSON document per line, with id 0 for
      // initialize and 1 to 50 for the calls. The server is expected to exit with 0 once its input
      // ends.
      std::string input = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})" "\n";
      for (int i = 1; i <= kCalls; ++i)
        input += Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                      {"params", {{"name", "zelk_log_intent"},
                                  {"arguments", {{"intent", "server " + std::to_string(s) + " call " +
                                                                std::to_string(i)},
                                                 {"intent_type", "Refactor"}}}}}}
                     .dump() +
                 "\n";
      zelk::proc::Command cmd;
      cmd.program = ZELK_MCP_DRIVER;
      cmd.cwd = repo.root();
      // Clearing the environment keeps settings of the machine running the tests out of the child.
      // The shared HOME makes all sixteen servers use one signing key file.
      cmd.clear_env = true;
      cmd.env = {{"HOME", repo.home().string()}, {"PATH", "/usr/bin:/bin"}};
      cmd.stdin_data = input;
      cmd.timeout = std::chrono::minutes(3);
      auto out = zelk::proc::run(cmd);
      if (out) outs[s] = *out;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : outs) {
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // One reply line per request: 50 calls and the initialize make 51.
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), kCalls + 1);
    EXPECT_EQ(out.out.find("isError"), std::string::npos);
  }
  auto rows = log_rows(repo.root());
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kServers * kCalls));
  // The test creates no key itself, so the servers also compete to make the first one. They must
  // settle on a single key, because the row's key_id is compared with the one left on disk.
  auto key = zelk_attestation::keyfile::load_signing_key(repo.home() / ".local/share/zelk/signing.key");
  ASSERT_TRUE(key);
  zelk_test::TempDir scratch;
  zelk_test::write_file(scratch / "pub.der", spki_der(*key));
  std::set<std::string> blocks;
  for (const Json& row : rows) {
    ASSERT_TRUE(row.contains("signed_block_id")) << row;
    EXPECT_EQ(row["key_id"], key->key_id());
    // insert reports false for an id it already holds, so two rows naming the same block fail
    // here.
    EXPECT_TRUE(blocks.insert(row["signed_block_id"].get<std::string>()).second);
    EXPECT_TRUE(openssl_verifies(repo.root() / ".zelk/blocks" / (row["signed_block_id"].get<std::string>() + ".json"),
                                 scratch / "pub.der", scratch.path()))
        << row;
  }
}

}  // namespace

namespace {

// Answers with fixed values and records what it was asked to publish. One test expects its uuid
// and index in the row, another expects that it is never called.
struct FakeRekor : RekorPublisher {
  std::vector<std::pair<stdfs::path, std::string>> calls;
  std::optional<RekorPublication> publish(const stdfs::path& block_file, const std::string& url) override {
    calls.emplace_back(block_file, url);
    return RekorPublication{"uuid-1", 42, url};
  }
};
struct FakeTask : zelk::intent_seams::ActiveTaskSource {
  std::optional<zelk::intent_seams::ActiveTask> resolve() override {
    return zelk::intent_seams::ActiveTask{"task-9", 9};
  }
};
// Keeps the pushed row so that it can be compared whole with the one read back from the log.
struct FakeSync : zelk::intent_seams::IntentPusher {
  std::vector<Json> rows;
  void push(const stdfs::path&, const Json& row) override { rows.push_back(row); }
};

TEST(McpLogIntent, SessionTranscriptAndTheLaterServices) {
  Fixture f;
  f.ctx.pid = 31337;
  // Set before either server is built. The first server thus shows that the address in the
  // context, without a publisher, adds no Rekor fields to the row.
  f.ctx.env["ZELK_REKOR_URL"] = "https://rekor.example";
  {
    // Without services: no Rekor, task or sync fields; the session and its
    // transcript are kept all the same.
    McpServer server(f.ctx);
    server.handle_request(RpcRequest{"2.0", "initialize", Json(0), Json{{"clientInfo", {{"name", "codex-cli"}}}}});
    ASSERT_FALSE(f.call(server, Json{{"intent", "plain"}}).value("isError", false));
    Json row = log_rows(f.repo.root()).back();
    for (const char* k : {"rekor_uuid", "task_id", "task_seq"}) EXPECT_FALSE(row.contains(k)) << k;
    std::vector<stdfs::path> records;
    for (const auto& e : stdfs::directory_iterator(f.repo.root() / ".zelk/sessions")) records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u) << "the tool's session is the notices' session";
    auto rec = zelk::json::parse(zelk_test::read_text(records[0]));
    EXPECT_EQ((*rec)["agent_id"], "codex");
    // The session id ties three places together: it is in the session record, names the transcript
    // file and appears in the row's scope.
    const std::string id = (*rec)["session_id"].get<std::string>();
    const std::string transcript = zelk_test::read_text(f.repo.root() / ".zelk/transcripts" / (id + ".jsonl"));
    EXPECT_NE(transcript.find(R"("role":"assistant","content":"plain")"), std::string::npos) << transcript;
    EXPECT_EQ(row["scope"]["session_id"], id) << row.dump();
  }
  // The server holds pointers to these objects, so they are declared before it and destroyed after
  // it.
  FakeRekor rekor;
  FakeTask task;
  FakeSync sync;
  McpServer server(f.ctx);
  ToolServices services;
  services.rekor = &rekor;
  services.active_task = &task;
  services.intent_sync = &sync;
  server.set_services(services);
  ASSERT_FALSE(f.call(server, Json{{"intent", "with services"}, {"intent_type", "Docs"}}).value("isError", false));
  Json row = log_rows(f.repo.root()).back();
  ASSERT_EQ(rekor.calls.size(), 1u);
  EXPECT_EQ(rekor.calls[0].first,
            f.repo.root() / ".zelk/blocks" / (row["signed_block_id"].get<std::string>() + ".json"));
  // Compares the order of the keys, not just their presence. The wanted list is not alphabetical,
  // so the order in which the server adds fields has to survive writing and parsing.
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> want = {"agent_id",   "intent",          "timestamp", "signed_block_id", "key_id",
                                         "rekor_uuid", "rekor_log_index", "rekor_url", "intent_type",     "task_id",
                                         "task_seq",   "scope"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(row["rekor_log_index"], 42);
  EXPECT_EQ(row["task_seq"], 9);
  ASSERT_EQ(sync.rows.size(), 1u);
  EXPECT_EQ(sync.rows[0], row);
}

TEST(McpLogIntent, TheRowCarriesTheRekorEntryTheSealerMade) {
  Fixture f;
  // The member name in the reply is the entry's uuid, which is why it is expected in the row
  // below. Any other request gets a 400 and so yields no entry.
  zelk_test::StubHttpServer log([](const zelk_test::StubRequest& r) -> zelk_test::StubResponse {
    if (r.method == "POST" && r.target == "/api/v1/log/entries")
      return {201, R"({"24296fb24b8ad77a07":{"logIndex":7}})", {}};
    return {400, "bad request", {}};
  });
  // The sealer takes the log's address from the process, the server from its
  // context; in `zelk mcp` both are the same environment.
  zelk_test::ScopedEnv address("ZELK_REKOR_URL", log.origin());
  f.ctx.env["ZELK_REKOR_URL"] = log.origin();
  // Offered to the server as a second way to publish. It must stay unused, or the block would be
  // entered twice.
  FakeRekor spare;
  ToolServices services;
  services.rekor = &spare;
  McpServer server(f.ctx);
  server.set_services(services);
  ASSERT_FALSE(f.call(server, Json{{"intent", "entered"}, {"intent_type", "Docs"}}).value("isError", false));
  const Json row = log_rows(f.repo.root()).back();
  EXPECT_EQ(row["rekor_uuid"], "24296fb24b8ad77a07") << row;
  EXPECT_EQ(row["rekor_log_index"], 7);
  EXPECT_EQ(row["rekor_url"], log.origin());
  EXPECT_EQ(log.requests().size(), 1u) << "one entry per block";
  EXPECT_TRUE(spare.calls.empty()) << "the block was entered once, by the sealer";
  auto block = zelk::json::parse(zelk_test::read_text(f.repo.root() / ".zelk/blocks" /
                                                      (row["signed_block_id"].get<std::string>() + ".json")));
  ASSERT_TRUE(block);
  // Row and block file have to name the same entry, so the attestation must be stored in the block
  // as well as copied into the row.
  EXPECT_EQ((*block)["attestations"]["rekor"]["uuid"], row["rekor_uuid"]);
}

TEST(McpLogIntent, TheServerProcessSendsTheRowToTheCloud) {
  zelk_test::GitRepo repo;
  zelk_test::write_text(repo.root() / ".zelk/.gitignore", "");  // opted in, as `zelk enable` leaves it
  zelk_test::StubHttpServer cloud([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{200, "{}", {}}; });
  const std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"codex"}}})" "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zelk_log_intent","arguments":{"intent":"reach the team","intent_type":"Docs"}}})" "\n";
  zelk::proc::Command cmd;
  cmd.program = ZELK_MCP_DRIVER;
  cmd.cwd = repo.root();
  cmd.clear_env = true;
  // No service is injected here: the address and token in the environment must be enough for the
  // process to send the row.
  cmd.env = {{"HOME", repo.home().string()}, {"PATH", "/usr/bin:/bin"}, {"ZELK_CLOUD_URL", cloud.origin()},
             {"ZELK_CLOUD_TOKEN", "tok-1"}};
  cmd.stdin_data = input;
  cmd.timeout = std::chrono::minutes(1);
  auto out = zelk::proc::run(cmd);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->exit_code, 0) << out->err;
  EXPECT_EQ(out->out.find("isError"), std::string::npos) << out->out;
  // The process has already exited, so the row must have been sent before it ended and no waiting
  // is needed. The single request also shows that initialize sends nothing.
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/live/intents");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
  auto body = zelk::json::parse(requests[0].body);
  ASSERT_TRUE(body) << requests[0].body;
  const Json row = log_rows(repo.root()).back();
  ASSERT_EQ((*body)["intents"].size(), 1u);
  EXPECT_EQ((*body)["intents"][0]["intent"], "reach the team");
  EXPECT_EQ((*body)["intents"][0]["signed_block_id"], row["signed_block_id"]);
  EXPECT_EQ((*body)["intents"][0]["agent_id"], "codex");
}

}  // namespace
