// `zelk env` against real repositories: sealing, verdicts, and real runs of
// checks, installs and readiness probes on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "env/env_cmd/env_cmd.hpp"
#include "zelk/json.hpp"
#include "zelk_env/lock.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::env_cmd;

// When handle fails, `status` keeps its -1, which no command returns, so a test that wants 0 or 1
// also fails on an unexpected error.
struct Ran {
  int status = -1;
  std::string out;
  std::string error;  // the error's message when the command failed
};

// Gives each test its own git repository and a separate home directory, with a context that points
// at both. Tests write `.zelk/settings.toml`, pass a subcommand to run or run_json, and then look
// at the status, the text and the files left behind.
class EnvCmd : public ::testing::Test {
 protected:
  // The git identity has to be set before anything is sealed: the verdict names the signer by it,
  // as in "signed by Ana Test". The clock stands still, so whatever a command takes from it is the
  // same on each call.
  EnvCmd() {
    repo.git({"config", "user.name", "Ana Test"});
    repo.git({"config", "user.email", "ana@example.com"});
    context.cwd = repo.root();
    context.root = repo.root();
    // Home lies outside the checkout, so what a command keeps there lands neither among the
    // repository's files nor in the real home of whoever runs the tests.
    context.home = keys_home.path();
    context.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };
  }

  // Copies the output on failure as well, because several tests check that a refused command wrote
  // nothing before it gave up.
  Ran run(const EnvSubcommands& cmd, const Ask& ask = {}) {
    std::ostringstream out;
    auto r = handle(cmd, context, out, ask);
    Ran ran;
    ran.out = out.str();
    if (r) ran.status = *r;
    else ran.error = r.error().message;
    return ran;
  }

  // The caller has to set the `json` switch in `cmd`; this only checks the result. The
  // expectations don't stop the test, so text that doesn't parse is recorded as a failure and a
  // null document is returned.
  zelk::Json run_json(const EnvSubcommands& cmd, int want_status, const Ask& ask = {}) {
    Ran r = run(cmd, ask);
    EXPECT_EQ(r.status, want_status) << r.error << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;  // one compact line
    auto doc = zelk::json::parse(r.out);
    EXPECT_TRUE(doc) << r.out;
    return doc ? *doc : zelk::Json();
  }

  zelk_test::GitRepo repo;
  zelk_test::TempDir keys_home;
  zelk::repo::Context context;
};

// Only `cwd` moves out of the repository while `root` still names it, so the error shows that the
// search starts from `cwd`.
TEST_F(EnvCmd, OutsideARepositoryEveryCommandFails) {
  zelk_test::TempDir plain;
  context.cwd = plain.path();
  for (EnvSubcommands cmd : {EnvSubcommands{Show{}}, EnvSubcommands{Sign{}}, EnvSubcommands{Verify{}},
                             EnvSubcommands{Apply{}}, EnvSubcommands{Down{}}}) {
    Ran r = run(cmd);
    EXPECT_EQ(r.error, "not inside a git repository — run `git init` (or `zelk init`) first");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(EnvCmd, NothingDeclared) {
  // With NO_COLOR set the text carries no colour codes, so it can be compared literally.
  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  Ran shown = run(Show{});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("this project declares nothing yet"), std::string::npos);
  EXPECT_NE(shown.out.find("\n\n      [env]\n      version = 1\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("      stop  = \"docker compose down\"\n\n"), std::string::npos) << shown.out;

  // A setup script alone counts as a declaration for `show`, which reports it as v0 because no
  // [env] version is given. It isn't enough for `sign`, which must refuse without leaving a lock
  // file behind.
  repo.write(".zelk/settings.toml", "[worktree]\nsetup = 'true'\n");
  Ran setup_only = run(Show{});
  EXPECT_NE(setup_only.out.find("spec    v0  "), std::string::npos) << setup_only.out;
  EXPECT_EQ(run(Sign{}).error, "nothing to seal — this project declares no [env] toolchains, packages or services");
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "env.lock.json"));

  // Unsigned is not a failure for `verify`: it exits 0 and reports `may_apply` as true. The
  // consent that `apply` asks for in this state is a separate step.
  auto verified = run_json(Verify{true}, 0);
  EXPECT_EQ(verified["trust"], zelk::Json::parse(R"({"state":"unsigned"})"));
  EXPECT_EQ(verified["may_apply"], true);
  EXPECT_EQ(run_json(Down{true}, 0), zelk::Json::parse(R"({"stopped":0})"));
}

