// The team and cloud command sets (team, live, recall, memory-cloud, a2a-task, pr, keys) against
// argument vectors: what each line reads into its record, or that the parser refuses it with
// status 2 (a missing verb, a missing required option, a nested set without its verb among them).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/a2a_task.hpp"
#include "cli/commands/keys.hpp"
#include "cli/commands/live.hpp"
#include "cli/commands/memory_cloud.hpp"
#include "cli/commands/pr.hpp"
#include "cli/commands/recall.hpp"
#include "cli/commands/team.hpp"

namespace {

using namespace zelk;
using namespace zelk::app;
using Args = std::vector<std::string>;
using O = std::optional<std::string>;
using I = std::optional<std::int64_t>;

// The command tree is built on the first call and then shared read-only by the cases, so a case
// must not depend on changing it.
const cli::Command& root() {
  static const cli::Command r = build_root();
  return r;
}

// Unwraps what a read() returned. On an error it records a test failure and hands back a default
// R, so the caller's checks still run; R must therefore be default-constructible.
template <class R>
R record(Result<R> r) {
  // The streamed part is evaluated only when the check fails, so error() is not touched on a
  // result that holds a value.
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r ? std::move(*r) : R{};
}

// Picks the verb V out of a variant and returns a copy, so it may be called on a temporary record.
// A wrong verb is recorded as a failure and gives a default V, where a bare std::get would throw
// and end the test.
template <class V, class S>
V alt(const S& set) {
  EXPECT_TRUE(std::holds_alternative<V>(set));
  return std::holds_alternative<V>(set) ? std::get<V>(set) : V{};
}

// One table row. Writing nullptr for check leaves the std::function empty, and run_cases takes
// that as an expected refusal.
struct Case {
  Args args;
  std::function<void(const cli::Matches&)> check;  // empty: refused with status 2
};

// Runs a table in order. The ASSERT macros return from this function, so a line that is wrongly
// parsed or wrongly refused ends the table there, while a failed EXPECT inside a check lets the
// later rows run.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += (line.empty() ? "" : " ") + w;
    // Failures raised inside the check, and in record() or alt() beneath it, also print this
    // command line, which is how a failing row is found.
    SCOPED_TRACE("zelk " + line);
    auto parsed = cli::parse(root(), c.args, cli::ParseOptions{});
    if (!c.check) {
      ASSERT_FALSE(parsed.has_value()) << "parsed, expected a usage error";
      EXPECT_EQ(parsed.error().status(), 2) << parsed.error().rendered;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().rendered;
    // Checks get the matches of the top-level subcommand, not of the root, because that is the
    // level each command's read() takes.
    c.check(*parsed->sub());
  }
}

namespace tm = cmd::team;
namespace lv = cmd::live;
namespace rc = cmd::recall;
namespace mc = cmd::memory_cloud;
namespace at = cmd::a2a_task;
namespace pr = cmd::pr;
namespace ks = cmd::keys;

// These shortcuts join the command's read() with record(), so a check can go from matches to the
// verb variant in one call and pass it to alt().
rc::RecallAction recall_of(const cli::Matches& m) { return record(rc::read(m)).command; }
mc::MemoryCloudAction memory_of(const cli::Matches& m) { return record(mc::read(m)).command; }
at::A2aTaskAction task_of(const cli::Matches& m) { return record(at::read(m)).command; }
pr::PrAction pr_of(const cli::Matches& m) { return record(pr::read(m)).command; }
// Goes one level deeper than pr_of: it first requires the commit-review verb, then returns the
// variant of its own nested verbs.
pr::CommitReviewAction commit_review_of(const cli::Matches& m) {
  return alt<pr::CommitReview>(pr_of(m)).command;
}
ks::KeysAction keys_of(const cli::Matches& m) { return record(ks::read(m)).command; }

