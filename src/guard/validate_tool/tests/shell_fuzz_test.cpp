// Random nestings of the shell's lists, groups, compound commands,
// substitutions and script runners around a recursive delete: the gate never
// crashes, never hangs, and never lets such a command through unseen. And
// random spellings of the destructive git commands: each is still held for a
// grant, and the same commands without their destructive option are not.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>

#include "guard/validate_tool/classify.hpp"
#include "guard/validate_tool/decide.hpp"
#include "guard/validate_tool/tests/gate_test_support.hpp"
#include "guard/validate_tool/tests/policy_recorder.hpp"
#include "zelk/repo.hpp"

namespace zelk::validate_tool {
namespace {

using gate_test::TempDir;

std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string double_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

class Nester {
 public:
  explicit Nester(std::uint32_t seed) : rng_(seed) {}

  std::string leaf() {
    static const char* forms[] = {"rm -rf x",       "r\\m -rf x",     "'rm' -rf x",  "\"rm\" -rf x",
                                  "/bin/rm -rf x",  "$'\\x72m' -rf x", "rm -rf -- x", "RM -rf x",
                                  "git reset --hard", "find . -delete", "shred -u x", "unlink x"};
    return forms[pick(std::size(forms))];
  }

  std::string wrap(const std::string& s, int depth) {
    if (depth == 0) return s;
    std::string inner = wrap(s, depth - 1);
    switch (pick(26)) {
      case 0: return "( " + inner + " )";
      case 1: return "{ " + inner + "; }";
      case 2: return "echo $( " + inner + " )";
      case 3:
        if (inner.find('`') != std::string::npos || inner.find('\\') != std::string::npos) return "(" + inner + ")";
        return "echo `" + inner + "`";
      case 4: return "cat <( " + inner + " )";
      case 5: return "if true; then " + inner + "; fi";
      case 6: return "if false; then :; else " + inner + "; fi";
      case 7: return "for i in 1 2; do " + inner + "; done";
      case 8: return "while true; do " + inner + "; break; done";
      case 9: return "case a in a|b) " + inner + ";; esac";
      case 10: return "sh -c " + single_quoted(inner);
      case 11: return "bash -lc " + double_quoted(inner);
      case 12: return "env -S " + single_quoted(inner);
      case 13: return "su -c " + single_quoted(inner) + " bob";
      case 14: return "xargs sh -c " + single_quoted(inner);
      case 15: return "find . -exec sh -c " + single_quoted(inner) + " \\;";
      case 16: return "nohup sh -c " + single_quoted(inner);
      case 17: return "timeout 5 bash -c " + single_quoted(inner);
      case 18: return "nice -n 3 stdbuf -o0 busybox sh -c " + single_quoted(inner);
      case 19: return "ls; " + inner;
      case 20: return inner + " && ls";
      case 21: return "false || " + inner;
      case 22: return "ls | " + inner;
      case 23: return inner + " &";
      case 24: return "ls\n" + inner;
      case 25: return "X=1 command eval " + single_quoted(inner);
    }
    return inner;
  }

  std::string command() {
    const int depth = static_cast<int>(pick(7));
    return wrap(leaf(), depth);
  }