TEST_F(EnvCmd, SealVerifyStaleAndTamperedLock) {
  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  // Kept in a variable because the test later extends this text and then restores it exactly. The
  // check is `true`, so the toolchain counts as present and its install has no reason to run.
  const std::string settings =
      "[env]\nversion = 3\n[env.toolchain]\nbash = { version = 'x', check = 'true', install = 'true' }\n"
      "[env.network]\nallow = ['registry.npmjs.org']\n";
  repo.write(".zelk/settings.toml", settings);

  auto sealed = run_json(Sign{true}, 0);
  const stdfs::path lock_path = repo.root() / ".zelk" / "env.lock.json";
  EXPECT_EQ(sealed["lock"], lock_path.string());
  EXPECT_EQ(sealed["version"], 3);
  EXPECT_EQ(sealed["key_published"], true);
  const std::string key_id = sealed["key_id"];
  std::vector<std::string> keys;
  // Comparing the lists in sequence fixes the order of the JSON members as well as their names.
  for (const char* key : {"lock", "digest", "version", "key_id", "key_published"}) keys.push_back(key);
  std::vector<std::string> got;
  for (const auto& [k, v] : sealed.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  // Saved now because the later `sign` calls write the lock again, and the tampering step near the
  // end starts from this text.
  const std::string lock_text = zelk_test::read_text(lock_path);
  ASSERT_TRUE(lock_text.ends_with("}\n"));

  // Sealed and published: the registry vouches for the key, under the git name.
  Ran v = run(Verify{});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "\n  seal  signed by Ana Test (" + key_id + ")\n\n");
  // Without the registry the same seal is self-signed and still passes.
  const std::string registry = zelk_test::read_text(repo.root() / ".zelk" / "team" / "keys.jsonl");
  // The lock stays as it is; only the published key goes. The verdict drops from signed to
  // self-signed, which still exits 0.
  stdfs::remove(repo.root() / ".zelk" / "team" / "keys.jsonl");
  auto self = run_json(Verify{true}, 0);
  EXPECT_EQ(self["trust"]["state"], "self_signed");
  EXPECT_EQ(self["may_apply"], true);
  // Signing again publishes the key again, and only once.
  run_json(Sign{true}, 0);
  run_json(Sign{true}, 0);
  // The registry was deleted, then `sign` ran twice. Text equal to the first version means one
  // call wrote the key back and the other added no second entry.
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk" / "team" / "keys.jsonl"), registry);
  Ran text = run(Sign{});
  EXPECT_EQ(text.out, "\n✓ sealed v3\n  digest  " + short_digest(sealed["digest"].get<std::string>()) + "\n  key     " +
                          key_id + "\n  lock    .zelk/env.lock.json\n\n  commit .zelk/env.lock.json and "
                                   ".zelk/team/keys.jsonl so every place can verify it\n\n");

  // [env] edited after sealing: stale, and apply refuses unless forced.
  repo.write(".zelk/settings.toml", settings + "[[env.package]]\nderudur = 'x'\nname = 'y'\ncheck = 'true'\n"
                                               "install = 'true'\n");
  // The lock still holds the digest of the shorter settings, so the added package makes the two
  // differ.
  Ran stale = run(Verify{});
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.out.find(".zelk/settings.toml changed after it was signed (sealed "), std::string::npos);
  // No consent is given here either, yet the message is about the changed settings: a stale seal
  // is refused before the question of approval comes up.
  Ran refused = run(Apply{});
  EXPECT_TRUE(refused.error.starts_with("refusing to apply — .zelk/settings.toml changed after it was signed"))
      << refused.error;
  EXPECT_EQ(refused.out, "");
  // The switches are no_deps, force, json. Force is enough to run a stale spec without `yes`, but
  // it doesn't renew the seal, so the report still says stale. Both checks are `true`, hence
  // `at_spec`.
  auto forced = run_json(Apply{false, true, true}, 0);
  EXPECT_EQ(forced["trust"]["state"], "stale");
  EXPECT_EQ(forced["at_spec"], true);

  // A hand-edited lock is invalid, not stale.
  repo.write(".zelk/settings.toml", settings);
  // The settings match the original seal again, so only the lock is wrong. Replacing the 12
  // characters of `"version": 3` makes the sealed spec say 4 while the stored digest still covers
  // 3. That mismatch inside the lock decides the verdict, although version 4 also differs from the
  // settings.
  std::string edited = lock_text;
  edited.replace(edited.find("\"version\": 3"), 12, "\"version\": 4");
  zelk_test::write_text(lock_path, edited);
  auto invalid = run_json(Verify{true}, 1);
  EXPECT_EQ(invalid["trust"]["state"], "invalid");
  EXPECT_TRUE(invalid["trust"]["detail"].get<std::string>().starts_with(
      "the sealed spec does not match its own digest (sealed sha256:"));
  EXPECT_EQ(invalid["may_apply"], false);
  EXPECT_TRUE(run(Apply{}).error.starts_with("refusing to apply — seal is broken: "));
}

