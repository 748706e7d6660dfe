#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "awareness/radar/radar.hpp"
#include "awareness/radar_cmd/radar_cmd.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_attestation/keys.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace zelk::radar;
using zelk::Json;

// A context for `dir` whose clock reads `ms` milliseconds since the epoch.
zelk::repo::Context at(const stdfs::path& dir, std::uint64_t ms) {
  auto ctx = zelk::repo::Context::at(dir);
  ctx.clock = [ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); };
  ctx.env["USER"] = "tester";
  return ctx;
}

void commit_one(const zelk_test::GitRepo& repo) {
  repo.write("README.md", "hello\n");
  repo.git({"add", "README.md"});
  repo.git({"commit", "-qm", "start"});
}

Event sample() {
  Event e;
  e.id = "11111111-2222-4333-8444-555555555555";
  e.actor = "ana";
  e.kind = Kind::Editing;
  e.repo = "acme/shop";
  e.branch = "main";
  e.ts = 1700000000000;
  return e;
}

Event event_at(std::string actor, Kind kind, std::optional<std::string> file, std::optional<std::string> symbol,
               std::uint64_t ts, std::string id = {}) {
  Event e = sample();
  e.actor = std::move(actor);
  e.kind = kind;
  e.file = std::move(file);
  e.symbol = std::move(symbol);
  e.ts = ts;
  e.id = id.empty() ? zelk::crypto::hex_encode(zelk::crypto::random_bytes(8)) : id;
  return e;
}

TEST(AwarenessEvent, LinesKeepTheirKeyOrderAndReadersHoldTheRules) {
  EXPECT_EQ(event_line(sample()),
            R"({"id":"11111111-2222-4333-8444-555555555555","actor":"ana","is_agent":false,"kind":"editing",)"
            R"("repo":"acme/shop","branch":"main","ts":1700000000000})");

  struct Case {
    std::string line;
    bool ok;
  };
  const std::string base = R"("id":"x","actor":"a","repo":"r","branch":"b")";
  const Case cases[] = {
      {"{" + base + R"(,"kind":"editing","ts":1})", true},
      {"{" + base + R"(,"kind":"editing","ts":1,"file":null,"extra":3})", true},
      {"{" + base + R"(,"kind":"editing"})", false},            // no ts
      {"{" + base + R"(,"kind":"Editing","ts":1})", false},     // kind names are exact
      {"{" + base + R"(,"kind":"edit","ts":1})", false},        // aliases are for typed words only
      {"{" + base + R"(,"kind":"editing","ts":-1})", false},
      {"{" + base + R"(,"kind":"editing","ts":1,"ts":2})", false},  // a key twice
  };
  for (const auto& c : cases) {
    auto e = parse_event_line(c.line);
    EXPECT_EQ(e.has_value(), c.ok) << c.line;
    if (e) {
      EXPECT_FALSE(e->is_agent);
      EXPECT_FALSE(e->file);
    }
  }

  for (const char* word : {" Edit ", "EDITING", "edit"}) EXPECT_EQ(parse_kind(word), Kind::Editing) << word;
  EXPECT_EQ(parse_kind("claim"), Kind::Zone);
  EXPECT_FALSE(parse_kind("shipping"));
  EXPECT_FALSE(parse_kind("  "));
}