TEST(CloudSetsGrammar, TeamAndLive) {
  run_cases({
      {{"team"}, nullptr},
      {{"live"}, nullptr},
      {{"team", "zones"}, nullptr},
      {{"team", "responder"}, nullptr},
      {{"team", "knowledge", "store", "--question", "q"}, nullptr},
      {{"team", "zones", "claim", "src/**", "--mode", "block"}, [](const auto& m) {
         // Two alt() calls mirror the two levels of verbs: first zones under team, then claim
         // under zones.
         auto z = alt<tm::Zones>(record(tm::read(m)).command);
         auto c = alt<tm::ZonesClaim>(z.action);
         EXPECT_EQ(c.patterns, (Args{"src/**"}));
         EXPECT_EQ(c.mode, "block");
       }},
      {{"team", "responder", "enable", "--daily-cap=-3"}, nullptr},
      {{"live", "bogus"}, nullptr},
      {{"live", "sync"}, nullptr},
      {{"live", "sync", "commits", "--limit=-3"}, nullptr},
      {{"live", "sync", "commits"}, [](const auto& m) {
         auto s = alt<lv::Sync>(record(lv::read(m)).command);
         // This is the default when no --limit is given. The row before shows that a negative
         // limit is refused even in the --limit=-3 form.
         EXPECT_EQ(alt<lv::SyncCommits>(s.command).limit, 100u);
       }},
  });
}

TEST(CloudSetsGrammar, Recall) {
  run_cases({
      {{"recall"}, nullptr},
      {{"recall", "bogus"}, nullptr},
      {{"recall", "--json"}, nullptr},
      {{"recall", "events"}, [](const auto& m) {
         auto r = alt<rc::Events>(recall_of(m));
         EXPECT_FALSE(r.event_type || r.agent || r.focus_fn || r.focus_file || r.repo || r.intent_type);
         // An optional counts as true here as soon as it holds a value, even 0 or an empty string,
         // so this proves that the options were left unset and not merely zero.
         EXPECT_FALSE(r.window_hours || r.limit || r.json);
       }},
      {{"recall", "events", "--type", "BugFix", "--focus-fn", "f", "--limit", "0", "--json"}, [](const auto& m) {
         auto r = alt<rc::Events>(recall_of(m));
         // The flag is --type although the field is intent_type; a later row has --intent-type
         // refused for this verb.
         EXPECT_EQ(r.intent_type, O("BugFix"));
         EXPECT_EQ(r.focus_fn, O("f"));
         // An explicit 0 is kept as a value and stays distinct from an absent limit.
         EXPECT_EQ(r.limit, I(0));
         EXPECT_TRUE(r.json);
       }},
      {{"recall", "events", "--type", "NotAType"}, [](const auto& m) {
         EXPECT_EQ(alt<rc::Events>(recall_of(m)).intent_type, O("NotAType")) << "not judged by the grammar";
       }},
      {{"recall", "events", "--intent-type", "BugFix"}, nullptr},
      {{"recall", "events", "--repo", "a", "--repo", "b"}, nullptr},
      {{"recall", "events", "--window-hours", "1.5"}, nullptr},
      {{"recall", "arc"}, nullptr},
      {{"recall", "arc", "--agent", "a1", "--window-hours=-3", "--gap-minutes", "30"}, [](const auto& m) {
         auto r = alt<rc::Arc>(recall_of(m));
         EXPECT_EQ(r.agent, "a1");
         // A negative number must be joined with an equals sign: --window-hours=-3 reads as -3,
         // while the same value as a separate word is refused two rows of this verb later on.
         EXPECT_EQ(r.window_hours, I(-3));
         EXPECT_EQ(r.gap_minutes, I(30));
       }},
      {{"recall", "arc", "--agent", "a1", "--window-hours", "-3"}, nullptr},
      {{"recall", "narrate-blocks"}, [](const auto& m) {
         auto r = alt<rc::NarrateBlocks>(recall_of(m));
         // Unlike the window of events and arc, this one has a default, so the body gets a number
         // even when the option is absent.
         EXPECT_EQ(r.since_hours, 24);
         EXPECT_TRUE(r.kind.empty());
         EXPECT_EQ(r.list_limit, 10u);
         EXPECT_FALSE(r.actor || r.intent_type || r.json);
       }},
      {{"recall", "narrate-blocks", "--kind", "command", "--kind", "message"}, [](const auto& m) {
         // Repeating --kind appends to the list in command-line order, whereas repeating a
         // single-valued option such as --repo is refused.
         EXPECT_EQ(alt<rc::NarrateBlocks>(recall_of(m)).kind, (Args{"command", "message"}));
       }},
      {{"recall", "narrate-blocks", "--kind", "command,message", "--since-hours=-2"}, [](const auto& m) {
         auto r = alt<rc::NarrateBlocks>(recall_of(m));
         EXPECT_EQ(r.kind, (Args{"command,message"})) << "a comma does not split";
         // The hours are signed and take -2, but the next row refuses --list-limit=-1 in the same
         // joined form, since that count may not be negative.
         EXPECT_EQ(r.since_hours, -2);
       }},
      {{"recall", "narrate-blocks", "--list-limit=-1"}, nullptr},
      {{"recall", "narrate-blocks", "--list-limit", "+7"}, [](const auto& m) {
         // A leading plus sign is accepted and dropped: +7 reads as 7.
         EXPECT_EQ(alt<rc::NarrateBlocks>(recall_of(m)).list_limit, 7u);
       }},
      {{"recall", "timeline"}, nullptr},
      {{"recall", "timeline", "--function-name", "parse"}, [](const auto& m) {
         EXPECT_EQ(alt<rc::Timeline>(recall_of(m)).function_name, "parse");
       }},
      {{"recall", "narrate-cloud", "--agent", "a1"}, nullptr},
      {{"recall", "narrate-cloud", "--type", "BugFix"}, nullptr},
      {{"recall", "narrate-cloud", "--tier", "bottomless"}, [](const auto& m) {
         // This verb takes --tier but not the --agent or --type of its siblings, as the two rows
         // above show.
         EXPECT_EQ(alt<rc::NarrateCloud>(recall_of(m)).tier, O("bottomless"));
       }},
      {{"recall", "agent-digest"}, nullptr},
      {{"recall", "agent-digest", "--agent", "a1", "--json"}, [](const auto& m) {
         auto r = alt<rc::AgentDigest>(recall_of(m));
         EXPECT_EQ(r.agent, "a1");
         EXPECT_TRUE(r.json);
       }},
      {{"recall", "multi-arc", "--agents", "a,b,c"}, [](const auto& m) {
         // The list stays one string with its commas; the grammar does not split it, so that is
         // left to whoever uses the record.
         EXPECT_EQ(alt<rc::MultiArc>(recall_of(m)).agents, "a,b,c");
       }},
      {{"recall", "multi-arc"}, nullptr},
  });
}