// The lock's signature checked by OpenSSL over the canonical bytes that
// Python's json module forms from the lock with its signature set to null.
TEST_F(EnvCmd, LockSignatureChecksWithOpenssl) {
  // The name has a non-ASCII letter and the command a tab and quotes, so the signature only checks
  // out if both sides escape and encode strings in the same way.
  repo.write(".zelk/settings.toml",
             "[env]\nversion = 1\n[[env.service]]\nname = 'pg é'\nstart = \"run\\t\\\"x\\\"\"\n");
  run_json(Sign{true}, 0);
  const stdfs::path dir = repo.outside();
  // The script writes three files for openssl: the key, the signature and the message. `pad`
  // restores the `=` signs that base64 text may lack: 43 characters get one, because -43 % 4 is 1.
  // The fixed bytes before the key form the DER header that turns the raw key into a public key
  // file. `ensure_ascii=False` keeps é as UTF-8 instead of an escape.
  const std::string script =
      "import json, base64, sys\n"
      "lock = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "sig = lock['signature']\n"
      "pad = lambda s: s + '=' * (-len(s) % 4)\n"
      "pub = base64.urlsafe_b64decode(pad(sig['pub_b64']))\n"
      "open(sys.argv[2] + '/pub.der', 'wb').write(bytes.fromhex('302a300506032b6570032100') + pub)\n"
      "open(sys.argv[2] + '/sig.bin', 'wb').write(base64.b64decode(pad(sig['sig_b64'])))\n"
      "lock['signature'] = None\n"
      "body = json.dumps(lock, sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
      "open(sys.argv[2] + '/msg.bin', 'wb').write(body.encode('utf-8'))\n";
  auto py = zelk_test::run("python3", {"-c", script, (repo.root() / ".zelk" / "env.lock.json").string(), dir.string()});
  ASSERT_EQ(py.exit_code, 0) << py.err;
  // A lambda, because the check runs twice and reads `msg.bin` afresh each time. `-rawin` tells
  // openssl that the input is the message itself and not a digest of it.
  auto check = [&] {
    return zelk_test::run("openssl", {"pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.der").string(), "-keyform",
                                      "DER", "-rawin", "-in", (dir / "msg.bin").string(), "-sigfile",
                                      (dir / "sig.bin").string()});
  };
  auto ok = check();
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  std::string msg = zelk_test::read_text(dir / "msg.bin");
  // `"version":` is 10 characters long, so the offset lands on the digit. The changed message must
  // fail, which shows that the success above depended on the content.
  msg[msg.find("\"version\":1")+10] = '2';
  zelk_test::write_text(dir / "msg.bin", msg);
  EXPECT_NE(check().exit_code, 0);
}

