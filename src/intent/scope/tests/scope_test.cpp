/*
 * Tests the scope stamp carried by logged events: capturing it from a checkout, validating it,
 * attaching it, and marking older log rows by migration. Captures take their environment,
 * directory and clock from a context passed in, so each case builds its own. An event to be
 * stamped goes through capture and then validation; if either fails, the event stays unstamped and
 * a record with the reason is appended to the quarantine file under the root. Migration rewrites
 * the same log that appends write to, so one test runs both at once. The last tests pin the schema
 * text and the command's output and exit codes.
 */
#include "intent/scope/scope.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tests/test_support.hpp"
#include "intent/scope/repo_identity.hpp"
#include "zelk/json.hpp"

namespace zelk::scope {
namespace {

namespace stdfs = std::filesystem;
using intent_test::git;
using intent_test::read_text;
using intent_test::ScopedEnv;
using intent_test::TempDir;
using intent_test::write_text;

// A repository with one commit that has opted in.
struct OptedInRepo {
  TempDir dir;
  std::string first;
  OptedInRepo() {
    first = intent_test::init_repo_with_commit(dir.path());
    // Without the opt-in, capture would refuse to create an identity; an empty ignore file is
    // enough.
    stdfs::create_directories(dir / ".zelk");
    std::ofstream(dir / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  }
  const stdfs::path& root() const { return dir.path(); }
};

// The stopped clock's time in seconds, expected back as created_at and quarantined_at.
constexpr std::uint64_t kNow = 1'750'000'000;

// A context holding only `env`, at `cwd`, with a clock stopped at kNow.
repo::Context context_with(std::map<std::string, std::string, std::less<>> env = {}, stdfs::path cwd = {}) {
  repo::Context c;
  c.cwd = std::move(cwd);
  c.env = std::move(env);
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  return c;
}

// Expects one JSON value per line. A line that does not parse fails the calling test through
// value() instead of being skipped.
std::vector<Json> read_records(const stdfs::path& file) {
  std::vector<Json> out;
  std::istringstream in(read_text(file));
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value());
  return out;
}

TEST(IntentScopeCapture, FirstCaptureCreatesTheIdentityAndFillsTheStamp) {
  OptedInRepo repo;
  // The process's own variables are decoys: only the context's count.
  ScopedEnv session("ZELK_SESSION_ID", "process-session");
  ScopedEnv cursor("ZELK_TRANSCRIPT_CURSOR", "7");
  // The leading plus sign is accepted, so "+42" is read as 42.
  const repo::Context context = context_with({{"ZELK_SESSION_ID", "env-session"}, {"ZELK_TRANSCRIPT_CURSOR", "+42"}});
  auto m = ScopeManifest::capture(repo.root(), "claude", std::nullopt, context);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_TRUE(stdfs::exists(identity_path(repo.root())));
  EXPECT_EQ(m->scope_version, 1u);
  // Read with a time of 1: created_at still being kNow shows that the capture had already stored
  // the identity.
  const auto identity = repo_identity(repo.root(), 1);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(m->repo_id, identity->repo_id);
  EXPECT_EQ(identity->created_at, kNow);  // made by the capture, dated by the context's clock
  EXPECT_EQ(m->checkout_id, checkout_id(repo.root()));
  EXPECT_EQ(m->session_id, std::optional<std::string>("env-session"));
  EXPECT_EQ(m->transcript_cursor, std::optional<std::uint64_t>(42));
  EXPECT_EQ(m->checkpoint_id, std::nullopt);
  EXPECT_EQ(m->parent_checkpoint, std::nullopt);
  EXPECT_EQ(m->agent, "claude");
  EXPECT_TRUE(m->validate().has_value());
  // Pins the key order and shows that unset fields, here both checkpoint fields, are left out
  // instead of written as null.
  EXPECT_EQ(json::dump(m->to_json()),
            fmt::format(R"({{"scope_version":1,"repo_id":"{}","checkout_id":"{}","session_id":"env-session",)"
                        R"("agent":"claude","transcript_cursor":42}})",
                        m->repo_id, m->checkout_id));

  // An empty session id passed as an argument is kept as it is, while an empty ZELK_SESSION_ID
  // counts as unset, as the first case of the next test shows.
  auto given = ScopeManifest::capture(repo.root(), "claude", std::string(), context);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->session_id, std::optional<std::string>(""));
  // Nothing of the process's environment stands in for an unset variable.
  auto bare = ScopeManifest::capture(repo.root(), "claude", std::nullopt, context_with());
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->session_id, std::nullopt);
  EXPECT_EQ(bare->transcript_cursor, std::nullopt);
}

