// The cloud-side commands against a stand-in of the cloud service: the one
// request each sends (path, query, body key order, token), the checks that
// stop it before anything is sent, and the text each prints.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "cloud/cloud_commands/cloud_commands.hpp"
#include "cloud/cloud_commands/tests/stub_cloud.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

// The argument records are filled by their leading fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace zelk;
using namespace zelk::cloud_commands;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

using Cloud = zelk_test::StubCloud;

// Every call here also carries arguments that would fail their own checks, so getting kNoToken
// back proves that the token is looked at first.
TEST(CloudCommands, WithoutATokenNothingElseIsLookedAt) {
  Cloud c;
  c.ctx.env.erase("ZELK_CLOUD_TOKEN");
  const std::string no = std::string(cloud_request::kNoToken);
  EXPECT_EQ(run_a2a_task(c.ctx, a2a::Create{}, c.io()).error().message, no);
  EXPECT_EQ(run_a2a_task(c.ctx, a2a::Get{"///"}, c.io()).error().message, no);
  EXPECT_EQ(run_webhooks(c.ctx, webhooks::Create{}, c.io()).error().message, no);
  EXPECT_EQ(run_handover_cloud(c.ctx, handover_cloud::Push{" ", " ", " ", {}, false}, c.io()).error().message, no);
  EXPECT_EQ(run_pr_commit_review(c.ctx, commit_review::List{}, c.io()).error().message, no);
  // Asserted before the card request, because that one does reach the stub and would hide an
  // earlier stray request.
  EXPECT_TRUE(c.seen().empty());
  // The card is public: no token needed, none sent.
  c.answer(200, R"({"name":"zelk"})");
  ASSERT_TRUE(run_agent_card(c.ctx, AgentCard{}, c.io()));
  ASSERT_EQ(c.seen().size(), 1u);
  EXPECT_EQ(c.seen()[0].target, "/.well-known/agent-card.json");
  EXPECT_FALSE(c.seen()[0].headers.contains("authorization"));
}

// Runs a table of bad arguments, each paired with the start of its message. Here the token is
// present, so the argument checks themselves are what stops the command.
TEST(CloudCommands, ArgumentChecksSendNothing) {
  a2a::Create kinded{"k", "in"};
  // Kinds are matched with their case, so "Task" is refused although "task" is valid.
  kinded.kind = "Task";
  a2a::Create needs_criteria{"k", "in"};
  needs_criteria.kind = "wave";
  // Blanks alone do not count as criteria. The test needs a kind such as "wave", since without a
  // kind empty criteria are accepted, as the first task request below shows.
  needs_criteria.acceptance_criteria = "  ";
  a2a::Create runtime{"k", "in"};
  // The blanks check that the status is trimmed before it is compared and quoted: the message
  // names 'working' without them.
  runtime.status = " working ";
  a2a::Create bad_meta{"k", "in"};
  bad_meta.metadata_json = "{oops";
  a2a::Patch bad_result{"t1", "completed", "[1,"};
  // The lambdas hold the records above by reference, so those must stay alive until the loop has
  // run. Each takes its Cloud as a parameter instead, which lets every case start with a fresh
  // one.
  const std::vector<std::pair<std::function<Result<void>(Cloud&)>, std::string>> cases = {
      {[&](Cloud& c) { return run_a2a_task(c.ctx, a2a::Create{" ", "in"}, c.io()); }, "--agent-kind is required"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, a2a::Create{"k", "\t"}, c.io()); }, "--input is required"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, kinded, c.io()); },
       "--kind must be one of plan|wave|task|subtask, got 'Task'"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, needs_criteria, c.io()); },
       "--acceptance-criteria is required (non-empty) when --kind=wave"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, runtime, c.io()); },
       "--status must be draft|planned (visibility states) — 'working' is a runtime state the server owns"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, bad_meta, c.io()); }, "--metadata-json is not valid JSON: "},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, a2a::Get{"//"}, c.io()); }, "id contains no url-safe characters"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, a2a::Patch{"t1", " "}, c.io()); }, "--status is required"},
      {[&](Cloud& c) { return run_a2a_task(c.ctx, bad_result, c.io()); }, "--result-json is not valid JSON: "},
      {[&](Cloud& c) { return run_webhooks(c.ctx, webhooks::Create{" ", "https://h"}, c.io()); },
       "--webhook-type is required (e.g. 'slack' or 'discord')"},
      {[&](Cloud& c) { return run_webhooks(c.ctx, webhooks::Create{"slack", " "}, c.io()); }, "--webhook-url is required"},
      {[&](Cloud& c) { return run_webhooks(c.ctx, webhooks::Toggle{"../", true}, c.io()); },
       "id contains no url-safe characters"},
      {[&](Cloud& c) { return run_agent_card(c.ctx, AgentCard{" ", {}, false}, c.io()); }, "--host cannot be empty"},
      {[&](Cloud& c) { return run_handover_cloud(c.ctx, handover_cloud::Push{" ", " ", " "}, c.io()); },
       "--session-id is required"},
      {[&](Cloud& c) { return run_handover_cloud(c.ctx, handover_cloud::Push{"s", "a", "\n"}, c.io()); },
       "--summary is required"},
      {[&](Cloud& c) { return run_pr_commit_review(c.ctx, commit_review::Get{"abc", " ", " "}, c.io()); },
       "--repo is required"},
      {[&](Cloud& c) { return run_pr_commit_review(c.ctx, commit_review::Get{"!!!", "a/b", "github"}, c.io()); },
       "commit_sha contains no url-safe characters"},
      {[&](Cloud& c) {
         // Valid JSON of the wrong shape: an object around the array is refused, which shows that
         // the outer type is checked and not only the syntax.
         c.in.str(R"({"commits":[]})");
         return run_pr_commit_review(c.ctx, commit_review::Generate{"a/b", "github", 1, "-"}, c.io());
       },
       "--commits-json-file must contain a JSON array (CommitInput[])"},
      {[&](Cloud& c) { return run_pr_commit_review(c.ctx, commit_review::Generate{"a/b", "github", 1, " -"}, c.io()); },
       "failed to read  -: "},
  };
  // Messages are compared by their start because some go on with the text of the JSON parser or
  // the file system, which the test does not pin down.
  for (const auto& [run, message] : cases) {
    Cloud c;
    auto done = run(c);
    // Must be an ASSERT, as the next line reads the error, which exists only when the command
    // failed.
    ASSERT_FALSE(done) << message;
    EXPECT_TRUE(done.error().message.starts_with(message)) << done.error().message;
    EXPECT_TRUE(c.seen().empty()) << message;
    EXPECT_EQ(c.out.str(), "") << message;
  }
}