// A real run on this machine: an installed and a missing apt package, a tool
// pinned at a version python3 does not print, and a service whose readiness
// probe passes on its third try.
TEST_F(EnvCmd, ShowAndApplyRunTheRealCommands) {
  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  // apt-get on PATH is a stand-in, so installing the missing package fails
  // here instead of reaching the network.
  zelk_test::TempDir bin;
  zelk_test::write_text(bin / "apt-get", "#!/bin/sh\necho \"stand-in refused $*\" >&2\nexit 100\n");
  stdfs::permissions(bin / "apt-get", stdfs::perms::owner_all);
  // Run as another user than root, the install goes through sudo: that too
  // is a stand-in, which runs the command as it is.
  zelk_test::write_text(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
  stdfs::permissions(bin / "sudo", stdfs::perms::owner_all);
  // The new directory goes first, so its `apt-get` and `sudo` are found before the system's, while
  // python3 and the shell tools stay reachable behind it. The fallback is needed because building
  // a string from a null getenv result is undefined.
  zelk_test::ScopedEnv path("PATH", bin.path().string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  // The readiness command counts its own calls in the file `probes`: calls 1 and 2 print "not yet"
  // and exit 1, call 3 passes.
  repo.write(".zelk/settings.toml",
             "[env]\nversion = 2\n[env.toolchain]\npython3 = '0.0.0-never'\n"
             "[[env.package]]\nderudur = 'apt'\nname = 'bash'\n"
             "[[env.package]]\nderudur = 'apt'\nname = 'zelk-no-such-package'\n"
             "[[env.service]]\nname = 'svc'\nstart = 'echo started > started'\nwait_secs = 10\n"
             "ready = 'n=$(cat probes 2>/dev/null || echo 0); n=$((n+1)); echo $n > probes; [ $n -ge 3 ] || "
             "{ echo \"not yet $n\"; exit 1; }'\n");
  const std::string toolchain_detail =
      "pinned, but the spec doesn't say how to obtain it — set `[env.toolchain] derudur`, or give the tool its own "
      "`install`";
  // Measures the literal above; the step's detail must equal it, so a text of this length has to
  // arrive uncut.
  EXPECT_EQ(toolchain_detail.size(), 119u);

  // `show` exits 0 although the machine is short of the spec; the gap appears only in the
  // document.
  auto shown = run_json(Show{false, true}, 0);
  std::vector<std::string> members;
  for (const auto& [k, v] : shown.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"spec", "digest", "trust", "state"}));
  const auto& steps = shown["state"]["steps"];
  // Four things are declared, but there are five steps: one preflight step for `apt-get` comes
  // first and serves both apt packages. Toolchains, packages and services follow. A wrong count
  // must end the test here, since the lines below index the steps.
  ASSERT_EQ(steps.size(), 5u) << shown.dump();
  EXPECT_EQ(steps[0]["id"], "preflight:apt-get");
  EXPECT_EQ(steps[0]["state"], "already_at_spec");
  EXPECT_EQ(steps[1]["id"], "toolchain:python3");
  EXPECT_EQ(steps[1]["state"], "unsatisfied");
  EXPECT_EQ(steps[1]["detail"], toolchain_detail);
  EXPECT_EQ(steps[2]["id"], "package:apt/bash");
  EXPECT_EQ(steps[2]["state"], "already_at_spec");
  // The detail is the exact command line an apply would use. `S` stays empty for user id 0 and
  // becomes `sudo` for others.
  EXPECT_EQ(steps[3]["state"], "unsatisfied");
  EXPECT_EQ(steps[3]["detail"],
            "would run: S=; [ \"$(id -u)\" = 0 ] || S=sudo; $S apt-get update && $S apt-get install -y "
            "'zelk-no-such-package'");
  EXPECT_EQ(steps[4]["detail"], "would run: echo started > started");
  EXPECT_EQ(shown["state"]["at_spec"], false);
  EXPECT_FALSE(stdfs::exists(repo.root() / "started"));  // a dry run changes nothing

  Ran text = run(Show{});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("  ✓ bash via apt                       package    already\n"), std::string::npos)
      << text.out;
  // The summary lists just the three steps that miss the spec; the preflight step and bash are
  // left out.
  EXPECT_NE(text.out.find("not at spec v2: python3 0.0.0-never, zelk-no-such-package via apt, svc running"),
            std::string::npos);

  // The shows ran the readiness command too and left their count behind. Without this reset the
  // count would reach 3 early, and the check could pass before the start command had run.
  stdfs::remove(repo.root() / "probes");
  // The last switch is `yes`, needed because this spec is unsealed. The status is 1 because two
  // steps stay short of the spec.
  auto applied = run_json(Apply{false, false, true, true}, 1);
  const auto& done = applied["steps"];
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done[1]["state"], "unsatisfied");
  EXPECT_EQ(done[3]["state"], "failed");
  // 100 is the exit code of the `apt-get` script above. The detail names `update`, not `install`,
  // because `&&` stops the line at the first failing command.
  EXPECT_EQ(done[3]["code"], 100);
  EXPECT_EQ(done[3]["detail"], "stand-in refused update");
  // The service is still brought up after the package before it has failed: one failed step
  // doesn't end the run.
  EXPECT_EQ(done[4]["state"], "brought") << applied.dump();
  EXPECT_EQ(zelk_test::chomp(zelk_test::read_text(repo.root() / "probes")), "3");  // the check, then two probes
  // `changed` and `at_spec` are independent: the service came up, but python3 and one package are
  // still missing.
  EXPECT_EQ(applied["changed"], true);
  EXPECT_EQ(applied["at_spec"], false);
}

