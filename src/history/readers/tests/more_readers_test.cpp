// The OpenCode, Kimi and manifest readers over fixture homes.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <nlohmann/json.hpp>

#include "history/readers/dialects.hpp"
#include "history/readers/history.hpp"
#include "history/readers/manifest.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::history;
using zelk::Json;

// Must run after the file is written, since a write resets the time. A failed `ASSERT_EQ` leaves
// this helper but does not stop the test that called it.
void set_mtime(const stdfs::path& p, std::uint64_t secs) {
  struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// Only for literals known to be valid JSON, because the result is dereferenced without a check.
Json j(const char* text) { return *zelk::json::parse(text); }

// Reduces prompts to their texts, so one comparison covers content, number and order.
std::vector<std::string> texts(const std::vector<Prompt>& ps) {
  std::vector<std::string> out;
  for (const Prompt& p : ps) out.push_back(p.text);
  return out;
}

// ---- OpenCode ------------------------------------------------------------------

struct OpenCodeHome {
  zelk_test::TempDir home;
  stdfs::path storage() const { return home.path() / ".local" / "share" / "opencode" / "storage"; }
  // `rel` is relative to the storage folder, so tests spell out the same session, message and part
  // paths the reader walks.
  void put(const std::string& rel, const std::string& body) { zelk_test::write_text(storage() / rel, body); }
};

// Each file probes one rule: a and b are listed, c has no id, d lies in a directory that only
// shares a name prefix, e does not parse, and f has an extension in capitals.
TEST(OpenCodeHistory, SessionsFromSessionFiles) {
  OpenCodeHome h;
  h.put("session/p1/a.json", R"({"id":"a","directory":"/work/app","title":"  fix it ","time":{"created":1000,"updated":900}})");
  // The update time is a string here and must be read like a number; the blank title must come out
  // as no title.
  h.put("session/p1/b.json", R"({"id":"b","directory":"/work/app/sub","title":"   ","time":{"created":500,"updated":"2000"}})");
  h.put("session/p2/c.json", R"({"directory":"/work/app","time":{"created":1}})");  // no id
  h.put("session/p2/d.json", R"({"id":"d","directory":"/work/apple","time":{"created":1500}})");
  h.put("session/p2/e.json", "not json");
  h.put("session/p2/f.JSON", R"({"id":"f","directory":"/work/app"})");
  auto r = opencode(h.home.path());
  ASSERT_TRUE(r->root());
  Scope scope;
  scope.directory = "/work/app";
  auto got = r->index(scope);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "a");  // ascending activity: a at 1000, b at 2000
  EXPECT_EQ(got[0].started_at, 1000u);
  EXPECT_EQ(got[0].last_activity_at, 1000u);  // an earlier update never moves activity back
  EXPECT_EQ(got[0].title, "fix it");
  EXPECT_EQ(got[1].id, "b");
  EXPECT_EQ(got[1].last_activity_at, 2000u);
  EXPECT_FALSE(got[1].title);
  EXPECT_FALSE(got[1].cwd_md5);
  EXPECT_EQ(got[1].dialect, "opencode");
  // Lookup by id ignores directories, so d is found although the scope above left it out.
  EXPECT_TRUE(r->session_by_id("d"));
  EXPECT_FALSE(r->session_by_id("c"));
  // A home that does not exist gives no root, not an error.
  EXPECT_FALSE(opencode(h.home.path() / "nowhere")->root());
}