TEST(AwarenessEvent, SigningBytesAreRebuiltFromTheFields) {
  Event e = sample();
  EXPECT_EQ(signing_bytes(e),
            R"({"id":"11111111-2222-4333-8444-555555555555","actor":"ana","is_agent":false,"kind":"editing",)"
            R"("repo":"acme/shop","branch":"main","file":null,"symbol":null,"intent":null,"impact":null,)"
            R"("ts":1700000000000})");
  e.intent = "tab\there \"ö\" / \x01";
  e.worktree = "auckland";
  const std::string bytes = signing_bytes(e);
  EXPECT_NE(bytes.find(R"("intent":"tab\there \"ö\" / \u0001")"), std::string::npos) << bytes;
  EXPECT_TRUE(bytes.ends_with(R"("ts":1700000000000,"worktree":"auckland"})")) << bytes;
}

TEST(AwarenessEvent, OnlyAnUntouchedSignatureOfTheNamedKeyVerifies) {
  const auto key = zelk_attestation::SigningKey::generate();
  Event e = sample();
  e.file = "src/a.py";
  sign_event(e, key);
  ASSERT_TRUE(verify_event(e));
  // Written and read back, the signature still holds.
  ASSERT_TRUE(verify_event(*parse_event_line(event_line(e))));

  const std::function<void(Event&)> changes[] = {
      [](Event& x) { x.is_agent = true; },
      [](Event& x) { x.file = "src/b.py"; },
      [](Event& x) { x.worktree = "w"; },
      [](Event& x) { x.ts += 1; },
      [](Event& x) { x.pubkey = *x.pubkey + "="; },
      [](Event& x) { x.sig.reset(); },
      [](Event& x) {
        // A key id of another key with this key's signature.
        x.key_id = zelk_attestation::SigningKey::generate().key_id();
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    Event copy = e;
    changes[i](copy);
    EXPECT_FALSE(verify_event(copy)) << "change " << i;
  }
  // All three replaced together by another key's signature verify again.
  Event resigned = e;
  sign_event(resigned, zelk_attestation::SigningKey::generate());
  EXPECT_TRUE(verify_event(resigned));
}

TEST(AwarenessIdentity, AKeyFileThatIsNotThePrivateOwnSeedIsNeitherUsedNorReplaced) {
  zelk_test::TempDir t;
  const auto ctx = at(t.path(), 1000);
  // Created on first use: 32 bytes, 0600, the same key the next time.
  auto first = load_identity(ctx);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::stat(identity_path(ctx).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(load_identity(ctx)->key_id(), first->key_id());

  struct Case {
    const char* what;
    std::function<void(const stdfs::path&)> make;
  };
  const Case cases[] = {
      {"31 bytes", [](const stdfs::path& p) {
         zelk_test::write_file(p, std::string(31, 'k'));
         ::chmod(p.c_str(), 0600);
       }},
      {"0644", [](const stdfs::path& p) {
         zelk_test::write_file(p, std::string(32, 'k'));
         ::chmod(p.c_str(), 0644);
       }},
      {"a link", [&](const stdfs::path& p) {
         zelk_test::write_file(t / "elsewhere.key", std::string(32, 'k'));
         ::chmod((t / "elsewhere.key").c_str(), 0600);
         stdfs::create_symlink(t / "elsewhere.key", p);
       }},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    stdfs::remove(identity_path(ctx), ec);
    c.make(identity_path(ctx));
    const std::string before = zelk_test::read_text(identity_path(ctx));
    EXPECT_FALSE(load_identity(ctx)) << c.what;
    EXPECT_EQ(zelk_test::read_text(identity_path(ctx)), before) << c.what;
    const Event e = emit(at(t.path(), 5000), EmitInput{.file = "a.txt"});
    EXPECT_FALSE(e.sig || e.key_id || e.pubkey) << c.what;
  }
}

TEST(AwarenessLog, KeepsTheNewest500AndDropsDamagedLines) {
  zelk_test::TempDir t;
  const auto ctx = at(t.path(), 1000);
  stdfs::create_directories(awareness_dir(ctx));
  {
    std::ofstream out(events_path(ctx));
    out << event_line(event_at("a", Kind::Editing, "f", {}, 1, "first")) << "\n\n{not json\n";
    for (int i = 2; i <= 500; ++i) out << event_line(event_at("a", Kind::Editing, "f", {}, i)) << "\n";
  }
  EXPECT_EQ(read_all(ctx).size(), 500u);
  ASSERT_TRUE(append(ctx, event_at("a", Kind::Editing, "f", {}, 501, "last")));
  const auto lines = zelk_test::read_text(events_path(ctx));
  const auto all = read_all(ctx);
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 500);
  EXPECT_EQ(all.front().ts, 2u);
  EXPECT_EQ(all.back().id, "last");
}

TEST(AwarenessLog, EmittingSeveralAtOnceKeepsTheirOrderAndTheCap) {
  zelk_test::TempDir t;
  const auto ctx = at(t.path(), 7000);
  stdfs::create_directories(awareness_dir(ctx));
  {
    std::ofstream out(events_path(ctx));
    for (int i = 1; i <= 490; ++i) out << event_line(event_at("a", Kind::Editing, "f", {}, i)) << "\n";
  }
  std::vector<EmitInput> inputs;
  for (int i = 0; i < 25; ++i) {
    EmitInput in;
    in.file = "src/f" + std::to_string(i) + ".py";
    in.symbol = "s" + std::to_string(i);
    in.kind = Kind::Committed;
    inputs.push_back(std::move(in));
  }
  const auto sent = emit_all(ctx, std::move(inputs));
  ASSERT_EQ(sent.size(), 25u);
  const auto all = read_all(ctx);
  // Past the cap: the oldest go, the 25 new ones stand last, in order.
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().ts, 16u);
  for (int i = 0; i < 25; ++i) {
    const Event& e = all[475 + static_cast<std::size_t>(i)];
    EXPECT_EQ(e.symbol, "s" + std::to_string(i));
    EXPECT_EQ(e.id, sent[static_cast<std::size_t>(i)].id);
    EXPECT_EQ(e.kind, Kind::Committed);
    EXPECT_EQ(e.actor, "tester");
    EXPECT_EQ(e.ts, 7000u);
  }
  // The key set up once for the batch signs each event as sign_event does.
  const auto key = load_identity(ctx);
  ASSERT_TRUE(key.has_value());
  const auto as_sign_event_signs = [&](const Event& e) {
    EXPECT_TRUE(verify_event(e));
    Event again = e;
    sign_event(again, *key);
    EXPECT_EQ(again.sig, e.sig);
    EXPECT_EQ(again.key_id, e.key_id);
    EXPECT_EQ(again.pubkey, e.pubkey);
  };
  for (const Event& e : sent) as_sign_event_signs(e);
  // With the key there already, the emitter sets its signer up from the seed
  // alone: the key id, public key and signature sign_event gives.
  EmitInput later;
  later.symbol = "later";
  later.kind = Kind::Committed;
  as_sign_event_signs(emit(ctx, std::move(later)));
  EXPECT_TRUE(emit_all(ctx, {}).empty());
  EXPECT_EQ(read_all(ctx).size(), 500u);
}

// An announcement readied ahead of its sending: looking up and making the
// events touch no file (the key of a first announcement is made by `send`,
// which signs the events made without it), and what `send` appends is what
// emit_all would have: the events made, signed by the one key, in order.
TEST(AwarenessLog, AnAnnouncementReadiedAheadWritesNothingUntilSent) {
  zelk_test::GitRepo repo;
  commit_one(repo);
  repo.git({"config", "user.name", "Ana"});
  const auto ctx = at(repo.root(), 9000);
  const Emitter emitter(ctx, true);
  std::vector<EmitInput> inputs;
  for (const char* symbol : {"parse", "render"}) {
    EmitInput in;
    in.file = "src/a.py";
    in.symbol = symbol;
    in.kind = Kind::Committed;
    inputs.push_back(std::move(in));
  }
  const std::vector<Event> made = emitter.make(inputs);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_FALSE(stdfs::exists(awareness_dir(ctx)));
  for (const Event& e : made) {
    EXPECT_EQ(e.actor, "Ana");
    EXPECT_EQ(e.ts, 9000u);
    EXPECT_FALSE(e.sig.has_value());
  }
  const std::vector<Event> sent = send(ctx, made);
  const auto key = load_identity(ctx);
  ASSERT_TRUE(key.has_value());
  const auto logged = read_all(ctx);
  ASSERT_EQ(logged.size(), 2u);
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(sent[i].id, made[i].id);
    EXPECT_EQ(sent[i].key_id, key->key_id());
    EXPECT_TRUE(verify_event(sent[i]));
    EXPECT_EQ(event_line(logged[i]), event_line(sent[i]));
  }

  // Readied once the key exists: `make` signs with it, and an agent's events
  // name the agent without a git user looked up.
  const Emitter later(ctx, false);
  EmitInput by_agent;
  by_agent.actor = "codex";
  by_agent.symbol = "parse";
  const auto agent_events = later.make({by_agent});
  ASSERT_EQ(agent_events.size(), 1u);
  EXPECT_EQ(agent_events[0].actor, "codex");
  EXPECT_TRUE(agent_events[0].is_agent);
  EXPECT_EQ(agent_events[0].key_id, key->key_id());
  EXPECT_TRUE(verify_event(agent_events[0]));
  EXPECT_TRUE(later.make({}).empty());
  EXPECT_EQ(read_all(ctx).size(), 2u);
  EXPECT_EQ(send(ctx, agent_events)[0].sig, agent_events[0].sig);
  EXPECT_EQ(read_all(ctx).size(), 3u);
}