  // A command cut short or with a stray byte: only "no crash, no hang".
  std::string mangle(std::string s) {
    if (s.empty()) return s;
    switch (pick(3)) {
      case 0: return s.substr(0, pick(s.size()));
      case 1: {
        static const char bytes[] = "()'\"`$\\{};|&<>\n#*";
        s.insert(pick(s.size()), 1, bytes[pick(sizeof bytes - 1)]);
        return s;
      }
      default: {
        std::string deep;
        const std::size_t n = 1 + pick(300);
        for (std::size_t k = 0; k < n; ++k) deep += pick(2) ? "$(" : "${x:-";
        return deep + s;
      }
    }
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

bool judged_destructive(const Classified& c) {
  if (!c.unreadable.empty()) return true;
  const auto* sh = std::get_if<Shell>(&c.action);
  return sh && protected_op_of(c.action).has_value();
}

TEST(GateShellFuzz, NestedDestructiveCommandsAreNeverPassed) {
  TempDir dir;
  auto place = path_judge::place_of(dir.path(), std::nullopt);
  ASSERT_TRUE(place);
  const std::uint32_t seed = 20261219;
  Nester gen(seed);
  for (int k = 0; k < 3000; ++k) {
    const std::string command = gen.command();
    ToolInvocation inv;
    inv.tool_name = "Bash";
    inv.tool_input = Json{{"command", command}};
    const auto t0 = std::chrono::steady_clock::now();
    const Classified c = classify_call(inv, *place);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(judged_destructive(c)) << "seed " << seed << " case " << k << ": " << command;
    // A bound for a hang or a blow-up, far above a sanitized run on a busy machine.
    ASSERT_LT(took, std::chrono::seconds(10)) << command;

    const std::string mangled = gen.mangle(command);
    inv.tool_input = Json{{"command", mangled}};
    const auto t1 = std::chrono::steady_clock::now();
    const Classified m = classify_call(inv, *place);
    ASSERT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10)) << mangled.substr(0, 200);
    // Whatever was made of it, a shell action shows the label of its operation.
    if (const auto* sh = std::get_if<Shell>(&m.action)) {
      EXPECT_EQ(sh->label, shell_op_label(sh->op)) << mangled;
    }
  }

  // Through the whole decision (policy, intents) a sample answers ask or
  // deny, never allow and never nothing.
  gate_test::PolicyRecorder policy;
  GateServices services;
  services.policy = &policy;
  services.load_config = [] { return config::ZelkConfig{}; };
  const repo::Context context = repo::Context::at(dir.path());
  Nester again(seed + 1);
  for (int k = 0; k < 200; ++k) {
    const std::string command = again.command();
    ToolInvocation inv;
    inv.tool_name = "Bash";
    inv.tool_input = Json{{"command", command}};
    const Classified c = classify_call(inv, *place);
    const auto v = decide(context, *place, c, judge_writes(*place, c.writes, c.directories), services);
    ASSERT_TRUE(v) << command;
    EXPECT_NE(v->decision, "allow") << command;
  }
}

// One destructive git command: the parts that make it destructive, each with
// its spellings (a single short option such as "-f" may be bundled with the
// harmless short options), and what may stand around them.
struct GitRule {
  std::string sub;
  std::vector<std::vector<std::string>> destructive;  // every part is needed
  std::string letters;                                // harmless short options
  std::vector<std::string> valued;                    // harmless options with their values
  std::vector<std::string> operands;                  // in this order
  bool dashes = false;                                // "--" may stand before the operands
  ProtectedOp op;
};

const std::vector<GitRule>& git_rules() {
  static const std::vector<GitRule> rules = {
      {"push",
       {{"-f", "--force", "--force-with-lease", "--force-with-lease=main", "--force-w", "--mirror", "--mirr", "-d",
         "--delete", "--del", "--prune"}},
       "uqv46",
       {"-o f", "-of", "-o ci.skip", "--push-option=f", "--push-option f", "--repo=origin", "--receive-pack=rp",
},
       {"origin", "main"},
       true,
       ProtectedOp::ForcePush},
      {"reset", {{"--hard", "--har", "--ha"}}, "q", {"--pathspec-from-file=none"}, {"HEAD~1"}, false,
       ProtectedOp::Reset},
      {"clean", {{"-f", "--force", "--forc"}}, "dxq", {"-e f", "-ef", "--exclude=f", "--exclude f"}, {"build"}, true,
       ProtectedOp::Delete},
      {"checkout", {{"-f", "--force", "--forc"}}, "q", {"--conflict=merge", "--conflict merge"}, {"main"}, false,
       ProtectedOp::Reset},
      {"switch", {{"-f", "--force", "--discard-changes", "--disc"}}, "q", {"--conflict=merge", "--conflict merge"},
       {"main"}, false, ProtectedOp::Reset},
      {"branch", {{"-d", "--delete", "--del"}, {"-f", "--force", "--forc"}}, "q", {"--color=never"}, {"topic"}, true,
       ProtectedOp::Delete},
      {"branch", {{"-D"}}, "q", {"--color=never"}, {"topic"}, true, ProtectedOp::Delete},
      {"update-ref", {{"-d"}}, "", {"-m d", "-md", "-m f"}, {"refs/heads/topic"}, false, ProtectedOp::Delete},
      {"gc", {{"--prune=now", "--pru=now", "--prune=all"}}, "q", {"--aggressive", "--auto"}, {}, false,
       ProtectedOp::Delete},
  };
  return rules;
}

class GitSpeller {
 public:
  explicit GitSpeller(std::uint32_t seed) : rng_(seed) {}