TEST(CloudSetsGrammar, MemoryCloud) {
  run_cases({
      {{"memory-cloud"}, nullptr},
      {{"memory-cloud", "bogus"}, nullptr},
      {{"memory-cloud", "list"}, [](const auto& m) {
         auto r = alt<mc::List>(memory_of(m));
         EXPECT_FALSE(r.page || r.limit || r.json);
       }},
      {{"memory-cloud", "list", "--page", "0", "--limit=-5"}, [](const auto& m) {
         auto r = alt<mc::List>(memory_of(m));
         // Page 0 and limit -5 both pass: the parser only asks for an integer, which is why the
         // word ten is refused in the next row, and applies no range.
         EXPECT_EQ(r.page, I(0));
         EXPECT_EQ(r.limit, I(-5));
       }},
      {{"memory-cloud", "list", "--limit", "ten"}, nullptr},
      {{"memory-cloud", "push", "--entry-id", "mem-1", "--body", "note"}, nullptr},
      {{"memory-cloud", "push", "--body", "note", "--title", "t"}, [](const auto& m) {
         auto r = alt<mc::Push>(memory_of(m));
         // The entry id and the body exclude each other: the row above gives both and is refused,
         // while a body with a title goes through.
         EXPECT_EQ(r.entry_id, O());
         EXPECT_EQ(r.body, O("note"));
         EXPECT_EQ(r.title, O("t"));
       }},
      {{"memory-cloud", "push"}, [](const auto& m) {
         auto r = alt<mc::Push>(memory_of(m));
         // Neither an entry id nor a body is demanded by the parser, so code that uses this record
         // must cope with both being absent.
         EXPECT_FALSE(r.entry_id || r.body || r.title || r.kind || r.repo_full_name || r.json);
       }},
      {{"memory-cloud", "push", "--kind", "decision", "--kind", "gotcha"}, nullptr},
      {{"memory-cloud", "retract"}, nullptr},
      {{"memory-cloud", "retract", "--entry-id", "mem-1", "--json"}, [](const auto& m) {
         auto r = alt<mc::Retract>(memory_of(m));
         // Here the entry id is required, unlike in push, so the field is compared as a plain
         // string.
         EXPECT_EQ(r.entry_id, "mem-1");
         EXPECT_TRUE(r.json);
       }},
  });
}