// The log as the line-by-line rule leaves it: a clean log with room is
// appended to, any other is rewritten with the newest trimmed lines that read.
std::string log_by_the_rule(const std::string& before, const std::vector<std::string>& added) {
  std::vector<std::string> lines, kept;
  std::stringstream in(before);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  bool damaged = false;
  for (const auto& line : lines) {
    std::string t = line;
    t.erase(0, t.find_first_not_of(" \t\r\n\f\v") == std::string::npos ? t.size() : t.find_first_not_of(" \t\r\n\f\v"));
    t.erase(t.find_last_not_of(" \t\r\n\f\v") + 1);
    if (!t.empty() && parse_event_line(t)) kept.push_back(t);
    else damaged = true;
  }
  std::string out;
  if (!damaged && kept.size() + added.size() <= kLogCap) {
    out = before;
    for (const auto& a : added) out += a + "\n";
    return out;
  }
  kept.insert(kept.end(), added.begin(), added.end());
  if (kept.size() > kLogCap) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kLogCap));
  for (const auto& k : kept) out += k + "\n";
  return out;
}

TEST(AwarenessLog, AppendsKeepTheLineRuleWhenTheLogIsChangedBetweenThem) {
  zelk_test::TempDir t;
  const auto ctx = at(t.path(), 1000);
  stdfs::create_directories(awareness_dir(ctx));
  const stdfs::path log = events_path(ctx);
  struct Step {
    const char* what;
    std::string outside;  // appended to the log by another hand first
    bool remove = false;
    int batch = 25;
  };
  const Step steps[] = {
      {"first lines", ""},
      {"room left", "", false, 200},
      {"up to the cap", "", false, 250},
      {"past the cap", ""},
      {"past the cap again", "", false, 3},
      {"a damaged line", "{not json\n"},
      {"clean again, at the cap", ""},
      {"an empty line", "\n"},
      {"a padded event", "  " + event_line(event_at("p", Kind::Zone, "g", {}, 7, "padded")) + "  \n"},
      {"after the padded one", ""},
      {"a half line", "{\"id\":"},
      {"log removed", "", true, 4},
      {"a padded event below the cap", " " + event_line(event_at("p", Kind::Zone, "g", {}, 8, "pad2")) + "\n", false, 2},
      {"and again", "", false, 2},
      {"a damaged line below the cap", "{not json\n", false, 2},
      {"an event removed below the cap", "", false, 2},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.remove) stdfs::remove(log);
    if (std::string_view(step.what) == "an event removed below the cap") {
      // Another hand drops the first line: as many lines are appended after
      // it as before, but not onto the log last written.
      std::string text = zelk_test::read_text(log);
      std::ofstream(log, std::ios::trunc | std::ios::binary) << text.substr(text.find('\n') + 1) << "{bad\n";
    }
    if (!step.outside.empty()) {
      std::ofstream out(log, std::ios::app | std::ios::binary);
      out << step.outside;
    }
    const std::string before = stdfs::exists(log) ? zelk_test::read_text(log) : std::string();
    std::vector<Event> events;
    std::vector<std::string> added;
    for (int i = 0; i < step.batch; ++i) {
      events.push_back(event_at("a", Kind::Editing, "f", {}, static_cast<std::uint64_t>(++n)));
      added.push_back(event_line(events.back()));
    }
    ASSERT_TRUE(append_all(ctx, events));
    EXPECT_EQ(zelk_test::read_text(log), log_by_the_rule(before, added));
  }
}

