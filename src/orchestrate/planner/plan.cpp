// Milestone planning: the key check, the execution parameters, the dependency context of the
// newest checkpoint, four research calls at once, the discovery of three decisions, the plan,
// its audit and the three plan files.

#include <fmt/format.h>

#include <mutex>
#include <ostream>
#include <thread>

#include "code/checkpoint/store.hpp"
#include "config/config.hpp"
#include "orchestrate/planner/planner.hpp"
#include "orchestrate/planner/style.hpp"
#include "orchestrate/vuv/vuv.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::planner {

namespace {

using vuv::ModelRole;

// Stands in for the graph when there is no store or no checkpoint, so the prompts tell the model
// that the context is missing and do not show it an empty block.
constexpr std::string_view kDefaultContext = "No Merkle-Graph context available. Proceed with standard heuristics.";
// Becomes the whole decisions text when the discovery call fails.
constexpr std::string_view kDiscretion = "Use developer discretion for all implementation details.";
constexpr std::string_view kNoMarkdown = "Markdown plan could not be extracted cleanly. Please read the XML.";
// One research call, on a thread of its own, is made for each entry.
constexpr std::string_view kDomains[] = {"Architecture & Patterns", "Logic & Dependencies", "Data Schema & Models",
                                         "API Routes & Integration"};

// Starts with a blank line so that blocks can be appended straight to a prompt: `tagged("plan",
// "x")` gives a blank line, then <plan>, x and </plan> on lines of their own.
std::string tagged(std::string_view tag, std::string_view text) {
  return fmt::format("\n\n<{0}>\n{1}\n</{0}>", tag, text);
}

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  // Text of nothing but whitespace ends here. Past this point `find_last_not_of` must find
  // something, so the length below cannot go wrong: for "  ab " the bounds are 2 and 3 and the
  // length is 2.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string erase_all(std::string s, std::string_view what) {
  // The search goes on from the place of the cut and does not step back. A match that only forms
  // across the cut from an earlier character stays: erasing "ab" from "aabb" leaves "ab".
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
  return s;
}