TEST(IntentScopeCapture, SessionAndCursorFromTheEnvironment) {
  OptedInRepo repo;
  // The first two fields are the variables to set, where nullopt leaves one unset; the last two
  // are the values expected in the stamp.
  struct Case {
    std::optional<std::string> session_env, cursor_env;
    std::optional<std::string> session;
    std::optional<std::uint64_t> cursor;
  };
  // The cursor has to be a whole decimal number that fits 64 bits. 18446744073709551615 is the
  // largest accepted; one more is dropped, not clamped. A bad cursor does not fail the capture or
  // affect the session.
  const std::vector<Case> cases = {
      {"", "42", std::nullopt, 42},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"s", "-1", "s", std::nullopt},
      {"s", "+", "s", std::nullopt},
      {"s", "", "s", std::nullopt},
      {"s", "18446744073709551615", "s", std::numeric_limits<std::uint64_t>::max()},
      {"s", "18446744073709551616", "s", std::nullopt},
      {"s", " 7", "s", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string, std::less<>> env;
    if (c.session_env) env["ZELK_SESSION_ID"] = *c.session_env;
    if (c.cursor_env) env["ZELK_TRANSCRIPT_CURSOR"] = *c.cursor_env;
    auto m = ScopeManifest::capture(repo.root(), "a", std::nullopt, context_with(std::move(env)));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->session_id, c.session) << c.cursor_env.value_or("<unset>");
    EXPECT_EQ(m->transcript_cursor, c.cursor) << c.cursor_env.value_or("<unset>");
  }
}

TEST(IntentScopeCapture, StagedCheckpointId) {
  OptedInRepo repo;
  // The staged checkpoint lives in the git directory. Its id is taken when the file is JSON and
  // the id is a string; otherwise the stamp has no checkpoint and capture still succeeds.
  const auto ctx = repo.root() / ".git" / "ZELK_CTX.json";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"id":"cp-1","ast_nodes":[]})", "cp-1"}, {"not json", std::nullopt}, {R"({"id":5})", std::nullopt}};
  for (const auto& [text, want] : cases) {
    write_text(ctx, text);
    EXPECT_EQ(ScopeManifest::capture(repo.root(), "a", std::nullopt, context_with())->checkpoint_id, want) << text;
    // A checkpoint being made names itself whatever is staged; the rest of
    // the stamp is the one capture gives.
    std::map<std::string, std::string, std::less<>> env{{"ZELK_SESSION_ID", "s"}, {"ZELK_TRANSCRIPT_CURSOR", "9"}};
    auto own = ScopeManifest::capture_for_checkpoint(repo.root(), "a", std::nullopt, "cp-new", context_with(env));
    auto plain = ScopeManifest::capture(repo.root(), "a", std::nullopt, context_with(env));
    ASSERT_TRUE(own.has_value() && plain.has_value());
    EXPECT_EQ(own->checkpoint_id, "cp-new") << text;
    // Setting the one field meant to differ lets a single comparison cover the rest of the stamp.
    plain->checkpoint_id = "cp-new";
    EXPECT_EQ(*own, *plain) << text;
  }
}

TEST(IntentScopeValidate, RulesInOrder) {
  ScopeManifest good;
  good.repo_id = "rid-0123456789abcdef";
  good.checkout_id = "wtr-0123456789ab";
  good.agent = "x";
  struct Case {
    const char* name;
    std::function<void(ScopeManifest&)> change;
    std::vector<std::string> errors;
  };
  // Validation collects its errors instead of stopping at the first, with repo_id reported before
  // agent. It is looser than the schema's pattern of 16 hex digits: the 8 characters of "rid-1234"
  // pass and the 7 of "rid-123" do not.
  const std::vector<Case> cases = {
      {"valid", [](ScopeManifest&) {}, {}},
      {"short but prefixed repo id", [](ScopeManifest& m) { m.repo_id = "rid-1234"; }, {}},
      {"repo id too short", [](ScopeManifest& m) { m.repo_id = "rid-123"; },
       {"repo_id 'rid-123' is not a canonical rid-<hex> id"}},
      {"version 0", [](ScopeManifest& m) { m.scope_version = 0; }, {"scope_version 0 outside supported range 1..=1"}},
      {"version 2", [](ScopeManifest& m) { m.scope_version = 2; }, {"scope_version 2 outside supported range 1..=1"}},
      {"checkout id", [](ScopeManifest& m) { m.checkout_id = "rid-0123456789ab"; },
       {"checkout_id 'rid-0123456789ab' is not a canonical wtr-<hex> id"}},
      {"blank agent and bad repo id",
       [](ScopeManifest& m) {
         // An agent made of whitespace counts as empty.
         m.agent = " \t";
         m.repo_id = "abc";
       },
       {"repo_id 'abc' is not a canonical rid-<hex> id", "agent is empty"}},
  };
  for (const auto& c : cases) {
    ScopeManifest m = good;
    c.change(m);
    auto v = m.validate();
    // Success is turned into an empty list, so valid and invalid cases share one comparison.
    EXPECT_EQ(v ? std::vector<std::string>{} : v.error(), c.errors) << c.name;
  }
}

