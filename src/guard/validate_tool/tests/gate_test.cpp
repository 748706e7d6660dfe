/*
 * Tests how the gate turns an action into a verdict, and how logged intents are matched to it. The
 * policy is consulted first and can deny outright; a protected operation then needs a human grant,
 * and other actions go by the intents in the log. The answer is allow, ask or deny, or nothing
 * when the gate has no question, and strict mode with a passcode makes it harsher. The fixture
 * supplies fake grants, a recording policy and a config that tests change between calls. The later
 * tests call the intent matching directly with a fixed time, so the edges of its window can be
 * checked to the second.
 */
#include "guard/validate_tool/gate.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_log/tail.hpp"
#include "guard/validate_tool/hook.hpp"
#include "guard/validate_tool/intent_cover.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "guard/validate_tool/tests/policy_recorder.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_policy/schema.hpp"

namespace zelk::validate_tool {
namespace {

using gate_test::PolicyRecorder;
using gate_test::TempDir;
using gate_test::write_text;

// The fixture passes the gate no time, so rows meant to cover an action carry the current one and
// fall inside the window.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Replaces the whole log, so calling it without rows leaves no intent to find. Rows are written in
// the order given, which decides between rows with equal timestamps.
void log_intents(const std::filesystem::path& root, std::vector<std::pair<std::string, std::uint64_t>> rows) {
  std::string text;
  for (auto& [intent, ts] : rows) {
    intent_log::IntentRow row;
    row.intent = intent;
    row.timestamp = ts;
    row.agent_id = "claude";
    // The log holds one JSON object per line, so the newline is what separates the rows.
    text += zelk::json::dump(row.to_json()) + "\n";
  }
  write_text(root / ".zelk" / "intent_log.jsonl", text);
}

// Grants: one pending grant that is consumed when found.
class GrantsStandIn : public GrantService {
 public:
  // Hands out `next` once and resets it to a default decision, which holds no grant. A second
  // request for the same target therefore finds nothing, as with a one-time grant.
  GrantDecision find_and_consume(const std::filesystem::path&, ProtectedOp op,
                                 const std::vector<std::string>& targets) override {
    // Recorded before the answer is known, so requests that find no grant are counted as well.
    calls.push_back({op, targets});
    GrantDecision d = next;
    next = GrantDecision{};
    return d;
  }
  // Set by a test before it calls the gate. It stays pending until the gate asks for a grant, even
  // across several gate calls.
  GrantDecision next;
  // Grows over the whole test. An empty list proves that the gate decided without asking for a
  // grant.
  std::vector<std::pair<ProtectedOp, std::vector<std::string>>> calls;
};

// The gate counts as locked when the mode is on and a passcode is set. strict(true, true) gives
// that state, while strict(true, false) has the mode on but still asks where a locked gate would
// deny.
config::ZelkConfig strict(bool on, bool passcode) {
  config::ZelkConfig cfg;
  cfg.strict_gatekeeper_mode = on;
  if (passcode) {
    cfg.strict_mode_passcode_hash = std::string(64, 'a');
    cfg.strict_mode_passcode_salt = std::string(32, 'b');
  }
  return cfg;
}

// Holds what one gate call needs, so a test can change the config, the pending grant or the files
// in `dir` and call again to see the verdict move.
class GateDestructive : public ::testing::Test {
 protected:
  // Without a request, one is derived from the action. Tests pass their own to control the terms
  // an intent has to mention.
  std::optional<Verdict> gate(const Action& action, std::optional<GateRequest> request = std::nullopt) {
    GateServices services;
    services.policy = &policy;
    services.grants = &grants;
    // The config is read through the fixture when the gate asks for it, so assigning `config`
    // between two calls is enough to lock or unlock.
    services.load_config = [this] { return config; };
    return gate_destructive(repo::Context::at(dir.path()), dir.path(), action,
                            request ? *request : gate_request_for(action), services);
  }
  TempDir dir;
  PolicyRecorder policy;
  GrantsStandIn grants;
  config::ZelkConfig config;
};

// The part in parentheses says why no grant applied. This is the wording when none was found;
// refused grants put their own reasons there.
const char* kProtectedAsk =
    "Agent is about to delete the file `old.txt` \u2014 a protected operation (no grant names this operation and "
    "target). Confirm here, or pre-authorize with `zelk grant issue --op delete --target \"old.txt\"`; logged intent "
    "alone never authorizes this.";

// The logged intent has a removal word and names the file, so it would cover an unprotected
// action. The answer is still a question, which shows that intents carry no weight for a protected
// operation.
TEST_F(GateDestructive, ProtectedActionsNeedAGrantNotAnIntent) {
  log_intents(dir.path(), {{"delete old.txt, it is unused", now_secs()}});
  const Action del = DeleteFile{"old.txt"};
  EXPECT_EQ(gate(del), (Verdict{kProtectedAsk, "ask"}));
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(grants.calls.size(), 1u);
  EXPECT_EQ(grants.calls[0].first, ProtectedOp::Delete);
  EXPECT_EQ(grants.calls[0].second, (std::vector<std::string>{"old.txt"}));

  config = strict(true, true);
  // The same action that was asked about above is now denied, and the text names the grant a human
  // has to issue.
  EXPECT_EQ(gate(del),
            (Verdict{"Strict gatekeeper mode is LOCKED. Agent is about to delete the file `old.txt` \u2014 a "
                     "protected operation that requires a signed human grant (no grant names this "
                     "operation and target). A human must run `zelk grant issue --op delete --target "
                     "\"old.txt\"` first; logged intent alone never authorizes this.",
                     "deny"}));
  // Strict mode on without a complete passcode is not locked.
  config = strict(true, false);
  EXPECT_EQ(gate(del)->decision, "ask");
}

TEST_F(GateDestructive, AGrantAllowsOnceAndRefusalsAreQuoted) {
  // The first field is the command line as typed, with its outer spaces and the `cd`; the second
  // is the segment that matched a rule.
  const Action push =
      Shell{"  cd app && git push --force origin main ", "git push --force origin main", "Force-push to remote",
            ShellOp::GitForcePush};
  grants.next.kind = GrantDecision::Kind::Granted;
  // The message shows the first eight characters of this id, 01234567.
  grants.next.receipt.grant_id = "0123456789abcdef";
  grants.next.receipt.issued_by = "alice";
  grants.next.receipt.verifier = "repo-key";
  EXPECT_EQ(gate(push), (Verdict{"Agent is about to run `  cd app && git push --force origin main ` \u2014 authorized "
                                 "by human grant 01234567 issued by alice (verified repo-key, one-time, now consumed).",
                                 "allow"}));
  ASSERT_EQ(grants.calls.size(), 1u);
  EXPECT_EQ(grants.calls[0].first, ProtectedOp::ForcePush);
  // Two targets are offered to the grant lookup, the matched segment and then the whole line with
  // its outer spaces trimmed. The message above quotes the line untrimmed.
  EXPECT_EQ(grants.calls[0].second,
            (std::vector<std::string>{"git push --force origin main", "cd app && git push --force origin main"}));
  // Consumed: the same command asks again.
  EXPECT_EQ(gate(push)->decision, "ask");

  grants.next.kind = GrantDecision::Kind::Refused;
  // Several refusals are joined with "; " and take the place of the text about no grant naming the
  // target.
  grants.next.refusals = {"grant a1: expired", "grant b2: already used"};
  EXPECT_EQ(gate(push)->reason,
            "Agent is about to run `  cd app && git push --force origin main ` \u2014 a protected operation (grant a1: "
            "expired; grant b2: already used). Confirm here, or pre-authorize with `zelk grant issue --op force-push "
            "--target \"git push --force origin main\"`; logged intent alone never authorizes this.");
}

// An empty `want` means the operation is destructive but not protected, so it is judged by logged
// intents and needs no grant.
TEST_F(GateDestructive, ProtectedOperationsOfRealCommandLines) {
  // The gate decides on the operation the shell rules give; the label is
  // only shown, so a label spelled differently changes nothing.
  struct Case {
    const char* command;
    const char* label;
    std::optional<ProtectedOp> want;
  } cases[] = {
      {"find . -name '*.o' -delete", "Find-and-delete", ProtectedOp::Delete},
      {"find . -exec rm {} +", "Find-and-delete (`-exec rm`)", ProtectedOp::Delete},
      {"git branch -D old", "Force-delete branch", ProtectedOp::Delete},
      {"rm -rf build", "Recursive/forced delete", ProtectedOp::Delete},
      {"shred -u key", "Shred (irrecoverable delete)", ProtectedOp::Delete},
      {"unlink key", "Unlink (deletes a file)", ProtectedOp::Delete},
      {"git clean -fd", "Git clean (deletes untracked files)", ProtectedOp::Delete},
      {"git rm -r src", "Git remove (deletes tracked files)", ProtectedOp::Delete},
      {"mkfs.ext4 /dev/sdb1", "Make filesystem (erases a device)", ProtectedOp::Delete},
      {"wipefs -a /dev/sdb", "Wipe filesystem signatures (`wipefs`)", ProtectedOp::Delete},
      {"git reset --hard", "Hard git reset (discards changes)", ProtectedOp::Reset},
      {"git restore src/a.c", "Restore over working tree (discards changes)", ProtectedOp::Reset},
      {"git checkout -- .", "Checkout over working tree (discards changes)", ProtectedOp::Reset},
      {"git stash drop", "Drop stashed changes", ProtectedOp::Reset},
      {"git stash clear", "Drop stashed changes", ProtectedOp::Reset},
      {"git push --force", "Force-push to remote", ProtectedOp::ForcePush},
      {"git push origin :topic", "Force-push to remote", ProtectedOp::ForcePush},
      {"git push -d origin topic", "Force-push to remote", ProtectedOp::ForcePush},
      {"nc host 80", "Raw network connection (netcat)", std::nullopt},
      {"mv a b", "Move/rename (overwrites destination)", std::nullopt},
      {"truncate -s 0 log", "Truncate file", std::nullopt},
      {"dd if=/dev/zero of=disk.img", "Raw overwrite (`dd of=`)", std::nullopt},
      {"chmod -R 777 /srv", "Recursive permission change outside the work tree (`chmod -R`)", std::nullopt},
      {"chown -R me /srv", "Recursive ownership change outside the work tree (`chown -R`)", std::nullopt},
      {"echo x > out.txt", "Truncating overwrite (`>` redirect)", std::nullopt},
  };
  // The commands are passed to classify as text, and nothing here creates the files they name.
  for (const auto& c : cases) {
    ToolInvocation inv;
    inv.tool_name = "Bash";
    inv.tool_input = Json{{"command", c.command}};
    const Action action = classify(inv, dir.path());
    const auto* sh = std::get_if<Shell>(&action);
    // The pointer is dereferenced next, so a command that is not classified as Shell has to stop
    // the test.
    ASSERT_NE(sh, nullptr) << c.command;
    EXPECT_EQ(sh->label, c.label) << c.command;
    EXPECT_EQ(protected_op_of(action), c.want) << c.command;
    // A label of other text does not move the decision.
    Shell relabelled = *sh;
    // This text resembles the label of a real delete. If the decision looked at the label, rows
    // such as `nc host 80` would turn into protected deletes here.
    relabelled.label = "recursive/forced delete";
    EXPECT_EQ(protected_op_of(relabelled), c.want) << c.command;
  }
  EXPECT_EQ(protected_op_of(DeleteFile{"a"}), ProtectedOp::Delete);
  // Removing a symbol is not protected even though it is reported, so that action goes by intents.
  EXPECT_EQ(protected_op_of(FileWrite{"a", {"f"}, true}), std::nullopt);
}

// Walks one symbol removal through four states: no intent gives ask, locked without an intent
// gives deny, locked with a covering intent gives ask, and unlocked with one gives no verdict.
TEST_F(GateDestructive, UnprotectedActionsAndCoveringIntents) {
  const Action removal = FileWrite{"src/cache.py", {"evict"}, false};
  const std::string what = "remove symbol(s) `evict` from `cache.py`";
  EXPECT_EQ(gate(removal), (Verdict{"Agent is about to " + what +
                                        ", but no logged intent mentions it \u2014 confirm this is intended.",
                                    "ask"}));
  config = strict(true, true);
  EXPECT_EQ(
      gate(removal),
      (Verdict{"Strict gatekeeper mode is LOCKED. Agent is about to " + what +
                   ", but no logged intent mentions it. Log intent first (`zelk log-intent \"\u2026\"`) or have a "
                   "human unlock strict mode.",
               "deny"}));

  // The lead has 28 characters and the tail 200, so the quote is cut from 228 to 160 characters
  // before the ellipsis.
  const std::string long_intent = "Remove evict from the cache " + std::string(200, 'z');
  log_intents(dir.path(), {{long_intent, now_secs()}});
  const std::string quoted = long_intent.substr(0, 160) + "\u2026";
  EXPECT_EQ(gate(removal),
            (Verdict{"Agent is about to " + what + ". It logged an intent covering this \u2014 \"" + quoted +
                         "\" \u2014 but strict gatekeeper mode is LOCKED, and an intent the agent wrote "
                         "itself does not unlock it. Confirm this is intended.",
                     "ask"}));
  // Covered: the agent wrote the intent itself, so it takes the question
  // away and allows nothing outright.
  config = strict(false, false);
  // No verdict differs from "allow": the gate raises no question of its own and leaves the call to
  // whatever else decides.
  EXPECT_EQ(gate(removal), std::nullopt);
  // Covers the four calls above, none of which may ask for a grant.
  EXPECT_TRUE(grants.calls.empty());

  // A label outside the protected set goes by intents. (The built-in
  // policy holds a command that writes no file for a human; a policy
  // without rules leaves it to the gate.)
  const Action nc = Shell{"nc cache 80", "nc cache 80", "Raw network connection (netcat)", ShellOp::Netcat};
  // Compares positions: find gives the offset of the rule name, which has to equal the length of
  // the text expected before it.
  EXPECT_EQ(gate(nc)->reason.find("rule no-declared-impacts"), std::string("Agent is about to run `nc cache 80`, and "
                                                                           "the policy holds this for a human: human "
                                                                           "approval required (")
                                                                   .size());
  // This policy has no rules, so the hold disappears and the intent about the cache that is still
  // in the log covers the command.
  write_text(dir / ".zelk" / "policy.toml", "schema = 1\nversion = \"x\"\n");
  EXPECT_EQ(gate(nc), std::nullopt);

  // A tool that only looks write-capable (not destructive) is left to the
  // agent when covered, locked or not; with no terms nothing covers it.
  const Action tool = UnknownWriteTool{"sync_cache", {"name contains \"sync\""}};
  GateRequest req = gate_request_for(tool);
  // No terms are derived for a tool of unknown effect, so no intent can match and the first call
  // asks.
  EXPECT_TRUE(req.terms.empty());
  EXPECT_EQ(gate(tool, req)->decision, "ask");
  req.terms = {"cache"};
  config = strict(true, true);
  // Locked and covered gives no verdict here, while the symbol removal above was still asked about
  // in the same state.
  EXPECT_EQ(gate(tool, req), std::nullopt);
}

// The order matters for the pending grant: it survives the denial, is spent on the delete below
// .zelk/blocks, and is gone by the last call.
TEST_F(GateDestructive, PolicyDenialComesFirst) {
  grants.next.kind = GrantDecision::Kind::Granted;  // would allow, but is never asked
  const Action del = DeleteFile{".zelk/memory.json"};
  const std::string deny =
      "Policy denies this: agent is about to delete the file `.zelk/memory.json`, but denied (rule "
      "system-zelk-sanctity): Agent may not modify its own supervisor. .zelk/ writes are denied except to the ops-log "
      "directories.";
  EXPECT_EQ(gate(del), (Verdict{deny, "deny"}));
  // A denied action must not use up a human's one-time grant.
  EXPECT_TRUE(grants.calls.empty());

  // The probe: a proposed command block from the hook's own identity.
  ASSERT_TRUE(policy.last_probe);
  // A reference into the recorder, so the fields are read before the next gate call can record
  // another probe.
  const auto& probe = *policy.last_probe;
  EXPECT_EQ(probe.kind, zelk_blocks::BlockKind::Command);
  EXPECT_EQ(probe.state, zelk_blocks::block::BlockState::Proposed);
  EXPECT_EQ(probe.intent.summary, "validate-tool policy probe");
  // The path rules see the target through the declared writes, while the delete itself is
  // expressed as an `rm` command.
  EXPECT_EQ(probe.declared_impacts.writes_paths, (std::vector<std::string>{".zelk/memory.json"}));
  EXPECT_EQ(std::get<zelk_blocks::CommandPayload>(probe.payload).command, "rm .zelk/memory.json");
  EXPECT_EQ(std::get<zelk_blocks::CommandPayload>(probe.payload).cwd, dir.path().string());
  EXPECT_EQ(probe.provenance.actor, "did:zelk:agent/claude-code/validate-tool");
  EXPECT_EQ(policy.last_context->tool, "validate-tool");
  EXPECT_EQ(policy.last_context->repo_root, dir.path());

  ASSERT_TRUE(policy.last_decision);
  // The recorded decision names one rule, so the denial came from the sanctity rule alone.
  EXPECT_EQ(policy.last_decision->rules_fired, (std::vector<std::string>{"system-zelk-sanctity"}));

  // The ops-log directories are open; .git is not.
  EXPECT_EQ(gate(DeleteFile{".zelk/blocks/x.json"})->decision, "allow");  // granted by the pending grant
  // The first 19 characters are exactly the lead "Policy denies this:". An overwrite is not a
  // protected operation, yet the policy still denies it.
  EXPECT_EQ(gate(FileWrite{".git/config", {}, true})->reason.substr(0, 19), "Policy denies this:");

  // A repository policy that compiles replaces the default.
  write_text(dir / ".zelk" / "policy.toml", "schema = 1\nversion = \"x\"\n");
  // With no rules left to deny it, the same delete reaches the grant check. The grant has already
  // been spent, so the answer is ask.
  EXPECT_EQ(gate(del)->decision, "ask");
}

TEST_F(GateDestructive, PolicyReviewHoldsWhatTheGateLetsThrough) {
  // The built-in policy holds secrets for a human: what a cover would take
  // the question from is asked, with the rule's reason.
  const Action env = FileWrite{".env", {}, true};
  // "Rewrite" counts as a removal word and the file is named, so the intent covers the overwrite
  // and the remaining question comes from the policy.
  log_intents(dir.path(), {{"Rewrite .env from the template", now_secs()}});
  const auto held = gate(env);
  ASSERT_TRUE(policy.last_decision);
  EXPECT_EQ(policy.last_decision->verdict, zelk_blocks::block::CapabilityGrade::Gate);
  // Two rules match this path. The secrets rule is first and sets the verdict, and the other
  // appears in the reason under "Other matches".
  EXPECT_EQ(policy.last_decision->rules_fired.front(), "secrets-files");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->decision, "ask");
  EXPECT_EQ(held->reason, "Agent is about to overwrite the existing file `.env` wholesale, and the policy holds this "
                          "for a human: human approval required (rule secrets-files): Secret-adjacent files require "
                          "human review. Other matches: in-repo-reversible-writes (Auto). \u2014 confirm this is "
                          "intended.");

