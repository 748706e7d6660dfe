// The memory-cloud verbs and the cloud verbs of recall against a loopback stub: exact requests,
// replies rendered, local share marks.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "memory/cloud_recall/cloud_recall.hpp"
#include "memory/memory_cloud/memory_cloud.hpp"
#include "memory/reconcile/reconcile.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk::memory {
namespace {

// A loopback cloud with its own repository and home directory. The handler reads `reply` and
// `status` through `this` at request time, so a test can change them between calls, but the object
// must stay where it was built. Both fields are declared before the server and so outlive it on
// destruction.
struct Cloud {
  std::string reply = "{}";
  int status = 200;
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{status, reply, {{"Content-Type", "application/json"}}};
  }};
  zelk_test::TempDir dir;
  zelk_test::TempDir home;
  Cloud() { zelk_test::git_init(dir.path()); }
  // Builds a new context on each call over the same directories, so stores made from different
  // contexts see the same repository. Passing false leaves the token out.
  repo::Context context(bool token = true) const {
    auto c = repo::Context::at(dir.path());
    c.home = home.path();
    // The two extra slashes check that callers strip them: the expected targets start with a
    // single '/'.
    c.env["ZELK_CLOUD_URL"] = server.origin() + "//";
    if (token) c.env["ZELK_CLOUD_TOKEN"] = "tok";
    return c;
  }
  // Needs at least one request to have arrived, since back() on an empty list is undefined.
  std::string last_target() const { return server.requests().back().target; }
};

// Stores one entry through the normal write path with a freshly generated signing key, and returns
// its id. The push test relies on this when it expects a `sig` in the request.
std::string stored_entry(const MemoryStore& store) {
  reconcile::WriteServices s;
  s.key = [] { return std::optional(zelk_attestation::SigningKey::generate()); };
  return reconcile::add_entry_reconciled(store, "gotcha", "the fact", {"t"}, "me", std::nullopt, s)->id;
}