TEST(CloudSetsGrammar, A2aTask) {
  run_cases({
      {{"a2a-task"}, nullptr},
      {{"a2a-task", "bogus"}, nullptr},
      {{"a2a-task", "create", "--agent-kind", "k"}, nullptr},
      {{"a2a-task", "create", "--agent-kind", "k", "--input", "i"}, [](const auto& m) {
         auto r = alt<at::Create>(task_of(m));
         EXPECT_EQ(r.agent_kind, "k");
         EXPECT_EQ(r.input, "i");
         // With just the two required options given, the rest must be unset; one joined check
         // covers them, so a failure does not say which field was filled.
         EXPECT_FALSE(r.repo || r.context_id || r.metadata_json || r.parent || r.kind || r.acceptance_criteria ||
                      r.branch || r.assignee || r.status || r.json);
         EXPECT_TRUE(r.tag.empty());
       }},
      {{"a2a-task", "create", "--agent-kind", "", "--input", "i", "--tag", "a", "--tag", "b,c", "--tag", "a",
        "--kind", "epic", "--status", "bogus"},
       [](const auto& m) {
         auto r = alt<at::Create>(task_of(m));
         // An empty string counts as a given value, so it satisfies a required option.
         EXPECT_EQ(r.agent_kind, "");
         // Tags keep their order, their duplicates and their commas: a, then b,c as one tag, then
         // a again.
         EXPECT_EQ(r.tag, (Args{"a", "b,c", "a"}));
         EXPECT_EQ(r.kind, O("epic"));
         // The status is taken as free text, so an unknown word gets past the parser.
         EXPECT_EQ(r.status, O("bogus"));
       }},
      {{"a2a-task", "create", "--agent-kind", "k", "--input", "i", "--repo", "a", "--repo", "b"}, nullptr},
      {{"a2a-task", "get", "t-1", "--json"}, [](const auto& m) {
         auto r = alt<at::Get>(task_of(m));
         // The id is a positional word: the rows below refuse it as --id, and refuse a second id
         // as well.
         EXPECT_EQ(r.id, "t-1");
         EXPECT_TRUE(r.json);
       }},
      {{"a2a-task", "get", "--id", "t-1"}, nullptr},
      {{"a2a-task", "get", "t-1", "t-2"}, nullptr},
      {{"a2a-task", "list", "--limit", "100000"}, [](const auto& m) {
         // The parser sets no ceiling at this size; 100000 arrives unreduced.
         EXPECT_EQ(alt<at::List>(task_of(m)).limit, I(100000));
       }},
      {{"a2a-task", "list", "--limit", "ten"}, nullptr},
      {{"a2a-task", "delete", "t-1", "--json"}, [](const auto& m) {
         auto r = alt<at::Delete>(task_of(m));
         EXPECT_EQ(r.id, "t-1");
         EXPECT_TRUE(r.json);
       }},
      {{"a2a-task", "patch", "t-1"}, nullptr},
      {{"a2a-task", "patch", "t-1", "--status", "completed"}, [](const auto& m) {
         auto r = alt<at::Patch>(task_of(m));
         // The status is what a patch cannot do without: the row above gives only the id and is
         // refused.
         EXPECT_EQ(r.status, "completed");
         EXPECT_FALSE(r.result_json || r.error_message || r.json);
       }},
  });
}