  // The gate's own question and refusal stand as they are.
  log_intents(dir.path(), {});
  // Without a covering intent the gate has its own question, and its text is used in place of the
  // policy's reason.
  EXPECT_EQ(gate(env)->reason, "Agent is about to overwrite the existing file `.env` wholesale, but no logged intent "
                               "mentions it \u2014 confirm this is intended.");
  config = strict(true, true);
  EXPECT_EQ(gate(env)->decision, "deny");
  // A human's grant is the review's answer.
  grants.next.kind = GrantDecision::Kind::Granted;
  EXPECT_EQ(gate(DeleteFile{"certs/server.key"})->decision, "allow");
  // Just one request so far: the overwrites of `.env` are not protected operations and did not
  // look for a grant.
  EXPECT_EQ(grants.calls.size(), 1u);
  // The grant was spent by the previous delete and the gate is still locked, so the same action is
  // now refused.
  EXPECT_EQ(gate(DeleteFile{"certs/server.key"})->decision, "deny");
}

// A policy file that fails to load is not treated as one without rules. The built-in denials still
// hold, and what would have passed becomes a question that names the error.
TEST_F(GateDestructive, PolicyThatCannotBeUsedAsks) {
  const std::string sanctity =
      "Policy denies this: agent is about to delete the file `.zelk/memory.json`, but denied (rule "
      "system-zelk-sanctity): Agent may not modify its own supervisor. .zelk/ writes are denied except to the ops-log "
      "directories.";
  const Action write = FileWrite{"src/x.py", {}, true};
  // Covers src/x.py, which without the policy error would leave the unlocked gate nothing to ask.
  log_intents(dir.path(), {{"Rewrite src/x.py", now_secs()}});
  struct Case {
    const char* name;
    std::string text;
    std::string why;
  } cases[] = {
      {"not TOML", "this is [not toml", ""},
      {"a value of the wrong type",
       "version = \"1\"\nschema = 1\n[[rules]]\nid = \"r\"\nkind = \"path-write\"\npriority = \"1000\"\n"
       "verdict = \"deny\"\nmatch = { paths = [\"src/**\"] }\nreason = \"x\"\n",
       ""},
  };
  for (auto& c : cases) {
    write_text(dir / ".zelk" / "policy.toml", c.text);
    // The expected text is built from the loader's own message, so it follows that wording instead
    // of repeating it.
    auto error = zelk_policy::schema::load_from_str(c.text);
    ASSERT_FALSE(error) << c.name;
    const std::string why = "the repository policy `.zelk/policy.toml` cannot be used (" + error.error().message() + ")";
    config = strict(false, false);
    // Covered or not, the call is asked about, naming the error.
    EXPECT_EQ(gate(write), (Verdict{"Agent is about to overwrite the existing file `src/x.py` wholesale, but " + why +
                                        " \u2014 confirm manually before proceeding.",
                                    "ask"}))
        << c.name;
    // The built-in policy still denies what it denies, and strict mode
    // refuses what it refuses.
    EXPECT_EQ(gate(DeleteFile{".zelk/memory.json"}), (Verdict{sanctity, "deny"})) << c.name;
    config = strict(true, true);
    // The logged intent names another file, so this write is uncovered and the locked gate denies
    // it.
    EXPECT_EQ(gate(FileWrite{"lib/y.py", {}, true})->decision, "deny") << c.name;
    // No grant is spent where the policy's own word is not known.
    grants.next.kind = GrantDecision::Kind::Granted;
    // The gate is locked and a grant is pending, yet the answer is neither allow nor deny but ask.
    EXPECT_EQ(gate(DeleteFile{"old.txt"})->decision, "ask") << c.name;
    EXPECT_TRUE(grants.calls.empty()) << c.name;
    // The grant was not consumed, so it has to be cleared by hand or it would stay pending for the
    // next row.
    grants.next = {};
  }
}

// Inside double quotes a shell still interprets the quote, the dollar sign, the backtick and the
// backslash. Each gets a backslash in the suggested command, so `\z` becomes `\\z`, while the
// sentence before it shows the plain name.
TEST_F(GateDestructive, GrantTargetIsQuotedForTheShell) {
  EXPECT_EQ(gate(DeleteFile{"a\"b $(x) `y` \\z"})->reason,
            "Agent is about to delete the file `a\"b $(x) `y` \\z` \u2014 a protected operation (no grant names this "
            "operation and target). Confirm here, or pre-authorize with `zelk grant issue --op delete --target "
            "\"a\\\"b \\$(x) \\`y\\` \\\\z\"`; logged intent alone never authorizes this.");
}

// The time is passed in, which makes the edges exact: 3600 seconds back still counts and 3601 does
// not, 59 ahead counts and 61 does not. Terms have to arrive in lower case, because the intent is
// lower-cased for matching and the terms are not.
TEST(GateIntentCover, WindowWordsAndOrder) {
  TempDir dir;
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    std::vector<std::string> terms;
    std::optional<std::string> want;
  } cases[] = {
      {"59 s ahead counts", {{"remove the parser", now + 59}}, {"parser"}, "remove the parser"},
      {"61 s ahead does not", {{"remove the parser", now + 61}}, {"parser"}, std::nullopt},
      {"an hour ago counts", {{"remove the parser", now - 3600}}, {"parser"}, "remove the parser"},
      {"3601 s ago does not", {{"remove the parser", now - 3601}}, {"parser"}, std::nullopt},
      {"no removal word", {{"Refactor cache module", now}}, {"cache"}, std::nullopt},
      {"rewrite counts", {{"rewrite the cache", now}}, {"cache"}, "rewrite the cache"},
      {"terms are not lower-cased", {{"Remove Parser", now}}, {"Parser"}, std::nullopt},
      {"intent is lower-cased", {{"Remove Parser", now}}, {"parser"}, "Remove Parser"},
      {"empty term matches nothing", {{"remove x", now}}, {""}, std::nullopt},
      {"no terms", {{"remove x", now}}, {}, std::nullopt},
      {"newest wins", {{"drop old cache", now - 10}, {"drop new cache", now - 5}}, {"cache"}, "drop new cache"},
      {"equal times keep file order",
       {{"strip first cache", now}, {"strip second cache", now}},
       {"cache"},
       "strip first cache"},
  };
  for (const auto& c : cases) {
    log_intents(dir.path(), c.rows);
    auto got = recent_intent_covers(dir.path(), CoverTerms{c.terms}, now);
    // The intent comes back as it was logged, "Remove Parser", and not in the lower-cased form
    // used for matching.
    EXPECT_EQ(got ? std::optional(got->intent) : std::nullopt, c.want) << c.name;
  }
  log_intents(dir.path(), {{"remove x", now}});
  auto got = recent_intent_covers(dir.path(), CoverTerms{{"x"}}, now);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (CoveringIntent{"claude", "remove x", now}));
  // A directory without a log gives no cover, not an error.
  EXPECT_FALSE(recent_intent_covers(dir / "elsewhere", CoverTerms{{"x"}}, now));
  // Short names alone are looked for as well.
  log_intents(dir.path(), {{"drop b from m.py", now}});
  // The three fields are ordinary terms, short names, and the file name that has to appear beside
  // a short name. Here `b` counts because m.py is mentioned too.
  EXPECT_TRUE(recent_intent_covers(dir.path(), CoverTerms{{}, {"b"}, "m.py"}, now));
}

