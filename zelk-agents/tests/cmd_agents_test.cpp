// The page's agent commands: monograms, program lookup, discovery cards, the
// reloaded list, and sends, waiting or streamed, of scripted agents.
#include <gtest/gtest.h>

#include <signal.h>

#include "support.hpp"
#include "zelk_agents/cmd_agents.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::cmd_agents {
namespace {

namespace stdfs = std::filesystem;
using testing::RecordingSink;
using testing::TempDir;
using testing::write_script;
using Events = std::vector<std::pair<std::string, zelk::Json>>;

// Fills the three required fields and leaves the rest at their defaults. Without argument
// templates such an agent is refused in one-shot mode, so tests that send to one must set them.
GenericProviderConfig declared(std::string id, std::string label, std::string bin) {
  GenericProviderConfig c;
  c.id = std::move(id);
  c.label = std::move(label);
  c.bin = std::move(bin);
  return c;
}

TEST(CmdAgents, Monograms) {
  // Some ids have a letter of their own, such as codex with X and cursor with U. That table is
  // case-sensitive: "pi" gives the Greek letter but "PI" gives "P". Other ids use their first
  // character, not their first byte, so "émile" gives "é". ASCII letters are raised, as "quiet"
  // becomes "Q" in the cards below, while "é" stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "?"},       {"pi", "\u03C0"},    {"amp", "Am"},       {"aider", "Ai"},     {"kimi", "K"},
      {"codex", "X"},  {"claude", "C"},     {"gemini", "G"},     {"cursor", "U"},     {"antigravity", "A"},
      {"opencode", "O"}, {"Claude", "C"},   {"Zed", "Z"},        {"9lives", "9"},     {"émile", "é"},
      {"ßeta", "ß"},   {"日本", "日"},      {"PI", "P"},
  };
  for (const auto& [id, monogram] : cases) EXPECT_EQ(monogram_for(id), monogram) << id;
}

TEST(CmdAgents, WhichSearchesThePathInOrder) {
  TempDir tmp;
  const stdfs::path a = tmp.path() / "a", b = tmp.path() / "b", c = tmp.path() / "c";
  // This file comes first on the path but has no execute permission, so the search must pass over
  // it and go on to b. The install directories in bin_resolve are less strict and accept such a
  // file.
  testing::write_file(a / "tool", "not executable");
  write_script(b / "tool", "exit 0");
  write_script(tmp.path() / "target", "exit 0");
  stdfs::create_directories(c);
  stdfs::create_symlink(tmp.path() / "target", c / "linked");
  // A directory can carry execute permission too, so the permission check alone would wrongly
  // accept this one.
  stdfs::create_directories(a / "dir-named-tool" / "x");

  const std::string path = a.string() + ":" + b.string() + ":" + c.string();
  struct Case {
    std::string program;
    std::optional<std::string> path_var;
    std::optional<std::string> found;
  };
  // An absolute program is returned unchanged when there is a path variable, but without one even
  // an existing absolute program counts as not found. Discovery without PATH depends on that for
  // agents declared by full path.
  const std::vector<Case> cases = {
      {"tool", path, (b / "tool").string()},
      {"tool", std::nullopt, std::nullopt},
      {"linked", path, (c / "linked").string()},  // the link's path, not its target
      {(tmp.path() / "target").string(), path, (tmp.path() / "target").string()},
      {(tmp.path() / "target").string(), std::nullopt, std::nullopt},
      {"dir-named-tool", path, std::nullopt},
      {"absent", path, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(which(c.program, c.path_var), c.found) << c.program;
}

TEST(CmdAgents, DiscoverCards) {
  TempDir tmp;
  const stdfs::path bin = tmp.path() / "bin";
  write_script(bin / "quiet", "exit 0");
  write_script(bin / "loud", "echo 'loud 2.1'");
  GenericProviderConfig quiet = declared("quiet", "Quiet", "quiet");
  quiet.supports_resume = true;
  // This agent is declared by full path and the other by bare name, so both forms of bin pass
  // through the lookup.
  GenericProviderConfig loud = declared("loud", "Loud", (bin / "loud").string());
  // The providers hold this lookup, while agent_discover gets the path as its own argument. The
  // last part of the test makes the two differ.
  const bin_resolve::Lookup lookup{bin.string(), std::nullopt};
  Registry registry;
  registry.push(std::make_shared<GenericCliProvider>(quiet, lookup));
  registry.push(std::make_shared<GenericCliProvider>(loud, lookup));

  auto cards = agent_discover(registry, bin.string());
  ASSERT_EQ(cards.size(), 2u);
  // The card shows the full path that was found, not the bare name declared. A program that prints
  // nothing gets an empty version string, and the last flag, continuable, follows supports_resume.
  EXPECT_EQ(cards[0], (AgentInfo{"quiet", "Quiet", (bin / "quiet").string(), "", "Q", true, true}));
  EXPECT_EQ(cards[1], (AgentInfo{"loud", "Loud", (bin / "loud").string(), "loud 2.1", "L", true, false}));
  // Pins the key names and their order as well as the values, because the text is compared whole.
  EXPECT_EQ(to_json(cards[0]).dump(),
            R"({"id":"quiet","label":"Quiet","bin":")" + (bin / "quiet").string() +
                R"(","version":"","monogram":"Q","available":true,"continuable":true})");

  // Without PATH nothing is found and nothing is available.
  for (const auto& card : agent_discover(registry, std::nullopt)) {
    EXPECT_EQ(card.bin, std::nullopt) << card.id;
    // Both providers could still find their programs through their own lookup, so the card's
    // availability must come from the path argument.
    EXPECT_FALSE(card.available) << card.id;
  }
}