TEST(IntentStampOrQuarantine, StampsTheEventWithScopeLast) {
  OptedInRepo repo;
  Json event = {{"intent", "x"}, {"scope", "old"}, {"timestamp", 1}};
  // No value means the event was stamped; a refusal returns its reason as text. The old "scope"
  // string is replaced by the stamp object.
  EXPECT_EQ(stamp_or_quarantine(repo.root(), "intent", "claude", std::string("s1"), event, context_with()),
            std::nullopt);
  ASSERT_TRUE(event["scope"].is_object());
  EXPECT_EQ(event["scope"]["session_id"], "s1");
  EXPECT_EQ(event["scope"]["agent"], "claude");
  event.erase("scope");
  event["scope"] = 1;
  EXPECT_EQ(stamp_or_quarantine(repo.root(), "intent", "claude", std::nullopt, event, context_with()), std::nullopt);
  // Key order is kept in these objects, so this checks where the stamp stands when the event is
  // written out.
  EXPECT_EQ(std::prev(event.end()).key(), "scope");
  EXPECT_FALSE(stdfs::exists(quarantine_path(repo.root())));
}

TEST(IntentStampOrQuarantine, RefusalsLandInTheRootsQuarantine) {
  TempDir bare;  // no .zelk
  Json event = {{"intent", "x"}};
  // A failed capture gives a reason starting "no scope: ", and a failed validation one starting
  // "invalid scope: ".
  auto reason = stamp_or_quarantine(bare.path(), "intent", "claude", std::nullopt, event, context_with());
  const std::string no_scope =
      "no scope: " + bare.path().string() + " has no .zelk directory — repo has not opted into Zelk";
  EXPECT_EQ(reason, no_scope);
  // A refused event is left as it was, so the caller still holds what the quarantine record
  // contains.
  EXPECT_EQ(event, (Json{{"intent", "x"}}));
  auto records = read_records(bare / ".zelk" / "quarantine" / "events.jsonl");
  ASSERT_EQ(records.size(), 1u);
  // The first 29 characters are the opening brace, the key, the ten-digit time and the comma,
  // which pins the time as the first key.
  EXPECT_EQ(json::dump(records[0]).substr(0, 29), R"({"quarantined_at":1750000000,)");
  EXPECT_EQ(records[0]["kind"], "intent");
  EXPECT_EQ(records[0]["reason"], no_scope);
  EXPECT_EQ(records[0]["event"], event);

  TempDir abc;
  // Reading an identity does not check the form of repo_id, so this file loads, and it is
  // validation that refuses "abc".
  write_text(identity_path(abc.path()), R"({"repo_id":"abc","derived_from":"random","created_at":1})");
  reason = stamp_or_quarantine(abc.path(), "intent", "claude", std::nullopt, event, context_with());
  EXPECT_EQ(reason, "invalid scope: repo_id 'abc' is not a canonical rid-<hex> id");
  // Two rules fail at once, and their messages are joined with "; " into one reason.
  reason = stamp_or_quarantine(abc.path(), "intent", " ", std::nullopt, event, context_with());
  EXPECT_EQ(reason, "invalid scope: repo_id 'abc' is not a canonical rid-<hex> id; agent is empty");
  // Both refusals are kept, since each record is appended as a line of its own.
  EXPECT_EQ(read_records(quarantine_path(abc.path())).size(), 2u);
  EXPECT_FALSE(event.contains("scope"));
}