// A send readied ahead leaves the log as a plain send would, whatever
// happens between the readying and the sending: the log and the file written
// beside it are only trusted while neither changed, and a send dropped unsent
// leaves the log as it was. Nothing is left beside the log.
TEST(AwarenessLog, ASendReadiedAheadLeavesTheLogAsAPlainSendWould) {
  struct Case {
    const char* what;
    int lines_before;         // the log's clean lines when the send is readied
    bool signed_events;       // unsigned events are signed by the send itself
    std::string meanwhile;    // "append", "edit", "next", "remove" or ""
    bool sent = true;
    bool ready_file = true;   // a rewritten log is written beside it
    bool made_beside = false; // made by an emitter and signed while the log is written beside it
  };
  const Case cases[] = {
      {"at the cap", 495, true, ""},
      {"at the cap, dropped unsent", 495, true, "", false},
      {"another send between", 495, true, "append"},
      {"the log edited by hand between", 495, true, "edit"},
      {"the file beside it changed between", 495, true, "next"},
      {"the log removed between", 495, true, "remove"},
      {"room left: one append", 300, true, "", true, false},
      {"unsigned events", 495, false, "", true, false},
      {"signed beside the rewrite", 495, true, "", true, true, true},
      {"signed beside the rewrite, the log edited between", 495, true, "edit", true, true, true},
      {"signed beside the rewrite, dropped unsent", 495, true, "", false, true, true},
      {"signed beside the rewrite, room left", 300, true, "", true, false, true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    zelk_test::TempDir t;
    const auto ctx = at(t.path(), 1000);
    stdfs::create_directories(awareness_dir(ctx));
    const stdfs::path log = events_path(ctx);
    const stdfs::path next = log.parent_path() / ".events.jsonl.next";
    const auto key = load_identity(ctx);
    ASSERT_TRUE(key.has_value());
    const auto batch = [&](int count, bool sign) {
      std::vector<Event> events;
      for (int i = 0; i < count; ++i) {
        ++n;
        events.push_back(event_at("a", Kind::Committed, "f", "s" + std::to_string(n), static_cast<std::uint64_t>(n)));
        if (sign) sign_event(events.back(), *key);
      }
      return events;
    };
    // Written through the log's own writer, so that its lines are known.
    ASSERT_TRUE(append_all(ctx, batch(k.lines_before, true)));
    std::vector<Event> events = batch(25, k.signed_events);
    std::optional<ReadySend> ready;
    if (k.made_beside) {
      std::vector<EmitInput> inputs;
      for (const Event& e : events) {
        EmitInput in;
        in.actor = e.actor;
        in.file = e.file;
        in.symbol = e.symbol;
        in.kind = e.kind;
        inputs.push_back(std::move(in));
      }
      ready.emplace(ctx, Emitter(ctx, false), std::move(inputs));
    } else {
      ready.emplace(ctx, events);
    }
    EXPECT_EQ(stdfs::exists(next), k.ready_file);
    std::string before = zelk_test::read_text(log);
    if (k.meanwhile == "append") {
      ASSERT_TRUE(append_all(ctx, batch(3, true)));
    } else if (k.meanwhile == "edit") {
      std::ofstream(log, std::ios::app | std::ios::binary) << event_line(event_at("b", Kind::Zone, "g", {}, 1, "by-hand"))
                                                           << "\n";
    } else if (k.meanwhile == "next") {
      std::ofstream(next, std::ios::trunc | std::ios::binary) << "{not the log\n";
    } else if (k.meanwhile == "remove") {
      stdfs::remove(log);
    }
    before = stdfs::exists(log) ? zelk_test::read_text(log) : std::string();
    if (k.sent) {
      const auto sent = ready->send();
      ASSERT_EQ(sent.size(), events.size());
      std::vector<std::string> added;
      for (std::size_t i = 0; i < sent.size(); ++i) {
        const Event& e = sent[i];
        EXPECT_TRUE(verify_event(e));
        EXPECT_EQ(e.symbol, events[i].symbol);
        if (k.made_beside) {
          // Signed as sign_event signs them.
          Event again = e;
          sign_event(again, *key);
          EXPECT_EQ(again.sig, e.sig);
        }
        added.push_back(event_line(e));
      }
      EXPECT_EQ(zelk_test::read_text(log), log_by_the_rule(before, added));
    }
    ready.reset();
    if (!k.sent) {
      EXPECT_EQ(zelk_test::read_text(log), before);
    }
    // Only a file someone else put there stays beside the log.
    EXPECT_EQ(stdfs::exists(next), k.meanwhile == "next");
    // A later send still keeps the cap and the order.
    ASSERT_TRUE(append_all(ctx, batch(1, true)));
    const auto all = read_all(ctx);
    EXPECT_LE(all.size(), kLogCap);
    EXPECT_EQ(all.back().symbol, "s" + std::to_string(n));
  }
}

TEST(AwarenessLog, ConcurrentEmittersLoseNothing) {
  zelk_test::TempDir t;
  constexpr int kProcs = 8, kEach = 20;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i)
        ok = append(at(t.path(), 1000), event_at("a" + std::to_string(p), Kind::Editing, "f", {}, 1000 + i)) && ok;
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_all(at(t.path(), 1000)).size(), static_cast<std::size_t>(kProcs * kEach));
}