  // The command, with or without its destructive parts.
  std::string spell(const GitRule& rule, bool destructive) {
    static const char* globals[] = {"-C .",        "-c user.name=x",  "--git-dir=.git",        "--git-dir .git",
                                    "--work-tree .", "--work-tree=.", "--no-pager",            "-P",
                                    "--literal-pathspecs", "--no-optional-locks", "-c core.pager=cat",
                                    "--namespace=n"};
    std::string out = "git";
    for (std::size_t k = pick(4); k > 0; --k) out += std::string(" ") + globals[pick(std::size(globals))];
    out += " " + rule.sub;

    std::vector<std::string> options;
    std::string bundle;  // short options to run together
    if (destructive) {
      for (const auto& part : rule.destructive) {
        const std::string& spelling = part[pick(part.size())];
        if (spelling.size() == 2 && spelling[0] == '-' && spelling[1] != '-' && pick(2)) {
          bundle += spelling[1];
        } else {
          options.push_back(spelling);
        }
      }
    }
    for (char c : rule.letters) {
      if (pick(3) == 0) {
        bundle += c;
      } else if (pick(4) == 0) {
        options.push_back(std::string("-") + c);
      }
    }
    if (!bundle.empty()) {
      std::shuffle(bundle.begin(), bundle.end(), rng_);
      options.push_back("-" + bundle);
    }
    for (const auto& v : rule.valued) {
      if (pick(3) == 0) options.push_back(v);
    }
    std::shuffle(options.begin(), options.end(), rng_);

    // Options stand before, between or after the operands; with "--" every
    // operand follows it.
    const bool dashes = rule.dashes && !rule.operands.empty() && pick(3) == 0;
    std::vector<std::string> words = options;
    std::size_t at = dashes ? words.size() : pick(words.size() + 1);
    if (dashes) {
      words.push_back("--");
      ++at;
    }
    for (const auto& o : rule.operands) {
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), o);
      ++at;
      if (!dashes) at += pick(words.size() - at + 1);
    }
    for (const auto& w : words) out += " " + w;
    return out;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
};

TEST(GateShellFuzz, EverySpellingOfADestructiveGitCommandNeedsAGrant) {
  TempDir dir;
  auto place = path_judge::place_of(dir.path(), std::nullopt);
  ASSERT_TRUE(place);
  const std::uint32_t seed = 20261227;
  GitSpeller speller(seed);
  auto op_of = [&](const std::string& command) {
    ToolInvocation inv;
    inv.tool_name = "Bash";
    inv.tool_input = Json{{"command", command}};
    return protected_op_of(classify_call(inv, *place).action);
  };
  for (int k = 0; k < 4000; ++k) {
    const auto& rule = git_rules()[speller.pick(git_rules().size())];
    const std::string destructive = speller.spell(rule, true);
    EXPECT_EQ(op_of(destructive), rule.op) << "seed " << seed << " case " << k << ": " << destructive;
    const std::string harmless = speller.spell(rule, false);
    EXPECT_EQ(op_of(harmless), std::nullopt) << "seed " << seed << " case " << k << ": " << harmless;
  }
}

}  // namespace
}  // namespace zelk::validate_tool