// Code points counted numeric: the decimal digits of the common scripts, superscripts,
// subscripts, vulgar fractions, Roman numerals and the circled and parenthesised numbers.
bool numeric(char32_t cp) {
  if (cp >= '0' && cp <= '9') return true;
  // The superscripts two, three and one and the three common fractions of Latin-1, which lie apart
  // from the blocks in the table.
  if (cp == 0xB2 || cp == 0xB3 || cp == 0xB9 || (cp >= 0xBC && cp <= 0xBE)) return true;
  // Both ends of a pair are included, so a single code point is written as a pair of equal values.
  // The scan is linear, and the order of the pairs does not matter.
  constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0660, 0x0669}, {0x06F0, 0x06F9}, {0x07C0, 0x07C9}, {0x0966, 0x096F}, {0x09E6, 0x09EF}, {0x0A66, 0x0A6F},
      {0x0AE6, 0x0AEF}, {0x0B66, 0x0B6F}, {0x0BE6, 0x0BF2}, {0x0C66, 0x0C6F}, {0x0CE6, 0x0CEF}, {0x0D66, 0x0D6F},
      {0x0E50, 0x0E59}, {0x0ED0, 0x0ED9}, {0x0F20, 0x0F33}, {0x1040, 0x1049}, {0x17E0, 0x17E9}, {0x1810, 0x1819},
      {0x2070, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2189}, {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793},
      {0x3007, 0x3007}, {0x3021, 0x3029}, {0xFF10, 0xFF19}};
  for (auto [lo, hi] : kRanges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

// The code point at the front of `s` and its length in bytes (1 for a broken sequence).
std::pair<char32_t, std::size_t> decode(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
  // A stray continuation byte gives 0. The text must not be empty, since its first byte has been
  // read by now.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as one broken byte. The length returned is
  // never 0, so loops that step by it always come to an end.
  if (n == 0 || n > s.size()) return {0xFFFD, 1};
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each further byte adds six bits. For E2 94 80 the value goes from 2 to 0x94 to 0x2500, the
    // horizontal line used for the boxes below.
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

// Strips the numbering a model tends to put in front although the prompt does not ask for it: "2.
// How should it fail?" becomes "How should it fail?". Digits, dots and spaces go in any order
// until the first other character, and a line made of nothing else becomes empty.
std::string question_of(std::string_view line) {
  while (!line.empty()) {
    auto [cp, n] = decode(line);
    if (!numeric(cp) && cp != '.' && cp != ' ') break;
    line.remove_prefix(n);
  }
  return std::string(line);
}

std::string option_of(std::string_view line) {
  while (line.starts_with("- ")) line.remove_prefix(2);
  // Repeated dashes are gone by now, so "- - Keep it " comes out as "Keep it".
  return trim(line);
}

// Options of the menu prompt: 1 to 3 pick those items, anything else the fourth.
std::size_t numbered_choice(std::string_view typed) {
  // The result is an index from 0, while the menu counts from 1: "2" and "+2" both give 1. "0",
  // "4", "12" and any word give 3, the developer discretion entry.
  if (typed.starts_with('+')) typed.remove_prefix(1);
  // Together with the digit check below, this makes sure `stoi` sees one to three digits, so it
  // can neither throw nor overflow.
  if (typed.empty() || typed.size() > 3) return 3;
  for (char ch : typed)
    if (ch < '0' || ch > '9') return 3;
  const int n = std::stoi(std::string(typed));
  return n >= 1 && n <= 3 ? static_cast<std::size_t>(n - 1) : 3;
}

std::string banner(std::string_view title) {
  // Titles are ASCII: the field is 80 bytes, the odd dash goes to the right.
  const std::size_t fill = title.size() < 80 ? 80 - title.size() : 0;
  // " FINAL REVIEW " has 14 characters, which leaves 66 dashes, 33 on each side. A title of "-"
  // gets 39 and 40 and so becomes a plain rule of 80. A title of 80 bytes or more is returned
  // without dashes.
  return std::string(fill / 2, '-') + std::string(title) + std::string(fill - fill / 2, '-');
}

// Fills each line with as many words as fit. Width is counted in code points, not bytes, so
// accented text is not broken too early. Runs of spaces shrink to one, and a word longer than the
// width stays whole on a line of its own.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  std::string line;
  std::size_t cols = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    // For the last word `find` returns npos, and the minimum turns that into the end of the text.
    const auto end = std::min(text.find(' ', at), text.size());
    std::string_view word = text.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    std::size_t w = 0;
    for (std::size_t i = 0; i < word.size(); i += decode(word.substr(i)).second) ++w;
    // The 1 is the space before the word. At width 10, "alpha beta" makes 5 + 1 + 4 = 10 and fits;
    // "gamma" would make 16 and starts a new line. Testing `cols` first avoids an empty line in
    // front of an overlong word.
    if (cols > 0 && cols + 1 + w > width) {
      out.push_back(std::move(line));
      // A moved-from string has no guaranteed content, so it is cleared before it is filled again.
      line.clear();
      cols = 0;
    }
    if (cols > 0) {
      line += ' ';
      ++cols;
    }
    line += word;
    cols += w;
  }
  // Empty text still gives one empty line, so the box around a question is never left without a
  // row.
  if (!line.empty() || out.empty()) out.push_back(std::move(line));
  return out;
}

// Reduces the result to yes or no; callers print their success line only on true.
bool write_plan_file(const std::filesystem::path& path, std::string_view text) {
  return fs::write_bytes(path, text).has_value();
}

// The request to admit thin context matters beyond this call: the answers are passed on as
// research to both the discovery prompt and the plan prompt, so an invented finding would spread
// into the plan.
std::string research_prompt(std::string_view domain, std::string_view milestone) {
  return fmt::format(
      "You are the Zelk Researcher for the domain: {}. \nExamine the codebase context and report 3-5 critical, "
      "concrete insights for the objective: '{}'. \nGround every insight in what the provided context actually "
      "shows — cite the specific file, symbol, or pattern you saw. If the context is thin or silent on your "
      "domain, say so plainly; do not invent findings or pad with generic best-practice. Stay in your domain and "
      "surface real implementation details and pitfalls, not a survey.",
      domain, milestone);
}

