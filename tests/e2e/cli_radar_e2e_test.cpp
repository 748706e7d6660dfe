// zelk radar and zelk identity against real git checkouts, a loopback relay,
// Python's json as the judge of the signed bytes and openssl as the judge of
// the signatures.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "loopback_http.hpp"
#include "zelk/json.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/stub_http.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk::Json;
using zelk_e2e::Ran;

// Rebuilds the signed bytes of the event line in argv[1] with Python's json,
// writes them, the public key as PEM and the raw signature beside it.
constexpr const char* kRebuild = R"py(
import base64, json, sys
e = json.loads(open(sys.argv[1]).read())
keys = ["id", "actor", "is_agent", "kind", "repo", "branch", "file", "symbol", "intent", "impact", "ts"]
doc = {k: e.get(k) for k in keys}
doc["is_agent"] = bool(e.get("is_agent", False))
if e.get("worktree") is not None:
    doc["worktree"] = e["worktree"]
out = sys.argv[2]
open(out + "/msg.bin", "wb").write(json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode())
pad = lambda s: s + "=" * (-len(s) % 4)
raw = base64.urlsafe_b64decode(pad(e["pubkey"]))
der = bytes.fromhex("302a300506032b6570032100") + raw
pem = "-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(der).decode() + "\n-----END PUBLIC KEY-----\n"
open(out + "/pub.pem", "w").write(pem)
open(out + "/sig.bin", "wb").write(base64.b64decode(pad(e["sig"])))
)py";