TEST(IntentScopeValue, ValidStampOrQuarantinedManifest) {
  OptedInRepo repo;
  auto v = scope_value(repo.root(), "live-sync", std::nullopt, context_with());
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["agent"], "live-sync");

  // The capture works but the empty agent fails validation, so the manifest itself is quarantined
  // as the event.
  auto none = scope_value(repo.root(), "", std::nullopt, context_with());
  EXPECT_FALSE(none.has_value());
  auto records = read_records(quarantine_path(repo.root()));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["kind"], "scope-invalid");
  // The two spaces surround the empty agent name.
  EXPECT_EQ(records[0]["reason"], "invalid scope for  event");
  EXPECT_EQ(records[0]["event"]["repo_id"], (*v)["repo_id"]);

  TempDir bare;  // capture fails: nothing is quarantined
  // Unlike stamp_or_quarantine, which records a failed capture, this call has no manifest to keep
  // and so leaves the directory untouched.
  EXPECT_FALSE(scope_value(bare.path(), "x", std::nullopt, context_with()).has_value());
  EXPECT_FALSE(stdfs::exists(bare / ".zelk"));
}

TEST(IntentQuarantine, RecordsUnderTheGivenBase) {
  // The base itself comes from quarantine_base (see the log-intent tests).
  TempDir dir;
  EXPECT_EQ(quarantine_path(dir / "base"), dir / "base" / ".zelk" / "quarantine" / "events.jsonl");
  // The base directory does not exist yet; the call creates it along with the directories below
  // it.
  auto path = quarantine_event(dir / "base", "intent", "why", Json{{"intent", "x"}}, kNow);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, quarantine_path(dir / "base"));
  const auto records = read_records(*path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["quarantined_at"], kNow);

  // With a regular file at .zelk, the quarantine directory cannot be made, and the caller gets an
  // error.
  write_text(dir / "blocked" / ".zelk", "not a directory");
  EXPECT_FALSE(quarantine_event(dir / "blocked", "intent", "why", Json::object(), kNow).has_value());

  // A link at the file's name (a cloned `.zelk` may carry one) is not followed.
  write_text(dir / "outside.txt", "keep me\n");
  // The directories are real, so the link at the file's own name is what causes the refusal.
  stdfs::create_directories(dir / "linked" / ".zelk" / "quarantine");
  stdfs::create_symlink(dir / "outside.txt", quarantine_path(dir / "linked"));
  auto linked = quarantine_event(dir / "linked", "intent", "why", Json{{"intent", "$(touch pwned)"}}, kNow);
  ASSERT_FALSE(linked.has_value());
  EXPECT_NE(linked.error().message.find("symbolic link"), std::string::npos) << linked.error().message;
  EXPECT_EQ(read_text(dir / "outside.txt"), "keep me\n");
}