// Counting and reading judge messages differently. `count` looks at the role alone, while
// `prompts` also needs an id and some text, so five counted prompts yield only three readable
// ones.
TEST(OpenCodeHistory, MessagesPartsCountsAndPromptBefore) {
  OpenCodeHome h;
  h.put("session/p/s.json", R"({"id":"s","directory":"/w","time":{"created":1}})");
  // The empty "content" must not end the search; the text is taken from the next key. With time
  // 300 this prompt sorts last although its file comes first.
  h.put("message/s/m1.json", R"({"id":"m1","role":"user","content":"","text":"from text","time":{"created":300}})");
  // Without text of its own, this message is put together from its parts: p1 and p3 give "a\nb",
  // while p2 has the wrong type and p4 is blank.
  h.put("message/s/m2.json", R"({"id":"m2","role":"user","time":{"created":100}})");
  h.put("part/m2/p1.json", R"({"type":"text","text":"a"})");
  h.put("part/m2/p2.json", R"({"type":"tool","text":"skip"})");
  h.put("part/m2/p3.json", R"({"type":"text","text":"  b  "})");
  h.put("part/m2/p4.json", R"({"type":"text","text":"   "})");
  h.put("message/s/m3.json", R"({"role":"user","content":"no id","time":{"created":150}})");
  h.put("message/s/m4.json", R"({"id":"m4","role":"user","content":"middle","time":{"created":200}})");
  h.put("message/s/m5.json", R"({"id":"m5","role":"assistant","content":"ok"})");
  h.put("message/s/m6.json", R"({"id":"m6","role":7,"content":"odd"})");
  // An id with slashes must not be used as a folder name, so no parts are read and the message has
  // no text. It still counts as a prompt by its role.
  h.put("message/s/m7.json", R"({"id":"../../session/p/s","role":"user","time":{"created":50}})");
  auto r = opencode(h.home.path());
  auto s = r->session_by_id("s");
  ASSERT_TRUE(s);
  const Session counted = r->count(*s);
  EXPECT_EQ(counted.prompts, 5u);  // every string role "user", text or not
  EXPECT_EQ(counted.steps, 1u);    // a role that is no string counts as neither

  // Ordered by time, 100, 200, 300, and not by file name.
  EXPECT_EQ(texts(r->prompts(*s)), (std::vector<std::string>{"a\nb", "middle", "from text"}));
  struct Case {
    std::uint64_t t;
    const char* text;
    std::size_t later;
  } cases[] = {{0, "from text", 0}, {250, "middle", 1}, {200, "middle", 1}, {50, "from text", 0}, {1000, "from text", 0}};
  // A time of 0 and a time before every prompt both give the last prompt. At exactly 200 the
  // prompt of that second is chosen, with only the one at 300 later.
  for (const Case& c : cases) {
    auto hit = r->prompt_before(*s, c.t);
    ASSERT_TRUE(hit && hit->prompt) << c.t;
    EXPECT_EQ(hit->prompt->text, c.text) << c.t;
    EXPECT_EQ(hit->later, c.later) << c.t;
  }

  // A session without a message folder counts 0 prompts, which is a set value and not an absent
  // one, and has no prompt to return.
  Session missing = *s;
  missing.id = "none";
  EXPECT_EQ(r->count(missing).prompts, 0u);
  EXPECT_FALSE(r->prompt_before(missing, 0));
}

// A process table of the kernel's shape: <pid>/comm with a line feed, <pid>/cwd a link.
struct FakeProcs {
  zelk_test::TempDir root;
  // Passing no `cwd` leaves the link out, which makes reading it fail as it would for a process
  // that shows no directory. The link's target need not exist, since only its text is read.
  void add(const std::string& pid, const std::string& comm, const std::optional<std::string>& cwd) {
    zelk_test::write_text(root.path() / pid / "comm", comm + "\n");
    if (cwd) stdfs::create_directory_symlink(*cwd, root.path() / pid / "cwd");
  }
};