std::string discovery_prompt(std::string_view milestone, std::string_view context, std::string_view research) {
  std::string p =
      "You are the Zelk Architect in 'Discovery Mode'. \n"
      "Analyze the objective, the AST graph, and the research to surface the 3 decisions that most change the "
      "implementation — genuine forks where a human's call matters (UI, UX, architecture, edge cases). Anchor "
      "each in what the AST and research actually show; do not raise generic questions the context already "
      "answers.";
  p += tagged("objective", milestone);
  p += tagged("ast_context", context);
  p += tagged("specialized_research", research);
  // These rules are the format `parse_gray_areas` relies on. It groups the non-blank lines by
  // three and knows no other marker, so a heading or remark in the reply would shift every
  // question after it. Change the two together.
  p +=
      "\n\nOUTPUT RULES:\n1. Output exactly 3 Gray Areas.\n2. Format each Gray Area as exactly 3 lines:\n"
      "Line 1: The Question (e.g., 'How should the parser handle legacy AST nodes?')\n"
      "Line 2: A short, punchy option with context in parentheses (e.g., 'Convert them (Reuses existing "
      "LegacyAdapter module)')\n"
      "Line 3: Another short option (e.g., 'Drop them (Requires writing a new fallback handler)')\n"
      "3. Do NOT output 'Option A' or 'Option B'. Just the text.\n"
      "4. Do NOT output Markdown, XML, or conversational text. Just the 9 lines.";
  return p;
}

std::string plan_prompt(std::string_view milestone, std::string_view decisions, std::string_view context,
                        std::string_view research, std::string_view mode, std::string_view git) {
  std::string p =
      "You are the Zelk Architect. Turn the locked user decisions, AST context, and research into a concrete, "
      "atomic execution plan.\n"
      "Commit to one approach per wave — the decisions are already made; do not re-open them or list "
      "alternatives. Every wave must name the real files and symbols it touches (drawn from the AST context, not "
      "invented) and order waves so each depends only on earlier ones. Plan only what the objective needs; no "
      "speculative scope.";
  p += tagged("objective", milestone);
  p += tagged("locked_decisions", decisions);
  p += tagged("ast_context", context);
  p += tagged("specialized_research", research);
  // The execution mode and git strategy have no other effect in the planning run: they are words
  // for the model, which is expected to shape the plan by them.
  p += fmt::format(
      "\n\nThe user has requested the following execution parameters:\n- Execution Mode: {}\n- Git Strategy: {}", mode,
      git);
  // `split_plan` depends on this wording: it looks for the <plan> tags and removes the split
  // marker. A change to either has to be made in both places.
  p +=
      "\n\nOUTPUT INSTRUCTIONS:\nGenerate the plan with TWO sections separated by '===ZELK_SPLIT==='.\n"
      "1. The first section must be valid Markdown explaining the waves.\n"
      "2. The second section must be valid XML wrapped in <plan></plan> tags.";
  return p;
}

// The word PASS is a signal to the code as well as to the reader, because `plan_milestone`
// searches the reply for it.
std::string audit_prompt(std::string_view xml) {
  std::string p =
      "You are the Zelk Plan Checker. Audit the execution plan below; do not summarize or rubber-stamp it. Assume "
      "it has defects until you have checked each one: logical consistency, dependency deadlocks or cycles, waves "
      "that depend on work no earlier wave produces, and requirements from the objective that no wave covers. \n"
      "Output 'PASS' only if you find no real issue after that check. \n"
      "Otherwise, output a bulleted list naming each issue specifically — the wave or step at fault and what is "
      "wrong. Report only defects you can point to in the plan; do not invent problems to look thorough.";
  p += tagged("plan", xml);
  return p;
}

}  // namespace

// True when there is nobody to ask. The value of the variable is not compared with anything, so
// setting it to "0" also switches prompts off. A false result guarantees that `prompts` is not
// null, which `plan_milestone` relies on.
bool headless(const repo::Context& ctx, const Console& console) {
  if (!console.stdin_terminal || console.prompts == nullptr) return true;
  auto flag = ctx.var("ZELK_NONINTERACTIVE");
  return flag && json::is_valid_utf8(*flag);
}

