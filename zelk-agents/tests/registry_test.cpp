// The catalog: order, lookup and aliases, keyword choice, the process-wide slot.
#include "zelk_agents/registry.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents {
namespace {

using testing::TempDir;

TEST(CanonicalAgentId, AliasesAndPassThrough) {
  // Trimming and lower-casing serve only to find an alias. Without a match the input comes back
  // untouched, so " codex " keeps its spaces and "Claude" its capital.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cc", "claude"},
      {"  CC ", "claude"},
      {"ClaudeCode", "claude"},
      {"claude_code", "claude"},
      {"claude-code", "claude"},
      {"CX", "codex"},
      {"gem", "gemini"},
      {"\tAgy\n", "antigravity"},
      {"Claude", "Claude"},
      {" codex ", " codex "},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_agent_id(in), out) << '"' << in << '"';
}

TEST(Registry, LookupByIdAndAlias) {
  TempDir home;
  Registry r = Registry::with_defaults(testing::context_of(home.path()));
  EXPECT_EQ(r.get("claude")->label(), "Claude Code");
  EXPECT_EQ(r.get("  CC ")->id(), "claude");
  // "Claude" is not an alias, and ids are compared exactly, so the lookup finds nothing.
  EXPECT_EQ(r.get("Claude"), nullptr);
  EXPECT_EQ(r.get("agy")->id(), "antigravity");
  EXPECT_EQ(r.get("kimi")->label(), "Kimi-Coder");
  EXPECT_EQ(r.get("aider")->label(), "Aider");
  EXPECT_EQ(r.get("nope"), nullptr);
  // An alias table alone is not enough: the provider must also have been added to this registry.
  EXPECT_EQ(Registry().get("claude"), nullptr);

  // Exact ids that are not aliases are found as given.
  GenericProviderConfig odd;
  odd.id = "Odd Agent";
  odd.label = "Odd";
  odd.bin = "odd";
  r.push(std::make_shared<GenericCliProvider>(odd));
  EXPECT_EQ(r.get("Odd Agent")->label(), "Odd");

  auto descriptors = r.descriptors();
  // Asserted first because front() and back() need a non-empty list. The descriptors follow the
  // order of the providers, so the entry just pushed comes last.
  ASSERT_EQ(descriptors.size(), r.providers().size());
  EXPECT_EQ(descriptors.front().id, "claude");
  EXPECT_EQ(descriptors.back().id, "Odd Agent");
}

// Delegates to a real provider but decides availability itself.
class WithAvailability final : public AgentProvider {
 public:
  WithAvailability(ProviderHandle inner, bool available) : inner_(std::move(inner)), available_(available) {}
  std::string id() const override { return inner_->id(); }
  std::string label() const override { return inner_->label(); }
  // Keeps the choice independent of the programs installed on the machine running the test.
  bool is_available() const override { return available_; }
  std::optional<std::string> version() const override { return std::nullopt; }
  Capabilities capabilities() const override { return inner_->capabilities(); }
  std::optional<CostPer1k> cost_per_1k() const override { return inner_->cost_per_1k(); }
  // Taken from the wrapped provider, so the tests below score prompts against its real keywords
  // and weights.
  ClassifierPrefs classifier_prefs() const override { return inner_->classifier_prefs(); }
  zelk::Result<Invocation> build_invocation(const InvokeRequest& r) const override {
    return inner_->build_invocation(r);
  }

 private:
  ProviderHandle inner_;
  bool available_;
};

// Id, label and program share one name because only the keywords and weights matter to the
// callers.
ProviderHandle declared(const std::string& id, std::vector<ClassifierPref> prefs) {
  GenericProviderConfig c;
  c.id = id;
  c.label = id;
  c.bin = id;
  c.classifier_prefs = std::move(prefs);
  return std::make_shared<GenericCliProvider>(c);
}

// The built-ins in catalog order, available as asked.
Registry catalog(const std::set<std::string>& available) {
  Registry r;
  for (ProviderHandle p : std::vector<ProviderHandle>{std::make_shared<ClaudeCode>(), std::make_shared<GeminiCli>(),
                                                      std::make_shared<Codex>(), std::make_shared<Cursor>(),
                                                      std::make_shared<KimiCoder>(), std::make_shared<Antigravity>(),
                                                      std::make_shared<OpenCode>(), std::make_shared<Pi>()}) {
    // Providers not asked for are still added, merely as unavailable, so they can be named as the
    // fallback.
    r.push(std::make_shared<WithAvailability>(p, available.count(p->id()) > 0));
  }
  return r;
}

