/*
 * Runs the function-sync calls against a temporary working tree and, for push and pull, a local
 * stub server that records requests. The path, splice and text tests compare results with exact
 * strings, since a push and a splice must agree on where a function ends. The apply and merge
 * tests feed hand-made rows and then look at the disk or at the returned actions. The push test is
 * one long sequence: policy, recorded parent hash, environment and outbox carry over from step to
 * step, so its blocks cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include "awareness/radar/radar.hpp"
#include "live/function_sync/function_sync.hpp"
#include "signed/outbox/outbox.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace fsync = zelk::function_sync;
namespace stdfs = std::filesystem;
using zelk::Json;

// A context rooted in a temporary directory. The root is made canonical, so paths built with `/`
// compare equal to those the library derives from the same root. The home directory lies inside
// the tree, which lets tests point links at it and check that nothing arrives there.
struct Repo {
  zelk_test::TempDir dir;
  zelk::repo::Context ctx;
  Repo() {
    ctx.cwd = stdfs::canonical(dir.path());
    ctx.home = ctx.cwd / "home";
    stdfs::create_directories(*ctx.home);
  }
  stdfs::path operator/(const std::string& rel) const { return ctx.cwd / rel; }
};

// File, kind and content hash are fixed, so two payloads with the same name stand for the same
// function version whatever their bodies are; a different name is what makes a different version
// for the outbox.
fsync::SyncFunctionPayload payload(std::string name, std::string body) {
  fsync::SyncFunctionPayload p;
  p.file_path = "src/a.py";
  p.function_name = std::move(name);
  p.function_kind = "function_definition";
  p.content_hash = "ast1_00";
  p.body = std::move(body);
  return p;
}

TEST(FunctionSyncPath, ReceivedPathsStayInTheWorkTree) {
  Repo r;
  stdfs::create_directories(r / "src");
  // The link leads to a real directory, but `.aws/credentials` does not exist below it. The
  // refusal of that path therefore has to come from the link on the way, not from the final file.
  stdfs::create_directory_symlink(*r.ctx.home, r / "out");
  struct Case {
    const char* path;
    bool admitted;
  };
  // The admitted paths name files that do not exist either: a received path may create a new file.
  // `src/../../x` starts inside the tree and still climbs out, so looking at the first component
  // alone would not be enough.
  const Case cases[] = {{"src/a.rs", true},   {"./src/a.rs", true},          {"../x", false},
                        {"/etc/passwd", false}, {".git/config", false},       {"a/.GIT/hooks/x", false},
                        {".zelk/policy.toml", false}, {"x/.Zelk/y", false},  {"", false},
                        {".", false},          {"out/.aws/credentials", false}, {"src/../../x", false}};
  for (const Case& k : cases) {
    auto got = fsync::contain_sync_path(r.ctx.cwd, k.path);
    EXPECT_EQ(got.has_value(), k.admitted) << k.path;
  }
  // The leading `./` is dropped from the result, so both spellings of a path give the same file.
  EXPECT_EQ(*fsync::contain_sync_path(r.ctx.cwd, "./src/a.rs"), r / "src/a.rs");
  // The id has to be repeatable, because a second push of the same version must carry the same
  // one; changing the hash alone must change it.
  EXPECT_EQ(fsync::external_id("o/r", "main", "a.rs", "f", "h"), fsync::external_id("o/r", "main", "a.rs", "f", "h"));
  EXPECT_NE(fsync::external_id("o/r", "main", "a.rs", "f", "h"), fsync::external_id("o/r", "main", "a.rs", "f", "h2"));
  EXPECT_TRUE(fsync::external_id("", "", "", "", "").starts_with("fnsync:"));
  // Seven characters of prefix and 32 hex digits, even when all five inputs are empty.
  EXPECT_EQ(fsync::external_id("", "", "", "", "").size(), 7u + 32u);
}

TEST(FunctionSyncSplice, ReplacesOnlyTheOneDefinition) {
  // A Python function ends where its block ends, not at a brace of a later function.
  const std::string py = "def a():\n    return 1\n\ndef b():\n    d = {\"k\": 1}\n    return d\n";
  // The replacement has no final line break, yet the blank line before `b` survives: the splice
  // ends the body's last line itself and leaves the separating lines alone.
  EXPECT_EQ(*fsync::splice_function(py, "a", "def a():\n    return 2"),
            "def a():\n    return 2\n\ndef b():\n    d = {\"k\": 1}\n    return d\n");
  EXPECT_EQ(*fsync::splice_function(py, "b", "def b():\n    return {}\n"),
            "def a():\n    return 1\n\ndef b():\n    return {}\n");
  // CRLF files come back with "\n" only; text after the closing brace on its line goes with it.
  EXPECT_EQ(*fsync::splice_function("fn x() {\r\n  1\r\n} // old\r\nfn y() {}\r\n", "x", "fn x() { 2 }"),
            "fn x() { 2 }\nfn y() {}\n");
  // A missing definition gives no text instead of an append; adding new functions is left to
  // `apply_pulled_functions`.
  EXPECT_FALSE(fsync::splice_function("fn y() {}\n", "x", "fn x() {}"));
  EXPECT_EQ(fsync::splice_function_public("", "x", "b").error().message, "Function 'x' not found in file");
}

TEST(FunctionSyncApply, RowsLandInPlaceAndUnsafeOnesAreSkipped) {
  Repo r;
  stdfs::create_directories(r / "src");
  stdfs::create_directories(r / ".zelk");
  // The missing line break after the last line is deliberate: appending `c` directly would glue it
  // to `return 2`.
  zelk_test::write_text(r / "src/a.py", "def a():\n    return 1\n\ndef b():\n    return 2");
  // The script is made executable because an atomic rewrite puts a new file in place of the old
  // one, and the new file has to be given the old mode explicitly.
  zelk_test::write_text(r / "run.sh", "#!/bin/sh\nfunction go {\n  echo 1\n}\n");
  ::chmod((r / "run.sh").c_str(), 0755);
  zelk_test::write_text(r / ".zelk/policy.toml", "keep = true\n");
  stdfs::create_directory_symlink(*r.ctx.home, r / "away");
  auto row = [](std::string file, std::string name, std::string body) {
    return Json{{"file_path", file}, {"function_name", name}, {"body", body}};
  };
  Json sealed = row("src/a.py", "a", "");
  sealed["body_ciphertext_b64"] = "AAAA";
  sealed["body_nonce_b64"] = "AAAAAAAAAAAAAAAA";
  sealed["body_key_version"] = 1;
  // Rows are applied in order and each sees the text left by the ones before it, so the three rows
  // for `src/a.py` must accumulate. A version that read the file once and wrote per row would keep
  // just the last change.
  const std::vector<Json> rows = {
      row("src/a.py", "a", "def a():\n    return 10"),
      row("src/a.py", "c", "def c():\n    return 3"),  // appended to a file without a final line break
      row("src/a.py", "b", "def b():\n    return 20"),  // builds on the two before
      row("new/dir/x.rs", "x", "fn x() {}"),
      row("run.sh", "go", "function go {\n  echo 2\n}"),
      sealed,                                              // no key here and no plain body
      row(".zelk/policy.toml", "keep", "const keep = 1"),
      row("away/.bashrc", "x", "fn x() {}"),
      row("../escape.rs", "x", "fn x() {}"),
      Json{{"file_path", 3}, {"function_name", "x"}, {"body", "b"}},
  };
  // This run comes first because it must leave the disk untouched for the real one. Its count is
  // higher than the five rows that land below: the three rows with refused paths have a name and a
  // body and are counted here, while the sealed row and the numeric path are not.
  auto crdt = fsync::apply_pulled_functions(r.ctx, rows, true);
  EXPECT_EQ(crdt.applied, 8u) << "in CRDT mode every usable row counts";
  EXPECT_EQ(zelk_test::read_text(r / "src/a.py"), "def a():\n    return 1\n\ndef b():\n    return 2");

  auto done = fsync::apply_pulled_functions(r.ctx, rows, false);
  // Applied are `a`, `c`, `b`, `x` and `go`. Skipped are the sealed row, the policy file, the path
  // through the link, the climbing path and the row whose path is a number.
  EXPECT_EQ(done.applied, 5u);
  EXPECT_EQ(done.skipped, 5u);
  EXPECT_TRUE(done.conflicts.empty());
  // `b` is replaced where it stood although `c` had already been appended after it, and the file
  // now ends with a line break.
  EXPECT_EQ(zelk_test::read_text(r / "src/a.py"),
            "def a():\n    return 10\n\ndef b():\n    return 20\n\ndef c():\n    return 3\n");
  EXPECT_EQ(zelk_test::read_text(r / "new/dir/x.rs"), "fn x() {}\n");
  EXPECT_EQ(zelk_test::read_text(r / "run.sh"), "#!/bin/sh\nfunction go {\n  echo 2\n}\n");
  EXPECT_EQ(stdfs::status(r / "run.sh").permissions() & stdfs::perms::mask, stdfs::perms(0755)) << "mode kept";
  EXPECT_EQ(zelk_test::read_text(r / ".zelk/policy.toml"), "keep = true\n");
  // The link `away` points at the home directory, so a write through it would show up here.
  EXPECT_FALSE(stdfs::exists(*r.ctx.home / ".bashrc"));
  EXPECT_FALSE(stdfs::exists(r.ctx.cwd.parent_path() / "escape.rs"));
  EXPECT_FALSE(stdfs::is_empty(r / ".zelk/snapshots")) << "files are snapshotted before a splice";
}

// An editor that saves while a row is being spliced keeps its save: the row
// is skipped, not written over it.
TEST(FunctionSyncApply, AnEditorSaveDuringTheSpliceWins) {
  Repo r;
  zelk_test::write_text(r / "a.rs", "fn a() { 1 }\n");
  const std::vector<Json> rows = {{{"file_path", "a.rs"}, {"function_name", "a"}, {"body", "fn a() { 2 }"}}};
  // The callback runs after the file was read and spliced but before the rewrite, which is exactly
  // the window in which an editor's save could be lost.
  auto done = fsync::apply_pulled_functions(r.ctx, rows, false, [&](const stdfs::path& file) {
    zelk_test::write_text(file, "fn a() { 3 } // typed meanwhile\n");
  });
  EXPECT_EQ(done.applied, 0u);
  EXPECT_EQ(done.skipped, 1u);
  EXPECT_EQ(zelk_test::read_text(r / "a.rs"), "fn a() { 3 } // typed meanwhile\n");
  // Untouched, the same row lands.
  EXPECT_EQ(fsync::apply_pulled_functions(r.ctx, rows, false).applied, 1u);
  EXPECT_EQ(zelk_test::read_text(r / "a.rs"), "fn a() { 2 }\n");
}

TEST(FunctionSyncMerge, ClassifiesAgainstTheLocalFiles) {
  Repo r;
  zelk_test::write_text(r / "a.rs", "fn same() {\n  1\n}\nfn other() { 1 }\n");
  // The first body differs from the local one just in surrounding white space and must count as
  // identical. The second differs in content, the third has no local file, and the fourth has a
  // refused path.
  const std::vector<Json> rows = {
      {{"file_path", "a.rs"}, {"function_name", "same"}, {"body", "\n fn same() {\n  1\n}  \n"}, {"pushed_by", "bo"}},
      {{"file_path", "a.rs"}, {"function_name", "other"}, {"body", "fn other() { 2 }"}},
      {{"file_path", "missing.rs"}, {"function_name", "n"}, {"body", "fn n() {}"}, {"pushed_by", "bo"}},
      {{"file_path", ".git/config"}, {"function_name", "n"}, {"body", "x"}},
  };
  auto actions = fsync::classify_merge(r.ctx, rows);
  // Four rows give three actions: the `.git/config` row is dropped without an action, so indexes
  // into the result need not match indexes into the rows.
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<fsync::MergeIdentical>(actions[0]));
  ASSERT_TRUE(std::holds_alternative<fsync::MergeConflict>(actions[1]));
  EXPECT_EQ(std::get<fsync::MergeConflict>(actions[1]).local_body, "fn other() { 1 }");
  // This row carries no `pushed_by`, and the question mark takes its place.
  EXPECT_EQ(std::get<fsync::MergeConflict>(actions[1]).pushed_by, "?");
  ASSERT_TRUE(std::holds_alternative<fsync::MergeNew>(actions[2]));
  EXPECT_EQ(std::get<fsync::MergeNew>(actions[2]).pushed_by, "bo");
}

// Answers requests with a status and body that a test can change between calls; the mutex keeps
// the pair consistent when the handler runs while `set` is called. `server` is declared last so
// that it is built after the members its handler reads and destroyed before them.
struct Stub {
  std::mutex m;
  int status = 200;
  std::string body = R"({"pushed":1})";
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest&) {
    std::lock_guard lock(m);
    return zelk_test::StubResponse{status, body, {}};
  }};
  void set(int s, std::string b = "{}") {
    std::lock_guard lock(m);
    status = s;
    body = std::move(b);
  }
};

TEST(FunctionSyncPush, OutcomesAndWhatIsQueued) {
  Repo r;
  Stub stub;
  r.ctx.env["ZELK_CLOUD_URL"] = stub.server.origin();
  r.ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  // Off the diffs dial nothing leaves, but the history still records the bodies.
  auto blocked = fsync::push_function_bodies(r.ctx, {payload("a", "def a(): pass")});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("privacy policy 'symbols' blocks"), std::string::npos) << blocked.error().message;
  EXPECT_TRUE(stub.server.requests().empty());
  EXPECT_TRUE(stdfs::exists(r / ".zelk/function_history"));
  ASSERT_TRUE(zelk::radar::save_policy(r.ctx, zelk::radar::Share::Diffs));

  // The key is file and function joined by `::`; the push below must find this entry and send it
  // as `parent_hash`.
  fsync::record_parent_hashes(r.ctx.cwd, {{"src/a.py::a", "ast1_parent"}});
  r.ctx.env["ZELK_FORCE_RED"] = "0";
  auto ok = fsync::push_function_bodies(r.ctx, {payload("a", "def a(): pass")});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["pushed"], 1);
  const auto sent = stub.server.requests().back();
  EXPECT_EQ(sent.target, "/api/v1/live/sync/push");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer tok");
  auto body = zelk::json::parse(sent.body).value();
  // The keys are compared in order, and the expected order is not alphabetical, so moving a field
  // fails here as well.
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"repo_full_name", "branch", "functions", "build_status", "build_checks",
                                            "force_red", "scope"}));
  EXPECT_EQ(body["force_red"], true) << "only presence counts";
  const Json& fn = body["functions"][0];
  EXPECT_EQ(fn["parent_hash"], "ast1_parent");
  // The temporary directory gives neither a repository name nor a branch, so the id is computed
  // from `local` and `unknown`.
  EXPECT_EQ(fn["external_id"], fsync::external_id("local", "unknown", "src/a.py", "a", "ast1_00"));
  EXPECT_FALSE(fn.contains("body_ciphertext_b64")) << "absent, not null";

  struct Case {
    int status;  // 0: nobody listens
    const char* starts;
    bool queued;
  };
  const Case cases[] = {
      {503, "Cloud returned 503 Service Unavailable — push queued to outbox (1 pending;", true},
      {404, "Cloud returned 404 Not Found", false},
      {422, "Cloud returned 422 Unprocessable Entity", false},
      {409, "build verification red — push blocked.", false},
      {200, "Invalid JSON response: ", false},
  };
  for (const Case& k : cases) {
    // The outbox is emptied before each case, so the pending number in the message and the count
    // below belong to this push alone.
    for (const auto& e : zelk::outbox::list(r.ctx.cwd)) (void)zelk::outbox::ack(e.path);
    // The 200 case gets a body that is not JSON: the server accepted the push, so the error is
    // reported but nothing is queued.
    stub.set(k.status, k.status == 200 ? "<html>" : "{}");
    auto got = fsync::push_function_bodies(r.ctx, {payload("a", "def a(): pass")});
    ASSERT_FALSE(got) << k.status;
    EXPECT_TRUE(got.error().message.starts_with(k.starts)) << got.error().message;
    EXPECT_EQ(zelk::outbox::list(r.ctx.cwd).size(), k.queued ? 1u : 0u) << k.status;
  }
  // The same versions pushed again while queued are not queued twice.
  stub.set(503);
  auto again = fsync::push_function_bodies(r.ctx, {payload("a", "def a(): pass")});
  EXPECT_NE(again.error().message.find("(1 pending;"), std::string::npos) << again.error().message;
  EXPECT_EQ(zelk::outbox::list(r.ctx.cwd).size(), 1u);

  // Nothing is expected to listen on this port, so the request fails without any HTTP status. The
  // entry for `a` is still queued, and `b` makes it two.
  r.ctx.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:1";
  auto down = fsync::push_function_bodies(r.ctx, {payload("b", "def b(): pass")});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("Cloud unreachable: ")) << down.error().message;
  EXPECT_NE(down.error().message.find("push queued to outbox (2 pending;"), std::string::npos) << down.error().message;

  r.ctx.env.erase("ZELK_CLOUD_TOKEN");
  // The missing token is reported even for an empty list of payloads.
  EXPECT_EQ(fsync::push_function_bodies(r.ctx, {}).error().message, "No cloud token configured");
}

TEST(FunctionSyncPull, QueryAndTraceCutAtACharacterBoundary) {
  Repo r;
  Stub stub;
  r.ctx.env["ZELK_CLOUD_URL"] = stub.server.origin();
  r.ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
  // 399 bytes, then a three-byte character across byte 400.
  std::string reply = "{\"functions\":[],\"pad\":\"" + std::string(399 - 23, 'x') + "\xe2\x82\xac" + std::string(500, 'y') + "\"}";
  // The opening of the reply is 23 bytes and the padding 376, together 399. The three-byte
  // character fills bytes 400 to 402, so a plain cut at 400 would split it; the trace must stop at
  // 399.
  stub.set(200, reply);
  std::ostringstream trace;
  auto got = fsync::pull_function_bodies(r.ctx, false, &trace);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(stub.server.requests().back().target.ends_with("&allow_red=false"));
  const std::string t = trace.str();
  // The traced size is that of the whole reply, not of the shortened text after it.
  const std::string head = "  [trace] pull response (" + std::to_string(reply.size()) + " bytes): ";
  ASSERT_NE(t.find(head), std::string::npos) << t;
  EXPECT_EQ(t.substr(t.find(head) + head.size()), reply.substr(0, 399) + "\n");
  stub.set(500, "boom");
  EXPECT_EQ(fsync::pull_function_bodies(r.ctx, true).error().message, "Cloud returned 500 Internal Server Error — boom");
  EXPECT_TRUE(stub.server.requests().back().target.ends_with("&allow_red=true"));
}

}  // namespace

namespace {

// What a push sends is what a splice on the other side replaces: a Python
// function holding a dictionary is sent whole, so the receiver keeps no
// leftover lines of its old body.
TEST(FunctionSyncText, SentAndReplacedAlike) {
  const std::string py = "def b():\n    d = {\"k\": 1}\n    return d\n\n\ndef c():\n    pass\n";
  EXPECT_EQ(*fsync::function_text(py, "b"), "def b():\n    d = {\"k\": 1}\n    return d");
  // The trailing note is not part of the sent text, although a splice removes it along with the
  // old definition's last line.
  EXPECT_EQ(*fsync::function_text("fn x() { 1 } // note\nfn y() {}\n", "x"), "fn x() { 1 }");
  EXPECT_EQ(*fsync::function_text("let x =\n  1\n\nlet y = 2\n", "x"), "let x =\n  1");
  const std::string theirs = "def b():\n    d = {\"k\": 2}\n    return d\n";
  // The two blank lines before `c` belong to neither text, so they stay as the receiver had them.
  EXPECT_EQ(*fsync::splice_function(py, "b", *fsync::function_text(theirs, "b")),
            "def b():\n    d = {\"k\": 2}\n    return d\n\n\ndef c():\n    pass\n");
  EXPECT_FALSE(fsync::function_text(py, "zz"));
}

}  // namespace
