// The change summaries on a real repository with a stand-in model behind
// the chooser seam: answers from the cache or made without a model at once,
// model texts stored by the background tasks, paths kept in the repository
// and the page's commit text never an option.

#include "cmd_change_summary/change_summary.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "history/history_support.hpp"
#include "zelk/crypto.hpp"

namespace zelk_shell {
namespace {

namespace cs = change_summary;

// Answers every prompt through `reply` and keeps the prompts.
class FakeModel : public cs::InferenceBackend {
 public:
  // The lock covers just the recording. `reply` runs outside it, so several calls can be inside
  // the model at once, which the test of concurrent questions depends on; holding the lock would
  // make them take turns.
  zelk::Result<std::string> complete(const std::string& prompt) override {
    {
      std::lock_guard lock(mutex);
      prompts.push_back(prompt);
    }
    return reply(prompt);
  }
  // Hands out a copy taken under the lock, so a test can walk the prompts while a background task
  // may still add one.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return prompts;
  }
  // The surrounding quotes and the runs of blanks are deliberate: tests expect "Parses the
  // header." back, which shows that the model's text is tidied before it is stored.
  std::function<zelk::Result<std::string>(const std::string&)> reply = [](const std::string&) {
    return zelk::Result<std::string>(std::string("\"  Parses   the header.  \""));
  };
  std::mutex mutex;
  std::vector<std::string> prompts;
};

// Each test starts from a repository with one commit holding `a.rs` and `b.rs`, a runtime of its
// own and a chooser that picks the fake model. Commands may leave tasks running on that runtime,
// so a test calls `drain` before it looks at the prompts or at the cache they fill.
class ChangeSummary : public HistoryCommands {
 protected:
  ChangeSummary() {
    rt = std::make_unique<zelk::runtime::Runtime>(2, 2);
    services.runtime = rt.get();
    repo.write("a.rs", "fn keep() {}\nfn old() {}\n");
    repo.write("b.rs", "x\n");
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
    use_model();
  }
  // Joins before any member is destroyed, because a task still running may use the repository or
  // the model.
  ~ChangeSummary() override { rt->join(); }
  void use_model() {
    auto chooser = std::make_shared<cs::ModelChooser>();
    // The closure holds its own shared pointer to the model. Changing `model->reply` therefore
    // takes effect at once, while assigning a new `model` would need another `use_model` call.
    chooser->choose = [m = model] { return m; };
    services.state.put(chooser);
  }
  // Lets the detached tasks end: the pool is joined and replaced.
  void drain() {
    // The order matters: `services.runtime` is a raw pointer, so the old pool is joined before it
    // is replaced, and the pointer is then set to the new one. Leaving out the last step would
    // leave it dangling for the next command.
    rt->join();
    rt = std::make_unique<zelk::runtime::Runtime>(2, 2);
    services.runtime = rt.get();
  }
  // Keys in `extra` replace the defaults, so `body({{"path", "b.rs"}})` asks about `b.rs` in the
  // same repository.
  Json body(Json extra = Json::object()) {
    Json b{{"repoRoot", repo.root().string()}, {"path", "a.rs"}};
    for (auto& [k, v] : extra.items()) b[k] = v;
    return b;
  }
  std::string cache() const { return slurp(cs::cache_file(repo.root())); }
  // Tests hash this text to predict `diff_hash`, so it must equal the command's diff byte for
  // byte, context size and final newline included. One byte more or less gives an unrelated key.
  std::string diff_of(const std::string& rel) const {
    return repo.git({"diff", "HEAD", "--no-color", "--unified=3", "--", rel}) + "\n";
  }
  std::unique_ptr<zelk::runtime::Runtime> rt;
  zelk_test::GitRepo repo;
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
};

TEST_F(ChangeSummary, AFileSummaryIsMadeWithoutAModelFirstAndFromTheCacheOnceStored) {
  EXPECT_EQ(ok("summarize_file_change", body()).dump(), R"({"summary":"","source":"none","diff_hash":""})");
  drain();
  // Checked after the drain, since a task queued by mistake might not have reached the model yet.
  EXPECT_TRUE(model->asked().empty());  // an unchanged file starts no task

  repo.write("a.rs", "fn keep() {}\nfn parse_header() {}\n");
  // `keep` is unchanged context, `old` is a removed line and `parse_header` an added one, which is
  // where the two names in the fallback sentence come from.
  const std::string hash = zelk::crypto::blake3_hex(diff_of("a.rs"));
  EXPECT_EQ(ok("summarize_file_change", body()).dump(),
            R"({"summary":"Adds `parse_header` and removes `old`.","source":"fallback","diff_hash":")" + hash + "\"}");
  drain();
  ASSERT_EQ(model->asked().size(), 1u);
  EXPECT_NE(model->asked()[0].find("Files edited:\na.rs\n"), std::string::npos);
  EXPECT_EQ(ok("summarize_file_change", body()).dump(),
            R"({"summary":"Parses the header.","source":"cache","diff_hash":")" + hash + "\"}");
  // Parsing the whole file as one value also proves that it holds a single entry, since a second
  // line would make the parse fail.
  const Json line = Json::parse(cache());
  EXPECT_EQ(line.dump(), Json({{"path", "a.rs"}, {"diff_hash", hash}, {"task", ""}, {"summary", "Parses the header."},
                               {"source", "model"}, {"ts", clock_secs}})
                             .dump());

  // No model chosen: the fallback stays and nothing is stored.
  services.state.put(std::make_shared<cs::ModelChooser>());
  repo.write("b.rs", "y\n");
  EXPECT_EQ(ok("summarize_file_change", body({{"path", "b.rs"}}))["source"], "fallback");
  drain();
  EXPECT_EQ(model->asked().size(), 1u);
  const std::string lines = cache();
  // Still the one line stored for `a.rs`; the fallback for `b.rs` was answered but not written.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(ChangeSummary, TheCacheGivesTheLastModelLineOfAKeyAndSurvivesDamage) {
  const stdfs::path root = repo.root();
  // Path and hash are the same in every line built here, so the task alone tells the keys apart.
  auto line = [](const std::string& task, const std::string& summary, const std::string& source) {
    return Json({{"path", "a.rs"}, {"diff_hash", "h"}, {"task", task}, {"summary", summary}, {"source", source},
                 {"ts", 1}})
        .dump();
  };
  // Mixes good entries with a CRLF ending, a blank line, padding, broken JSON and bytes that are
  // not UTF-8. A bad line must be passed over without ending the read, because two cases below
  // depend on what follows it.
  spit(cs::cache_file(root), line("what", "first model", "model") + "\r\n\n  " + line("what", "later model", "model") +
                                 "  \r\n" + line("what", "fallback after", "fallback") + "\n{broken\n\xff\xfe\n" +
                                 line("why", "only fallback", "fallback") + "\n" +
                                 R"({"path":"a.rs","diff_hash":"h","summary":"no task","source":"model","ts":2})" +
                                 "\n" + R"({"path":"a.rs","diff_hash":"h","task":"before","summary":"no ts"})" + "\n");
  struct Case {
    std::string task;
    std::optional<std::string> summary;
  };
  // For "what" the second model line beats the first, and the fallback after it does not count. An
  // entry without a task answers to the empty task. The "before" entry lacks both its source and
  // its time and is a miss, as is "WHAT", because keys are case sensitive.
  const Case cases[] = {
      {"what", "later model"}, {"why", std::nullopt}, {"", "no task"}, {"before", std::nullopt}, {"WHAT", std::nullopt}};
  for (const Case& c : cases) {
    auto hit = cs::cache_lookup(root, "a.rs", "h", c.task);
    EXPECT_EQ(hit ? std::optional(hit->summary) : std::nullopt, c.summary) << c.task;
  }
  EXPECT_FALSE(cs::cache_lookup(root, "A.rs", "h", "what"));
  stdfs::remove(cs::cache_file(root));
  // Opening a FIFO for reading blocks until a writer appears, so a lookup that did not check the
  // file type first would hang here.
  ASSERT_EQ(::mkfifo(cs::cache_file(root).c_str(), 0600), 0);  // never opened: a miss
  EXPECT_FALSE(cs::cache_lookup(root, "a.rs", "h", "what"));
}

