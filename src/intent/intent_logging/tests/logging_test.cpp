/*
 * Runs the intent writers against real temporary git repositories and checks what reaches the log,
 * the marker, the quarantine file, the error stream and the injected services. Each test clears
 * the agent variables, builds a repository that has or has not opted in, calls a writer with a
 * stopped clock and reads the files back. Fakes stand in for the sealer, the active task and the
 * pusher and record what they were handed. The last test covers the row builders, which need
 * neither a repository nor an environment.
 */
#include "intent/intent_logging/logging.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "intent/edit_reason/edit_reason.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tests/test_support.hpp"
#include "intent/scope/scope.hpp"
#include "zelk/json.hpp"

namespace zelk::intent_logging {
namespace {

using namespace ::zelk::intent_log;

namespace stdfs = std::filesystem;

using intent_test::git;
using intent_test::read_text;
using intent_test::ScopedEnv;
using intent_test::TempDir;
using intent_test::write_text;

// A whole number of seconds, so timestamps can be compared exactly with no tolerance.
constexpr std::uint64_t kNow = 1'750'000'000;

// The process's context, asked about `dir`, with a clock stopped at kNow.
repo::Context context_at(const std::filesystem::path& dir) {
  // Starts from the process so that the ScopedEnv overrides of a test count; the tests set them
  // before they call this.
  repo::Context c = repo::Context::from_process();
  c.cwd = dir;
  c.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
  return c;
}
// Holds the type names in the order of the writer's own list, so adding or reordering a type there
// changes this text and the other messages spelled out below.
constexpr std::string_view kNoTypeNote =
    "zelk log-intent: no --type given, so this entry joins no classification view. One of: FeatureAdd, BugFix, "
    "Refactor, Revert, Performance, Docs, Deps\n";

// The environment a writer reads, cleared for every test.
struct CleanEnv {
  // Declared first in a test, so that a ScopedEnv placed after it sets its variable on top of the
  // cleared one. Without it, a session of the agent that runs the tests could end up in the rows.
  ScopedEnv agent{"ZELK_AGENT", std::nullopt};
  ScopedEnv s1{"ZELK_SESSION_ID", std::nullopt};
  ScopedEnv s2{"CLAUDE_CODE_SESSION_ID", std::nullopt};
  ScopedEnv s3{"CODEX_SESSION_ID", std::nullopt};
  ScopedEnv s4{"GEMINI_SESSION_ID", std::nullopt};
  ScopedEnv s5{"CURSOR_SESSION_ID", std::nullopt};
  ScopedEnv s6{"OPENCODE_SESSION_ID", std::nullopt};
  ScopedEnv cursor{"ZELK_TRANSCRIPT_CURSOR", std::nullopt};
};

// A fresh git repository in its own temporary directory. Passing false leaves out the opt-in,
// which the stamp answers with a refusal.
struct Repo {
  TempDir dir;
  explicit Repo(bool opted_in = true) {
    git(dir.path(), {"init", "-q"});
    git(dir.path(), {"config", "user.email", " Dev@Example.com "});
    if (opted_in) stdfs::create_directories(dir / ".zelk");
    if (opted_in) std::ofstream(dir / ".zelk" / ".gitignore");  // what zelk enable writes: the opt-in
  }
  const stdfs::path& root() const { return dir.path(); }
  // Parses the log as one JSON value per line, in file order, so at(0) is the oldest row.
  std::vector<Json> log_rows() const {
    std::vector<Json> out;
    std::istringstream in(read_text(log_path(root())));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).value());
    return out;
  }
};

// Lists the keys in the order they are stored. Comparing the whole list checks the field order and
// the absence of further fields along with the presence of the expected ones.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Leaving out the type makes the writer print its no-type note, so tests that compare err pass
// one, unless the intent is blank and the writer returns first.
LogIntentArgs args_of(std::string intent, std::optional<std::string> type = std::nullopt) {
  LogIntentArgs a;
  a.intent = std::move(intent);
  a.type = std::move(type);
  return a;
}

// Keeps a copy of each root and row, as the writer moves its JSON into the result right after the
// push.
struct RecordingPusher : intent_seams::IntentPusher {
  std::vector<std::pair<stdfs::path, Json>> pushed;
  void push(const stdfs::path& root, const Json& row) override { pushed.emplace_back(root, row); }
};