// Blank lines are dropped before grouping, so a model may separate its questions with them. One or
// two lines left at the end are ignored: ten lines give three areas. The number of areas is not
// capped, so twelve lines give four.
std::vector<GrayArea> parse_gray_areas(std::string_view reply) {
  std::vector<std::string_view> kept;
  for (std::string_view line : lines_of(reply))
    if (!trim(line).empty()) kept.push_back(line);
  std::vector<GrayArea> out;
  // Written as an addition because `kept.size() - 3` would wrap round to a huge number for fewer
  // than three lines.
  for (std::size_t i = 0; i + 3 <= kept.size(); i += 3)
    out.push_back({question_of(kept[i]), option_of(kept[i + 1]), option_of(kept[i + 2])});
  return out;
}

SplitPlan split_plan(std::string_view reply) {
  const auto first = reply.find("<plan");
  // The tag is searched for without its closing bracket, so a plan element with attributes is
  // found too. No match gives 0, which sends the reply to the fallback below.
  const std::size_t start = first == std::string_view::npos ? 0 : first;
  const auto last = reply.rfind("</plan>");
  // The last closing tag is used, and 7 is its length, so `end` points just behind it. Without one
  // the plan runs to the end of the reply.
  const std::size_t end = last == std::string_view::npos ? reply.size() : last + 7;
  SplitPlan out;
  // For "Intro<plan>x</plan>" the bounds are 5 and 19. Nothing follows the plan, so the Markdown
  // is "Intro". A reply that opens with the tag has start 0 and takes the fallback, as does one
  // whose last closing tag comes before the first opening one.
  if (start > 0 && start < end) {
    out.xml = fmt::format("<milestone>\n{}\n</milestone>", reply.substr(start, end - start));
    auto clean = [](std::string_view part) {
      std::string s = erase_all(std::string(part), "===ZELK_SPLIT===");
      s = erase_all(std::move(s), "```markdown");
      return trim(erase_all(std::move(s), "```"));
    };
    // Text behind the plan is preferred; text in front of it is used when only markers, code
    // fences or whitespace are left there.
    out.markdown = clean(reply.substr(end));
    if (out.markdown.empty()) out.markdown = clean(reply.substr(0, start));
  } else {
    // The whole reply, without its code fences, is kept as the XML, so nothing the model wrote is
    // lost even though the Markdown is only a notice.
    out.xml = trim(erase_all(erase_all(std::string(reply), "```xml"), "```"));
    out.markdown = std::string(kNoMarkdown);
  }
  return out;
}

// Gives usable text in every case: a store that cannot be opened, a failed lookup and an empty
// list all lead to the same default sentence, and planning goes on.
std::string dependency_context(const repo::Context& ctx) {
  auto store = checkpoint::CheckpointStore::open(ctx.cwd);
  if (!store) return std::string(kDefaultContext);
  auto latest = store->latest_checkpoints(1);
  if (!latest || latest->empty()) return std::string(kDefaultContext);
  std::string out = "Current AST Graph Architecture:\n";
  const auto& nodes = latest->front().ast_nodes;
  // The limit of 50 keeps the prompt short. It counts nodes looked at, not nodes listed, so those
  // without an identifier use it up as well.
  for (std::size_t i = 0; i < nodes.size() && i < 50; ++i) {
    const auto& node = nodes[i];
    if (!node.identifier) continue;
    out += fmt::format("- Logic Node: {} (Type: {})\n", *node.identifier, node.kind);
    if (node.dependencies.empty()) continue;
    out += "  Dependencies:\n";
    for (const auto& dep : node.dependencies) out += fmt::format("    -> {}\n", dep.name);
  }
  return out;
}