TEST(CloudSetsGrammar, PullRequest) {
  run_cases({
      {{"pr"}, nullptr},
      {{"pr", "bogus"}, nullptr},
      {{"pr", "review", "--pr", "42"}, [](const auto& m) {
         auto r = alt<pr::Review>(pr_of(m));
         // The number is required, so --dry-run with --base alone is refused in the next row.
         EXPECT_EQ(r.pr, 42);
         EXPECT_FALSE(r.dry_run);
         EXPECT_EQ(r.base, O());
       }},
      {{"pr", "review", "--dry-run", "--base", "main"}, nullptr},
      {{"pr", "review", "--pr", "2147483647"}, [](const auto& m) {
         // This is the largest 32-bit signed value; one more, 2147483648, is refused below instead
         // of wrapping round to a negative number.
         EXPECT_EQ(alt<pr::Review>(pr_of(m)).pr, 2147483647);
       }},
      {{"pr", "review", "--pr=-2147483648"}, [](const auto& m) {
         // Written as a subtraction because the minus sign is not part of a C++ literal:
         // 2147483648 alone would not fit a 32-bit int, while -2147483647 - 1 stays within it.
         EXPECT_EQ(alt<pr::Review>(pr_of(m)).pr, -2147483647 - 1);
       }},
      {{"pr", "review", "--pr", "2147483648"}, nullptr},
      {{"pr", "connect", "bitbucket"}, [](const auto& m) {
         EXPECT_EQ(alt<pr::Connect>(pr_of(m)).platform, "bitbucket");
       }},
      {{"pr", "connect"}, nullptr},
      {{"pr", "feedback", "e1", "good"}, [](const auto& m) {
         auto r = alt<pr::Feedback>(pr_of(m));
         EXPECT_EQ(r.event_id, "e1");
         EXPECT_EQ(r.verdict, "good");
         // The note has to come from an option: the verb takes two positional words, and a third
         // one is refused below.
         EXPECT_EQ(r.note, O());
       }},
      {{"pr", "feedback", "e1"}, nullptr},
      {{"pr", "feedback", "e1", "good", "extra"}, nullptr},
      {{"pr", "status"}, [](const auto& m) { alt<pr::Status>(pr_of(m)); }},
      {{"pr", "status", "x"}, nullptr},
      // The nested set wants its own verb.
      {{"pr", "commit-review"}, nullptr},
      {{"pr", "commit-review", "status"}, nullptr},
      {{"pr", "commit-review", "--json"}, nullptr},
      {{"pr", "commit-review", "list", "--repo", "o/r", "--platform", "github", "--pr-number", "7"},
       [](const auto& m) {
         // The nested verb is reached through commit_review_of, which also checks that the outer
         // verb was commit-review.
         auto r = alt<pr::CommitReviewList>(commit_review_of(m));
         EXPECT_EQ(r.repo, "o/r");
         EXPECT_EQ(r.platform, "github");
         EXPECT_EQ(r.pr_number, 7);
         // The limit has a 64-bit bound: the last row of this table passes 9223372036854775808,
         // one above the largest signed 64-bit value, and is refused.
         EXPECT_FALSE(r.intent_type || r.limit || r.json);
       }},
      {{"pr", "commit-review", "list", "--repo", "o/r", "--platform", "github"}, nullptr},
      {{"pr", "commit-review", "get", "abc123", "--repo", "o/r", "--platform", "gitlab", "--pr-number", "1"},
       [](const auto& m) {
         auto r = alt<pr::CommitReviewGet>(commit_review_of(m));
         // The commit is positional while repository, platform and number are options; leaving out
         // the number is refused in the next row.
         EXPECT_EQ(r.commit_sha, "abc123");
         EXPECT_EQ(r.platform, "gitlab");
       }},
      {{"pr", "commit-review", "get", "abc123", "--repo", "o/r", "--platform", "gitlab"}, nullptr},
      {{"pr", "commit-review", "generate", "--repo", "o/r", "--platform", "github", "--pr-number", "3",
        "--commits-json-file", "-"},
       [](const auto& m) {
         auto r = alt<pr::CommitReviewGenerate>(commit_review_of(m));
         // A lone dash is read as a value, not as the start of an option, so it reaches the record
         // unchanged. Leaving the option out altogether is refused.
         EXPECT_EQ(r.commits_json_file, "-");
         EXPECT_EQ(r.pr_review_event_id, O());
       }},
      {{"pr", "commit-review", "generate", "--repo", "o/r", "--platform", "github", "--pr-number", "3"}, nullptr},
      {{"pr", "commit-review", "list", "--repo", "o/r", "--platform", "g", "--pr-number", "1", "--limit",
        "9223372036854775808"},
       nullptr},
  });
}