// Follows a row with nearly all optional inputs through log_intent. The edit reason recorded
// beforehand supplies the intent, its time and its session, while the text given as the intent
// becomes the change.
TEST(IntentLogIntent, FullRowTakesOverTheEditReason) {
  CleanEnv env;
  ScopedEnv agent("ZELK_AGENT", "claude");
  ScopedEnv session("CLAUDE_CODE_SESSION_ID", "env-session");
  Repo repo;
  write_text(repo.root() / "src" / "a.rs", "fn a() {}\n");
  // Stated a minute before the stopped clock, so why_stated_at and timestamp differ and a mix-up
  // of the two would show.
  EXPECT_TRUE(edit_reason::record(repo.root(), "src/a.rs", "bound the retry loop", std::string("reason-session"), kNow - 60));

  LogIntentArgs args;
  args.intent = "Edit src/a.rs";
  args.file = "src/a.rs";
  args.tool = "Edit";
  // Blanks and lower case must still resolve to "BugFix".
  args.type = " bugfix ";
  args.subagent_id = "  worker-1 ";
  // A blank type next to a real id has to fall back to "subagent".
  args.subagent_type = "  ";
  // One value with two paths and one with a single path: the row must hold three trimmed entries
  // in this order.
  args.writes = {" src/a.rs , src/b.rs", "docs/x.md"};
  RecordingPusher pusher;
  std::ostringstream err;
  stdfs::create_directories(repo.root() / "src");
  // Called from a subdirectory, so the repository root has to be found above it while the file
  // stays relative to that root.
  auto r = log_intent(args, context_at(repo.root() / "src"), err,
                      {.sealer = nullptr, .active_task = nullptr, .pusher = &pusher});

  ASSERT_EQ(r.outcome, LogIntentOutcome::logged) << err.str();
  // A known type was given and nothing failed, so the writer has nothing to say.
  EXPECT_EQ(err.str(), "");
  const auto rows = repo.log_rows();
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  EXPECT_EQ(keys(row), (std::vector<std::string>{"agent_id", "intent", "timestamp", "source", "change", "why_stated_at",
                                                 "file", "writes_paths", "tool", "session_id", "intent_type",
                                                 "subagent_id", "subagent_type", "developer", "developer_handle",
                                                 "scope"}));
  EXPECT_EQ(row["agent_id"], "claude");
  EXPECT_EQ(row["intent"], "bound the retry loop");
  EXPECT_EQ(row["change"], "Edit src/a.rs");
  EXPECT_EQ(row["why_stated_at"], kNow - 60);
  EXPECT_EQ(row["timestamp"], kNow);
  EXPECT_EQ(row["source"], "hook_auto");
  EXPECT_EQ(row["writes_paths"], (Json{"src/a.rs", "src/b.rs", "docs/x.md"}));
  // No session argument is given, so the session of the edit reason wins over "env-session" from
  // the environment; the scope must name the same one.
  EXPECT_EQ(row["session_id"], "reason-session");
  EXPECT_EQ(row["intent_type"], "BugFix");
  EXPECT_EQ(row["subagent_id"], "worker-1");
  EXPECT_EQ(row["subagent_type"], "subagent");
  EXPECT_EQ(row["developer"], "dev@example.com");
  EXPECT_EQ(row["developer_handle"], "dev");
  EXPECT_EQ(row["scope"]["agent"], "claude");
  EXPECT_EQ(row["scope"]["session_id"], "reason-session");
  // The caller's JSON and the line on disk come from two objects, stored and row; equality shows
  // that the scope was copied between them.
  EXPECT_EQ(row, r.row);

  EXPECT_EQ(read_text(marker_path(repo.root())), "1");
  // The writer consumed the reason, so a second take finds nothing and a later edit of this file
  // cannot inherit it.
  EXPECT_EQ(edit_reason::take(repo.root(), "src/a.rs", kNow), std::nullopt);
  ASSERT_EQ(pusher.pushed.size(), 1u);
  EXPECT_EQ(pusher.pushed[0].second, row);

  auto parsed = read_all_rows(log_path(repo.root()));
  ASSERT_EQ(parsed.size(), 1u);
  // The row read back through the log's own reader must still count as a stated reason.
  EXPECT_TRUE(parsed[0].is_stated_reason());
}