TEST(IntentMigration, LegacyStampForRowsWithoutScope) {
  TempDir dir;
  const auto log = dir / ".zelk" / "intent_log.jsonl";
  // Mixes a CRLF ending, a null scope, text that is not JSON, a blank line, an array, a bare null
  // and a last line without a newline.
  write_text(log,
             "{\"intent\":\"a\",\"timestamp\":1}\r\n"
             "{\"scope\":null, \"intent\":\"b\"}\n"
             "not json\n"
             "   \n"
             "[1, 2]\n"
             "null\n"
             "{\"intent\":\"last\"}");
  auto count = migrate_jsonl(log);
  ASSERT_TRUE(count.has_value()) << count.error().message;
  // Seven lines less the blank one make 6 rows. The 3 stamped are "a", the bare null and "last"; a
  // null scope counts as present.
  EXPECT_EQ(*count, (MigrationCount{6, 3}));
  // Object rows are written out again in compact form, losing the space after the comma, while
  // "[1, 2]" and the text that is not JSON keep theirs. The bare null becomes an object holding
  // just the stamp.
  EXPECT_EQ(read_text(log),
            "{\"intent\":\"a\",\"timestamp\":1,\"scope\":{\"scope_version\":0,\"legacy\":true}}\n"
            "{\"scope\":null,\"intent\":\"b\"}\n"
            "not json\n"
            "[1, 2]\n"
            "{\"scope\":{\"scope_version\":0,\"legacy\":true}}\n"
            "{\"intent\":\"last\",\"scope\":{\"scope_version\":0,\"legacy\":true}}\n");
  // Stamped rows stay as they are on a second run.
  EXPECT_EQ(*migrate_jsonl(log), (MigrationCount{6, 0}));

  // A missing log counts as zero rows, not as an error, and is not created.
  EXPECT_EQ(*migrate_jsonl(dir / "missing.jsonl"), (MigrationCount{0, 0}));
  EXPECT_FALSE(stdfs::exists(dir / "missing.jsonl"));
  // No temporary file may stay beside the log once the rewrites are done.
  for (const auto& entry : stdfs::directory_iterator(dir / ".zelk")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(IntentMigration, RowsAppendedDuringMigrationAreKept) {
  TempDir dir;
  const auto log = intent_log::log_path(dir.path());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(intent_log::append(dir.path(), Json{{"intent", "old" + std::to_string(i)}}));
  constexpr int kProcs = 6;
  constexpr int kRows = 150;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kRows; ++i) {
        // The child reports a failed append through its exit status, which the parent checks after
        // waiting.
        if (!intent_log::append(dir.path(), Json{{"intent", fmt::format("new{}:{}", p, i)}})) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // These rewrites overlap with the appends. A rewrite that put back content read before an append
  // landed would lose that row.
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(migrate_jsonl(log).has_value());
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each appended intent is distinct, so a lost row makes the set smaller than 200 + 6 * 150 =
  // 1100.
  std::set<std::string> intents;
  for (const auto& row : intent_log::read_all_rows(log)) intents.insert(row.intent);
  EXPECT_EQ(intents.size(), std::size_t{200 + kProcs * kRows});
}

TEST(IntentScopeSchema, ExactDocument) {
  // The comparison is on text, so the order of the keys counts as well as their values.
  EXPECT_EQ(json::dump(schema_json()),
            R"({"$id":"zelk://schema/scope-manifest","version":1,"type":"object",)"
            R"("required":["scope_version","repo_id","checkout_id","agent"],"properties":{)"
            R"("scope_version":{"type":"integer","minimum":0,"maximum":1,)"
            R"("description":"0 = legacy row migrated without recorded scope; 1 = current schema"},)"
            R"("repo_id":{"type":"string","pattern":"^rid-[0-9a-f]{16}$",)"
            R"("description":"Immutable repository id from .zelk/identity.json"},)"
            R"("checkout_id":{"type":"string","pattern":"^wtr-[0-9a-f]{12}$","description":"This worktree/checkout"},)"
            R"("session_id":{"type":["string","null"]},"checkpoint_id":{"type":["string","null"]},)"
            R"("parent_checkpoint":{"type":["string","null"]},"agent":{"type":"string","minLength":1},)"
            R"("transcript_cursor":{"type":["integer","null"]}}})");
}

TEST(IntentScopeCommand, SchemaShowMigrateAndRefusals) {
  // Keeps colour codes out of the output, which is compared with plain strings below.
  ScopedEnv no_colour("NO_COLOR", "1");
  TempDir outside;
  std::ostringstream out, err;
  // Printing the schema needs no repository, so it works from a directory outside one.
  EXPECT_EQ(scope_command({.schema = true, .migrate = false}, context_with({}, outside.path()), out, err).value(), 0);
  EXPECT_EQ(out.str(), json::dump_pretty(schema_json()) + "\n");

  out.str("");
  // A refusal is an exit code of 1 with a message on the error stream, not an error result, and
  // nothing goes to the output stream.
  EXPECT_EQ(scope_command({}, context_with({}, outside.path()), out, err).value(), 1);
  EXPECT_EQ(err.str(), "zelk scope: not inside a repository — no scope to show\n");
  EXPECT_EQ(out.str(), "");

  TempDir repo;
  git(repo.path(), {"init", "-q"});
  stdfs::create_directories(repo / "sub");
  err.str("");
  // Run from a subdirectory, the command finds the repository's root, and the message names that
  // root.
  EXPECT_EQ(scope_command({}, context_with({}, repo / "sub"), out, err).value(), 1);
  EXPECT_EQ(err.str(), "zelk scope: cannot establish identity: " + repo.path().string() +
                           " has no .zelk directory — repo has not opted into Zelk\n");

  stdfs::create_directories(repo / ".zelk");
  std::ofstream(repo / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  EXPECT_EQ(scope_command({}, context_with({}, repo / "sub"), out, err).value(), 0);
  // The command has already stored the identity, so this second capture gives the same repo_id and
  // the same text.
  auto shown = ScopeManifest::capture(repo.path(), "user", std::nullopt, context_with()).value();
  EXPECT_EQ(out.str(), shown.to_pretty() + "\n");

  // The blank line is not counted and an empty scope object counts as present, which gives 1 of 2.
  write_text(intent_log::log_path(repo.path()), "{\"intent\":\"a\"}\n\n{\"intent\":\"b\",\"scope\":{}}\n");
  out.str("");
  EXPECT_EQ(scope_command({.schema = false, .migrate = true}, context_with({}, repo.path()), out, err).value(), 0);
  EXPECT_EQ(out.str(), "✓ migrated 1 of 2 intent rows to the scope_version:0 legacy marker\n");
}

}  // namespace
}  // namespace zelk::scope