TEST(OpenCodeDetect, VariablesThenProcessesThenConfigurationFiles) {
  zelk_test::TempDir dir;
  FakeProcs none;
  none.add("1", "init", "/");
  none.add("self", "opencode", "/nowhere");  // not a process id
  zelk::repo::Context ctx;
  ctx.cwd = dir.path();
  // None of the three sources has anything yet: no variable, no matching process name, no
  // configuration entry.
  EXPECT_FALSE(detect_opencode(ctx, none.root.path()));

  // Any one variable of the three is enough; each member keeps its own variable.
  ctx.env["OPENCODE_PROJECT"] = "/p";
  auto by_env = detect_opencode(ctx, none.root.path());
  ASSERT_TRUE(by_env);
  EXPECT_EQ(by_env->method, "env_var");
  EXPECT_EQ(by_env->project, "/p");
  EXPECT_FALSE(by_env->session);
  EXPECT_FALSE(by_env->version);
  // A value that is not readable text counts as unset.
  ctx.env["OPENCODE_PROJECT"] = "\xff\xfe";
  // With the only variable unreadable, detection goes on to the other sources and finds nothing
  // there either.
  EXPECT_FALSE(detect_opencode(ctx, none.root.path()));
  ctx.env["OPENCODE_VERSION"] = "1.2";
  ctx.env["OPENCODE_SESSION"] = "ses_1";
  by_env = detect_opencode(ctx, none.root.path());
  ASSERT_TRUE(by_env);
  EXPECT_EQ(by_env->version, "1.2");
  EXPECT_EQ(by_env->session, "ses_1");
  // The project variable still holds the unreadable bytes. It drops out alone and does not spoil
  // the two good ones.
  EXPECT_FALSE(by_env->project);
  ctx.env.clear();

  // The lowest process id whose name holds the word, in any case, with its directory.
  FakeProcs procs;
  // The ids are added out of order on purpose: 20 must win over 100 by number, although "100"
  // sorts before "20" as text.
  procs.add("90", "bash", "/home");
  procs.add("100", "OpenCode-tui", "/work/b");
  procs.add("20", "node-opencode", std::nullopt);
  auto by_proc = detect_opencode(ctx, procs.root.path());
  ASSERT_TRUE(by_proc);
  EXPECT_EQ(by_proc->method, "process");
  EXPECT_FALSE(by_proc->project);  // process 20 comes first and shows no directory
  // With 20 gone, 90 is passed over because its name does not match, and 100 answers with its
  // directory.
  stdfs::remove_all(procs.root.path() / "20");
  by_proc = detect_opencode(ctx, procs.root.path());
  ASSERT_TRUE(by_proc);
  EXPECT_EQ(by_proc->project, "/work/b");
  // A process tells nothing about the version, so this member stays unset.
  EXPECT_FALSE(by_proc->version);

  // A configuration entry in the directory itself, a file or a folder; a missing table is no error.
  const stdfs::path no_table = dir.path() / "no-proc";
  EXPECT_FALSE(detect_opencode(ctx, no_table));
  for (const char* entry : {".opencode.json", ".opencode"}) {
    // A fresh directory for each entry, so that the first one cannot answer for the second.
    zelk_test::TempDir d;
    if (std::string(entry) == ".opencode")
      stdfs::create_directory(d.path() / entry);
    else
      zelk_test::write_text(d.path() / entry, "{}");
    ctx.cwd = d.path();
    auto by_file = detect_opencode(ctx, no_table);
    ASSERT_TRUE(by_file) << entry;
    EXPECT_EQ(by_file->method, "config_file");
    EXPECT_EQ(by_file->project, d.path().string());
    // An entry in a parent directory does not count.
    stdfs::create_directory(d.path() / "sub");
    // The parent still holds the entry, so a search that climbed upwards would find it here.
    ctx.cwd = d.path() / "sub";
    EXPECT_FALSE(detect_opencode(ctx, no_table)) << entry;
  }
}

// ---- Kimi --------------------------------------------------------------------------