// Each test starts from a repository with one commit that holds src/a.py. The emitting and judging
// helpers are shared, so a signature is always judged by Python and openssl and not by the program
// that made it.
class RadarE2E : public zelk_e2e::RepoTest {
 protected:
  void SetUp() override {
    set_user("Ana", "ana@example.com");
    repo.write("src/a.py", "def parse():\n    return 1\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "start"});
  }

  // True when openssl accepts the stored signature over the bytes Python rebuilt.
  bool openssl_verifies(const std::string& line) const {
    // The judge's files stay outside the repository, where they can't turn up as untracked files
    // in it. Each call overwrites those of the call before.
    const stdfs::path dir = repo.outside() / "judge";
    stdfs::create_directories(dir);
    zelk_test::write_text(dir / "event.json", line);
    zelk_test::write_text(dir / "rebuild.py", kRebuild);
    auto py = zelk_test::run("python3", {(dir / "rebuild.py").string(), (dir / "event.json").string(), dir.string()});
    // A failed rebuild is reported on its own. Otherwise a test that expects a refused signature
    // could pass because Python broke and not because openssl said no.
    EXPECT_EQ(py.exit_code, 0) << py.err;
    auto v = zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(),
                                        "-rawin", "-in", (dir / "msg.bin").string(), "-sigfile",
                                        (dir / "sig.bin").string()});
    return v.exit_code == 0;
  }

  // Runs `radar emit` with the given words and returns the event as the command printed it. A
  // failure is recorded and gives a default-constructed value, so the calling test goes on.
  Json emit_json(const std::vector<std::string>& words, const std::optional<stdfs::path>& cwd = std::nullopt,
                 const zelk_e2e::Env& env = {}) const {
    std::vector<std::string> args = {"radar", "emit"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back("--json");
    Ran r = zelk(args, env, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = zelk::json::parse(r.out);
    EXPECT_TRUE(j.has_value()) << r.out;
    return j ? *j : Json();
  }

  stdfs::path key_path() const { return repo.root() / ".zelk/awareness/identity.key"; }
};

TEST_F(RadarE2E, OpensslAcceptsEachStoredEventAndNothingElse) {
  // The intent mixes a tab, a dash and a letter outside ASCII, and quotes, all of which JSON
  // writers may escape in different ways. The signature holds only if the program and Python write
  // the same bytes.
  const Json e = emit_json({"edit", "--file", "src/a.py", "--symbol", "parse", "--intent", "tab\there — naïve \"q\"",
                            "--agent", "bot@cursor"});
  ASSERT_TRUE(e.contains("sig"));
  EXPECT_FALSE(e.contains("verified"));
  // This is the first event in the repository, so the whole file without its newline is one event
  // line.
  const std::string stored = zelk_test::chomp(zelk_test::read_text(repo.root() / ".zelk/awareness/events.jsonl"));
  EXPECT_TRUE(openssl_verifies(stored));
  Json changed = *zelk::json::parse(stored);
  // The old signature stays while one signed field changes, so the rebuilt bytes say "render" and
  // openssl must refuse them.
  changed["symbol"] = "render";
  EXPECT_FALSE(openssl_verifies(zelk::json::dump(changed)));

  // The same key from a linked checkout signs with the checkout's name inside.
  const stdfs::path wt = repo.outside() / "auckland";
  repo.git({"worktree", "add", "-q", "-b", "feat", wt.string()});
  const Json from_wt = emit_json({"started"}, wt);
  // The branch is called feat and the directory auckland, so the name must come from the
  // directory. The equal key id shows that both checkouts sign with one key.
  EXPECT_EQ(from_wt["worktree"], "auckland");
  EXPECT_EQ(from_wt["key_id"], e["key_id"]);
  EXPECT_TRUE(openssl_verifies(zelk::json::dump(from_wt)));

  Ran id = zelk({"identity", "--json"});
  const Json who = *zelk::json::parse(id.out);
  EXPECT_EQ(who["key_id"], e["key_id"]);
  EXPECT_EQ(who["pubkey"], e["pubkey"]);
  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  // The mask drops the file type bits, which leaves the plain permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // A key that is not the private 32-byte seed signs nothing and stays as it is.
  for (const auto& [bytes, mode] : {std::pair{31, 0600}, std::pair{32, 0644}}) {
    // The two cases fail for one reason each: 31 bytes with mode 0600 has the wrong length, and 32
    // bytes with mode 0644 can be read by others.
    zelk_test::write_file(key_path(), std::string(static_cast<std::size_t>(bytes), 'k'));
    ::chmod(key_path().c_str(), static_cast<mode_t>(mode));
    const Json unsigned_event = emit_json({"editing", "--file", "src/a.py"});
    EXPECT_FALSE(unsigned_event.contains("sig")) << bytes << " " << mode;
    // The program must not replace a key it can't use with a new one, as that would change the
    // identity without a word.
    EXPECT_EQ(zelk_test::read_text(key_path()), std::string(static_cast<std::size_t>(bytes), 'k'));
    const Json none = *zelk::json::parse(zelk({"identity", "--json"}).out);
    // The file is there, but a key that can't be used is reported as not existing, with no key id.
    EXPECT_EQ(none["exists"], false);
    EXPECT_TRUE(none["key_id"].is_null());
  }
}

TEST_F(RadarE2E, TheRelaySeesWhatTheDialAllowsOnceAndPullsOnlySoundEvents) {
  // Guards the recorded bodies and the canned answer, which the stub's handler touches while the
  // test runs. All three are declared before the stub because the handler holds references to
  // them.
  std::mutex mu;
  std::vector<std::string> push_bodies;
  std::string pull_answer = R"({"cursor":4,"events":[]})";
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& r) {
    std::lock_guard lock(mu);
    if (r.method == "POST" && r.target == "/api/v2/awareness/push") {
      push_bodies.push_back(r.body);
      return zelk_test::StubResponse{200, "{}", {}};
    }
    if (r.method == "GET" && r.target.starts_with("/api/v2/awareness/pull?repo=local&since="))
      return zelk_test::StubResponse{200, pull_answer, {}};
    // Anything but the two expected requests gets a 404, so a pull with another repository name
    // would show up as an error in the sync results below.
    return zelk_test::StubResponse{404, "{}", {}};
  });
  const zelk_e2e::Env cloud = {{"ZELK_CLOUD_URL", stub.origin()}, {"ZELK_CLOUD_TOKEN", "tok-1"}};

  // Eight emitters at once, none of them reaching for the relay.
  std::vector<zelk::proc::Child> kids;
  // The emitters' environment is kept as a value because the syncs below start from the same one
  // and add only the relay's address and token.
  const auto block = zelk_e2e::joined(zelk_e2e::quiet_env(repo.home()), {});
  for (int i = 0; i < 8; ++i) {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"radar", "emit", "editing", "--file", "f" + std::to_string(i), "--agent", "a" + std::to_string(i)};
    c.cwd = repo.root();
    c.env = block;
    // spawn returns while the child is still running, and the waiting is left to a loop of its
    // own, so the eight processes overlap as they append to the same file.
    auto child = zelk::proc::spawn(c);
    ASSERT_TRUE(child) << child.error().message;
    kids.push_back(std::move(*child));
  }
  for (auto& k : kids) EXPECT_EQ(k.wait().value_or(-1), 0);
  const std::string log = zelk_test::read_text(repo.root() / ".zelk/awareness/events.jsonl");
  // Eight newlines show that no append was lost. The text is read before the dark checkout adds
  // its event, and its first line serves below as an event already known here.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8);

  // A dark linked checkout's events stay home even through the main checkout's sync.
  const stdfs::path dark = repo.outside() / "dark";
  repo.git({"worktree", "add", "-q", "-b", "dark", dark.string()});
  // Only the linked checkout is set to "off"; the main checkout shares as before. The event's own
  // origin must decide, not the checkout that runs the sync.
  zelk_test::write_text(dark / ".zelk/privacy.json", R"({"share":"off"})");
  emit_json({"editing", "--file", "plan.md"}, dark);

  // Four syncs at once push each event once.
  kids.clear();
  const auto with_cloud = zelk_e2e::joined(block, cloud);
  for (int i = 0; i < 4; ++i) {
    zelk::proc::Command c;
    c.program = ZELK_BIN;
    c.args = {"radar", "sync", "--quiet"};
    c.cwd = repo.root();
    c.env = with_cloud;
    auto child = zelk::proc::spawn(c);
    ASSERT_TRUE(child);
    kids.push_back(std::move(*child));
  }
  for (auto& k : kids) EXPECT_EQ(k.wait().value_or(-1), 0);
  // A multiset keeps repeats, so both sizes matter: 8 in total and 8 distinct. An event pushed
  // twice would give 9 in the first and 8 in the second.
  std::multiset<std::string> ids;
  for (const auto& body : push_bodies) {
    const Json j = *zelk::json::parse(body);
    EXPECT_EQ(j["repo"], "local");
    for (const auto& e : j["events"]) {
      ids.insert(e["id"].get<std::string>());
      EXPECT_NE(e.value("file", ""), "plan.md");
    }
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 8u);
  for (const auto& r : stub.requests()) EXPECT_EQ(r.headers.at("authorization"), "Bearer tok-1");

  // Intent-only: the pushed copy is stripped and still verifies.
  ASSERT_EQ(zelk({"radar", "privacy", "intent-only"}).status, 0);
  emit_json({"intent", "--file", "src/a.py", "--symbol", "parse", "--intent", "why", "--impact", "wide"});
  // Cleared so that the single body counted below belongs to this sync alone.
  push_bodies.clear();
  Ran sync = zelk({"radar", "sync", "--json"}, cloud);
  EXPECT_EQ(sync.status, 0) << sync.err;
  // One event pushed means that the eight from before are not sent again.
  EXPECT_EQ(*zelk::json::parse(sync.out), Json::parse(R"({"pushed":1,"pulled":0,"push_error":null,"pull_error":null})"));
  ASSERT_EQ(push_bodies.size(), 1u);
  const Json stripped = (*zelk::json::parse(push_bodies[0]))["events"][0];
  EXPECT_FALSE(stripped.contains("file") || stripped.contains("symbol") || stripped.contains("impact"));
  // Python puts null for each missing field, so the signature must cover the event without its
  // file, symbol and impact. A signature over the full values would fail here.
  EXPECT_TRUE(openssl_verifies(zelk::json::dump(stripped)));

  // Pulled: an altered signed event and one already here are dropped, an
  // unsigned one is kept, and a lower cursor does not move it back.
  const Json local = *zelk::json::parse(log.substr(0, log.find('\n')));
  // A copy of a real signed event with a new id and file but the old signature. The new id keeps
  // it from being dropped merely as a duplicate.
  Json forged = local;
  forged["id"] = "forged";
  forged["file"] = "elsewhere";
  Json plain = Json::parse(R"({"id":"plain","actor":"bo","kind":"editing","repo":"local","branch":"main","ts":1})");
  {
    std::lock_guard lock(mu);
    // Of the three events only "plain" may be stored, hence "pulled" is 1. The cursor 2 lies below
    // the 4 from the earlier answers.
    pull_answer = zelk::json::dump(Json{{"cursor", 2}, {"events", Json::array({forged, plain, local})}});
  }
  Ran pulled = zelk({"radar", "sync", "--json"}, cloud);
  EXPECT_EQ((*zelk::json::parse(pulled.out))["pulled"], 1) << pulled.out;
  const std::string remote = zelk_test::read_text(repo.root() / ".zelk/awareness/remote.jsonl");
  EXPECT_NE(remote.find("\"plain\""), std::string::npos);
  EXPECT_EQ(remote.find("forged"), std::string::npos);
  const Json state = *zelk::json::parse(zelk_test::read_text(repo.root() / ".zelk/awareness/sync_state.json"));
  // The stored cursor is the higher of the two, max(4, 2) = 4.
  EXPECT_EQ(state["pull_cursor"], 4);

  // Fully dark: nothing goes out, and the command says so.
  ASSERT_EQ(zelk({"radar", "privacy", "off"}).status, 0);
  const std::size_t before = stub.requests().size();
  Ran off = zelk({"radar", "sync"}, cloud);
  EXPECT_EQ(off.status, 0);
  EXPECT_NE(off.out.find("pushed 0 events"), std::string::npos) << off.out;
  // The request count stands still, so "off" holds back the pull as well as the push.
  EXPECT_EQ(stub.requests().size(), before);

  // An unreachable relay: the pull's error (nothing was left to push), status 1.
  ASSERT_EQ(zelk({"radar", "privacy", "symbols"}).status, 0);
  // Nothing is expected to listen on this loopback port, so the connection fails without leaving
  // the machine.
  Ran down = zelk({"radar", "sync", "--json"}, {{"ZELK_CLOUD_URL", "http://127.0.0.1:9"}, {"ZELK_CLOUD_TOKEN", "t"}});
  EXPECT_EQ(down.status, 1);
  const Json d = *zelk::json::parse(down.out);
  EXPECT_TRUE(d["push_error"].is_null()) << down.out;
  // Stops the test if there is no error text, since get<std::string>() throws on null.
  ASSERT_TRUE(d["pull_error"].is_string()) << down.out;
  EXPECT_TRUE(d["pull_error"].get<std::string>().starts_with("network: ")) << down.out;
}