TEST_F(ChangeSummary, SymbolsAnswerFromTheCacheAndQueueOnlyTheirMissingSides) {
  // No symbols: no git run, even outside a repository; a missing root fails first.
  zelk_test::TempDir plain;
  EXPECT_EQ(ok("explain_symbols", {{"repoRoot", plain.path().string()}, {"path", "x"}, {"symbols", Json::array()}}),
            Json::array());
  EXPECT_EQ(err("explain_symbols", {{"repoRoot", (plain / "gone").string()}, {"path", "x"}, {"symbols", Json::array()}}),
            "repo root does not exist: " + (plain / "gone").string());

  repo.write("a.rs", "fn keep() { changed(); }\nfn fresh() {}\n");
  const std::string hash = zelk::crypto::blake3_hex(diff_of("a.rs"));
  // Gives `keep` its present-day sentence in advance, which leaves just its "before" side to be
  // asked for.
  cs::cache_store(repo.root(), {"a.rs", hash, "sym:keep", "Keeps things.", "model", 5});
  // The phrase about `name: sentence` marks a batch question. The batch reply mixes a bulleted,
  // backquoted name with a plain one, and both forms must be read. It names `keep` and `old`
  // whichever side is asked, so a batch about `fresh` and `twice` gets nothing it can use and
  // falls back to single questions.
  model->reply = [](const std::string& prompt) -> zelk::Result<std::string> {
    if (prompt.find("`name: sentence`") != std::string::npos) return std::string("- `keep`: Kept before.\nold: Was old.");
    return std::string("One sentence.");
  };
  // Symbols may come as objects or as arrays, with the line numbers left out. `twice` is listed
  // two times and says "Added" with a capital, which is not taken as "added": both of its sides
  // are asked for, while `fresh` gets no "before".
  const Json symbols = Json::parse(R"([
    {"identifier":"keep","kind":"function","change":"modified","start_line":1,"end_line":null},
    ["fresh","method","added"],
    ["old","class","deleted",3,4],
    {"identifier":"twice","kind":"enum","change":"Added"},
    {"identifier":"twice","kind":"enum","change":"Added"}])");
  const Json rows = ok("explain_symbols", body({{"symbols", symbols}}));
  // The rows keep the request's order and its duplicates. `keep` already counts as "cache" with
  // one side filled; the others answer empty at once, and their sentences arrive in the
  // background.
  EXPECT_EQ(rows.dump(),
            R"([{"identifier":"keep","now":"Keeps things.","before":"","source":"cache"},)"
            R"({"identifier":"fresh","now":"","before":"","source":"none"},)"
            R"({"identifier":"old","now":"","before":"","source":"none"},)"
            R"({"identifier":"twice","now":"","before":"","source":"none"},)"
            R"({"identifier":"twice","now":"","before":"","source":"none"}])");
  drain();
  // Now side: fresh and twice in one batch question; before side: keep, old
  // and twice in another. The batch answers keep and old; twice, not
  // covered, is asked on its own.
  auto lookup = [&](const std::string& task) {
    // A dash stands for a miss, so that it can't be confused with a stored empty sentence.
    auto hit = cs::cache_lookup(repo.root(), "a.rs", hash, task);
    return hit ? hit->summary : std::string("-");
  };
  EXPECT_EQ(lookup("symb:keep"), "Kept before.");
  EXPECT_EQ(lookup("symb:old"), "Was old.");
  EXPECT_EQ(lookup("sym:fresh"), "One sentence.");
  EXPECT_EQ(lookup("sym:twice"), "One sentence.");
  EXPECT_EQ(lookup("symb:twice"), "One sentence.");
  EXPECT_EQ(lookup("sym:old"), "-");     // deleted: no now side
  EXPECT_EQ(lookup("symb:fresh"), "-");  // added: no before side
  std::size_t singles = 0;
  // Skips the batch prompts. A single question about `keep` or `old` would fail here, since the
  // batch already covered them.
  for (const std::string& p : model->asked()) {
    if (p.find("Focus only on the ") == std::string::npos) continue;
    ++singles;
    EXPECT_TRUE(p.find("Focus only on the set of options called \"twice\". Describe what it ") != std::string::npos ||
                p.find("Focus only on the function called \"fresh\". Describe what it does now.") != std::string::npos)
        << p;
  }
  EXPECT_GE(singles, 2u);
  const Json again = ok("explain_symbols", body({{"symbols", symbols}}));
  EXPECT_EQ(again[1]["now"], "One sentence.");
  EXPECT_EQ(again[2]["before"], "Was old.");
  EXPECT_EQ(again[3].dump(), R"({"identifier":"twice","now":"One sentence.","before":"One sentence.","source":"cache"})");
  // An array needs its third element and an object its `change`; one incomplete symbol fails the
  // whole call.
  EXPECT_NE(err("explain_symbols", body({{"symbols", Json::parse(R"([["a","b"]])")}})).find("invalid args `symbols`"),
            std::string::npos);
  EXPECT_NE(err("explain_symbols", body({{"symbols", Json::parse(R"([{"identifier":"a","kind":"b"}])")}}))
                .find("invalid args `symbols`"),
            std::string::npos);
}