TEST(CloudCommands, TaskRequestsAndTheirTexts) {
  {
    // The commit is needed before the branch is made, since a repository without commits has no
    // HEAD that git rev-parse could resolve. The slash in the branch name must survive into the
    // body.
    zelk_test::GitRepo repo;
    repo.write("a.txt", "a\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "a"});
    repo.git({"checkout", "-qb", "feature/x"});
    Cloud c;
    c.ctx.cwd = repo.root();
    a2a::Create create{"zelk-pr-review", "review it"};
    create.repo = "acme/web";
    // Empty criteria are still sent, and together with them the kind "subtask" appears in the
    // body, although no kind was given.
    create.acceptance_criteria = "";
    // Given out of alphabetical order on purpose: the body must keep the order typed and not sort
    // the tags.
    create.tag = {"b", "a"};
    create.status = " planned ";
    c.answer(201, R"({"id":"t-1","status":"planned"})");
    ASSERT_TRUE(run_a2a_task(c.ctx, create, c.io()));
    const auto r = c.only("POST");
    EXPECT_EQ(r.target, "/api/v2/a2a/tasks");
    // The body is compared as one string, so the order of the keys counts as well. The status
    // arrives trimmed, as "planned".
    EXPECT_EQ(r.body,
              R"({"agent_kind":"zelk-pr-review","input":"review it","repo":"acme/web","task_kind":"subtask",)"
              R"("acceptance_criteria":"","branch":"feature/x","tags":["b","a"],"status":"planned"})");
    EXPECT_EQ(c.out.str(), "✓ a2a-task create id=t-1 status=planned\n");
  }
  {
    Cloud c;  // no work tree: no branch; criteria given: the cloud's kind
    a2a::Create create{"k", "in"};
    create.acceptance_criteria = "tests pass";
    // Sent as a nested object and not as a quoted string. The keys "z" and "a" show that the
    // user's own order is kept.
    create.metadata_json = R"({"z":1,"a":[2]})";
    // No answer is set on the stub, so the success line has to fall back to "?" for both members.
    ASSERT_TRUE(run_a2a_task(c.ctx, create, c.io()));
    EXPECT_EQ(c.only("POST").body, R"({"agent_kind":"k","input":"in","metadata":{"z":1,"a":[2]},)"
                                   R"("acceptance_criteria":"tests pass"})");
    EXPECT_EQ(c.out.str(), "✓ a2a-task create id=? status=?\n");
  }
  {
    Cloud c;
    // The input holds an escape character that would let a terminal clear its screen. Only that
    // character is replaced by U+FFFD; the "[2J" after it stays as harmless text.
    c.answer(200, R"({"id":"t-1","status":"failed","input_text":"line\u001b[2Jmore","error_message":"boom","result":{"x":1}})");
    // The dots and slashes are stripped from the id, so "../../t-1" asks for "t-1" and cannot
    // climb out of the tasks path.
    ASSERT_TRUE(run_a2a_task(c.ctx, a2a::Get{"../../t-1"}, c.io()));
    EXPECT_EQ(c.only("GET").target, "/api/v2/a2a/tasks/t-1");
    EXPECT_EQ(c.out.str(),
              "Task t-1\n  status:     failed\n  agent_kind: -\n  context_id: -\n  created_at: ?\n  updated_at: ?\n"
              "  input:      line\uFFFD[2Jmore\n  error:      boom\n"
              "  result:     (set — use --json for full payload)\n\n");
  }
  {
    Cloud c;
    c.answer(404, R"({"error":"no such task"})");
    // The message joins the HTTP status with the `error` text of the service's body, and the
    // output must stay empty.
    EXPECT_EQ(run_a2a_task(c.ctx, a2a::Get{"t-9"}, c.io()).error().message, "HTTP 404 Not Found: no such task");
    EXPECT_EQ(c.out.str(), "");
  }
  {
    Cloud c;
    c.answer(200, R"({"returned":1,"tasks":[{"id":"t-1","status":"working","agent_kind":"k","created_at":"2026-01-01"}]})");
    // The blank status is left out of the query altogether, so `repo` becomes the first parameter
    // and takes the "?". Its blank and slash are percent-encoded.
    ASSERT_TRUE(run_a2a_task(c.ctx, a2a::List{" ", "a b/c", 5}, c.io()));
    EXPECT_EQ(c.only("GET").target, "/api/v2/a2a/tasks?repo=a%20b%2Fc&limit=5");
    // Pins the widths of all columns. The task has no input, which shows as "-", and the final
    // empty line comes from the command and not from the table.
    EXPECT_EQ(c.out.str(), "A2A tasks — returned=1\n"
                           "  created_at                status          agent_kind              id                                    input\n"
                           "  2026-01-01                working         k                       t-1                                   -\n\n");
    Cloud m;
    // Two faults in one reply: a count that is text reads as 0, and the absent list gives the
    // malformed line. The command still succeeds.
    m.answer(200, R"({"returned":"x"})");
    ASSERT_TRUE(run_a2a_task(m.ctx, a2a::List{}, m.io()));
    EXPECT_EQ(m.out.str(), "A2A tasks — returned=0\n  (malformed response — missing 'tasks' field)\n\n");
  }
  {
    Cloud c;
    // A 204 has no body to print, so with --json the command makes up its own object, naming the
    // cleaned id "ab" and not the "a/b" typed.
    c.answer(204, "");
    ASSERT_TRUE(run_a2a_task(c.ctx, a2a::Delete{"a/b", true}, c.io()));
    EXPECT_EQ(c.only("DELETE").target, "/api/v2/a2a/tasks/ab");
    EXPECT_EQ(c.out.str(), "{\"deleted\":\"ab\"}\n");
    Cloud p;
    // The reply has no id, so the one printed must come from the argument.
    p.answer(200, R"({"status":"completed"})");
    ASSERT_TRUE(run_a2a_task(p.ctx, a2a::Patch{"t-1", "completed", R"({"ok":true})", "none"}, p.io()));
    const auto r = p.only("PATCH");
    // The result travels as parsed JSON, while the error message is plain text; "none" is sent
    // literally and has no special meaning.
    EXPECT_EQ(r.body, R"({"status":"completed","result":{"ok":true},"error_message":"none"})");
    EXPECT_EQ(p.out.str(), "✓ a2a-task patch id=t-1 status=completed\n");
  }
}

TEST(CloudCommands, WebhookRequestsAndTheirTexts) {
  // The middle row shows splitting at commas, trimming and dropping of empty pieces. The last
  // shows that a list of nothing but commas sends an empty array, whereas the default is used only
  // when the option is absent.
  const std::pair<std::optional<std::string>, std::string> events[] = {
      {std::nullopt, R"(["impact_alert"])"},
      {" live_event , presence,, ", R"(["live_event","presence"])"},
      {",,,", "[]"},
  };
  for (const auto& [given, sent] : events) {
    Cloud c;
    // The configuration sits inside a `webhook` member, which the text form has to unwrap. The
    // number among the events is skipped, giving "a,b", and the missing address shows as "-".
    c.answer(201, R"({"webhook":{"id":"w1","webhook_type":"slack","events":["a",3,"b"],"enabled":true}})");
    ASSERT_TRUE(run_webhooks(c.ctx, webhooks::Create{"slack", "https://hooks.example/T/B/x", given}, c.io()));
    EXPECT_EQ(c.only("POST").body,
              R"({"webhook_type":"slack","webhook_url":"https://hooks.example/T/B/x","events":)" + sent + "}");
    EXPECT_EQ(c.out.str(), "Webhook w1\n  type:    slack\n  url:     -\n  events:  a,b\n  enabled: true\n\n");
  }
  {
    Cloud c;  // the address, a secret, read from standard input
    // The line break at the end, as a pipe or keyboard would supply it, must not become part of
    // the address that is sent.
    c.in.str("https://hooks.example/secret\n");
    ASSERT_TRUE(run_webhooks(c.ctx, webhooks::Create{"discord", "-"}, c.io()));
    EXPECT_NE(c.only("POST").body.find(R"("webhook_url":"https://hooks.example/secret")"), std::string::npos);
  }
  {
    Cloud c;
    // With an empty object as the reply, the id in the success line can only be the one typed. The
    // "-" in it is among the characters safe_id keeps.
    c.answer(200, "{}");
    ASSERT_TRUE(run_webhooks(c.ctx, webhooks::Toggle{"w-1", false}, c.io()));
    const auto r = c.only("POST");
    EXPECT_EQ(r.target, "/api/v1/webhooks/w-1/toggle");
    // The false value has to be sent explicitly, since this one address serves both switching on
    // and switching off.
    EXPECT_EQ(r.body, R"({"enabled":false})");
    EXPECT_EQ(c.out.str(), "✓ webhook toggle id=w-1 enabled=false\n");
    Cloud d;
    // Removing the dots and slashes joins the pieces into "abcdef", a single path segment. The
    // success line shows that cleaned id, so the user sees what was really addressed.
    ASSERT_TRUE(run_webhooks(d.ctx, webhooks::Delete{"abc/../def"}, d.io()));
    EXPECT_EQ(d.only("DELETE").target, "/api/v1/webhooks/abcdef");
    EXPECT_EQ(d.out.str(), "✓ webhook deleted id=abcdef\n");
  }
  {
    Cloud c;
    // 22 characters plus 60 make 82, well over the 60 that the last column allows, so the address
    // must be cut.
    const std::string url = "https://hooks.example/" + std::string(60, 'u');
    c.answer(200, R"({"total":1,"webhooks":[{"id":"w1","webhook_type":"discord","enabled":true,"webhook_url":")" + url +
                      R"("}]})");
    ASSERT_TRUE(run_webhooks(c.ctx, webhooks::List{}, c.io()));
    EXPECT_EQ(c.only("GET").target, "/api/v1/webhooks");
    // Truncation to 60 keeps 59 characters and adds the ellipsis as the sixtieth.
    const std::string shown_url = url.substr(0, 59) + "…";
    EXPECT_EQ(c.out.str(), "Webhooks — total=1\n"
                           "  id                                    type        enabled  events                          url\n"
                           "  w1                                    discord     true     -                               " +
                               shown_url + "\n\n");
    Cloud e;
    e.answer(200, R"({"total":0,"webhooks":[]})");
    ASSERT_TRUE(run_webhooks(e.ctx, webhooks::List{}, e.io()));
    EXPECT_EQ(e.out.str(), "Webhooks — total=0\n  (no webhooks configured)\n\n");
  }
}

TEST(CloudCommands, TheAgentCardAndItsText) {
  Cloud c;
  // Covers the partial shapes at once: empty capabilities still print their line, extended ones
  // without any string print none, an empty description is skipped, and a skill without a name
  // shows "?".
  c.answer(200,
           R"({"name":"zelk","version":"1.2","protocolVersion":"1.2","url":"https://x/a2a","capabilities":{},)"
           R"("metadata":{"zelk":{"capabilities_extended":[1,2]}},"skills":[{"id":"s1","name":"Review","description":""},)"
           R"({"id":"s2","description":"Finds risky changes"}]})");
  // A token is set on purpose. Without one, the check below that no authorization header was sent
  // would prove nothing.
  c.ctx.env["ZELK_CLOUD_TOKEN"] = "tok-1";
  // The padded host must arrive trimmed, and the three slashes must be gone from the address
  // before the path is added.
  ASSERT_TRUE(run_agent_card(c.ctx, AgentCard{"  cloud.example  ", c.stub.origin() + "///", false}, c.io()));
  const auto seen = c.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/.well-known/agent-card.json");
  EXPECT_EQ(seen[0].headers.at("host"), "cloud.example");
  EXPECT_FALSE(seen[0].headers.contains("authorization")) << "the token never goes with the public card request";
  EXPECT_EQ(c.out.str(), "Agent Card — zelk v1.2 (A2A protocol 1.2)\n  endpoint: https://x/a2a\n"
                         "  capabilities: streaming=false pushNotifications=false stateTransitionHistory=false\n"
                         "  skills: 2\n    - s1 (Review)\n    - s2 (?)\n        Finds risky changes\n");
  Cloud bare;
  // A 200 with an empty body counts as a card without members: fallbacks fill the first lines, and
  // the capabilities line is left out because the member is absent, unlike in the case above.
  bare.answer(200, "");
  ASSERT_TRUE(run_agent_card(bare.ctx, AgentCard{}, bare.io()));
  EXPECT_EQ(bare.out.str(), "Agent Card — ? v? (A2A protocol ?)\n  endpoint: ?\n  skills: 0\n    (none advertised)\n");
}

TEST(CloudCommands, HandoverLedgerRequestsAndTable) {
  // The rows cover no parameter, the second alone, both, and the first alone, which checks that
  // the separator moves from "?" to "&" only once something was added. A page of -1 is sent as
  // typed.
  const std::pair<handover_cloud::List, std::string> queries[] = {
      {{}, "/api/v2/handovers"},
      {{std::nullopt, 5}, "/api/v2/handovers?limit=5"},
      {{2, 5}, "/api/v2/handovers?page=2&limit=5"},
      {{-1, std::nullopt}, "/api/v2/handovers?page=-1"},
  };
  for (const auto& [list, target] : queries) {
    Cloud c;
    ASSERT_TRUE(run_handover_cloud(c.ctx, list, c.io()));
    EXPECT_EQ(c.only("GET").target, target);
    // The stub was given no answer, so the same malformed text is expected whatever the query was.
    EXPECT_EQ(c.out.str(), "Cloud handover ledger — total=0\n  (malformed response — missing 'handovers' field)\n\n");
  }
  Cloud c;
  // Sixty characters are exactly the limit of the summary column and must stay whole. The second
  // row adds an "x", and the 61 characters become 59 and an ellipsis.
  const std::string sixty(60, 's');
  // The first row also lacks its date and has a count of 1.5, which is no integer and so shows as
  // 0. The second lacks the agent and the session.
  c.answer(200, R"({"total":7,"handovers":[{"agent_name":"claude","session_id":"s-1","token_count":1.5,"summary":")" +
                    sixty + R"("},{"created_at":"2026-02-02","token_count":1234,"summary":")" + sixty + R"(x"}]})");
  ASSERT_TRUE(run_handover_cloud(c.ctx, handover_cloud::List{}, c.io()));
  EXPECT_EQ(c.out.str(), "Cloud handover ledger — total=7 returned=2\n"
                         "  created_at                agent_name      session_id              tokens  summary\n"
                         "  ?                         claude          s-1                          0  " + sixty + "\n"
                         "  2026-02-02                -               -                         1234  " +
                             std::string(59, 's') + "…\n\n");
  // Absent and 0 must give different bodies: the first has no token_count key, the second sends 0.
  // The session id keeps the blanks around it in both.
  for (const auto& [count, body] : {std::pair<std::optional<std::int64_t>, std::string>{
                                        std::nullopt, R"({"session_id":" s ","agent_name":"a","summary":"sum"})"},
                                    {0, R"({"session_id":" s ","agent_name":"a","summary":"sum","token_count":0})"}}) {
    Cloud p;
    // An empty reply is still a success, so the status falls back to "ok" and the id to "?".
    p.answer(200, "");
    ASSERT_TRUE(run_handover_cloud(p.ctx, handover_cloud::Push{" s ", "a", "sum", count}, p.io()));
    EXPECT_EQ(p.only("POST").body, body);
    EXPECT_EQ(p.out.str(), "✓ handover-cloud push ok id=?\n");
  }
}