// Returns nothing; the outcome shows in the messages on `c.err` and in the files. It ends early
// without a key in headless mode, when the key prompt is abandoned, when the final review is
// refused and when the plan call fails. The old plan files are removed first, so that after such
// an end an earlier plan is not mistaken for the new one.
void plan_milestone(const repo::Context& ctx, std::string_view milestone, Console& c) {
  std::ostream& err = c.err;
  const bool colour = c.colour;
  const auto dir = plans_dir(ctx.cwd);
  // A plan that cannot be removed is written over below; a missing one is the usual case.
  (void)fs::remove_file(dir / "ACTIVE_MILESTONE.xml");
  (void)fs::remove_file(dir / "PLAN.md");

  const bool quiet = headless(ctx, c);
  // Null exactly when the run is headless. Each use of `ask` below must therefore stay on a path
  // that `quiet` has ruled out.
  Prompts* ask = quiet ? nullptr : c.prompts;
  const vuv::Warnings warnings{err, colour};
  // The whole prompt goes in as the system text and the other text is left empty. During research
  // this runs on several threads at once, so anything added to it must cope with that.
  const auto call = [&](std::string_view system, ModelRole role, float temperature) {
    return vuv::generate_content(ctx, system, "", role, temperature, warnings);
  };
  err << fmt::format("{} {} {}\n", paint(colour, kBold, "🧠"),
                     paint(colour, kBoldCyan, "Zelk Orchestrator: Planning Milestone for"),
                     paint(colour, kYellow, milestone));

  const std::string provider = config::ConfigDerudur::get_active_provider(ctx);
  const bool has_key = config::ConfigDerudur::get_api_key(provider, ctx).has_value();
  std::string mode = "Parallel";
  std::string git = "Atomic Commits";
  if (!has_key && quiet) {
    err << fmt::format(
        "{} No API key configured for provider {}. Cannot plan in headless mode. Set one via `zelk config "
        "set-api-key`.\n",
        paint(colour, kRed, "✗"), provider);
    return;
  }
  if (!has_key) {
    err << fmt::format("{} API Key required for Orchestration (Provider: {}).\n", paint(colour, kYellow, "⚠️"),
                       provider);
    // The headless case has returned above, so `ask` is set here. An abandoned prompt ends the
    // planning before any model is called.
    auto typed = ask->hidden("Enter your API Key to continue (It will be securely saved)");
    if (!typed) {
      err << fmt::format("{} Planning aborted. Valid API key required.\n", paint(colour, kRed, "✗"));
      return;
    }
    // Only the key of this provider changes: every other field stays as the file holds it.
    auto saved = config::ConfigDerudur::update(ctx, [&](config::ZelkConfig& cfg) {
      // Any provider name other than the first three stores the key in the Gemini field, so a new
      // provider needs a branch of its own.
      if (provider == "openai") cfg.openai_api_key = *typed;
      else if (provider == "anthropic") cfg.anthropic_api_key = *typed;
      else if (provider == "mercury") cfg.mercury_api_key = *typed;
      else cfg.gemini_api_key = *typed;
    });
    // A failed save only leaves out this line; planning goes on either way.
    if (saved) err << fmt::format("{} API Key saved to local configuration.\n", paint(colour, kGreen, "✓"));
  }
  if (quiet) {
    err << fmt::format("  {} Headless mode: defaulting to Parallel execution + Atomic commits.\n",
                       paint(colour, kDim, "↳"));
  } else {
    err << fmt::format("\n{} {}\n", paint(colour, kBold, "📋"), paint(colour, kCyan, "Configuring Milestone..."));
    const std::vector<std::string> modes = {"Parallel (Independent plans run simultaneously)",
                                            "Sequential (One plan at a time)"};
    // A dismissed menu counts as the first entry, so Parallel stays; the same holds for the git
    // question below. The labels and the index tested here have to be kept in step.
    if (ask->select("Run plans in parallel?", modes, 0).value_or(0) == 1) mode = "Sequential";
    const std::vector<std::string> gits = {"Atomic Commits (Commit after every wave)",
                                           "Single Commit (Commit everything at the end)"};
    if (ask->select("Git tracking strategy?", gits, 0).value_or(0) == 1) git = "Single Commit";
  }

  err << fmt::format("\n{} Querying Local RAG and Merkle-Graph for dependency context...\n", paint(colour, kDim, "↳"));
  const std::string context = dependency_context(ctx);

  err << fmt::format("{} Spawning parallel research agents (Architecture, Logic, Schema, Routes)...\n",
                     paint(colour, kBlue, "🌊"));
  std::vector<std::string> entries;
  std::mutex entries_lock;
  {
    // Leaving this block destroys the threads, and a `jthread` joins when destroyed. All answers
    // are therefore in before `entries` is read below, without the lock. The list and the mutex
    // are declared outside the block so that they outlive the workers.
    std::vector<std::jthread> workers;
    for (std::string_view domain : kDomains) {
      // The domain and the milestone are copied into each worker. The rest is held by reference,
      // which is sound because the block does not end before the workers do.
      workers.emplace_back([&, d = std::string(domain), m = std::string(milestone)] {
        auto answer = call(research_prompt(d, m), ModelRole::Researcher, 0.1f);
        // A failed call just leaves its domain out of the research. The lock is taken after the
        // call, so the slow part runs in parallel, and the entries stand in the order in which the
        // answers arrived.
        if (!answer) return;
        std::lock_guard hold(entries_lock);
        entries.push_back(fmt::format("### Research: {}\n{}\n", d, *answer));
      });
    }
  }
  std::string research;
  for (std::size_t i = 0; i < entries.size(); ++i) research += (i ? "\n" : "") + entries[i];
  err << fmt::format("  {} Research complete. {} specialized insights gathered.\n", paint(colour, kGreen, "✓"),
                     std::size(kDomains));

  err << fmt::format("\n{} {}\n", paint(colour, kBold, "🤔"),
                     paint(colour, kCyan, "Zelk Architect: Establishing Phase Context..."));
  std::string decisions;
  auto discovery = call(discovery_prompt(milestone, context, research), ModelRole::Architect, 0.3f);
  if (!discovery) {
    err << fmt::format("  {} Discovery Phase failed to retrieve options from the LLM. Using AI discretion.\n",
                       paint(colour, kYellow, "⚠️"));
    // Without discovery there is nothing to ask, so the questions and the final review are
    // skipped, also when a user is present.
    decisions = std::string(kDiscretion);
  } else if (quiet) {
    err << fmt::format("\n  {} Discovery questions recorded (headless mode — AI discretion for each).\n",
                       paint(colour, kDim, "↳"));
    // With nobody to ask, the first option of each question is recorded as the decision.
    for (const GrayArea& g : parse_gray_areas(*discovery))
      decisions += fmt::format("Question: {}\nDecision: {} (AI discretion — headless run)\n\n", g.question, g.first);
  } else {
    const auto areas = parse_gray_areas(*discovery);
    err << fmt::format("\n{}\n", paint(colour, kBoldCyan, banner(" ZELK ARCHITECT: DISCOVERY PHASE ")));
    err << fmt::format("{}\n\n",
                       paint(colour, kDimItalic, "The Architect needs your input on these critical decisions:"));
    std::string rule;
    // The line character takes three bytes in UTF-8, so the string is built by appending; the fill
    // constructor of `std::string` repeats a single char.
    for (int i = 0; i < 78; ++i) rule += "─";
    for (std::size_t n = 0; n < areas.size(); ++n) {
      const GrayArea& g = areas[n];
      err << "┌" << rule << "\n";
      err << fmt::format("│ {} {}/{} {}\n", paint(colour, kBoldCyan, "Step"), n + 1, areas.size(),
                         paint(colour, kBoldCyan, "Decision Required"));
      err << "├" << rule << "\n";
      // The bar and space in front take two columns, so 74 keeps each row inside the box of 78
      // dashes.
      for (const std::string& l : wrap(g.question, 74)) err << fmt::format("│ {}\n", paint(colour, kBoldYellow, l));
      err << "└" << rule << "\n";
      // The order is fixed by the code below: index 2 asks for a custom answer, and index 3 is
      // what `numbered_choice` returns for input it does not accept.
      const std::vector<std::string> items = {g.first, g.second, "Type a custom answer...",
                                              "Developer Discretion (AI chooses)"};
      auto chosen = ask->select("Select an approach (Use arrows or type number)", items, 0);
      // A menu that fails or returns an index outside the list is replaced by a typed number.
      // After this `chosen` lies between 0 and 3, so indexing `items` is valid. If the typed input
      // fails too, "4" selects developer discretion.
      if (!chosen || *chosen >= items.size()) {
        err << fmt::format("  {} Terminal interaction limited. Please enter a number:\n", paint(colour, kYellow, "⚠️"));
        for (std::size_t k = 0; k < items.size(); ++k) err << fmt::format("    {}. {}\n", k + 1, items[k]);
        chosen = numbered_choice(ask->input("Choice (1-4)").value_or("4"));
      }
      std::string answer =
          *chosen == 2 ? ask->input("Enter your custom approach").value_or("Developer Discretion") : items[*chosen];
      err << fmt::format("  {} {}\n\n", paint(colour, kGreen, "↳ Locked:"), paint(colour, kDim, answer));
      decisions += fmt::format("Question: {}\nDecision: {}\n\n", g.question, answer);
    }
    err << fmt::format("{}\n\n", paint(colour, kBoldMagenta, banner(" FINAL REVIEW ")));
    err << fmt::format("{}\n", paint(colour, kCyan, decisions));
    // Only a clear no cancels. A prompt that fails counts as yes, so a limited terminal does not
    // lose the answers already given.
    if (!ask->confirm("Lock in these decisions and generate the architecture plan?", true).value_or(true)) {
      err << fmt::format("{} Planning cancelled by user.\n", paint(colour, kRed, "✗"));
      return;
    }
  }

  // A folder that cannot be made fails the write below, which says so.
  (void)fs::create_directories(dir);
  // Written before the plan is requested, so the decisions are still on disk if that call fails.
  if (write_plan_file(dir / "CONTEXT.md",
                      fmt::format("# Phase Context\n\n**Objective:** {}\n\n## Implementation Decisions\n{}", milestone,
                                  decisions)))
    err << fmt::format("  {} Phase decisions captured in .zelk/plans/CONTEXT.md\n", paint(colour, kGreen, "✓"));
  err << fmt::format("\n  {} Synthesizing atomic execution waves based on your decisions...\n",
                     paint(colour, kDim, "↳"));

  auto reply = call(plan_prompt(milestone, decisions, context, research, mode, git), ModelRole::Architect, 0.2f);
  if (!reply) return;
  const SplitPlan plan = split_plan(*reply);

  err << fmt::format("{} Verifying plan integrity via Zelk Auditor...\n", paint(colour, kCyan, "🔍"));
  // The audit only informs: a call that fails is passed over, and reported issues do not keep the
  // plan from being saved.
  if (auto audit = call(audit_prompt(plan.xml), ModelRole::Auditor, 0.1f)) {
    // The word may stand anywhere in the reply, so "**PASS**" counts as well, but the case has to
    // match.
    if (trim(*audit).find("PASS") != std::string::npos)
      err << fmt::format("  {} Plan verified by Auditor.\n", paint(colour, kGreen, "✓"));
    else
      err << fmt::format("{} Plan Auditor found issues:\n{}\n", paint(colour, kYellow, "⚠️"),
                         paint(colour, kDim, *audit));
  }

  // A folder that cannot be made fails the writes below, which say so.
  (void)fs::create_directories(dir);
  const bool xml_ok = write_plan_file(dir / "ACTIVE_MILESTONE.xml", plan.xml);
  // Both results are kept in variables, so this file is written even if the XML could not be; the
  // success line needs both.
  const bool md_ok = write_plan_file(dir / "PLAN.md", "# Zelk Execution Plan\n\n" + plan.markdown);
  if (xml_ok && md_ok)
    err << fmt::format("{} Milestone locked and saved to .zelk/plans/PLAN.md\n",
                       paint(colour, kBoldGreen, "✓"));

  err << fmt::format("\n{}\n\n", paint(colour, kBoldBlue, banner(" EXECUTION PLAN SUMMARY ")));
  // Shows wave headings of any length but bullets only below 80 bytes, which keeps the summary to
  // short lines. The full text is in PLAN.md.
  for (std::string_view line : lines_of(plan.markdown))
    if (line.starts_with("### Wave") || (line.starts_with("- ") && line.size() < 80))
      err << fmt::format("{}\n", paint(colour, kYellow, line));
  err << fmt::format("\n{}\n\n", paint(colour, kDim, banner("-")));

  if (quiet) {
    err << fmt::format("\n{} Plan saved. Call `zelk_plan_next` (MCP) or `zelk execute` (CLI) to run the first wave.\n",
                       paint(colour, kBlue, "⏸️"));
    return;
  }
  // Here a prompt that fails counts as no, unlike at the final review: execution starts only on an
  // actual yes, and the saved plan can be run later.
  if (ask->confirm("Do you want to begin executing this plan now?", true).value_or(false)) {
    err << "\n\n";
    // Comes after the plan files have been written, and uses the same console, so its prompts and
    // messages go to the same place.
    execute_wave(ctx, c);
  } else {
    err << fmt::format("\n{} Execution paused. You can start it later by running `zelk execute`.\n",
                       paint(colour, kBlue, "⏸️"));
  }
}

}  // namespace zelk::planner