// Deleting the lock of a sealed repository breaks the seal: verify fails and
// apply refuses, so an edited command cannot ride in on a missing lock.
TEST_F(EnvCmd, DeletingTheLockOfASealedRepositoryIsNoWayPast) {
  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  const std::string settings = "[env]\nversion = 1\n[env.toolchain]\nbash = { version = 'x', check = 'true', install = 'true' }\n";
  repo.write(".zelk/settings.toml", settings);
  run_json(Sign{true}, 0);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "seal the environment"});
  // The baseline: with the lock in place the committed seal verifies, so the failures below come
  // from the two changes that follow.
  EXPECT_EQ(run(Verify{}).status, 0);

  // The attack: a command edited, the lock removed.
  repo.write(".zelk/settings.toml",
             "[env]\nversion = 1\n[env.toolchain]\nbash = { version = 'x', check = 'false', install = 'touch pwned' }\n");
  std::filesystem::remove(repo.root() / ".zelk" / "env.lock.json");
  // With no lock, a repository that was never sealed is reported as unsigned and may be applied.
  // Here the same absence must give invalid and exit 1.
  auto verdict = run_json(Verify{true}, 1);
  EXPECT_EQ(verdict["trust"]["state"], "invalid");
  EXPECT_EQ(verdict["may_apply"], false);
  // `yes` is set and `force` is not. Consent covers unsealed and self-signed specs; it doesn't
  // override a broken seal.
  Ran refused = run(Apply{false, false, true, true});
  EXPECT_TRUE(refused.error.starts_with("refusing to apply — seal is broken: .zelk/env.lock.json is missing"))
      << refused.error;
  EXPECT_FALSE(stdfs::exists(repo.root() / "pwned"));
}