TEST(KimiHistory, DigestScopesTitlesAndPrompts) {
  // Sessions lie in folders named by the MD5 of their directory. The digest cannot be turned back
  // into a path, so scopes are matched by hashing, and the sessions carry `cwd_md5` but no `cwd`.
  zelk_test::TempDir home;
  const stdfs::path root = home.path() / ".kimi" / "sessions";
  const std::string digest = zelk::crypto::md5_hex("/work/app");
  // Only two of these five rows are prompts: the checkpoint has another role, the reminder is
  // injected text, and the assistant's row is a step.
  zelk_test::write_text(root / digest / "k1.jsonl",
                        "{\"role\":\"_checkpoint\",\"id\":0}\n"
                        "{\"role\":\"user\",\"content\":\"<system-reminder>x</system-reminder>\"}\n"
                        "{\"role\":\"user\",\"content\":\"  add a cache\\nand tests\",\"timestamp\":100}\n"
                        "{\"role\":\"assistant\",\"content\":\"done\"}\n"
                        "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"again\"}],\"timestamp\":200}\n");
  // The second layout: a folder per session, whose name and not the file's gives the id k2.
  zelk_test::write_text(root / digest / "k2" / "context.jsonl", "{\"role\":\"user\",\"content\":\"second\"}\n");
  zelk_test::write_text(root / zelk::crypto::md5_hex("/work/apple") / "k3.jsonl",
                        "{\"role\":\"user\",\"content\":\"other\"}\n");
  // The folder's name is no digest, so its session must stay unknown even to a lookup by id.
  zelk_test::write_text(root / "not-a-digest" / "k4.jsonl", "{\"role\":\"user\",\"content\":\"x\"}\n");
  // Explicit times fix the order: k2 at 400 comes before k1 at 500.
  set_mtime(root / digest / "k1.jsonl", 500);
  set_mtime(root / digest / "k2" / "context.jsonl", 400);
  auto r = kimi(home.path());
  Scope scope;
  // The digest was taken without the trailing slash, so the reader has to drop it before hashing.
  scope.directory = "/work/app/";
  auto got = r->index(scope);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "k2");
  EXPECT_EQ(got[1].id, "k1");
  EXPECT_EQ(got[1].cwd_md5, digest);
  EXPECT_FALSE(got[1].cwd);
  // The title is the first line of the first real prompt, trimmed; the injected reminder before it
  // is passed over.
  EXPECT_EQ(got[1].title, "add a cache");
  EXPECT_EQ(got[1].started_at, 100u);
  // Start and activity have different sources: the start is the first timestamp, 100, and the
  // activity is the file's time, 500, not the last timestamp, 200.
  EXPECT_EQ(got[1].last_activity_at, 500u);
  scope.directory = "/work";
  EXPECT_TRUE(r->index(scope).empty());  // a digest names one directory, never its parents

  const Session k1 = r->count(got[1]);
  EXPECT_EQ(k1.prompts, 2u);
  EXPECT_EQ(k1.steps, 1u);
  EXPECT_EQ(texts(r->prompts(k1)), (std::vector<std::string>{"add a cache\nand tests", "again"}));
  // 150 lies between the prompts at 100 and 200, so the first is chosen and one is later.
  auto hit = r->prompt_before(k1, 150);
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->text, "add a cache\nand tests");
  EXPECT_EQ(hit->later, 1u);
  // Lookup by id covers all digest folders, k3's other directory included.
  EXPECT_TRUE(r->session_by_id("k3"));
  EXPECT_FALSE(r->session_by_id("k4"));
}

// ---- manifests --------------------------------------------------------------------------