TEST_F(ChangeSummary, ASymbolJobAsksAboutItsPieceUnlessAnotherHoldsItsClaim) {
  // The added lines make the diff longer than the prompt has room for, and the two-byte "é" in
  // each gives a cut the chance to fall inside a character.
  std::string big = "fn keep() {}\n";
  for (int i = 0; i < 400; ++i) big += "// é line " + std::to_string(i) + "\n";
  repo.write("a.rs", big);
  const std::string diff = diff_of("a.rs");
  const std::string hash = cs::summary_key(diff);
  const std::vector<cs::SymbolInput> keep = {{"keep", "function", "modified", {}, {}}};
  // A fixed clock, so the stored entry's time can be checked as 7 further down.
  auto now = [] { return std::int64_t{7}; };
  {
    // The claim's key joins the diff hash and the task with a zero byte. It belongs to `held` and
    // is given up when the block ends. While it lasts, a second claim fails and the runner passes
    // over the symbol without asking, so two jobs don't pay for the same sentence.
    auto held = cs::claim_symbol_job(hash + '\0' + "sym:keep");
    ASSERT_TRUE(held);
    EXPECT_FALSE(cs::claim_symbol_job(hash + '\0' + "sym:keep"));
    cs::run_symbols_one_by_one(keep, cs::SymSide::now, repo.root(), "a.rs", diff, hash, model, now);
    EXPECT_TRUE(model->asked().empty());
  }
  // The same call as in the block above, now with the claim free, so it asks exactly once.
  cs::run_symbols_one_by_one(keep, cs::SymSide::now, repo.root(), "a.rs", diff, hash, model, now);
  ASSERT_EQ(model->asked().size(), 1u);
  const std::string p = model->asked()[0];
  // The question leads with the piece; the rest is the diff's front,
  // character for character, as far as the prompt's change text reaches.
  const std::string head = "Focus only on the function called \"keep\". Describe what it does now.\n\n";
  ASSERT_NE(p.find(head), std::string::npos);
  const std::size_t at = p.find(head) + head.size();
  // The change text runs from the end of the heading to the blank line before the next section.
  // Comparing it with as many bytes of the diff shows that it was cut at the end and not altered.
  const std::string shown = p.substr(at, p.find("\n\nRecent assistant") - at);
  EXPECT_EQ(diff.substr(0, shown.size()), shown);
  EXPECT_NE(p.find("say what the piece named above does now."), std::string::npos);
  EXPECT_EQ(cs::cache_lookup(repo.root(), "a.rs", hash, "sym:keep")->ts, 7);
  // Stored once: the next run finds it and asks nothing.
  cs::run_symbols_one_by_one(keep, cs::SymSide::now, repo.root(), "a.rs", diff, hash, model, now);
  EXPECT_EQ(model->asked().size(), 1u);
}