TEST(CloudSetsGrammar, Keys) {
  run_cases({
      {{"keys"}, nullptr},
      {{"keys", "bogus"}, nullptr},
      {{"keys", "init"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::Init>(keys_of(m)).passphrase, O()) << "typed at the terminal, or read from standard input";
       }},
      {{"keys", "init", "--passphrase", "-"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::Init>(keys_of(m)).passphrase, "-") << "the command reads standard input";
       }},
      {{"keys", "init", "--passphrase", ""}, [](const auto& m) {
         // An empty passphrase is still a given one. An unset optional never equals a string, so
         // this check would fail if the empty value were treated as absent.
         EXPECT_EQ(alt<ks::Init>(keys_of(m)).passphrase, "");
       }},
      {{"keys", "show"}, [](const auto& m) { alt<ks::Show>(keys_of(m)); }},
      {{"keys", "show", "extra"}, nullptr},
      {{"keys", "unlock", "acme", "--passphrase", "pw"}, [](const auto& m) {
         auto r = alt<ks::Unlock>(keys_of(m));
         // The organisation is a positional word for unlock but an option for rotate; each verb
         // refuses the other's form.
         EXPECT_EQ(r.org_slug, "acme");
         EXPECT_EQ(r.passphrase, "pw");
       }},
      {{"keys", "unlock", "--org-slug", "acme", "--passphrase", "pw"}, nullptr},
      {{"keys", "rotate", "acme"}, nullptr},
      {{"keys", "rotate", "--org-slug", "acme"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::Rotate>(keys_of(m)).org_slug, "acme");
       }},
      {{"keys", "export"}, nullptr},
      {{"keys", "import"}, nullptr},
      {{"keys", "import", "--file", "id.age"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::Import>(keys_of(m)).file, "id.age");
       }},
      {{"keys", "sigstore-verify", "m.json"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::SigstoreVerify>(keys_of(m)).pubkey_b64, O());
       }},
      {{"keys", "sigstore-verify", "m.json", "--pubkey-b64", "not base64"}, [](const auto& m) {
         // The key text is not decoded while parsing, so a malformed key is not turned away at
         // this stage.
         EXPECT_EQ(alt<ks::SigstoreVerify>(keys_of(m)).pubkey_b64, O("not base64"));
       }},
      {{"keys", "sigstore-sign"}, nullptr},
      {{"keys", "rekor-publish", "m.json"}, [](const auto& m) {
         auto r = alt<ks::RekorPublish>(keys_of(m));
         // No URL is given on this line, so the record carries the default, the public Rekor
         // service; the output path has no default and stays unset.
         EXPECT_EQ(r.rekor_url, "https://rekor.sigstore.dev");
         EXPECT_EQ(r.out, O());
       }},
      {{"keys", "rekor-verify", "m.json", "--sidecar", "s.json"}, [](const auto& m) {
         EXPECT_EQ(alt<ks::RekorVerify>(keys_of(m)).sidecar, O("s.json"));
       }},
      {{"keys", "sigstore-rotate"}, [](const auto& m) { EXPECT_FALSE(alt<ks::SigstoreRotate>(keys_of(m)).json); }},
      {{"keys", "sigstore-pull", "--json"}, [](const auto& m) { EXPECT_TRUE(alt<ks::SigstorePull>(keys_of(m)).json); }},
      {{"keys", "sigstore-status", "--json"}, [](const auto& m) {
         // Flags belong to single verbs: --json is known to these sigstore verbs, while --force on
         // sigstore-rotate is refused below.
         EXPECT_TRUE(alt<ks::SigstoreStatus>(keys_of(m)).json);
       }},
      {{"keys", "sigstore-rotate", "--force"}, nullptr},
  });
}

}  // namespace