TEST(ManifestRules, UsabilityAndShape) {
  // The shared rest of a manifest. It starts right after the `id` member and closes the object, so
  // a case supplies only the opening brace and the id.
  const std::string tail = R"(, "display":"D", "root":"~", "sessions":{"glob":"*.jsonl"},
                              "prompt":{"when":{"type":"user"},"text":"msg"}})";
  // Ids are compared with their case: "Claude" is usable while "claude" is taken. A leading space
  // is not trimmed away but makes the id invalid, whereas an id of nothing but spaces is reported
  // as empty.
  struct Case {
    std::string text;
    const char* error;  // nullptr: usable
  } cases[] = {
      {R"({"id":"my-agent_2")" + tail, nullptr},
      {R"({"id":"Claude")" + tail, nullptr},
      {R"({"id":"   ")" + tail, "`id` is empty"},
      {R"({"id":" my-agent")" + tail, "`id` must be letters, digits, `-` or `_`; got \" my-agent\""},
      {R"({"id":"claude")" + tail, "`claude` is a built-in dialect and cannot be replaced by a manifest"},
      {R"({"id":"a","display":"D","root":"~","sessions":{"glob":" "},"prompt":{"when":{"t":1},"text":"m"}})",
       "`sessions.glob` is empty"},
      {R"({"id":"a","display":"D","root":"~","sessions":{"glob":"*"},"prompt":{"unless":{"t":1},"text":"m"}})",
       "`prompt.when` is empty — nothing would ever count as a prompt"},
      {R"({"id":"a","display":"D","root":"~","sessions":{"glob":"*"},"prompt":{"when":{"t":1}}})",
       "`prompt.text` is empty — there would be nothing to read back"},
      {R"({"id":"a","id":"b")" + tail, "duplicate field `id`"},
      {R"({"id":"a","display":"D","root":"~","sessions":{"glob":"*","id_from":"name"},"prompt":{"when":{"t":1},"text":"m"}})",
       "unknown variant `name`"},
      {R"({"id":"a","display":"D","sessions":{"glob":"*"}})", "missing field `root`"},
      {R"({"id":1)" + tail, "invalid type"},
  };
  for (const Case& c : cases) {
    zelk_test::TempDir dir;
    zelk_test::write_text(dir.path() / "m.json", c.text);
    zelk::repo::Context ctx;
    // The variable points discovery at this case's own folder, so exactly one manifest is in play.
    ctx.env["ZELK_DIALECTS_DIR"] = dir.path().string();
    auto found = manifest::discover(ctx);
    if (!c.error) {
      EXPECT_EQ(found.dialects.size(), 1u) << c.text;
      EXPECT_TRUE(found.errors.empty()) << c.text << (found.errors.empty() ? "" : found.errors[0]);
      continue;
    }
    // A bad manifest is reported and not loaded: one error, no dialect.
    ASSERT_EQ(found.errors.size(), 1u) << c.text;
    EXPECT_TRUE(found.dialects.empty());
    EXPECT_TRUE(found.errors[0].starts_with((dir.path() / "m.json").string() + ": ")) << found.errors[0];
    // A search inside the message is enough, since entries such as "invalid type" give only part
    // of the wording.
    EXPECT_NE(found.errors[0].find(c.error), std::string::npos) << found.errors[0];
  }
}