// Seven sentences asked by one call: the first three meet inside the model
// before any answers, and a fourth, given time to join them, never does.
TEST_F(ChangeSummary, AtMostThreeSymbolSentencesAreAskedAtOnce) {
  repo.write("a.rs", "fn keep() { changed(); }\n");
  const std::string diff = diff_of("a.rs");
  std::mutex m;
  std::condition_variable cv;
  int running = 0, most = 0;
  bool met = false;
  // Captures this test's locals by reference, which works because the runner below is finished
  // with the model before the test returns.
  model->reply = [&](const std::string&) -> zelk::Result<std::string> {
    std::unique_lock lock(m);
    // Updated under `m`, so `most` is the true peak. Both waits release the lock, which is what
    // lets other calls get in and be counted.
    most = std::max(most, ++running);
    // Stays true once set. Otherwise the last of the seven, which may be alone after two groups of
    // three, would sit out the full 20 seconds waiting for partners.
    if (running >= 3) met = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return met; });
    // Holds the first three inside for up to 300 ms more. A fourth call let in during that time
    // would raise `most` to 4 and fail the test.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return running > 3; });
    --running;
    return std::string("Does its part.");
  };
  std::vector<cs::SymbolInput> symbols;
  for (int i = 0; i < 7; ++i) symbols.push_back({"s" + std::to_string(i), "function", "modified", {}, {}});
  // Called directly rather than through a command, so the counts can be read right after it
  // returns, with no drain. The "before" side stores under the `symb:` prefix.
  cs::run_symbols_one_by_one(symbols, cs::SymSide::before, repo.root(), "a.rs", diff, cs::summary_key(diff), model,
                             [] { return std::int64_t{1}; });
  EXPECT_EQ(most, 3);
  EXPECT_EQ(model->asked().size(), 7u);
  for (const auto& s : symbols)
    EXPECT_TRUE(cs::cache_lookup(repo.root(), "a.rs", cs::summary_key(diff), "symb:" + s.identifier)) << s.identifier;
}