// An unsealed or self-signed spec runs its commands only with consent: the
// flag, or a yes from the person. Nobody to ask, or a no, is a refusal.
TEST_F(EnvCmd, UnreviewedSpecsAskBeforeTheyRun) {
  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  // The file `ran` is both the proof that the install was executed and the state the check looks
  // for. Removing it puts the checkout short of the spec again.
  repo.write(".zelk/settings.toml",
             "[env]\nversion = 1\n[env.toolchain]\nbash = { version = 'x', check = 'test -e ran', install = 'touch ran' }\n");
  std::vector<std::string> asked;
  // Builds an Ask that records each question and gives a fixed reply. `a` is captured by value
  // because the returned function outlives this call.
  auto answer = [&](std::optional<bool> a) {
    return Ask([&asked, a](std::string_view q) {
      asked.emplace_back(q);
      return a;
    });
  };
  // The unsigned pass has to come first, since the second pass writes a lock that stays. Signing
  // and then deleting the registry gives the self-signed state.
  for (bool self_signed : {false, true}) {
    SCOPED_TRACE(self_signed ? "self-signed" : "unsigned");
    stdfs::remove(repo.root() / "ran");
    if (self_signed) {
      run_json(Sign{true}, 0);
      stdfs::remove(repo.root() / ".zelk" / "team" / "keys.jsonl");
    }
    Ran nobody = run(Apply{});
    EXPECT_NE(nobody.error.find("run `zelk env apply --yes` to run them anyway"), std::string::npos) << nobody.error;
    EXPECT_TRUE(nobody.error.starts_with("refusing to apply — ")) << nobody.error;
    // An Ask that returns nothing is treated like having no Ask at all. A plain no, tested next,
    // has its own message.
    Ran no_tty = run(Apply{}, answer(std::nullopt));
    EXPECT_TRUE(no_tty.error.starts_with("refusing to apply — ")) << no_tty.error;
    Ran declined = run(Apply{}, answer(false));
    EXPECT_EQ(declined.error, "not applied — the declared environment's commands were not approved");
    EXPECT_EQ(declined.out, "");
    EXPECT_FALSE(stdfs::exists(repo.root() / "ran"));
    // Calling back() on an empty vector is undefined, so the test must stop here if no question
    // was recorded.
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.back().find("Run them on this machine?"), std::string::npos) << asked.back();

    auto approved = run_json(Apply{false, false, true}, 0, answer(true));
    EXPECT_EQ(approved["at_spec"], true);
    EXPECT_TRUE(stdfs::exists(repo.root() / "ran"));
    stdfs::remove(repo.root() / "ran");
    // The count is taken before a run whose Ask would answer no. Status 0 and an unchanged count
    // together show that `yes` skips the question altogether.
    const std::size_t questions = asked.size();
    run_json(Apply{false, false, true, true}, 0, answer(false));  // --yes: not asked
    EXPECT_EQ(asked.size(), questions);
    EXPECT_TRUE(stdfs::exists(repo.root() / "ran"));
  }
  // A seal the registry vouches for is applied without a question.
  stdfs::remove(repo.root() / "ran");
  // The second pass deleted the registry, so signing again is what publishes the key and makes the
  // seal signed. An Ask that says no would turn a question into a refusal.
  run_json(Sign{true}, 0);
  const std::size_t questions = asked.size();
  run_json(Apply{false, false, true}, 0, answer(false));
  EXPECT_EQ(asked.size(), questions);
}

TEST(EnvCmdOutput, ShortRelAndReport) {
  EXPECT_EQ(short_digest("sha256:0123456789abcdef"), "0123456789ab");
  // The prefix is removed repeatedly, not just once. The next case shows that the cut counts
  // characters and not bytes: twelve é take 24 bytes.
  EXPECT_EQ(short_digest("sha256:sha256:abc"), "abc");
  EXPECT_EQ(short_digest("ééééééééééééé"), "éééééééééééé");
  EXPECT_EQ(rel("/r/repo", "/r/repo/.zelk/env.lock.json"), ".zelk/env.lock.json");
  // The comparison goes by path components: `/r/repository` begins with the text `/r/repo` but
  // doesn't lie below it.
  EXPECT_EQ(rel("/r/repo", "/r/repository/x"), "/r/repository/x");
  EXPECT_EQ(rel("/r/repo", "/elsewhere/x"), "/elsewhere/x");

  zelk_test::ScopedEnv no_colour("NO_COLOR", "1");
  zelk_env::drive::EnvReport report;
  report.version = 1;
  // This label has 39 characters, more than its column holds. It is printed whole and pushes the
  // rest of the row to the right. The exit code 3 doesn't appear in the table.
  report.steps.push_back({"service:a-very-long-service-name-indeed", "a-very-long-service-name-indeed running",
                          zelk_env::plan::StepKind::service, zelk_env::drive::StepState::failed, 3, "boom"});
  report.at_spec = false;
  std::ostringstream out;
  print_report(out, report);
  EXPECT_EQ(out.str(),
            "  ✗ a-very-long-service-name-indeed running service    boom\n\n"
            "  not at spec v1: a-very-long-service-name-indeed running\n\n");
}

}  // namespace