// Files are taken in name order, and that order decides which of two equal ids is kept. It also
// carries through to the full list of dialects.
TEST(ManifestRules, DiscoveryOrderDuplicatesAndPlacement) {
  zelk_test::TempDir dir, home;
  auto m = [](const char* id) {
    return std::string(R"({"id":")") + id +
           R"(","display":"X","root":"~","sessions":{"glob":"*.jsonl"},"prompt":{"when":{"t":1},"text":"m"}})";
  };
  zelk_test::write_text(dir.path() / "a.json", m("twin"));
  zelk_test::write_text(dir.path() / "b.json", m("twin"));
  // An extension in capitals and a name that merely contains ".json" are passed over without an
  // error.
  zelk_test::write_text(dir.path() / "c.JSON", m("upper"));
  zelk_test::write_text(dir.path() / "d.json.bak", m("backup"));
  zelk_test::write_text(dir.path() / "e.json", m("last"));
  // A folder whose name fits is not passed over quietly but reported as an entry that could not be
  // read.
  stdfs::create_directories(dir.path() / "f.json");
  zelk::repo::Context ctx;
  ctx.home = home.path();
  ctx.env["ZELK_DIALECTS_DIR"] = dir.path().string();
  auto found = manifest::discover(ctx);
  ASSERT_EQ(found.dialects.size(), 2u);
  // a.json comes before b.json, so its "twin" stays and the second is reported as the duplicate.
  EXPECT_EQ(found.dialects[0]->id(), "twin");
  EXPECT_EQ(found.dialects[1]->id(), "last");
  ASSERT_EQ(found.errors.size(), 2u);
  EXPECT_EQ(found.errors[0], (dir.path() / "b.json").string() + ": duplicate dialect id `twin`");
  EXPECT_TRUE(found.errors[1].starts_with((dir.path() / "f.json").string() + ": "));

  std::vector<std::string> ids;
  for (const auto& d : dialects(ctx)) ids.push_back(d->id());
  // Built-in readers come first, then manifests in file order; "twin" before "last" shows that the
  // ids themselves are not sorted.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "kimi", "opencode", "twin", "last"}));
  auto inst = installed(ctx);
  // Both manifests have "~" as their root. None of the built-in readers has a folder in this empty
  // home, so they do not count as installed.
  ASSERT_EQ(inst.size(), 2u);  // "~" is the home directory, which exists
  EXPECT_EQ(inst[0]->root(), home.path());

  // Without the variable, the home's own folder; without a home, none.
  zelk::repo::Context plain;
  plain.home = home.path();
  EXPECT_EQ(manifest::dialects_dir(plain), home.path() / ".zelk" / "dialects");
  plain.home.reset();
  EXPECT_FALSE(manifest::dialects_dir(plain));
}