TEST(AwarenessLog, TheHookThrottleDropsRepeatsAndFloods) {
  const std::uint64_t now = 10'000'000;
  const std::vector<Event> log = {event_at("Claude", Kind::Editing, "src/a.rs", {}, now - 90'000)};
  struct Case {
    const char* what;
    std::string actor;
    Kind kind;
    std::optional<std::string> file, symbol;
    std::uint64_t now;
    bool repeat;
  };
  const Case cases[] = {
      {"same file, any case", "claude", Kind::Editing, "SRC/A.rs", {}, now, true},
      {"90,001 ms later", "claude", Kind::Editing, "src/a.rs", {}, now + 1, false},
      {"another file", "claude", Kind::Editing, "src/b.rs", {}, now, false},
      {"another kind", "claude", Kind::Intent, "src/a.rs", {}, now, false},
      {"with a symbol", "claude", Kind::Editing, "src/a.rs", "parse", now, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_recent(log, c.actor, c.kind, c.file, c.symbol, 90'000, c.now), c.repeat) << c.what;

  zelk_test::TempDir t;
  const auto ctx = at(t.path(), now);
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(append(ctx, event_at("bot", Kind::Intent, {}, {}, now - 1000)));
  EXPECT_TRUE(emit_throttled(ctx, EmitInput{.file = "x", .actor = "bot"}, 90'000));
  EXPECT_FALSE(emit_throttled(ctx, EmitInput{.file = "y", .actor = "BOT"}, 90'000));
  EXPECT_FALSE(emit_throttled(at(t.path(), now), EmitInput{.file = "x", .actor = "bot"}, 90'000));
}

TEST(AwarenessEmit, ScrubsProseAndFallsBackOutsideARepository) {
  zelk_test::TempDir t;
  const auto ctx = at(t.path(), 42'000);
  const Event e = emit(ctx, EmitInput{.file = "src/a.rs",
                                      .intent = "rotate key ghp_abcdefghijklmnopqrstuvwxyz0123456789 for ops@acme.io",
                                      .actor = "Claude@Cursor",
                                      .kind = Kind::Intent});
  EXPECT_TRUE(e.is_agent);
  EXPECT_EQ(e.actor, "Claude@Cursor");
  EXPECT_EQ(e.repo, "local");
  EXPECT_EQ(e.ts, 42'000u);
  ASSERT_TRUE(e.intent);
  EXPECT_EQ(e.intent->find("ghp_"), std::string::npos) << *e.intent;
  EXPECT_EQ(e.intent->find("ops@acme.io"), std::string::npos) << *e.intent;
  EXPECT_TRUE(verify_event(e));
  EXPECT_EQ(e.id.size(), 36u);
  const Event human = emit(ctx, EmitInput{});
  EXPECT_FALSE(human.is_agent);
  EXPECT_EQ(human.actor, "tester");
  EXPECT_EQ(read_all(ctx).size(), 2u);
  EXPECT_TRUE(stdfs::exists(t / ".zelk/awareness/events.jsonl"));
}

TEST(PrivacyDial, TheCheckoutDialOnlyTightensAndIntentOnlyCopiesVerify) {
  zelk_test::GitRepo repo;
  const auto main_ctx = at(repo.root(), 1000);
  EXPECT_EQ(load_policy(main_ctx), Share::Symbols);
  ASSERT_TRUE(save_policy(main_ctx, *parse_share("  INTENT_ONLY ")));
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/privacy.json"), "{\n  \"share\": \"intent-only\"\n}");
  EXPECT_EQ(load_policy(main_ctx), Share::IntentOnly);
  zelk_test::write_text(repo.root() / ".zelk/privacy.json", R"({"share":"loud"})");
  EXPECT_EQ(load_policy(main_ctx), Share::Symbols);
  std::error_code ec;
  stdfs::remove(repo.root() / ".zelk/privacy.json", ec);

  commit_one(repo);
  const stdfs::path wt = repo.outside() / "auckland";
  repo.git({"worktree", "add", "-q", "-b", "feat", wt.string()});
  zelk_test::write_text(wt / ".zelk/privacy.json", R"({"share":"diffs"})");
  EXPECT_EQ(load_policy(at(wt, 1000)), Share::Symbols);  // a checkout cannot loosen
  zelk_test::write_text(wt / ".zelk/privacy.json", R"({"share":"off"})");
  stdfs::create_directories(wt / "deep/er");
  EXPECT_EQ(load_policy(at(wt / "deep/er", 1000)), Share::Off);  // read at the checkout's root
  EXPECT_EQ(load_policy(main_ctx), Share::Symbols);

  // A stripped copy is signed anew and verifies; off sends nothing; diffs the event itself.
  Event e = emit(main_ctx, EmitInput{.file = "a.py", .symbol = "parse", .intent = "why", .impact = "big"});
  ASSERT_TRUE(e.sig);
  auto stripped = outbound_view(main_ctx, e, Share::IntentOnly);
  ASSERT_TRUE(stripped);
  EXPECT_FALSE(stripped->file || stripped->symbol || stripped->impact);
  EXPECT_EQ(stripped->intent, "why");
  EXPECT_TRUE(verify_event(*stripped));
  EXPECT_FALSE(outbound_view(main_ctx, e, Share::Off));
  EXPECT_EQ(outbound_view(main_ctx, e, Share::Diffs)->sig, e.sig);
}

// A relay in memory that records what it was sent.
struct FakeRelay : Relay {
  std::vector<std::vector<Event>> pushes;
  std::vector<std::int64_t> pulls;
  Pulled answer;
  std::optional<std::string> fail_with;
  zelk::Result<Pulled> pull(const zelk::repo::Context&, std::int64_t since) override {
    pulls.push_back(since);
    if (fail_with) return zelk::fail(*fail_with);
    return answer;
  }
  zelk::Result<void> push(const zelk::repo::Context&, const std::vector<Event>& events) override {
    if (fail_with) return zelk::fail(*fail_with);
    pushes.push_back(events);
    return {};
  }
};

TEST(Broadcast, ThrottlesCursorAndWhatComesIn) {
  zelk_test::TempDir t;
  FakeRelay relay;
  const std::uint64_t t0 = 1'000'000;
  relay.answer.cursor = 9;
  ASSERT_EQ(pull_remote(at(t.path(), t0), false, relay).value(), 0u);
  EXPECT_EQ(relay.pulls.size(), 1u);
  EXPECT_EQ(pull_remote(at(t.path(), t0 + 14'999), false, relay).value(), 0u);
  EXPECT_EQ(relay.pulls.size(), 1u);
  ASSERT_TRUE(pull_remote(at(t.path(), t0 + 15'000), false, relay));
  ASSERT_EQ(relay.pulls.size(), 2u);
  EXPECT_EQ(relay.pulls[1], 9);

  // A lower cursor never moves it back; bad signatures, repeats and known ids stay out.
  const auto ctx = at(t.path(), t0 + 40'000);
  const Event local = emit(ctx, EmitInput{.file = "mine"});
  Event bad = event_at("bo", Kind::Editing, "b", {}, 5, "bad");
  sign_event(bad, zelk_attestation::SigningKey::generate());
  bad.file = "changed";
  Event signed_ok = event_at("bo", Kind::Editing, "c", {}, 7, "good");
  sign_event(signed_ok, zelk_attestation::SigningKey::generate());
  relay.answer.events = {bad, event_at("bo", Kind::Editing, "u", {}, 6, "unsigned"), signed_ok,
                         event_at("bo", Kind::Editing, "u", {}, 8, "unsigned"), local};
  relay.answer.cursor = 3;
  EXPECT_EQ(pull_remote(ctx, true, relay).value(), 2u);
  EXPECT_EQ(load_state(ctx).pull_cursor, 9);
  const auto cached = read_remote(ctx);
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[0].id, "unsigned");
  EXPECT_EQ(cached[1].id, "good");
  EXPECT_EQ(merged_events(ctx).size(), 3u);
}

TEST(Broadcast, PushesTheNewest100OnceAndRetriesAfterAFailure) {
  zelk_test::TempDir t;
  const std::uint64_t t0 = 5'000'000;
  const auto ctx = at(t.path(), t0);
  for (int i = 1; i <= 150; ++i) ASSERT_TRUE(append(ctx, event_at("a", Kind::Editing, "f", {}, t0 - 1000 + i)));
  FakeRelay relay;
  relay.fail_with = "HTTP 503";
  auto failed = push_pending(ctx, true, relay);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "HTTP 503");
  EXPECT_EQ(load_state(ctx).last_pushed_ts, 0u);
  relay.fail_with.reset();
  ASSERT_EQ(push_pending(at(t.path(), t0 + 19'999), false, relay).value(), 0u);  // throttled
  ASSERT_EQ(push_pending(at(t.path(), t0 + 20'000), false, relay).value(), 100u);
  ASSERT_EQ(relay.pushes.size(), 1u);
  EXPECT_EQ(relay.pushes[0].front().ts, t0 - 1000 + 51);
  EXPECT_EQ(load_state(ctx).last_pushed_ts, t0 - 1000 + 150);
  EXPECT_EQ(push_pending(ctx, true, relay).value(), 0u);  // nothing twice
  EXPECT_EQ(relay.pushes.size(), 1u);

  // Fully dark: nothing is asked, nothing is written.
  zelk_test::TempDir dark;
  const auto dctx = at(dark.path(), t0);
  ASSERT_TRUE(save_policy(dctx, Share::Off));
  ASSERT_TRUE(append(dctx, event_at("a", Kind::Editing, "f", {}, t0)));
  EXPECT_EQ(push_pending(dctx, true, relay).value(), 0u);
  EXPECT_EQ(pull_remote(dctx, true, relay).value(), 0u);
  EXPECT_FALSE(stdfs::exists(dark / ".zelk/awareness/sync_state.json"));
  int launched = 0;
  maybe_spawn_sync(dctx, [&](const zelk::repo::Context&) { ++launched; });
  EXPECT_EQ(launched, 0);
}

TEST(Broadcast, ADarkCheckoutsEventsNeverLeaveThroughAnothersSync) {
  zelk_test::GitRepo repo;
  commit_one(repo);
  const stdfs::path wt = repo.outside() / "dark";
  repo.git({"worktree", "add", "-q", "-b", "dark", wt.string()});
  zelk_test::write_text(wt / ".zelk/privacy.json", R"({"share":"off"})");
  const std::uint64_t now = 9'000'000;
  emit(at(wt, now), EmitInput{.file = "secret-plan.md"});
  emit(at(repo.root(), now + 1), EmitInput{.file = "open.md"});
  FakeRelay relay;
  ASSERT_EQ(push_pending(at(repo.root(), now + 2), true, relay).value(), 1u);
  ASSERT_EQ(relay.pushes.size(), 1u);
  EXPECT_EQ(relay.pushes[0][0].file, "open.md");
}

TEST(Broadcast, TheBackgroundPassStartsOnlyWhenDueAndConfigured) {
  zelk_test::TempDir t;
  zelk_test::ScopedHome home;
  const std::uint64_t t0 = 100'000'000;
  auto ctx = at(t.path(), t0);
  ctx.home = home.path();
  SyncState s;
  s.last_pull_attempt_ms = t0 - 10'000;
  s.last_push_attempt_ms = t0 - 25'000;
  save_state(ctx, s);
  int launched = 0;
  const SyncLauncher count = [&](const zelk::repo::Context&) { ++launched; };
  maybe_spawn_sync(ctx, count);
  EXPECT_EQ(launched, 0);  // no cloud configured
  ctx.env["ZELK_CLOUD_URL"] = "http://127.0.0.1:9";
  ctx.env["ZELK_CLOUD_TOKEN"] = "t";
  maybe_spawn_sync(ctx, count);
  EXPECT_EQ(launched, 1);
  s.last_push_attempt_ms = t0 - 10'000;
  save_state(ctx, s);
  maybe_spawn_sync(ctx, count);
  EXPECT_EQ(launched, 1);  // neither due
}

TEST(Collisions, GradesOthersWorkAgainstMine) {
  const std::uint64_t now = 50'000'000;
  Focus focus;
  focus.files = {"src/main.rs", "src/a.py"};
  focus.symbols = {"parse"};
  focus.me = {"me", "my-agent"};
  struct Case {
    const char* what;
    std::vector<Event> events;
    std::optional<Severity> severity;
    std::string reason;
  };
  const Case cases[] = {
      {"symbol", {event_at("bo", Kind::Editing, {}, "Parse", now)}, Severity::Direct,
       "also working on `Parse` right now"},
      {"committed symbol", {event_at("bo", Kind::Committed, {}, "parse", now)}, Severity::Likely,
       "just committed `parse` — pull before you push"},
      {"file, then committed", {event_at("bo", Kind::Editing, "src/a.py", {}, now - 5), event_at("bo", Kind::Committed, "src/a.py", {}, now)},
       Severity::Likely, "just committed in `src/a.py`"},
      {"paused after editing", {event_at("bo", Kind::Editing, "src/a.py", {}, now - 5), event_at("bo", Kind::Paused, "src/a.py", {}, now)},
       std::nullopt, ""},
      {"mine, any case", {event_at("My-Agent", Kind::Editing, {}, "parse", now)}, std::nullopt, ""},
      {"window edge", {event_at("bo", Kind::Editing, "src/a.py", {}, now - kCollisionWindowMs)}, Severity::Likely,
       "also editing `src/a.py`"},
      {"too old", {event_at("bo", Kind::Editing, "src/a.py", {}, now - kCollisionWindowMs - 1)}, std::nullopt, ""},
      {"zone glob", {event_at("bo", Kind::Zone, "SRC/*", {}, now)}, Severity::Likely,
       "claimed zone `SRC/*` covering your `src/main.rs`"},
      {"zone without star", {event_at("bo", Kind::Zone, "src", {}, now)}, std::nullopt, ""},
      {"unrelated", {event_at("bo", Kind::Editing, "xsrc/a.py", {}, now)}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto found = detect(focus, c.events, "main", now, kCollisionWindowMs);
    if (!c.severity) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].severity, *c.severity) << c.what;
    EXPECT_EQ(found[0].reason, c.reason) << c.what;
  }
  EXPECT_TRUE(detect(Focus{.me = {"me"}}, {event_at("bo", Kind::Editing, {}, "parse", now)}, "main", now,
                     kCollisionWindowMs)
                  .empty());
  EXPECT_TRUE(path_overlap("./a/b.rs", "B.RS"));
  EXPECT_FALSE(path_overlap("ab.rs", "b.rs"));
  EXPECT_FALSE(path_overlap("", "b.rs"));
}

// Another's work on a function one's own code calls is a possible collision, seen only when the
// call edges were asked for (`zelk radar conflicts --all`).
TEST(Collisions, CallEdgesFromTheNewestCheckpoint) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"app::util::Parser::run(x)", "run"}, {"self.cache.get", "get"}, {"  plain ( a, b ) ", "plain"},
      {"a.b::c", "c"}, {"()", ""}, {"", ""}};
  for (const auto& [call, want] : names) EXPECT_EQ(callee_short_name(call), want) << call;

  zelk_test::GitRepo repo;
  repo.write("src/a.py", "def handler():\n    pass\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "start"});
  zelk::models::AstNode handler;
  handler.identifier = "handler";
  handler.file_path = "src/a.py";
  handler.dependencies = {{"app::util::Parser::run(x)", std::nullopt}, {"self.cache.get", std::nullopt},
                          {"Handler()", std::nullopt}, {"RUN", std::nullopt}};
  zelk::models::AstNode other;
  other.identifier = "elsewhere";
  other.file_path = "lib/b.py";
  other.dependencies = {{"fetch", std::nullopt}};
  zelk::checkpoint::CheckpointData cp;
  cp.id = "00000000-0000-4000-8000-000000000001";
  cp.agent_id = "a";
  cp.intent = "i";
  cp.timestamp = 1;
  cp.ast_nodes = {handler, other};
  {
    auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add_note(repo.git({"rev-parse", "HEAD"}), cp));
  }
  repo.write("src/a.py", "def handler():\n    return 2\n");  // a file I am changing
  const std::uint64_t now = 10'000'000;
  const auto ctx = at(repo.root(), now);

  const Focus plain = focus_from_repo(ctx, std::nullopt);
  EXPECT_TRUE(plain.deps.empty());
  const Focus with_calls = focus_from_repo(ctx, std::nullopt, true);
  EXPECT_EQ(with_calls.deps, (std::vector<DepEdge>{{"run", "handler"}, {"get", "handler"}}));

  const std::vector<Event> theirs = {event_at("bo", Kind::Editing, "lib/parser.rs", "Run", now - 10),
                                     event_at("cy", Kind::Committed, {}, "get", now - 20),
                                     event_at("di", Kind::Editing, {}, "fetch", now - 30)};
  EXPECT_TRUE(detect(plain, theirs, "main", now, kCollisionWindowMs).empty());
  const auto found = detect(with_calls, theirs, "main", now, kCollisionWindowMs);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].severity, Severity::Possible);
  EXPECT_EQ(found[0].mine, "handler");
  EXPECT_EQ(found[0].reason, "editing `Run`, which your `handler` calls — may ripple into you");
  EXPECT_EQ(found[1].reason, "committed `get`, which your `handler` calls — may ripple into you");
}

TEST(RadarImpact, OneLineOfTheImpact) {
  using zelk::radar_cmd::impact_text;
  EXPECT_EQ(impact_text({"Checkout"}, 4, false, false), "affects Checkout");
  EXPECT_EQ(impact_text({"Checkout", "Refunds"}, 0, false, false), "affects Checkout and Refunds");
  EXPECT_EQ(impact_text({"Checkout", "Refunds", "A", "B", "C"}, 9, true, false), "affects Checkout and Refunds, +3 more");
  EXPECT_EQ(impact_text({}, 12, true, false), "12+ dependents to re-check");
  EXPECT_EQ(impact_text({}, 1, false, false), "1 dependent to re-check");
  EXPECT_EQ(impact_text({}, 0, false, true), "nothing else calls it");
  EXPECT_EQ(impact_text({}, 0, false, false), std::nullopt);
}

// `zelk radar emit` with a file and a symbol and no impact derives it from the code.
TEST(RadarImpact, EmitDerivesTheImpactOfAFileAndSymbol) {
  zelk_test::GitRepo repo;
  repo.write("src/a.py", "def helper():\n    return 1\n\ndef main():\n    return helper()\n");
  repo.git({"add", "."});
  repo.git({"commit", "-qm", "start"});
  const auto ctx = at(repo.root(), 10'000'000);
  std::ostringstream out, err;
  zelk::radar_cmd::EmitArgs args;
  args.file = (repo.root() / "src" / "a.py").string();
  args.symbol = "helper";
  args.json = true;
  ASSERT_EQ(zelk::radar_cmd::run_emit(ctx, args, {out, err}), 0) << err.str();
  auto line = zelk::json::parse(out.str());
  ASSERT_TRUE(line) << out.str();
  EXPECT_EQ((*line)["impact"], "1 dependent to re-check") << out.str();
  EXPECT_EQ((*line)["file"], args.file);

  // A given impact is kept; without a symbol there is none.
  std::ostringstream out2;
  args.impact = "mine";
  ASSERT_EQ(zelk::radar_cmd::run_emit(ctx, args, {out2, err}), 0);
  EXPECT_EQ((*zelk::json::parse(out2.str()))["impact"], "mine");
  std::ostringstream out3;
  args.impact.reset();
  args.symbol.reset();
  ASSERT_EQ(zelk::radar_cmd::run_emit(ctx, args, {out3, err}), 0);
  EXPECT_FALSE(zelk::json::parse(out3.str())->contains("impact")) << out3.str();
}

TEST(RadarView, FeedWindowLimitAndFocus) {
  const std::uint64_t now = kFeedWindowMs + 1'000'000;
  std::vector<Event> events = {
      event_at("a", Kind::Editing, "src/checkout.rs", {}, now - kFeedWindowMs, "edge"),
      event_at("a", Kind::Editing, "src/x.rs", {}, now - kFeedWindowMs - 1, "stale"),
      event_at("a", Kind::Editing, {}, "legacy.checkout.rs", now - 10, "sym"),
      event_at("a", Kind::Started, {}, {}, now - 5, "bare"),
  };
  const auto all = feed(events, std::nullopt, 20, now);
  ASSERT_EQ(all.events.size(), 3u);
  EXPECT_EQ(all.stale_hidden, 1u);
  EXPECT_EQ(all.events[0].id, "bare");
  const auto focused = feed(events, std::string(" Checkout.RS "), 20, now);
  ASSERT_EQ(focused.events.size(), 2u);
  EXPECT_EQ(focused.events[0].id, "sym");
  EXPECT_EQ(feed(events, std::nullopt, 0, now).events.size(), 0u);

  const Json j = event_json(events[0]);
  EXPECT_EQ(j["verified"], false);
  Collision c;
  c.event_id = "e";
  const Json cj = collision_json(c);
  EXPECT_TRUE(cj["their_file"].is_null());
  EXPECT_EQ(cj.size(), 12u);
}

}  // namespace