// The steps build on one another: the pushed entry is the stored one, and the retraction must
// follow the push because it checks that the share mark set locally has gone.
TEST(MemoryCloudCommand, ListPushRetract) {
  Cloud cloud;
  const MemoryStore store(cloud.context());
  namespace mc = memory_cloud;
  std::ostringstream out;

  // Each field probes one rendering rule. The numeric created_at is not text and shows as "?", the
  // missing title shows as "-", and 61 letters in a column of 60 become 59 and "…". The total of 3
  // is the reply's, while returned=1 matches the one entry listed.
  cloud.reply = R"({"total":3,"entries":[{"created_at":12,"kind":"decision","body":")" + std::string(61, 'b') + R"("}]})";
  ASSERT_TRUE(mc::run_memory_cloud(mc::List{std::nullopt, 5, false}, store, out));
  EXPECT_EQ(cloud.last_target(), "/api/v2/memory?limit=5");
  EXPECT_EQ(cloud.server.requests().back().headers.at("authorization"), "Bearer tok");
  EXPECT_EQ(out.str(), "Cloud project memory — total=3 returned=1\n"
                       "  created_at                kind          title                   body\n"
                       "  ?                         decision      -                       " +
                           std::string(59, 'b') + "…\n\n");

  const std::string id = stored_entry(store);
  cloud.reply = R"({"status":"ok","id":"c-1","created":false,"signature":"signed"})";
  std::ostringstream pushed;
  // The id is padded with spaces to check that it is trimmed, and the empty title must reach the
  // cloud as "" rather than being dropped. The section is not given, so "gotchas" has to come from
  // the stored entry.
  ASSERT_TRUE(mc::run_memory_cloud(mc::Push{" " + id + " ", "ignored body", std::string(""), std::nullopt, std::nullopt, false},
                                   store, pushed));
  EXPECT_EQ(pushed.str(), "✓ memory-cloud push ok id=c-1 (updated in place, signature signed)\n");
  const auto sent = json::parse(cloud.server.requests().back().body);
  ASSERT_TRUE(sent);
  EXPECT_EQ((*sent)["entry_id"], id);
  EXPECT_EQ((*sent)["section"], "gotchas");
  EXPECT_EQ((*sent)["title"], "");
  EXPECT_TRUE(sent->contains("sig"));
  // The signature from the reply must also be written back to the local entry, not merely printed.
  EXPECT_EQ(store.find_entry(id)->entry.shared_signature, "signed");

  auto unknown = mc::run_memory_cloud(mc::Push{"mem-ffffffff", std::nullopt, {}, {}, {}, false}, store, out);
  EXPECT_EQ(unknown.error().message,
            "no memory entry `mem-ffffffff` in this repo. `zelk memory search <text>` lists what is stored.");
  // The count is taken before the call and compared after it, which shows that a malformed id is
  // refused without contacting the cloud.
  const std::size_t before = cloud.server.requests().size();
  EXPECT_EQ(mc::run_memory_cloud(mc::Retract{" a/b ", false}, store, out).error().message,
            "`a/b` is not a memory entry id. `zelk memory search <text>` prints them; they look like `mem-1a2b3c4d`.");
  EXPECT_EQ(cloud.server.requests().size(), before);

  // An entry the cloud has already withdrawn still counts as success, and the local marks must
  // follow: shared_at is cleared and shared_retracted_at is set.
  cloud.reply = R"({"status":"already_retracted"})";
  std::ostringstream retracted;
  ASSERT_TRUE(mc::run_memory_cloud(mc::Retract{id, false}, store, retracted));
  EXPECT_EQ(cloud.last_target(), "/api/v2/memory/" + id + "/retract");
  EXPECT_EQ(cloud.server.requests().back().body, "{}");
  EXPECT_EQ(retracted.str(), "✓ `" + id + "` was already withdrawn — your team cannot read it through Zelk.\n");
  const auto after = store.find_entry(id)->entry;
  EXPECT_FALSE(after.shared_at);
  EXPECT_TRUE(after.shared_retracted_at);

  const MemoryStore tokenless(cloud.context(false));
  EXPECT_EQ(mc::run_memory_cloud(mc::List{}, tokenless, out).error().message,
            "No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.");
}

// Sets just the four options these tests vary; the others stay unset and so must not appear in the
// request.
cloud_recall::Events events(std::optional<std::string> agent, std::optional<std::string> repo,
                            std::optional<std::int64_t> limit, std::optional<std::string> type = std::nullopt) {
  cloud_recall::Events e;
  e.agent = std::move(agent);
  e.repo = std::move(repo);
  e.limit = limit;
  e.intent_type = std::move(type);
  return e;
}