// Every `when` pair must match, no `unless` pair may, and an `absent` path must not exist at all,
// so even `"tool":null` rejects the row. An `unless` value must be equal to count:
// `"hidden":false` does no harm.
TEST(ManifestRules, RowRulesAndPaths) {
  manifest::RowRule rule;
  rule.when = {{"type", Json("user")}, {"n", Json(1)}};
  rule.unless = {{"meta.hidden", Json(true)}};
  rule.absent = {"tool"};
  struct Case {
    const char* row;
    bool match;
  } cases[] = {
      {R"({"type":"user","n":1})", true},
      {R"({"type":"user","n":1,"meta":{"hidden":false}})", true},
      {R"({"type":"user","n":1.0})", false},
      {R"({"type":1,"n":1})", false},
      {R"({"n":1})", false},
      {R"({"type":"user","n":1,"meta":{"hidden":true}})", false},
      {R"({"type":"user","n":1,"tool":null})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rule.matches(j(c.row)), c.match) << c.row;
  // A rule without conditions matches nothing, so an empty rule cannot turn every row into a
  // prompt.
  EXPECT_FALSE(manifest::RowRule{}.matches(j(R"({"a":1})")));

  const Json row = j(R"({"a":{"b":{"c":5}},"arr":[{"x":1}]})");
  // Paths step through objects only. An empty segment, an index into an array, a step below the
  // number 5 and an unknown key all give null.
  for (const char* bad : {"a..b", ".a", "a.", "", "arr.0.x", "a.b.c.d", "a.z"})
    EXPECT_EQ(manifest::resolve(row, bad), nullptr) << bad;
  ASSERT_NE(manifest::resolve(row, "a.b.c"), nullptr);
  EXPECT_EQ(*manifest::resolve(row, "a.b.c"), 5);
  EXPECT_TRUE(manifest::same_value(j(R"({"a":[1,{"b":2}]})"), j(R"({"a":[1,{"b":2}]})")));
  // Stricter than the JSON library's own `==`, which treats 1 and 1.0 as equal; the row with
  // `"n":1.0` above fails for the same reason.
  EXPECT_FALSE(manifest::same_value(j(R"([1])"), j(R"([1.0])")));
}

// A star matches any run of characters, an empty one included, and a question mark is an ordinary
// character. In "ab*ba" against "aba" the beginning and the end would have to share the "b", which
// is not allowed.
TEST(ManifestRules, SegmentsAndGlobWalk) {
  struct Seg {
    const char* seg;
    const char* name;
    bool match;
  } segs[] = {
      {"*", "anything", true},          {"s.jsonl", "s.jsonl", true},     {"s.jsonl", "S.jsonl", false},
      {"session-*.jsonl", "session-1.jsonl", true}, {"session-*.jsonl", "session-.jsonl", true},
      {"a*b*c", "abc", true},           {"a*b*c", "axxbyyc", true},       {"a*b*c", "acb", false},
      {"ab*ba", "aba", false},          {"*.jsonl", "x.json", false},     {"?.jsonl", "a.jsonl", false},
  };
  for (const Seg& s : segs) EXPECT_EQ(manifest::segment_matches(s.seg, s.name), s.match) << s.seg << " " << s.name;

  zelk_test::TempDir root;
  for (const char* f : {"top.jsonl", "projects/x/session-1.jsonl", "projects/x/y/session-2.jsonl",
                        "sessions/s.jsonl", "sessions/deep/t.jsonl", "projects/x/note.txt"})
    zelk_test::write_text(root.path() / f, "{}\n");
  // A folder that fits the pattern by name must not appear among the files.
  stdfs::create_directories(root.path() / "sessions" / "dir.jsonl");
  auto rel = [&](std::string_view glob) {
    std::vector<std::string> out;
    for (const auto& p : manifest::walk_glob(root.path(), glob)) out.push_back(p.lexically_relative(root.path()).string());
    return out;
  };
  // The double star stands for any number of folders, none included, which is why top.jsonl is
  // found. Results come in path order.
  EXPECT_EQ(rel("**/*.jsonl"), (std::vector<std::string>{"projects/x/session-1.jsonl", "projects/x/y/session-2.jsonl",
                                                         "sessions/deep/t.jsonl", "sessions/s.jsonl", "top.jsonl"}));
  // A single star covers exactly one folder level, so y/session-2.jsonl is out of reach.
  EXPECT_EQ(rel("projects/*/session-*.jsonl"), (std::vector<std::string>{"projects/x/session-1.jsonl"}));
  // Leading and doubled slashes are dropped, so the pattern stays relative to the root.
  EXPECT_EQ(rel("/sessions//*.jsonl"), (std::vector<std::string>{"sessions/s.jsonl"}));
  EXPECT_EQ(rel("sessions/*.jsonl"), rel("/sessions//*.jsonl"));

  // A folder that holds itself through a link: the walk ends, each file once.
  stdfs::create_directory_symlink(root.path(), root.path() / "sessions" / "loop");
  // Following the link again and again would offer the same file as
  // sessions/loop/sessions/deep/t.jsonl and so on without end.
  EXPECT_EQ(rel("sessions/**/t.jsonl"), (std::vector<std::string>{"sessions/deep/t.jsonl"}));
  EXPECT_EQ(rel("**/s.jsonl").size(), 1u);
}

// Both logs have the same file name, so their ids must come from the parent folder. The rows are
// made so that each field is decided by a different one.
TEST(ManifestRules, ReadsSessionsPromptsAndSteps) {
  zelk_test::TempDir home, dir;
  const stdfs::path root = home.path() / "agent";
  zelk_test::write_text(dir.path() / "agent.json", R"({
    "id":"wire","display":"Wire","root":"~/agent",
    "sessions":{"glob":"**/*.jsonl","id_from":"parent_dir"},
    "fields":{"cwd":"meta.cwd","branch":"meta.branch","title":null,"timestamp":"ts"},
    "prompt":{"when":{"kind":"human"},"text":"body","reject_text_prefix":["/"],"reject_injected_text":true},
    "step":{"when":{"kind":"bot"}}})");
  // The fourth and the last row are the prompts. "/clear" falls to the prefix rule, the reminder
  // to the injected text rule, and the broken line is skipped.
  zelk_test::write_text(root / "abc" / "wire.jsonl",
                        "{\"meta\":{\"cwd\":7}}\n"
                        "{\"meta\":{\"cwd\":\"/later\",\"branch\":\"main\"},\"ts\":\"no time\"}\n"
                        "not json\n"
                        "{\"kind\":\"human\",\"body\":\"  first line\\nsecond \",\"ts\":100}\n"
                        "{\"kind\":\"human\",\"body\":\"/clear\",\"ts\":150}\n"
                        "{\"kind\":\"human\",\"body\":\"<system-reminder>x</system-reminder>\",\"ts\":160}\n"
                        "{\"kind\":\"bot\",\"body\":\"ok\"}\n"
                        "{\"kind\":\"human\",\"body\":{\"content\":[{\"type\":\"text\",\"text\":\"again\"}]},\"ts\":300}\n");
  zelk_test::write_text(root / "def" / "wire.jsonl", "{\"kind\":\"human\",\"body\":\"x\"}\n");
  set_mtime(root / "abc" / "wire.jsonl", 1000);
  set_mtime(root / "def" / "wire.jsonl", 2000);
  zelk::repo::Context ctx;
  ctx.home = home.path();
  ctx.env["ZELK_DIALECTS_DIR"] = dir.path().string();
  auto found = manifest::discover(ctx);
  ASSERT_EQ(found.dialects.size(), 1u);
  const History& d = *found.dialects[0];
  auto all = d.index(Scope{});
  ASSERT_EQ(all.size(), 2u);
  // Unlike the built-in readers tested here, which list the oldest activity first, a manifest
  // dialect puts the newest first: 2000 before 1000.
  EXPECT_EQ(all[0].id, "def");  // newest first
  const Session& abc = all[1];
  EXPECT_EQ(abc.id, "abc");
  // The number 7 settles the directory as unknown; "/later" in the second row is not consulted.
  EXPECT_FALSE(abc.cwd);  // the first row holding the path decides, a number gives none
  EXPECT_EQ(abc.branch, "main");
  // Times are treated differently from the directory: a value that cannot be read is passed over
  // until the row at 100.
  EXPECT_EQ(abc.started_at, 100u);  // "no time" falls through to a later row
  EXPECT_EQ(abc.last_activity_at, 1000u);
  EXPECT_EQ(all[0].started_at, 2000u);  // no timestamp: the modification time

  const Session counted = d.count(abc);
  EXPECT_EQ(counted.prompts, 2u);
  EXPECT_EQ(counted.steps, 1u);  // rejected prompts are no steps unless the step rule takes them
  // The manifest names no title field, so the title comes from the first line of the first prompt.
  EXPECT_EQ(counted.title, "first line");
  EXPECT_EQ(texts(d.prompts(abc)), (std::vector<std::string>{"first line\nsecond", "again"}));
  // The rejected rows at 150 and 160 are nearer to 200 but are no prompts, so the one at 100 is
  // chosen, and the one at 300 is later.
  auto hit = d.prompt_before(abc, 200);
  ASSERT_TRUE(hit && hit->prompt);
  EXPECT_EQ(hit->prompt->at, 100u);
  EXPECT_EQ(hit->later, 1u);
  EXPECT_TRUE(d.session_by_id("def"));
  Scope since;
  // The limit lies between the two modification times, 1000 and 2000, so only "def" remains.
  since.since = 1500;
  EXPECT_EQ(d.index(since).size(), 1u);

  // An empty reject prefix drops every prompt.
  manifest::Manifest m;
  m.prompt.when = {{"kind", Json("human")}};
  m.prompt.text = "body";
  // Every text begins with the empty string, so the rule applies to "hi" as well; once the list is
  // cleared, the same row is a prompt again.
  m.prompt.reject_text_prefix = {""};
  EXPECT_FALSE(manifest::prompt_from(m, j(R"({"kind":"human","body":"hi"})")));
  m.prompt.reject_text_prefix.clear();
  EXPECT_TRUE(manifest::prompt_from(m, j(R"({"kind":"human","body":"hi"})")));
}

}  // namespace