// The rows as written, not all as the writers write them: the answer is the
// one reading every row of the log's recent end and sorting them newest first
// gives.
TEST(GateIntentCover, RawLinesAnswerAsFullyReadRows) {
  TempDir dir;
  const std::uint64_t now = 1'800'000'000;
  auto at = [](std::uint64_t t) { return std::to_string(t); };
  // Builds the JSON by hand so that escapes in the intent reach the file as written; a JSON writer
  // would escape the backslash again.
  auto row = [&](const std::string& intent, std::uint64_t t) {
    return R"({"agent_id":"a","intent":")" + intent + R"(","timestamp":)" + at(t) + "}";
  };
  // Placed first in the file and 100 seconds old. The search goes from the end of the file
  // backwards, so finding this row shows that it went past the lines in between.
  const std::string cover = row("remove the parser", now - 100);
  // Names the parser but has no removal word, so as the last line it gives the search a recent row
  // that covers nothing.
  const std::string other = row("edit the parser", now);
  // The rows about ending the walk put an old line between `other` and `cover`. At 3700 seconds it
  // is outside the window, yet the search goes on and finds `cover`; at 4000 seconds the search
  // stops and the answer is none. A line whose own stamp cannot be read, because it is nested, a
  // text or broken, does not stop it.
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::optional<std::string> want;
    CoverTerms terms = CoverTerms{{"parser"}};
  } cases[] = {
      {"an escaped letter of the word", {row(R"(\u0072emove the parser)", now)}, "remove the parser"},
      {"an escaped key",
       {R"({"agent_id":"a","int\u0065nt":"remove the parser","timestamp":)" + at(now) + "}"},
       "remove the parser"},
      {"upper case and text beyond ASCII", {row("REMOVE \u2014 the parser", now)}, "REMOVE \u2014 the parser"},
      {"an escaped quote inside the intent", {row(R"(say \"remove\" the parser)", now)}, R"(say "remove" the parser)"},
      {"the word in another member only",
       {R"({"agent_id":"a","intent":"edit the parser","change":"remove parser","timestamp":)" + at(now) + "}"},
       std::nullopt},
      {"a nested intent beside the row's own",
       {R"({"agent_id":"a","scope":{"intent":"x"},"intent":"drop the parser","timestamp":)" + at(now) + "}"},
       "drop the parser"},
      {"an escape before the term", {row(R"(remove the\nparser)", now)}, "remove the\nparser"},
      {"a letter beyond ASCII that lower-cases into the term",
       {row("remove the \u212Aernel", now)},
       "remove the \u212Aernel",
       CoverTerms{{"kernel"}}},
      {"a path term by its components",
       {row("Remove ./SRC/m.py.", now)},
       "Remove ./SRC/m.py.",
       CoverTerms{{"src/m.py"}}},
      {"a short name beside its file", {row("drop b from m.py", now), other}, "drop b from m.py",
       CoverTerms{{}, {"b"}, "m.py"}},
      {"a carriage return ends the line", {row("strip the parser", now) + "\r"}, "strip the parser"},
      {"newer row earlier in the file",
       {row("drop new parser", now - 5), row("drop old parser", now - 10)},
       "drop new parser"},
      {"same stamp: the first in the file",
       {row("strip first parser", now), other, row("strip second parser", now)},
       "strip first parser"},
      {"just outside the window", {row("remove the parser", now - 3601), other}, std::nullopt},
      {"an older row within the slack does not end the walk", {cover, row("edit", now - 3700), other},
       "remove the parser"},
      {"an older row beyond the slack ends the walk", {cover, row("edit", now - 4000), other}, std::nullopt},
      {"so does one whose stamp key is escaped",
       {cover, R"({"intent":"edit","time\u0073tamp":)" + at(now - 4000) + "}", other},
       std::nullopt},
      {"so does one that writes the key twice",
       {cover, R"({"intent":"edit","kind":"timestamp","timestamp":)" + at(now - 4000) + "}", other},
       std::nullopt},
      {"a nested stamp is no stamp of the row",
       {cover, R"({"intent":"edit","scope":{"timestamp":)" + at(now - 4000) + "}}", other},
       "remove the parser"},
      {"nor is a text", {cover, R"({"intent":"edit","timestamp":"1"})", other}, "remove the parser"},
      {"a broken line ends nothing", {cover, R"({"intent":"edit","timestamp":)" + at(now - 4000), other},
       "remove the parser"},
  };
  const std::filesystem::path log = dir / ".zelk" / "intent_log.jsonl";
  for (const auto& c : cases) {
    const CoverTerms& terms = c.terms;
    std::string text;
    for (const auto& l : c.lines) text += l + "\n";
    write_text(log, text);
    auto got = find_covering_intent(dir.path(), terms, now);
    // There are two levels: the outer value says that the search worked, and the optional inside
    // says whether an intent covers the terms.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got ? std::optional((*got)->intent) : std::nullopt, c.want) << c.name;

    // From here the answer is worked out a second way, by reading the rows in full, and serves as
    // the reference for the search.
    auto rows = intent_log::read_rows_since(log, now - 3600);
    ASSERT_TRUE(rows) << c.name;
    // The read is given just the lower bound, so rows too far ahead have to be removed here; 60
    // seconds ahead is the last stamp kept.
    std::erase_if(*rows, [&](const auto& r) { return r.timestamp < now - 3600 || r.timestamp > now + 60; });
    // Rows with equal stamps have to keep their file order, or "strip second parser" could come
    // out ahead of the first.
    intent_log::sort_newest_first(*rows);
    std::optional<CoveringIntent> read_all;
    for (const auto& r : *rows) {
      // The first match in this order is the newest one, so the loop stops there.
      if (intent_covers(r.intent, terms)) {
        read_all = CoveringIntent{r.agent_id, r.intent, r.timestamp};
        break;
      }
    }
    // Compares agent and timestamp as well, which the check on the intent text above leaves out.
    EXPECT_EQ(*got, read_all) << c.name;
  }
}