TEST(CloudCommands, CommitReviewRequestsAndTexts) {
  {
    Cloud c;
    // The buckets arrive unsorted and one count is text, so the output shows both the sorting and
    // the fallback to 0. No maximum score is given, hence "max_risk=-" and not 0.
    c.answer(200, R"({"repo":"acme/web","platform":"github","pr_number":12,"total":3,"returned":1,)"
                  R"("counts_by_intent_type":{"Refactor":2,"BugFix":1,"Docs":"x"},)"
                  R"("commits":[{"commit_sha":"abc","risk_label":"critical!","risk_score":150}]})");
    ASSERT_TRUE(run_pr_commit_review(c.ctx, commit_review::List{"acme/web", "github", 12, "BugFix", 5}, c.io()));
    EXPECT_EQ(c.only("GET").target,
              "/api/v2/pr/commit-reviews?repo=acme%2Fweb&platform=github&pr_number=12&intent_type=BugFix&limit=5");
    // The label of nine characters is cut to fill its column of eight, while the sha of three is
    // padded to twelve. A commit without an intent type reads "untyped".
    EXPECT_EQ(c.out.str(), "PR commit reviews — acme/web / github #12 — total=3 returned=1 max_risk=-\n"
                           "  intent_type buckets: BugFix=1, Docs=0, Refactor=2\n"
                           "  sha           risk      score   intent_type     ai_summary\n"
                           "  abc           critica…  150     untyped         -\n\n");
  }
  {
    Cloud c;
    // The sha returned has 16 characters and is shown as its first 12. The two functions are only
    // counted, and the absent number reads 0 even though 12 was asked for, because the text is
    // built from the reply alone.
    c.answer(200, R"({"commit_sha":"0123456789abcdef","risk_label":"high","risk_score":150,"functions_modified":[1,2]})");
    ASSERT_TRUE(run_pr_commit_review(c.ctx, commit_review::Get{"abc123!#", "acme/web", "github", 12}, c.io()));
    EXPECT_EQ(c.only("GET").target, "/api/v2/pr/commit-reviews/abc123?repo=acme%2Fweb&platform=github&pr_number=12");
    EXPECT_EQ(c.out.str(), "Commit 0123456789ab (parent -)\n  pr:           0 (-)\n  author:       -\n"
                           "  intent_type:  untyped\n  risk:         high (150/200)\n"
                           "  files:        0 touched, 2 fn modified, 0 fn deleted\n  model:        -\n"
                           "  generated_at: ?\n  intent:       -\n  ai_summary:   -\n\n");
  }
  {
    Cloud c;
    c.in.str(R"([{"sha":"a1"}])");
    c.answer(200, R"({"generated":1,"max_risk_score":40,"commits":[]})");
    ASSERT_TRUE(run_pr_commit_review(c.ctx, commit_review::Generate{"acme/web", "gitlab", 3, "-"}, c.io()));
    const auto r = c.only("POST");
    EXPECT_EQ(r.target, "/api/v2/pr/commit-review-generate");
    EXPECT_EQ(r.body, R"({"repo":"acme/web","platform":"gitlab","pr_number":3,"commits":[{"sha":"a1"}]})");
    // Repository, platform and number read "?", "?" and 0 since the reply omits them; the
    // arguments do not fill in.
    EXPECT_EQ(c.out.str(), "Generated 1 commit review(s) for ? / ? #0 — max_risk=40\n  (no commits returned)\n\n");
  }
  {
    Cloud c;  // a file named relative to the working folder
    zelk_test::write_text(c.dir.path() / "commits.json", R"([])");
    // An empty array passes the check, which looks only at the type. The event id is sent because
    // it was given, and it comes before the commits in the body; in the case above the key is
    // absent.
    ASSERT_TRUE(run_pr_commit_review(c.ctx, commit_review::Generate{"a/b", "github", 1, "commits.json", "ev-1"}, c.io()));
    EXPECT_EQ(c.only("POST").body, R"({"repo":"a/b","platform":"github","pr_number":1,"pr_review_event_id":"ev-1","commits":[]})");
  }
}

}  // namespace