TEST(CmdAgents, ReloadListsTheChangedAgentsFile) {
  TempDir home;
  // The path names a directory that does not exist, which shows that agents are listed whether or
  // not their programs are installed.
  const auto context = testing::context_of(home.path(), (home.path() / "no-bin").string());
  auto ids_of = [](const zelk::Json& list) {
    std::vector<std::string> ids;
    for (const auto& d : list) ids.push_back(d["id"].get<std::string>());
    return ids;
  };
  testing::write_file(home.path() / ".zelk" / "agents.toml",
                      "[[agent]]\nid = \"mine\"\nlabel = \"Mine\"\nbin = \"mine\"\n");
  auto before = ids_of(agents_reload(context));
  // The next line calls back(), which is undefined on an empty vector, so the test has to stop
  // here if the list is empty.
  ASSERT_FALSE(before.empty());
  // Declared agents come after the built-in ones, so the file's single entry is the last.
  EXPECT_EQ(before.back(), "mine");
  testing::write_file(home.path() / ".zelk" / "agents.toml",
                      "[[agent]]\nid = \"theirs\"\nlabel = \"Theirs\"\nbin = \"theirs\"\n");
  auto after = ids_of(agents_reload(context));
  EXPECT_EQ(after.back(), "theirs");
  EXPECT_EQ(std::count(after.begin(), after.end(), "mine"), 0);
  EXPECT_EQ(ids_of(agents_list(context)), after);
  // The seven characters are the opening brace, the quoted key, the colon and the opening quote of
  // the value, so id must be the first key.
  EXPECT_EQ(agents_list(context)[0].dump().substr(0, 7), R"({"id":")");
}

TEST(CmdAgents, OneShotInvocationThroughTheCatalog) {
  TempDir home;
  // The policy is keyed by the id as the page sent it: rules for "codex" do
  // not reach a send to "cx", though "cx" starts Codex.
  testing::write_file(home.path() / ".zelk" / "agent-policy.toml",
                      "[[agents.codex.set]]\nkey = \"model\"\nvalue = \"m\"\n");
  Registry registry(testing::context_of(home.path()));
  registry.push(std::make_shared<Codex>());
  registry.push(std::make_shared<GenericCliProvider>(declared("tty-only", "Tty", "tty-only")));

  auto direct = build_one_shot_invocation(registry, "codex", "fix it", false);
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->program, "codex");
  // The policy's model setting becomes a -c option and stands before the exec subcommand, while
  // the prompt stays last.
  EXPECT_EQ(direct->args, (std::vector<std::string>{"-c", "model=m", "exec", "fix it"}));
  auto via_alias = build_one_shot_invocation(registry, "cx", "fix it", true);
  ASSERT_TRUE(via_alias) << via_alias.error().message;
  EXPECT_EQ(via_alias->program, "codex");
  // The same provider is started, but no rule is stored under "cx", so the -c pair is missing.
  EXPECT_EQ(via_alias->args, (std::vector<std::string>{"exec", "fix it"}));

  EXPECT_EQ(build_one_shot_invocation(registry, "Nope", "p", false).error().message, "unknown agent: Nope");
  auto refused = build_one_shot_invocation(registry, "tty-only", "p", false);
  ASSERT_FALSE(refused);
  // The provider's own refusal follows a prefix with the agent's id. Only the start is compared
  // here, as the full sentence is checked with the declared agents' templates.
  EXPECT_TRUE(refused.error().message.starts_with("build invocation for tty-only: Tty is an interactive CLI"))
      << refused.error().message;
}