// An intent covers an action when it has a removal word and names a term, both as whole words.
// "Caching rewrite" has the removal word but not `cache`, and "dropdown cache" has the term but no
// removal word.
TEST(GateIntentCover, WholeWordsAndPathComponents) {
  const CoverTerms tee{{"m.py", "src/m.py"}};
  // "obsolete" contains a `b`, but a short name has to stand alone, so the feature flag row is not
  // covered.
  const CoverTerms b_in_m{{"m.py", "src"}, {"b"}, "m.py"};
  // With no ordinary terms, a match has to come from `b` beside `m`. "Drop B from m.py" and "Drop
  // b, it is unused" both fail, while "Drop `b` from m" passes.
  const CoverTerms b_in_bare_m{{}, {"b"}, "m"};
  // One term keeps the leading "./", yet "Remove build/cache/" is covered, while "cached" and
  // "cache-warmer" do not count as `cache`.
  const CoverTerms cache{{"./build/cache", "cache"}};
  struct Case {
    const char* intent;
    CoverTerms terms;
    bool covers;
  } cases[] = {
      // A term inside another word names nothing.
      {"Remove the outdated steering notes from the docs", CoverTerms{{"tee"}}, false},
      {"Remove the outdated steering notes from the docs", CoverTerms{{"docs"}}, true},
      {"Remove the outdated steering notes from the docs", tee, false},
      {"Drop the obsolete feature flag", b_in_m, false},
      {"Drop the obsolete feature flag", CoverTerms{{"flag"}}, true},
      // Paths by whole components, the way an intent writes them.
      {"Remove src/m.py.", tee, true},
      {"Remove `m.py`, it is dead", tee, true},
      {"Remove the m.pyc files", tee, false},
      {"Remove build/cache/", cache, true},
      {"Remove the cache: ./build/cache", cache, true},
      {"Remove the cached values", cache, false},
      {"Remove the cache-warmer", cache, false},
      {"Remove /srv/app/build/cache", CoverTerms{{"build/cache"}}, true},
      {"Remove /srv/app/build/caches", CoverTerms{{"build/cache"}}, false},
      {"Remove cache/build", CoverTerms{{"build/cache"}}, false},
      // A short name only exactly, beside the name of its file.
      {"Drop b from m.py", b_in_m, true},
      {"Drop B from m.py", b_in_bare_m, false},
      {"Drop b, it is unused", b_in_bare_m, false},
      {"Drop `b` from m", b_in_bare_m, true},
      {"Drop ab from m", b_in_bare_m, false},
      {"Drop b", CoverTerms{{}, {"b"}, ""}, false},
      // The removal word is a whole word too, in any of its forms.
      {"Add stripe checkout", CoverTerms{{"checkout"}}, false},
      {"Fix the dropdown cache", cache, false},
      {"Refactor remove_handler in cache", cache, false},
      {"Removing the cache", cache, true},
      {"Cache cleanup", cache, true},
      {"DELETED the cache", cache, true},
      {"Clean-up of the cache", cache, true},
      {"Rewrote the cache", cache, true},
      {"Deprecation of the cache", cache, true},
      {"Caching rewrite", cache, false},
  };
  // The intent text serves as the row's name in a failure; rows that share a text differ in their
  // terms.
  for (const auto& c : cases) EXPECT_EQ(intent_covers(c.intent, c.terms), c.covers) << c.intent;
}

}  // namespace
}  // namespace zelk::validate_tool