TEST_F(ChangeSummary, PathsStayInTheRepositoryAndTheCommitIsNeverAnOption) {
  zelk_test::TempDir outside;
  spit(outside / "secret.rs", "fn secret() {}\n");
  stdfs::create_symlink(outside / "secret.rs", repo.root() / "link.rs");  // untracked, leading out
  // Three ways out: a parent step, a link inside the repository whose target lies outside, and an
  // absolute path. The link has an innocent name, so checking the text of the path would not be
  // enough.
  for (const std::string& path : {std::string("../secret.rs"), std::string("link.rs"), (outside / "secret.rs").string()})
    for (const char* command : {"summarize_file_change", "explain_change", "explain_symbols"}) {
      Json b = body({{"path", path}, {"symbols", Json::parse(R"([["s","function","added"]])")}});
      EXPECT_EQ(err(command, b), "path leaves the repository: " + path) << command << " " << path;
    }
  // Lets any queued task finish first; otherwise an outside file on its way to the model could be
  // missed.
  drain();
  EXPECT_TRUE(model->asked().empty());

  // An untracked file inside shows as added; a FIFO is never opened.
  repo.write("new.rs", "fn brand_new() {}\n");
  EXPECT_EQ(ok("summarize_file_change", body({{"path", "new.rs"}}))["summary"], "Adds `brand_new`.");
  // As an untracked file its content would have to be read to build a diff, and reading a FIFO
  // with no writer would block.
  ASSERT_EQ(::mkfifo((repo.root() / "pipe.rs").c_str(), 0600), 0);
  EXPECT_EQ(ok("summarize_file_change", body({{"path", "pipe.rs"}}))["source"], "none");

  // Commit texts that look like options reach git as revisions and write nothing.
  for (const char* commit : {"--output=x", "--output=x..HEAD", "-p"}) {
    // If git took the first text as an option, it would write its output to a file named `x`.
    // Taken as a revision it names nothing, so the answer is "none" and the prewarm count is 0.
    EXPECT_EQ(ok("explain_change", body({{"commit", commit}}))["source"], "none") << commit;
    EXPECT_EQ(ok("prewarm_change_summaries", {{"repoRoot", repo.root().string()}, {"commit", commit}}), 0) << commit;
  }
  EXPECT_FALSE(stdfs::exists(repo.root() / "x"));
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "x"}), "");
}