// Each case varies the type, the writes or the session and expects the row to be logged all the
// same; a bad or missing type shows in err and as an absent field.
TEST(IntentLogIntent, TypesWritesAndSessionsTable) {
  CleanEnv env;
  // The inputs come first, then the exact err text, then the expected fields; nullopt in a want
  // field means that the key must be absent.
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::vector<std::string> writes;
    std::optional<std::string> session_arg, session_env;
    std::string err;
    std::optional<std::string> want_type, want_session;
    bool want_writes;
  };
  // The row ",, ," splits into nothing, so writes_paths is left out instead of being stored as an
  // empty list.
  const std::vector<Case> cases = {
      {"unknown type still logs", "tidy", {}, {}, {}, "zelk log-intent: unknown intent type 'tidy' — dropped. Use one "
       "of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps\n", std::nullopt, std::nullopt, false},
      {"no type", std::nullopt, {}, {}, {}, std::string(kNoTypeNote), std::nullopt, std::nullopt, false},
      {"blank type", "  ", {}, {}, {}, std::string(kNoTypeNote), std::nullopt, std::nullopt, false},
      {"only commas", "Docs", {",, ,"}, {}, {}, "", "Docs", std::nullopt, false},
      {"session argument first", "Docs", {"a"}, "arg", "env", "", "Docs", "arg", true},
      {"environment session", "Docs", {}, {}, "env", "", "Docs", "env", false},
  };
  for (const auto& c : cases) {
    // A new repository for each case, so the first log row is the one this case wrote.
    Repo repo;
    ScopedEnv session("ZELK_SESSION_ID", c.session_env);
    LogIntentArgs args;
    args.intent = "Refine the parser";
    args.type = c.type;
    args.writes = c.writes;
    args.session = c.session_arg;
    std::ostringstream err;
    auto r = log_intent(args, context_at(repo.root()), err);
    ASSERT_EQ(r.outcome, LogIntentOutcome::logged) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
    const Json row = repo.log_rows().at(0);
    // Checks contains first, so that an absent key compares as nullopt and is not looked up.
    EXPECT_EQ(row.contains("intent_type") ? std::optional<std::string>(row["intent_type"]) : std::nullopt, c.want_type)
        << c.name;
    EXPECT_EQ(row.contains("session_id") ? std::optional<std::string>(row["session_id"]) : std::nullopt,
              c.want_session)
        << c.name;
    EXPECT_EQ(row.contains("writes_paths"), c.want_writes) << c.name;
    // No edit reason was recorded and no file given, so the intent stays as it was and there is no
    // change.
    EXPECT_FALSE(row.contains("change")) << c.name;
  }
}

