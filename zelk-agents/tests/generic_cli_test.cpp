// Declared agents: templates, the JSON and TOML readers, and agents.toml loading.
#include <gtest/gtest.h>

#include "support.hpp"
#include "zelk/json.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents {
namespace {

using testing::TempDir;
using SV = std::vector<std::string>;

// For the three optional templates, nullopt and an empty list mean different things: nullopt falls
// back to args, while an empty list is a setting of its own. That is why they are passed as
// optionals.
GenericProviderConfig config(SV args, std::optional<SV> oneshot = std::nullopt, std::optional<SV> stream = std::nullopt,
                             std::optional<SV> pty = std::nullopt) {
  GenericProviderConfig c;
  c.id = "mine";
  c.label = "My Agent";
  c.bin = "my-agent";
  c.args = std::move(args);
  c.args_oneshot = std::move(oneshot);
  c.args_stream = std::move(stream);
  c.args_pty = std::move(pty);
  // Set to true so that the cases can show where the invocation does not simply copy it, namely
  // when a terminal is opened with the bare program.
  c.stdout_is_stream_json = true;
  return c;
}

TEST(DeclaredAgent, TemplatesPerMode) {
  const std::string interactive =
      "My Agent is an interactive CLI \u2014 open it in a terminal tab instead of the chat stream.";
  struct Case {
    GenericProviderConfig cfg;
    InvokeMode mode;
    std::optional<std::string> resume;
    std::optional<ApprovalPolicy> approval;
    // The stream_json field below is not looked at when this is nullopt, because a refusal has no
    // invocation to check.
    std::optional<SV> args;  // nullopt: refused with the interactive message
    bool stream_json = true;
  };
  using M = InvokeMode;
  const auto plain = config({"-p", "{prompt}"});
  const auto resumable = config({"--resume", "{resume}", "{prompt}"});
  // An empty args_stream refuses Stream even though args is filled, and the same record still
  // answers OneShot from args. An empty Pty template is no refusal: it starts the bare program and
  // turns the stream-JSON flag off. In the resume cases an unused {resume} takes the element
  // before it along, be it "--resume" or plain "resume", but never {prompt}. Plan approval puts a
  // preamble and a blank line before the prompt. A placeholder counts only as a whole element, so
  // "--ask={prompt}" stays as it is.
  const std::vector<Case> cases = {
      {plain, M::OneShot, {}, {}, SV{"-p", "P"}},
      {plain, M::Stream, {}, {}, SV{"-p", "P"}},
      {plain, M::Pty, {}, {}, SV{"-p", "P"}},
      {config({"run", "{prompt}"}, std::nullopt, SV{}), M::Stream, {}, {}, std::nullopt},
      {config({"run", "{prompt}"}, std::nullopt, SV{}), M::OneShot, {}, {}, SV{"run", "P"}},
      {config({"run"}, std::nullopt, std::nullopt, SV{}), M::Pty, {}, {}, SV{}, false},
      {config({}), M::Pty, {}, {}, SV{}, false},
      {config({}), M::OneShot, {}, {}, std::nullopt},
      {config({}, SV{"x", "{prompt}"}), M::OneShot, {}, {}, SV{"x", "P"}},
      {resumable, M::OneShot, "S1", {}, SV{"--resume", "S1", "P"}},
      // Without a resume id the option goes too, so the prompt never becomes the id.
      {resumable, M::OneShot, {}, {}, SV{"P"}},
      {config({"exec", "resume", "{resume}", "{prompt}"}), M::OneShot, {}, {}, SV{"exec", "P"}},
      {config({"{resume}", "{prompt}"}), M::OneShot, {}, {}, SV{"P"}},
      {config({"{prompt}", "{resume}"}), M::OneShot, {}, {}, SV{"P"}},
      {resumable, M::OneShot, {}, ApprovalPolicy::Plan, SV{std::string(kPlanPreamble) + "\n\nP"}},
      {config({"--ask={prompt}", "{prompt}x"}), M::OneShot, {}, {}, SV{"--ask={prompt}", "{prompt}x"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The cases carry no names, so a failure is reported with its index in the list.
    SCOPED_TRACE(fmt::format("case {}", i));
    GenericCliProvider p(c.cfg);
    InvokeRequest r;
    r.mode = c.mode;
    r.prompt = "P";
    r.resume = c.resume;
    r.approval = c.approval;
    // Model and effort are set in each case and must leave no trace, since the expected arguments
    // do not mention them.
    r.model = "ignored-model";
    r.effort = ReasoningEffort::Max;
    auto inv = p.build_invocation(r);
    if (!c.args) {
      // The error may be read only after the result is known to be a refusal, so the test stops
      // here otherwise.
      ASSERT_FALSE(inv);
      EXPECT_EQ(inv.error().message, interactive);
      continue;
    }
    ASSERT_TRUE(inv) << inv.error().message;
    EXPECT_EQ(inv->program, "my-agent");
    EXPECT_EQ(inv->args, *c.args);
    EXPECT_EQ(inv->stdout_is_stream_json, c.stream_json);
  }
}

TEST(DeclaredAgent, AnswersFromTheRecord) {
  auto c = config({"-p", "{prompt}"});
  c.supports_stream = true;
  c.supports_resume = true;
  c.env = {{"A", "1"}, {"B", "2"}};
  c.classifier_prefs = {{"Rust", 2}, {"docs", -1}};
  c.cost_per_1k_in = 0.5;
  GenericCliProvider p(c);
  // The three flags stand for stream, pty and resume in that order, and pty was left at its
  // default, false.
  EXPECT_EQ(p.capabilities(), (Capabilities{true, false, true}));
  EXPECT_FALSE(p.cost_per_1k());  // only one price given
  EXPECT_EQ(p.classifier_prefs(), (ClassifierPrefs{{"Rust", 2}, {"docs", -1}}));
  auto env = p.build_invocation(InvokeRequest{})->env;
  // Sorted first, so the test does not rely on the order in which the variables are handed over.
  std::sort(env.begin(), env.end());
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  c.cost_per_1k_out = 1.5;
  // With the second price filled in, the pair is complete and a cost is reported.
  EXPECT_EQ(GenericCliProvider(c).cost_per_1k(), (CostPer1k{0.5, 1.5}));
}

TEST(DeclaredAgentJson, ObjectAndPositionalForms) {
  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // The array form lists the fields in order and may stop after the three required ones; the last
  // array has 16 elements, one too many. Object form ignores unknown keys but refuses repeated
  // ones. Null is fine for the optional args_pty but not for args. When several fields are
  // missing, the first one is named, so {"id":"a"} complains about label and not bin. A score must
  // be a whole number of at most 2147483647, which 3000000000 exceeds.
  const std::vector<Case> cases = {
      {R"({"id":"a","label":"A","bin":"a","extra":{"x":1}})", ""},
      {R"(["a","A","a"])", ""},
      {R"({"id":"a","bin":"a"})", "missing field `label`"},
      {R"({"id":"a"})", "missing field `label`"},
      {R"({"label":"A","bin":"a"})", "missing field `id`"},
      {R"({"id":"a","label":"A","bin":"a","args":null})", "invalid type: null"},
      {R"({"id":"a","label":"A","bin":"a","args_pty":null})", ""},
      {R"({"id":"a","label":"A","bin":"a","classifier_prefs":[{"keyword":"k","score":1.5}]})", "invalid type"},
      {R"({"id":"a","label":"A","bin":"a","classifier_prefs":[["k",3000000000]]})", "invalid value"},
      {R"({"id":"a","label":"A","bin":"a","supports_pty":1})", "expected a boolean"},
      {R"({"id":"a","label":"A","bin":"a","env":{"K":1}})", "invalid type"},
      {R"({"id":"a","id":"b","label":"A","bin":"a"})", "duplicate field `id`"},
      {R"(["a","A"])", "expected struct GenericProviderConfig with 15 elements"},
      {R"(["a","A","a",[],null,null,null,[],null,null,false,false,false,false,{},1])", "fewer elements in array"},
      {R"("a")", "invalid type"},
  };
  for (const auto& c : cases) {
    // The parsed node must keep both of two equal keys, because the duplicate is reported by the
    // record reader and not by the parser.
    auto node = zelk::json::parse_node(c.json);
    ASSERT_TRUE(node) << c.json;
    auto v = generic_provider_config_from_json(*node);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.json << ": " << v.error().message;
    } else {
      ASSERT_FALSE(v) << c.json;
      // Only a part of the message is compared, so the wording around it may change.
      EXPECT_NE(v.error().message.find(c.error), std::string::npos) << c.json << ": " << v.error().message;
    }
  }

  auto full = generic_provider_config_from_json(*zelk::json::parse_node(
      R"({"id":"x","label":"X","bin":"xb","args":["-p","{prompt}"],"args_stream":[],"classifier_prefs":[{"keyword":"k","score":-2},["j",4]],)"
      R"("cost_per_1k_in":3,"cost_per_1k_out":0.5,"supports_stream":true,"env":{"E":"v"}})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->cost_per_1k_in, 3.0);
  // A preference may be written as an object or as a pair, and both forms may stand in one list.
  EXPECT_EQ(full->classifier_prefs, (std::vector<ClassifierPref>{{"k", -2}, {"j", 4}}));
  // The fields are written in the same order as the array form expects them. Templates that were
  // not given are written as null while an empty args_stream stays [], since the two behave
  // differently when an invocation is built. The whole number 3 comes back as 3.0.
  EXPECT_EQ(
      zelk::json::dump(to_json(*full)),
      R"({"id":"x","label":"X","bin":"xb","args":["-p","{prompt}"],"args_oneshot":null,"args_stream":[],"args_pty":null,)"
      R"("classifier_prefs":[{"keyword":"k","score":-2},{"keyword":"j","score":4}],"cost_per_1k_in":3.0,"cost_per_1k_out":0.5,)"
      R"("supports_stream":true,"supports_pty":false,"supports_resume":false,"stdout_is_stream_json":false,"env":{"E":"v"}})");
  // The written form reads back to the same record.
  auto again = generic_provider_config_from_json(*zelk::json::parse_node(zelk::json::dump(to_json(*full))));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *full);
}

TEST(AgentsToml, ParsesTablesAndRefusesBadValues) {
  struct Case {
    std::string toml;
    std::string error;  // empty: parses
    std::size_t count = 0;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"other = 1\n", "", 0},
      {"[[agent]]\nid = \"a\"\nlabel = \"A\"\nbin = \"a\"\nunknown = 5\n", "", 1},
      {"agent = [{ id = \"a\", label = \"A\", bin = \"a\" }, [\"b\", \"B\", \"b\", [], [], [], [], [], 1, 2, true, "
       "true, true, "
       "true, {}, \"ignored\"]]\n",
       "", 2},
      {"[[agent]]\nid = \"a\"\nlabel = \"A\"\nbin = \"a\"\ncost_per_1k_in = 2\n", "", 1},
      {"[[agent]]\nid = \"a\"\nlabel = \"A\"\nbin = \"a\"\nclassifier_prefs = [{ keyword = \"k\", score = 3000000000 "
       "}]\n",
       "expected i32", 0},
      {"[[agent]]\nid = \"a\"\nbin = \"a\"\n", "missing field `label`", 0},
      {"[[agent]]\nid = \"a\"\nlabel = 5\nbin = \"a\"\n", "invalid type", 0},
      {"[[agent]]\nid = \"a\"\nlabel = 1979-05-27\nbin = \"a\"\n", "invalid type", 0},
      {"[[agent]]\nid = \"a\"\nid = \"b\"\n", "line 3", 0},
      {"agent = 1\n", "invalid type", 0},
      {"[[agent\n", "line 1", 0},
  };
  for (const auto& c : cases) {
    auto v = toml_loader::parse_agents_toml(c.toml);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << c.toml << ": " << v.error().message;
      EXPECT_EQ(v->size(), c.count) << c.toml;
    } else {
      ASSERT_FALSE(v) << c.toml;
      EXPECT_NE(v.error().message.find(c.error), std::string::npos) << c.toml << ": " << v.error().message;
    }
  }
  auto two = toml_loader::parse_agents_toml(
      "[[agent]]\nid = \"x\"\nlabel = \"X\"\nbin = \"xb\"\nargs_pty = []\nenv = { K = \"v\" }\n"
      "classifier_prefs = [{ keyword = \"k\", score = -3 }]\n");
  ASSERT_TRUE(two);
  // An empty list in the file must remain distinct from a template left out, checked on the next
  // line. Empty opens the bare program in a terminal, while a missing one falls back to args.
  EXPECT_EQ(two->at(0).args_pty, SV{});
  EXPECT_EQ(two->at(0).args_stream, std::nullopt);
  EXPECT_EQ(two->at(0).env.at("K"), "v");
  EXPECT_EQ(two->at(0).classifier_prefs.at(0), (ClassifierPref{"k", -3}));
}

// Keeps the registry's own order, because the tests below check where an agent is listed and not
// just that it is there.
std::vector<std::string> ids(const Registry& r) {
  std::vector<std::string> out;
  for (const auto& p : r.providers()) out.push_back(p->id());
  return out;
}

// The order matters as well as the names, so a change to the built-in catalog has to be repeated
// here. The last two are those that builtin_catalog::extras() supplies.
const std::vector<std::string> kBuiltinIds = {"claude",      "gemini",   "codex", "cursor", "kimi",
                                              "antigravity", "opencode", "pi",    "aider",  "amp"};

TEST(AgentsToml, MergedIntoTheCatalog) {
  TempDir home;
  const auto context = testing::context_of(home.path());
  const auto file = home / ".zelk/agents.toml";

  struct Case {
    std::string toml;
    std::vector<std::string> extra_ids;  // after the built-ins, with replaced ones moved
    std::string stderr_text;
  };
  const std::string entry = "[[agent]]\nid = \"{}\"\nlabel = \"L\"\nbin = \"{}\"\n";
  // The template is a run-time string, and fmt accepts one only through fmt::runtime, as it
  // otherwise checks formats at compile time.
  auto agent = [&](const std::string& id, const std::string& bin) { return fmt::format(fmt::runtime(entry), id, bin); };
  // An entry with an empty id or bin ends the loading at that point: "one" before it is kept, and
  // "three" after it is not added. A single space is not empty and passes as an id. A value the
  // parser refuses loses the whole file, so there even the good entry "one" is missing.
  const std::vector<Case> cases = {
      {agent("one", "one") + agent("two", "") + agent("three", "three"),
       {"one"},
       "[zelk-agents] agents.toml: agents.toml entry 'two' missing 'bin'\n"},
      {agent("", "x"), {}, "[zelk-agents] agents.toml: agents.toml entry missing 'id'\n"},
      {agent(" ", " "), {" "}, ""},
      {agent("one", "one") + "[[agent]]\nid = \"two\"\nlabel = \"L\"\nbin = \"b\"\nclassifier_prefs = [{ keyword = "
                             "\"k\", score = 3000000000 }]\n",
       {},
       "[zelk-agents] agents.toml: parse " + file.string() + ": "},
  };
  for (const auto& c : cases) {
    testing::write_file(file, c.toml);
    ::testing::internal::CaptureStderr();
    // The file is read anew by each call, so one path can serve all the cases.
    Registry r = Registry::with_defaults(context);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The built-ins are expected in every case, since a bad agents file must not cost the user the
    // rest of the catalog.
    auto expected = kBuiltinIds;
    expected.insert(expected.end(), c.extra_ids.begin(), c.extra_ids.end());
    EXPECT_EQ(ids(r), expected) << c.toml;
    if (c.stderr_text.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Checks that the text starts with the expected report. The parser's own detail after the
      // file name is left open.
      EXPECT_EQ(err.rfind(c.stderr_text, 0), 0u) << err;
      // One line feed means one report, also when several entries follow the bad one.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
  }

  // A declared agent with a built-in's id replaces it and is listed last.
  testing::write_file(file, agent("codex", "my-codex") + agent("claude", "my-claude"));
  Registry r = Registry::with_defaults(context);
  // A replaced built-in leaves its old place and the declared agent is appended in file order, so
  // codex stands before claude here although the built-ins have them the other way round.
  EXPECT_EQ(ids(r), (std::vector<std::string>{"gemini", "cursor", "kimi", "antigravity", "opencode", "pi", "aider",
                                              "amp", "codex", "claude"}));
  EXPECT_EQ(r.get("codex")->bin_name(), "my-codex");
  // The alias follows the id, so "cc" now reaches the declared agent that took over "claude".
  EXPECT_EQ(r.get("cc")->bin_name(), "my-claude");

  // An unreadable path (a directory) is a read error, reported and survived.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  ::testing::internal::CaptureStderr();
  Registry broken = Registry::with_defaults(context);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The system's reason comes after this prefix and is not compared.
  EXPECT_EQ(err.rfind("[zelk-agents] agents.toml: read " + file.string() + ": ", 0), 0u) << err;
  EXPECT_EQ(ids(broken), kBuiltinIds);
}

TEST(AgentsToml, NoFileOrNoHomeAddsNothingSilently) {
  TempDir home;
  // The first round has a home without an agents file, the second has no home at all. Neither
  // counts as an error, so nothing may be printed.
  for (const auto& value : {std::optional<std::filesystem::path>(home.path()), std::optional<std::filesystem::path>()}) {
    const auto context = testing::context_of(value);
    ::testing::internal::CaptureStderr();
    Registry r = Registry::with_defaults(context);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ids(r), kBuiltinIds);
  }
  auto extras = builtin_catalog::extras();
  // Both elements are indexed below, so the test must stop if the count is different.
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras[0], builtin_catalog::interactive("aider", "Aider", "aider"));
  EXPECT_EQ(extras[1].bin, "amp");
  EXPECT_EQ(extras[1].label, "Amp");
  GenericCliProvider aider(extras[0]);
  // An interactive agent can do no more than open in a terminal: pty is set, while stream and
  // resume are not.
  EXPECT_EQ(aider.capabilities(), (Capabilities{false, true, false}));
  InvokeRequest stream;
  stream.mode = InvokeMode::Stream;
  // The refusal matches those flags, as a record without a usable stream template has nothing to
  // start in that mode.
  EXPECT_FALSE(aider.build_invocation(stream));
}

}  // namespace
}  // namespace zelk_agents