TEST_F(ChangeSummary, AnExplanationTakesTheRecordedReasonAndTheCachedAngles) {
  repo.write("a.rs", "fn keep() {}\nfn newer() {}\n");
  const std::string sha = repo.git({"rev-parse", "HEAD"});
  // The first row has the later timestamp but just says that no reason was stated, so it is passed
  // over. The second matches although its path is written `./a.rs`, and its reason comes back
  // trimmed.
  spit(repo.root() / ".zelk" / "intent_log.jsonl",
       R"({"file":"a.rs","intent":"Edited a.rs — no reason was stated","agent":"bot","timestamp":9})"
       "\n"
       R"({"file":"./a.rs","intent":"  Old helper was unsafe  ","agent":"ann","why_stated_at":1700000100,"timestamp":1})"
       "\n");
  const std::string hash = zelk::crypto::blake3_hex(diff_of("a.rs"));
  cs::cache_store(repo.root(), {"a.rs", hash, "what", "Adds a newer helper.", "model", 1});
  const Json e = ok("explain_change", body());
  // "mixed" because `what` comes from the cache while `before` is made on the spot from the
  // removed line. The time shown is the row's `why_stated_at`, not its `timestamp` of 1.
  EXPECT_EQ(e.dump(), Json({{"before", "Previously this part held `old`."},
                            {"what", "Adds a newer helper."},
                            {"why", "Old helper was unsafe"},
                            {"why_source", "recorded"},
                            {"why_author", "ann"},
                            {"why_stated_at", 1700000100},
                            {"source", "mixed"},
                            {"diff_hash", hash}})
                          .dump());
  drain();
  // `what` was cached and `why` was recorded, so neither needs the model.
  ASSERT_EQ(model->asked().size(), 1u);  // only the missed "before"
  EXPECT_NE(model->asked()[0].find("did before the change"), std::string::npos);
  const Json e2 = ok("explain_change", body());
  EXPECT_EQ(e2["before"], "Parses the header.");
  // Both `before` and `what` are cached by now, but the reason still comes from the log, so the
  // answer stays "mixed".
  EXPECT_EQ(e2["source"], "mixed");

  // A diff from the page: no recorded reason, every angle from the cache or made here.
  const std::string page_diff = "--- a/a.rs\n+++ b/a.rs\n@@ -1 +1 @@\n+fn only_added() {}\n";
  // The diff only adds a line, so `before` has nothing to describe and stays empty. The log holds
  // a reason for `a.rs`, yet it is not used for a diff that the page supplies.
  const Json d = ok("explain_change_diff", body({{"diff", page_diff}}));
  EXPECT_EQ(d.dump(), Json({{"before", ""}, {"what", "Adds `only_added`."}, {"why", ""}, {"why_source", "fallback"},
                            {"why_author", ""}, {"why_stated_at", 0}, {"source", "fallback"},
                            {"diff_hash", cs::summary_key(page_diff)}})
                          .dump());
  EXPECT_EQ(ok("explain_change_diff", body({{"diff", "  \n"}}))["source"], "none");
  // A named commit: its own change, its own reason (none recorded for it).
  repo.git({"commit", "-qam", "newer"});
  const Json c = ok("explain_change", body({{"commit", "HEAD"}}));
  EXPECT_EQ(c["why_source"], "fallback");
  // The empty format drops the commit's header and message, which leaves the bare diff as the text
  // to hash.
  EXPECT_EQ(c["diff_hash"], cs::summary_key(repo.git({"show", "--no-color", "--unified=3", "--format=", "HEAD", "--",
                                                      "a.rs"}) + "\n"));
  // `sha` is the first commit and HEAD the one right after it, so the range holds the same change
  // and must share its cache key.
  EXPECT_EQ(ok("explain_change", body({{"commit", sha + "..HEAD"}}))["diff_hash"], c["diff_hash"]);
  // Everything was committed above, so the working tree has no change to explain. Had the blank
  // text been read as HEAD, this would not be "none".
  EXPECT_EQ(ok("explain_change", body({{"commit", "   "}}))["source"], "none");  // blank: the working tree
}