TEST_F(RadarE2E, BothViewsNameTheRepositoryAndBranchInTheirHeaders) {
  // Only the remote's address is recorded and nothing is fetched. It supplies the repository name
  // that the headers must show.
  repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
  const Json doc = *zelk::json::parse(zelk({"radar", "show", "--json"}).out);
  // The expected header is built from the JSON view, so the text views are compared with the
  // program's own idea of the repository and branch.
  const std::string where = doc["repo"].get<std::string>() + " @" + doc["branch"].get<std::string>();
  std::string rule = "  ";
  // The rule is 58 line characters after two spaces. Each takes several bytes in UTF-8, so they
  // are appended as strings and not as a repeated char.
  for (int i = 0; i < 58; ++i) rule += "─";
  Ran feed = zelk({"radar"});
  EXPECT_EQ(feed.status, 0) << feed.err;
  EXPECT_EQ(feed.out, "\n  📡 Team Radar   " + where + "\n" + rule + "\n  no awareness events yet — try `zelk radar emit`\n\n");
  Ran list = zelk({"radar", "conflicts"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "\n  🛰  Collisions   " + where + "\n" + rule +
                          "\n  ✓  clear — no one is working where you are\n"
                          "  (judged against your dirty files + announced symbols)\n\n");
  // Without this the checks above could agree with each other on a name that has nothing to do
  // with the remote.
  EXPECT_NE(where.find("widgets"), std::string::npos) << where;
}

TEST_F(RadarE2E, TwoCheckoutsEditingOneFunctionCollide) {
  const stdfs::path other = repo.outside() / "other";
  repo.git({"worktree", "add", "-q", "-b", "other", other.string()});
  // The other checkout's agent edits src/a.py: its hook announces the file.
  const std::string payload = zelk::json::dump(Json{
      {"tool_name", "Edit"},
      {"tool_input", {{"file_path", (other / "src/a.py").string()}, {"old_string", "1"}, {"new_string", "2"}}},
      {"cwd", other.string()}});
  // Running the hook inside the other checkout, with the agent given by ZELK_AGENT, makes the
  // event come from there and from "codex".
  Ran hook = run(ZELK_BIN, {"validate-tool"}, {{"ZELK_AGENT", "codex"}}, other, payload);
  EXPECT_EQ(hook.status, 0) << hook.err;
  // Here, the same file is dirty.
  repo.write("src/a.py", "def parse():\n    return 3\n");
  Ran file_only = zelk({"radar", "conflicts", "--json"});
  const Json f = *zelk::json::parse(file_only.out);
  ASSERT_EQ(f["count"], 1) << file_only.out;
  // Only the file is known to be shared, not the function, so the collision is "likely" and not
  // yet "direct".
  EXPECT_EQ(f["conflicts"][0]["severity"], "likely");
  EXPECT_EQ(f["conflicts"][0]["peer"], "codex");
  // The hook was given an absolute path in the other checkout. The two sides can meet only on the
  // path relative to each checkout's root.
  EXPECT_EQ(f["conflicts"][0]["mine"], "src/a.py");

  // Both announce `parse`: a direct collision leads.
  emit_json({"editing", "--file", "src/a.py", "--symbol", "parse"});
  emit_json({"editing", "--file", "src/a.py", "--symbol", "parse", "--agent", "codex"}, other);
  const Json both = *zelk::json::parse(zelk({"radar", "conflicts", "--json"}).out);
  // The earlier collision over the file may still be listed, so the count has only a lower bound
  // and the order is what matters: the direct one comes first.
  ASSERT_GE(both["count"].get<int>(), 1);
  EXPECT_EQ(both["conflicts"][0]["severity"], "direct");
  EXPECT_EQ(both["conflicts"][0]["reason"], "also working on `parse` right now");
  EXPECT_EQ(both["conflicts"][0]["same_branch"], false);
}

TEST_F(RadarE2E, ACommitAnnouncesItsDeclarationsAndIsObservedForTaste) {
  zelk_test::write_text(repo.home() / ".zelk/credentials.json", R"({"use_local_embeddings": true})");
  // Has to come before the commit, because the hooks that announce and observe it are set up here.
  Ran on = zelk({"enable", "--quiet"});
  ASSERT_EQ(on.status, 0) << on.err;
  std::string many;
  // Thirty distinct functions, f0 to f29, are more than the 25 a commit is allowed to announce
  // below.
  for (int i = 0; i < 30; ++i) many += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n\n";
  // The two names that must be left out stand at the top of the file, where a plain cut after the
  // first 25 would let them in.
  repo.write("src/many.py", "def Anonymous():\n    return 0\n\ndef __init__():\n    return 0\n\n" + many);
  // f0 is declared a second time in another file, which would make a repeated event if each
  // declaration counted on its own.
  repo.write("src/again.py", "def f0():\n    return 0\n");
  repo.git({"add", "."});
  Ran commit = run("git", {"commit", "-qm", "many functions"}, {{"GIT_EDITOR", "true"}, {"USER", "ana"}});
  ASSERT_EQ(commit.status, 0) << commit.out << commit.err;
  std::set<std::string> symbols;
  std::size_t committed = 0;
  std::istringstream log(zelk_test::read_text(repo.root() / ".zelk/awareness/events.jsonl"));
  for (std::string line; std::getline(log, line);) {
    const Json e = *zelk::json::parse(line);
    // The log may hold events of other kinds, and only those the commit made are counted.
    if (e["kind"] != "committed") continue;
    ++committed;
    symbols.insert(e["symbol"].get<std::string>());
    EXPECT_FALSE(e.contains("intent") || e.contains("impact"));
    EXPECT_EQ(e["is_agent"], false);
  }
  // The same number for events and for distinct names means a cap of 25 with no name announced
  // twice.
  EXPECT_EQ(committed, 25u);
  EXPECT_EQ(symbols.size(), 25u);
  EXPECT_FALSE(symbols.contains("Anonymous") || symbols.contains("__init__"));

  // The post-commit hook observed the commit for taste, as a person's.
  const std::string head = repo.git({"rev-parse", "HEAD"});
  const std::string observed = zelk_test::read_text(repo.root() / ".zelk/taste/observations.jsonl");
  // Searching for the full hash of HEAD ties the observation to this very commit.
  ASSERT_NE(observed.find("\"commit_sha\":\"" + head + "\""), std::string::npos) << observed;
  EXPECT_NE(observed.find("\"agent_id\":\"human\""), std::string::npos);
}

TEST_F(RadarE2E, CommandsEndWithStatusOneAfterTheirErrorLine) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Standard error is compared as a whole, so neither a usage text nor a second line may follow
  // the message.
  const Case cases[] = {
      {{"radar", "emit", "shipping"},
       "✗ unknown kind 'shipping' — use: started|editing|intent|impact|zone|paused|abandoned|committed\n"},
      {{"radar", "privacy", "loud"}, "✗ unknown privacy level 'loud' — use: off|intent-only|symbols|diffs\n"},
  };
  for (const auto& c : cases) {
    Ran r = zelk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A refused word must leave nothing behind, neither an event log nor a privacy setting.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/awareness/events.jsonl"));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk/privacy.json"));
  Ran wired = zelk({"radar", "wire"});
  EXPECT_EQ(wired.status, 0);
  // Wiring twice is harmless: the second run reports what it finds.
  EXPECT_NE(zelk({"radar", "wire"}).out.find("already wired"), std::string::npos);
  Ran status = zelk({"radar", "status", "--json"});
  const Json s = *zelk::json::parse(status.out);
  // `radar wire` sets up the tool hook but not the git hooks, so the status shows one without the
  // other and the checkout is not ready without MCP.
  EXPECT_EQ(s["pretooluse"], true);
  EXPECT_EQ(s["git_hooks"], false);
  EXPECT_EQ(s["ready_without_mcp"], false);
  // With --quiet even the undo prints nothing to standard output.
  EXPECT_EQ(zelk({"radar", "wire", "--undo", "--quiet"}).out, "");
}

}  // namespace