// Runs each verb once and compares method, target and body literally, so a change in parameter
// order or encoding fails here.
TEST(MemoryCloudRecall, RequestsAreExact) {
  Cloud cloud;
  namespace cl = cloud_recall;
  cl::NarrateCloud narrate;
  narrate.window_hours = 48;
  // An empty repo is kept in the narration body, in contrast to the events case below, whose blank
  // repo must vanish from the query.
  narrate.repo = "";
  narrate.limit = 20;
  // An empty `body` means the request body is not compared, not that it must be empty.
  struct Case {
    const char* name;
    cl::CloudVerb verb;
    std::string method, target, body;
  };
  // The values are picked for their encoding: a space becomes %20, a comma %2C and a slash %2F.
  // The events case has a blank repo between two set options, so it also checks that a skipped
  // option leaves no stray '&'.
  const Case cases[] = {
      {"bare events", cl::Events{}, "GET", "/api/v2/episodic/recall", ""},
      {"events in table order", events("a1", std::string("  "), 5), "GET",
       "/api/v2/episodic/recall?agent_id=a1&limit=5", ""},
      {"arc", cl::Arc{"a b", 12, 30, std::nullopt, std::nullopt, false}, "GET",
       "/api/v2/episodic/session-arc?agent_id=a%20b&window_hours=12&gap_minutes=30", ""},
      {"multi-arc", cl::MultiArc{"a1,a2", {}, {}, {}, {}, false}, "GET",
       "/api/v2/episodic/multi-session-arc?agent_ids=a1%2Ca2", ""},
      {"timeline", cl::Timeline{"parse", 48, std::string("o/r"), 3, false}, "GET",
       "/api/v2/episodic/timeline?function_name=parse&window_hours=48&repo=o%2Fr&limit=3", ""},
      {"agent digest", cl::AgentDigest{"me", {}, {}, {}, false}, "GET", "/api/v2/episodic/agent-digest?agent_id=me", ""},
      {"narrate", narrate, "POST",
       "/api/v2/episodic/narrate", R"({"window_hours":48,"repo":"","limit":20})"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    // The stub answers "{}", so each digest must also cope with a reply that has no members.
    ASSERT_TRUE(cl::run_recall(c.verb, cloud.context(), out)) << c.name;
    const auto r = cloud.server.requests().back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
  std::ostringstream out;
  // Both refusals below must happen before anything is sent, so the number of requests may not
  // change.
  const std::size_t before = cloud.server.requests().size();
  EXPECT_EQ(cl::run_recall(cl::Timeline{"  ", {}, {}, {}, false}, cloud.context(), out).error().message,
            "--function-name is required");
  EXPECT_EQ(cl::run_recall(events(std::nullopt, std::nullopt, std::nullopt, "bugfix"), cloud.context(), out).error().message,
            "Invalid --type 'bugfix'. Must be one of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps");
  EXPECT_EQ(cloud.server.requests().size(), before);
  // With the token and the function name both missing, the token error must win, which pins the
  // order of checks in run_recall.
  EXPECT_EQ(cl::run_recall(cl::Timeline{"  ", {}, {}, {}, false}, cloud.context(false), out).error().message,
            "No cloud token configured. Run `zelk cloud login` or set ZELK_CLOUD_TOKEN.");
}

TEST(MemoryCloudRecall, DigestsFallBackToDefaults) {
  namespace cl = cloud_recall;
  const Json empty = Json::object();
  EXPECT_EQ(cl::format_recall_events_table(empty), "Episodic recall — total=0 returned=0\n  (no events)\n");
  EXPECT_EQ(cl::format_narrate_cloud(empty), "Episodic narrate — window_hours=0 event_count=0 model_used=?\n\n(empty narration)\n");
  // Mixes good and unusable values: the fractional total must read as 0, the 30-digit timestamp
  // must be cut to 24 characters, and the absent agent and intent type must show as dashes.
  const auto reply = json::parse(R"({"total":3.5,"returned":1,"counts_by_intent_type":{"Docs":2,"BugFix":5,"Refactor":2},
    "events":[{"ts":")" + std::string(30, '1') + R"(","event_type":"intent","focus_fn":"parse","focus_file":"src/a.rs"}]})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(cl::format_recall_events_table(*reply),
            "Episodic recall — total=0 returned=1\n"
            "  intent_types: BugFix=5, Docs=2, Refactor=2\n"
            "  ts                        event_type              agent_id            intent_type  focus\n"
            "  " + std::string(23, '1') + "…  intent                  -                   -            parse@src/a.rs\n");
  // The six-digit count overflows its column of 5 and must not be cut, and the zero count must
  // give "-" for the types. The first line says segments=0 although one is listed, because it
  // repeats the reply's missing segment_count.
  const auto arc = json::parse(R"({"agent_ids":["a","b"],"segments":[{"event_count":123456,"counts_by_intent_type":{"Docs":0}}]})");
  EXPECT_EQ(cl::format_arc_segments_table(*arc, true),
            "Multi-agent arc — agents=[a,b] window_hours=0 gap_minutes=0 segments=0 events=0\n"
            "  agent_id                start_ts                  end_ts                     evts  intent_types                  top_refs\n"
            "  -                       ?                         ?                         123456  -                             \n");
}

}  // namespace
}  // namespace zelk::memory