// Weights of matching keywords are summed for each available provider, and the highest positive
// sum wins. If there is none, the fallback is looked up like any other id, aliases included, so
// "cc" gives claude and an unknown id gives nothing.
TEST(SmartPick, KeywordScores) {
  struct Case {
    std::set<std::string> available;
    std::string prompt;
    std::string fallback;
    std::string expected;  // empty: nothing
  };
  const std::vector<Case> cases = {
      {{"claude", "gemini", "opencode"}, "Please refactor the parser", "pi", "claude"},
      {{"gemini", "codex", "opencode"}, "write tests for it", "pi", "gemini"},
      {{"codex", "opencode"}, "write tests for it", "pi", "codex"},
      {{"claude", "gemini"}, "hello there", "claude", "claude"},
      {{"claude"}, "REFACTOR everything", "pi", "claude"},       // prompt is lower-cased
      {{"cursor", "kimi"}, "Translate the UI", "pi", "cursor"},  // 2 and 2: earlier wins
      {{"kimi"}, "请用中文回答", "pi", "kimi"},
      {{"cursor"}, "the address book", "pi", "pi"},  // the fallback need not be available
      {{"cursor"}, "build", "pi", "cursor"},         // "ui" inside "build"
      {{}, "refactor", "pi", "pi"},
      {{}, "refactor", "unknown-agent", ""},
      {{}, "refactor", "cc", "claude"},
  };
  for (const auto& c : cases) {
    // The order of the catalog decides ties, so each row starts from the same fixed order and
    // varies only availability.
    Registry r = catalog(c.available);
    auto picked = smart_pick(r, c.prompt, c.fallback);
    if (c.expected.empty()) {
      EXPECT_EQ(picked, nullptr) << c.prompt;
    } else {
      ASSERT_NE(picked, nullptr) << c.prompt;
      EXPECT_EQ(picked->id(), c.expected) << c.prompt;
    }
  }
}

TEST(SmartPick, DeclaredKeywordsAndWeights) {
  // With every built-in unavailable, only the providers declared below compete, and a result of
  // "pi" can only be the fallback.
  Registry r = catalog({});
  // Its weight of 5 would beat the 2 that "negative" scores for "rust" if the capitalised keyword
  // matched.
  r.push(std::make_shared<WithAvailability>(declared("upper", {{"Rust", 5}}), true));
  r.push(std::make_shared<WithAvailability>(declared("umlaut", {{"ärger", 1}}), true));
  // The empty keyword is found in any prompt, so a prompt with "rust" scores -1 + 3 = 2 and one
  // without it scores -1.
  r.push(std::make_shared<WithAvailability>(declared("negative", {{"", -1}, {"rust", 3}}), true));
  // Both keywords together give 4,000,000,000, above the 2,147,483,647 that a signed 32-bit
  // integer can hold.
  r.push(std::make_shared<WithAvailability>(declared("huge", {{"big", 2'000'000'000}, {"job", 2'000'000'000}}), true));
  // A keyword with capitals never matches the lower-cased prompt.
  EXPECT_EQ(smart_pick(r, "RUST please", "pi")->id(), "negative");
  // Lower-casing is full Unicode, not ASCII only.
  EXPECT_EQ(smart_pick(r, "ÄRGER", "pi")->id(), "umlaut");
  // Large weights add up instead of wrapping round to a negative score.
  EXPECT_EQ(smart_pick(r, "a big job in rust", "pi")->id(), "huge");
  // An empty keyword always applies: -1 alone is not a positive score.
  EXPECT_EQ(smart_pick(r, "nothing", "pi")->id(), "pi");
}

TEST(ProcessCatalog, ReloadSwapsAndOldHandlesStay) {
  TempDir home;
  const auto context = testing::context_of(home.path());
  // The slot belongs to the whole process and may hold a catalog from an earlier test, so this one
  // starts by installing its own.
  RegistryHandle before = reload(context);
  EXPECT_EQ(before->get("mine"), nullptr);
  // Compares handles, not contents: asking for the catalog returns the installed one without
  // rebuilding it.
  EXPECT_EQ(registry(context), before);

  testing::write_file(home / ".zelk/agents.toml", "[[agent]]\nid = \"mine\"\nlabel = \"Mine\"\nbin = \"mine\"\n");
  EXPECT_EQ(registry(context)->get("mine"), nullptr);  // the file is read only when the catalog is built
  RegistryHandle after = reload(context);
  EXPECT_NE(after->get("mine"), nullptr);
  // The old catalog is left as it was, so code still holding its handle keeps seeing the same
  // providers.
  EXPECT_EQ(before->get("mine"), nullptr);
  EXPECT_EQ(registry(context), after);
  // Agents from the file are placed after the built-in ones.
  EXPECT_EQ(after->providers().back()->id(), "mine");
}

}  // namespace
}  // namespace zelk_agents