class Sends : public ::testing::Test {
 protected:
  // Each call writes a new script file. The apostrophe shows that arguments reach the program
  // without passing through a shell, and the repeated SEND_A shows which of two equal names wins.
  Invocation script(const std::string& body) {
    const stdfs::path path = tmp.path() / testing::unique_name("agent");
    write_script(path, body);
    return Invocation{path.string(), {"--flag", "it's"}, {{"SEND_A", "1"}, {"SEND_A", "2"}}, false};
  }
  // Holds the scripts and also serves as the working directory of the sends. The framework builds
  // a new fixture for each test, so tests share no files.
  TempDir tmp;
};

TEST_F(Sends, WaitingForTheOutput) {
  struct Case {
    std::string body;
    zelk::Result<std::string> expected;
  };
  // Successful output is returned untouched, with its leading spaces and final line feed. On
  // failure, standard output, a line feed and standard error are joined and the whole is trimmed:
  // "  out  \n" and " err \n" become "out  \n\n err", keeping the inner spaces. A failure without
  // output, by exit code or by signal, gives an empty message. For SEND_A the later value, 2,
  // wins. The working directory is compared in canonical form because the temporary path may
  // contain links.
  const std::vector<Case> cases = {
      {"printf '  leading spaces\\nand a final line feed\\n'", std::string("  leading spaces\nand a final line feed\n")},
      {"exit 1", zelk::fail("")},
      {"echo '  out  '; echo ' err ' >&2; exit 3", zelk::fail("out  \n\n err")},
      {"printf 'a\\377b'", std::string("a\uFFFDb")},
      {"echo \"$SEND_A $1 $2 $(pwd)\"", std::string("2 --flag it's " + stdfs::canonical(tmp.path()).string() + "\n")},
      {"kill -TERM $$", zelk::fail("")},
  };
  for (const auto& c : cases) {
    auto got = run_send(script(c.body), tmp.path());
    // Both sides must agree on success before either the value or the error may be read.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.body;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.body;
    } else {
      EXPECT_EQ(got.error().message, c.expected.error().message) << c.body;
    }
  }
  auto missing_dir = run_send(script("exit 0"), tmp.path() / "no-such-dir");
  ASSERT_FALSE(missing_dir);
  // A working directory that cannot be entered gives the bare system text, with no word on the
  // agent or the path.
  EXPECT_EQ(missing_dir.error().message, "No such file or directory");
}

// Matches the prefix, whatever the channel, which is enough because a sink here receives the
// events of a single send.
bool done_seen(const Events& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.first.starts_with("agent-done:"); });
}

// Waits for the done event and `count` events in all (stream events may come after it).
Events wait_for(RecordingSink& sink, std::size_t count) {
  // A time-out is recorded as a failure, but the events so far are still returned, so the caller's
  // checks show which ones are missing. ASSERT_TRUE could not be used in a function that returns a
  // value.
  EXPECT_TRUE(sink.wait_until([&](const Events& e) { return done_seen(e) && e.size() >= count; }))
      << "events so far: " << sink.events().size();
  return sink.events();
}

std::vector<zelk::Json> payloads(const Events& events, const std::string& name) {
  std::vector<zelk::Json> out;
  for (const auto& [event, payload] : events)
    if (event == name) out.push_back(payload);
  return out;
}