TEST_F(ChangeSummary, PrewarmCountsTheChangedFilesAndFillsTheirCache) {
  EXPECT_EQ(ok("prewarm_change_summaries", {{"repoRoot", repo.root().string()}}), 0);
  repo.write("a.rs", "fn keep() {}\n");
  repo.write("b.rs", "z\n");
  // A null commit means the working tree, just like leaving it out. The count comes back at once,
  // while the summaries are made in the background.
  EXPECT_EQ(ok("prewarm_change_summaries", {{"repoRoot", repo.root().string()}, {"commit", nullptr}}), 2);
  drain();
  const std::string hash = zelk::crypto::blake3_hex(diff_of("a.rs"));
  // The empty task is the key of the plain file summary; the other three are the angles of an
  // explanation. With no recorded reason, `why` is asked of the model as well.
  for (const char* task : {"", "before", "what", "why"})
    EXPECT_TRUE(cs::cache_lookup(repo.root(), "a.rs", hash, task)) << task;
  repo.git({"commit", "-qam", "two"});
  EXPECT_EQ(ok("prewarm_change_summaries", {{"repoRoot", repo.root().string()}, {"commit", "HEAD"}}), 2);
  EXPECT_EQ(ok("prewarm_change_summaries", {{"repoRoot", repo.root().string()}, {"commit", "HEAD~1..HEAD"}}), 2);
  EXPECT_EQ(err("prewarm_change_summaries", {{"repoRoot", (repo.outside() / "gone").string()}}),
            "repo root does not exist: " + (repo.outside() / "gone").string());
}

TEST(ChangeSummaryText, SanitizeKeepsTheFirstPlainLine) {
  struct Case {
    std::string in, out;
  };
  // A question, a remark about being an AI and talk about the diff itself are skipped in favour of
  // a later line, and if none is left the result is empty. The limit of 160 counts characters: "é"
  // plus 159 letters is kept although it takes 161 bytes.
  const Case cases[] = {
      {"  \"`Parses   the\tconfig.`\"  ", "Parses the config."},
      {"What does this do?\nIt adds a cache.", "It adds a cache."},
      {"As an AI, I think\n\n'Stores the token.'", "Stores the token."},
      {"The diff shows a change\nI don't see enough", ""},
      {std::string(200, 'a'), std::string(160, 'a')},
      {"é" + std::string(170, 'b'), "é" + std::string(159, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(cs::sanitize(c.in), c.out) << c.in;
  // Header lines are not changes. With nothing else the general sentence is used, and in the next
  // case `-a` and `-b` count as 2 while `--- a/x` does not.
  EXPECT_EQ(cs::deterministic_what("diff --git a/x b/x\n"), "Updates how this part of the project works.");
  EXPECT_EQ(cs::deterministic_what("--- a/x\n+++ b/x\n-a\n-b\n"), "Removes 2 lines.");
  // Kinds arrive in different spellings, such as "ArrowFunction" or "struct_item", and are reduced
  // to plain words; "module" comes out as "piece".
  EXPECT_EQ(cs::plain_symbol_kind("ArrowFunction"), "function");
  EXPECT_EQ(cs::plain_symbol_kind("struct_item"), "structure");
  EXPECT_EQ(cs::plain_symbol_kind("TypeAlias"), "type");
  EXPECT_EQ(cs::plain_symbol_kind("module"), "piece");
}

}  // namespace
}  // namespace zelk_shell