// Tabs and blanks count as empty, and the call must return before it creates the log or the
// marker.
TEST(IntentLogIntent, NothingWrittenForABlankIntent) {
  CleanEnv env;
  Repo repo;
  std::ostringstream err;
  auto r = log_intent(args_of(" \t "), context_at(repo.root()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::empty_intent);
  EXPECT_EQ(err.str(), "zelk log-intent: empty intent, nothing logged\n");
  EXPECT_FALSE(stdfs::exists(log_path(repo.root())));
  EXPECT_FALSE(stdfs::exists(marker_path(repo.root())));
}

// Walks through the refusals in turn: no repository, a repository without the opt-in, an invalid
// identity, and a quarantine that cannot be written. The first three check that the record keeps
// the event; none may reach a log.
TEST(IntentLogIntent, RefusedRowsGoToTheQuarantine) {
  CleanEnv env;
  TempDir home;
  // Points the fallback quarantine at a temporary home, so the real one is not written to.
  ScopedEnv zh("ZELK_HOME_DIR", home.path().string());

  // Outside any repository: quarantined under ZELK_HOME_DIR.
  TempDir outside;
  std::ostringstream err;
  auto r = log_intent(args_of("x", "Docs"), context_at(outside.path()), err);
  const stdfs::path home_q = home / ".zelk" / "quarantine" / "events.jsonl";
  EXPECT_EQ(r.outcome, LogIntentOutcome::no_repository);
  EXPECT_EQ(r.quarantine_file, home_q);
  EXPECT_EQ(err.str(), "zelk log-intent: no repository here — intent quarantined to " + home_q.string() + "\n");
  auto record = json::parse(read_text(home_q)).value();
  EXPECT_EQ(record["kind"], "intent");
  EXPECT_EQ(record["reason"], "no repository discovered from cwd");
  EXPECT_EQ(record["quarantined_at"], kNow);  // the context's clock, not the wall clock
  EXPECT_EQ(record["event"]["intent"], "x");
  // The working directory is no repository, so the writer must not leave a .zelk behind in it.
  EXPECT_FALSE(stdfs::exists(outside / ".zelk"));

  // A repository that has not opted in: quarantined under its root.
  Repo plain(false);
  err.str("");
  LogIntentArgs plain_args = args_of("y", "Docs");
  // With a file given the writer would look for an edit reason; it has to skip that here, because
  // there is no .zelk directory yet. The check for edit_reasons.json below covers this.
  plain_args.file = "src/y.rs";
  r = log_intent(plain_args, context_at(plain.root()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantined);
  const std::string reason =
      "no scope: " + plain.root().string() + " has no .zelk directory — repo has not opted into Zelk";
  EXPECT_EQ(err.str(), "zelk log-intent: " + reason + " — intent quarantined, not logged\n");
  // The recorded reason is the bare text; the prefix and the closing words belong to the message
  // in err.
  EXPECT_EQ(json::parse(read_text(scope::quarantine_path(plain.root()))).value()["reason"], reason);
  EXPECT_FALSE(stdfs::exists(log_path(plain.root())));
  EXPECT_FALSE(stdfs::exists(marker_path(plain.root())));
  EXPECT_FALSE(stdfs::exists(plain.root() / ".zelk" / "edit_reasons.json"));
  // A refused row must not give the checkout an identity either.
  EXPECT_FALSE(stdfs::exists(plain.root() / ".zelk" / "identity.json"));
  // The quarantine record made `.zelk/`; that does not opt the checkout in,
  // so the next row is quarantined too.
  err.str("");
  // Now .zelk exists but holds no opt-in, so the directory alone must not be enough for the stamp.
  r = log_intent(args_of("again", "Docs"), context_at(plain.root()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantined);
  EXPECT_FALSE(stdfs::exists(log_path(plain.root())));
  EXPECT_FALSE(stdfs::exists(plain.root() / ".zelk" / "identity.json"));

  // A stamp that fails validation: the whole row is quarantined with the reason.
  Repo wrong;
  // This repository has opted in, so the row gets as far as the scope check and fails there on the
  // id "abc".
  write_text(wrong.root() / ".zelk" / "identity.json", R"({"repo_id":"abc","derived_from":"random","created_at":1})");
  err.str("");
  LogIntentArgs wrong_args = args_of("w", "Docs");
  wrong_args.file = "src/w.rs";
  r = log_intent(wrong_args, context_at(wrong.root()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantined);
  EXPECT_EQ(err.str(),
            "zelk log-intent: invalid scope: repo_id 'abc' is not a canonical rid-<hex> id — intent quarantined, not "
            "logged\n");
  auto wrong_record = json::parse(read_text(scope::quarantine_path(wrong.root()))).value();
  EXPECT_EQ(wrong_record["kind"], "intent");
  EXPECT_EQ(wrong_record["quarantined_at"], kNow);
  EXPECT_EQ(wrong_record["event"]["intent"], "w");
  EXPECT_EQ(wrong_record["event"]["file"], "src/w.rs");
  // The event is quarantined as it was before the stamp, without the scope that failed.
  EXPECT_FALSE(wrong_record["event"].contains("scope"));
  EXPECT_FALSE(stdfs::exists(log_path(wrong.root())));

  // Nowhere to quarantine to.
  write_text(home / "blocked" / ".zelk", "a file");
  ScopedEnv blocked("ZELK_HOME_DIR", (home / "blocked").string());
  err.str("");
  r = log_intent(args_of("z", "Docs"), context_at(outside.path()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantine_failed);
  // Only the start is compared, as the rest is the error text of the failed write.
  EXPECT_TRUE(err.str().starts_with("zelk log-intent: no repository here and quarantine failed: ")) << err.str();
}

// The stamp accepts the row and the append fails, which is the one refusal that comes after
// stamping. The marker must stay absent, or it would claim a row that is not in the log.
TEST(IntentLogIntent, WriteFailureLeavesNoMarker) {
  CleanEnv env;
  Repo repo;
  stdfs::create_directories(log_path(repo.root()));  // a directory where the log should be
  std::ostringstream err;
  auto r = log_intent(args_of("x", "Docs"), context_at(repo.root()), err);
  EXPECT_EQ(r.outcome, LogIntentOutcome::write_failed);
  EXPECT_TRUE(err.str().starts_with("zelk log-intent: write failed: ")) << err.str();
  EXPECT_FALSE(stdfs::exists(marker_path(repo.root())));
}

// Returns a fixed block and records each request. With publish off the block has no rekor entry,
// which stands for signing without publication.
struct FakeSealer : intent_seams::IntentSealer {
  bool publish = true;
  std::vector<intent_seams::SealRequest> requests;
  std::optional<intent_seams::SealedBlock> seal(const stdfs::path&, const intent_seams::SealRequest& r) override {
    requests.push_back(r);
    intent_seams::SealedBlock b{"0f8e2c1a-0000-4000-8000-000000000001", "key-1", std::nullopt};
    if (publish) b.rekor = intent_seams::RekorEntry{"rekor-uuid", 42, "https://rekor.example"};
    return b;
  }
};

// With task unset it reports no active task.
struct FakeTask : intent_seams::ActiveTaskSource {
  std::optional<intent_seams::ActiveTask> task;
  std::optional<intent_seams::ActiveTask> resolve() override { return task; }
};

// Gives the MCP writer all three services and checks that the answer of each lands in the row, in
// the stored field order.
TEST(IntentMcpLogIntent, SealedTypedRowWithTheActiveTask) {
  CleanEnv env;
  ScopedEnv session("ZELK_SESSION_ID", "mcp-session");
  Repo repo;
  FakeSealer sealer;
  FakeTask task;
  task.task = intent_seams::ActiveTask{"T-7", 7};
  RecordingPusher pusher;
  auto r = mcp_log_intent({.agent_id = "codex", .intent = "Cache the lookups", .intent_type = "performance"},
                          context_at(repo.root()), {.sealer = &sealer, .active_task = &task, .pusher = &pusher});
  ASSERT_EQ(r.outcome, LogIntentOutcome::logged) << r.error.value_or("");
  const Json row = repo.log_rows().at(0);
  // The context has a developer email, yet the row has neither developer nor source: the MCP
  // writer sets neither of them.
  EXPECT_EQ(keys(row), (std::vector<std::string>{"agent_id", "intent", "timestamp", "session_id", "signed_block_id",
                                                 "key_id", "rekor_uuid", "rekor_log_index", "rekor_url", "intent_type",
                                                 "task_id", "task_seq", "scope"}));
  EXPECT_EQ(row["intent_type"], "Performance");
  EXPECT_EQ(row["rekor_log_index"], 42);
  EXPECT_EQ(row["task_seq"], 7);
  EXPECT_EQ(row["scope"]["session_id"], "mcp-session");
  ASSERT_EQ(sealer.requests.size(), 1u);
  // The sealer must see the canonical "Performance", not the "performance" that was given, so that
  // block and row agree.
  EXPECT_EQ(sealer.requests[0].intent_type, std::optional<std::string>("Performance"));
  EXPECT_EQ(read_text(marker_path(repo.root())), "1");
  EXPECT_EQ(pusher.pushed.size(), 1u);
}

// Covers the smallest rows the tool can write: first with no services at all, then with services
// that leave out their optional parts, and last in a repository that refuses the row.
TEST(IntentMcpLogIntent, AbsentServicesAndDroppedType) {
  CleanEnv env;
  Repo repo;
  auto r = mcp_log_intent({.agent_id = "codex", .intent = "x", .intent_type = "perf"}, context_at(repo.root()));
  ASSERT_EQ(r.outcome, LogIntentOutcome::logged);
  // The same wording as on the command line, but without the prefix and the line end, since it is
  // returned as a value.
  EXPECT_EQ(r.type_warning, std::optional<std::string>("unknown intent type 'perf' — dropped. Use one of: FeatureAdd, "
                                                       "BugFix, Refactor, Revert, Performance, Docs, Deps"));
  // With no session, no type and no services, four fields are left.
  EXPECT_EQ(keys(repo.log_rows().at(0)), (std::vector<std::string>{"agent_id", "intent", "timestamp", "scope"}));

  FakeSealer unpublished;
  unpublished.publish = false;
  FakeTask no_seq;
  // A task without a sequence number must yield task_id alone.
  no_seq.task = intent_seams::ActiveTask{"T-1", std::nullopt};
  r = mcp_log_intent({.agent_id = "codex", .intent = "y", .intent_type = std::nullopt}, context_at(repo.root()),
                     {.sealer = &unpublished, .active_task = &no_seq, .pusher = nullptr});
  // This is the second row of the same log, hence at(1). The three rekor fields and task_seq are
  // missing because their sources were empty.
  EXPECT_EQ(keys(repo.log_rows().at(1)),
            (std::vector<std::string>{"agent_id", "intent", "timestamp", "signed_block_id", "key_id", "task_id", "scope"}));

  Repo plain(false);
  r = mcp_log_intent({.agent_id = "codex", .intent = "z", .intent_type = std::nullopt}, context_at(plain.root()));
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantined);
  EXPECT_FALSE(stdfs::exists(log_path(plain.root())));
  EXPECT_FALSE(stdfs::exists(marker_path(plain.root())));
}

// What the server's tool relies on: the intent goes to `.gemini.intent` and
// is logged as given, the writes reach the sealer, the stamp names the
// caller's active session, and a quarantined row leaves no marker and is
// never pushed.
TEST(IntentMcpLogIntent, GeminiFileWritesStampSessionAndQuarantine) {
  CleanEnv env;
  ScopedEnv session("ZELK_SESSION_ID", "env-session");
  Repo repo;
  FakeSealer sealer;
  RecordingPusher pusher;
  // The intent is blank on purpose: unlike log_intent, this writer logs it as given. The stamp
  // session differs from the environment's so that the two can be told apart below.
  auto r = mcp_log_intent({.agent_id = "claude", .intent = "  ", .intent_type = "Docs", .writes = {"src/a.rs"},
                           .stamp_session = "active-1"},
                          context_at(repo.root()), {.sealer = &sealer, .active_task = nullptr, .pusher = &pusher});
  ASSERT_EQ(r.outcome, LogIntentOutcome::logged) << r.error.value_or("");
  EXPECT_EQ(read_text(repo.root() / ".gemini.intent"), "  ");
  const Json row = repo.log_rows().at(0);
  EXPECT_EQ(row["intent"], "  ");
  // The row keeps the session of the environment while its scope names the caller's.
  EXPECT_EQ(row["session_id"], "env-session");
  EXPECT_EQ(row["scope"]["session_id"], "active-1");
  ASSERT_EQ(sealer.requests.size(), 1u);
  EXPECT_EQ(sealer.requests[0].writes_paths, std::vector<std::string>{"src/a.rs"});
  EXPECT_EQ(pusher.pushed.size(), 1u);

  Repo plain(false);
  // The same pusher is used again, so an unchanged count of one proves that the refused row was
  // not pushed.
  r = mcp_log_intent({.agent_id = "claude", .intent = "x", .intent_type = std::nullopt}, context_at(plain.root()),
                     {.sealer = nullptr, .active_task = nullptr, .pusher = &pusher});
  EXPECT_EQ(r.outcome, LogIntentOutcome::quarantined);
  EXPECT_FALSE(stdfs::exists(marker_path(plain.root())));
  EXPECT_EQ(pusher.pushed.size(), 1u);
}

// Compares the rendered text as a whole, so field names, order and left-out fields are all fixed.
// Changing the stored form of a row breaks these strings.
TEST(IntentRows, ImportAndMergeRows) {
  const ImportedPrompt prompt{"claude", "abc-123", "feature/x", "Please add retries", 1700000000};
  EXPECT_EQ(json::dump(stored_json(import_row("claude", prompt, {"dev@example.com", "dev", "Dev"}))),
            R"({"agent_id":"claude","intent":"Please add retries","timestamp":1700000000,"source":"import",)"
            R"("kind":"prompt","session_id":"abc-123","imported_from":"claude session abc-123","branch":"feature/x",)"
            R"("developer":"dev@example.com","developer_handle":"dev"})");
  // No branch and an empty developer identity: the three fields that depend on them must
  // disappear, not be stored empty.
  const ImportedPrompt bare{"codex", "s", std::nullopt, "p", 5};
  EXPECT_EQ(json::dump(stored_json(import_row("codex", bare, {}))),
            R"({"agent_id":"codex","intent":"p","timestamp":5,"source":"import","kind":"prompt","session_id":"s",)"
            R"("imported_from":"codex session s"})");
  // The type stands where every row keeps it, after the source.
  EXPECT_EQ(json::dump(stored_json(work_merge_row("Merge work item", "fix-login", 9))),
            R"({"agent_id":"zelk-work","intent":"Merge work item","timestamp":9,"source":"zelk work merge",)"
            R"("intent_type":"Merge","task_id":"work/fix-login"})");
}

}  // namespace
}  // namespace zelk::intent_logging