TEST_F(Sends, StreamingCrLfLinesAndStandardErrorEndedByASignal) {
  auto sink = std::make_shared<RecordingSink>();
  // Each line goes out on its own; the agent waits for nothing and then ends by a signal.
  const Invocation inv = script(
      "printf 'first\\r\\n'\n"
      "printf '\\n'\n"
      "echo 'oops' >&2\n"
      "printf '%9000s|\\n' x\n"
      "printf 'last'\n"
      "kill -KILL $$\n");
  // The call returns once the agent is started, so the events have to be waited for. The space in
  // the channel name must reach the event names unchanged.
  ASSERT_TRUE(run_send_streaming(inv, tmp.path(), "ch 1", sink));
  const Events events = wait_for(*sink, 6);
  // An agent ended by a signal has no exit code, and -1 is reported in its place.
  EXPECT_EQ(payloads(events, "agent-done:ch 1"), (std::vector<zelk::Json>{-1}));
  const auto stream = payloads(events, "agent-stream:ch 1");
  std::vector<zelk::Json> out_lines, err_lines;
  // Standard output and standard error may interleave in any order, so they are split first and
  // order is compared within each one.
  for (const auto& p : stream) (p.get<std::string>().starts_with("[stderr] ") ? err_lines : out_lines).push_back(p);
  // The carriage return is dropped, an empty line is an event too, and "last" is sent although no
  // line feed ends it. The padded line has 8999 spaces, an x and a bar, 9001 characters in all,
  // and must arrive in one piece.
  EXPECT_EQ(out_lines, (std::vector<zelk::Json>{"first", "", std::string(8999, ' ') + "x|", "last"}));
  EXPECT_EQ(err_lines, (std::vector<zelk::Json>{"[stderr] oops"}));
  // wait_for accepts six or more events; this catches a surplus one.
  EXPECT_EQ(events.size(), 6u);
}

TEST_F(Sends, StreamingEndsAndFaults) {
  {
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(run_send_streaming(script("echo one; exit 0"), tmp.path(), "ok", sink));
    const Events events = wait_for(*sink, 2);
    EXPECT_EQ(payloads(events, "agent-done:ok"), (std::vector<zelk::Json>{0}));
    EXPECT_EQ(payloads(events, "agent-stream:ok"), (std::vector<zelk::Json>{"one"}));
  }
  {
    // Bad UTF-8 ends the standard-output events; standard error and the end still come.
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(run_send_streaming(
        script("echo good; printf 'bad\\377\\n'; echo after; echo e1 >&2; exit 4"), tmp.path(), "u", sink));
    const Events events = wait_for(*sink, 3);
    // The script reaches its own exit 4, so the agent is left to run on after the bad line. The
    // valid line "after" is lost with it, whereas a waiting send replaces bad bytes and keeps the
    // rest.
    EXPECT_EQ(payloads(events, "agent-done:u"), (std::vector<zelk::Json>{4}));
    std::vector<zelk::Json> expected_stream = {"good", "[stderr] e1"};
    auto stream = payloads(events, "agent-stream:u");
    // The order between the two outputs is not fixed, so both lists are sorted before they are
    // compared.
    std::sort(stream.begin(), stream.end());
    std::sort(expected_stream.begin(), expected_stream.end());
    EXPECT_EQ(stream, expected_stream);
  }
  {
    auto sink = std::make_shared<RecordingSink>();
    auto missing = run_send_streaming(script("echo x"), tmp.path() / "gone", "m", sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
    auto unknown = agent_send_streaming(Registry{}, "ghost", "p", tmp.path(), false, "m", sink);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown agent: ghost");
    // Failures before the start are reported through the return value alone. No done event
    // follows, so a caller must not wait for one.
    EXPECT_TRUE(sink->events().empty());
  }
}

// The page's commands end to end: a declared agent built through the catalog, then run.
TEST_F(Sends, ThroughTheCatalog) {
  TempDir home;
  const stdfs::path program = tmp.path() / "echoer";
  write_script(program, "echo \"$@\"; echo \"to err\" >&2");
  GenericProviderConfig echoer = declared("echoer", "Echo", program.string());
  // The placeholder is replaced inside its own list element, so a prompt with spaces remains one
  // argument.
  echoer.args_oneshot = std::vector<std::string>{"say", "{prompt}"};
  Registry registry(testing::context_of(home.path()));
  registry.push(std::make_shared<GenericCliProvider>(echoer));

  auto reply = agent_send(registry, "echoer", "hello there", tmp.path(), false);
  ASSERT_TRUE(reply) << reply.error().message;
  // The script also writes to standard error, but after a successful run that text is left out of
  // the reply. The streamed send below does pass it on, with its marker.
  EXPECT_EQ(*reply, "say hello there\n");

  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(agent_send_streaming(registry, "echoer", "again", tmp.path(), true, "c", sink));
  const Events events = wait_for(*sink, 3);
  auto stream = payloads(events, "agent-stream:c");
  std::sort(stream.begin(), stream.end());
  EXPECT_EQ(stream, (std::vector<zelk::Json>{"[stderr] to err", "say again"}));
  EXPECT_EQ(payloads(events, "agent-done:c"), (std::vector<zelk::Json>{0}));
}

}  // namespace
}  // namespace zelk_agents::cmd_agents
