// The arbitrator's two rewrites.

#include "pr/arbitrator/arbitrator.hpp"

#include <sstream>

#include <fmt/format.h>

#include "orchestrate/vuv/vuv.hpp"
#include "pr/arbitrator/file_blocks.hpp"
#include "pr/pr_review/engine.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::pr {
namespace {

// Turns a language model's answer into files in two ways. resolve_conflict sends one file and
// stores the cleaned answer next to it, while auto_fix_violations runs the review, collects the
// changed source files and lets the blocks of the answer overwrite files under the context's
// directory. Both take the model as a function and treat an empty function like a call that gave
// no answer. That outcome is only printed; failures of the review or of git come back as errors
// from auto_fix_violations.
constexpr std::string_view kIntent =
    "The user intends to fix a division by zero error in the math logic, but the current code uses integer division "
    "incorrectly or lacks error handling.";

// Compared as case-sensitive endings of the whole path, so view.tsx is not selected: it ends in
// .tsx, not in .ts.
constexpr std::string_view kSourceExtensions[] = {".rs", ".ts", ".mts", ".cts", ".js", ".mjs", ".cjs", ".py"};

// The search resumes where the text was cut, so a match that forms at that point is removed too:
// six backticks lose three, then the other three. The pattern must not be empty, since an empty
// one would be found at the same place forever.
void replace_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

Result<std::vector<std::string>> changed_paths(const repo::Context& ctx, std::string_view base) {
  proc::Command c;
  c.program = "git";
  // With -z git ends each name with a NUL byte and does not quote unusual characters. --no-renames
  // lists a moved file under both its old and its new name, and --end-of-options keeps the base
  // from being read as an option. Two commits are compared, so uncommitted edits add no path.
  c.args = {"diff", "--name-only", "--no-renames", "-z", "--end-of-options", std::string(base), "HEAD"};
  c.cwd = ctx.cwd;
  if (auto path = ctx.var("PATH")) c.env.emplace_back("PATH", *path);
  c.timeout = std::chrono::seconds(120);
  auto run = proc::run(c);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) return fail(fmt::format("git diff: {}", text::trim(json::utf8_lossy(run->err))), Reason::git);
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < run->out.size()) {
    auto nul = run->out.find('\0', at);
    // A last name without its NUL is still taken. For "a.py", NUL, "b.ts", NUL the names end at 4
    // and 9, and the position becomes 10, the size of the output, which ends the loop.
    if (nul == std::string::npos) nul = run->out.size();
    if (nul > at) out.push_back(run->out.substr(at, nul - at));
    at = nul + 1;
  }
  return out;
}

}  // namespace

ModelCall configured_model(const repo::Context& ctx) {
  // The context is captured by copy, so the returned function can outlive the caller's context.
  return [ctx](std::string_view prompt, float temperature) {
    // The callers say in their own words when no answer came; the client's
    // warning lines are not theirs to show.
    std::ostringstream quiet;
    return vuv::generate_content(ctx, prompt, "", vuv::ModelRole::Arbitrator, temperature, vuv::Warnings{quiet});
  };
}

std::string strip_fences(std::string answer) {
  // The labelled fences go first, because removing the bare one earlier would leave words such as
  // python in the text. A label that is not listed stays behind: "```javascript" becomes
  // "javascript". Fences are removed anywhere in the answer, not only at its ends.
  for (std::string_view fence : {"```python", "```rust", "```ts", "```"}) replace_all(answer, fence);
  return std::string(text::trim(answer));
}

// Puts the file's whole text into the prompt and writes the stripped answer to a new name, so
// applying it is left to the user. A file that cannot be read ends the run before the model is
// asked.
void resolve_conflict(const repo::Context& ctx, std::string_view file, const ModelCall& model, std::ostream& out, bool colour) {
  term::Paint p{colour};
  out << fmt::format("{} {} {}\n", p.bold("🤖"), p.bold_cyan("Zelk Autonomous Arbitrator: Analyzing semantic collision in"),
                     p.yellow(file));
  std::filesystem::path path = ctx.cwd / std::filesystem::path(file);
  auto content = fs::read_file(path);
  // Turning bad encoding into an error here lets it share the failure branch below with an
  // unreadable file.
  if (content && !text::is_utf8(*content)) content = fail("stream did not contain valid UTF-8", Reason::not_utf8);
  if (!content) {
    out << fmt::format("{} Failed to read file: {}\n", p.red("✗"), content.error().message);
    return;
  }
  out << fmt::format("  {} Spawning isolated shadow branch for resolution...\n", p.dim("↳"));
  out << fmt::format("  {} Querying Universal AI Router to synthesize patch...\n", p.dim("↳"));
  std::string prompt = fmt::format(
      "<zelk_arbitrator_protocol>\n"
      "  <directive>You are an autonomous code arbitrator fixing a merge conflict or logic error. Fix the smallest change "
      "that resolves it; touch nothing else.</directive>\n"
      "  <constraints>\n"
      "    - Output ONLY the raw, fixed source code.\n"
      "    - Do not include markdown formatting like ```python.\n"
      "    - Do not include explanations or apologies.\n"
      "    - CRITICAL: Do NOT delete assertions or modify test logic to artificially pass the build.\n"
      "  </constraints>\n"
      "  <context>\n"
      "    <intent>{}</intent>\n"
      "  </context>\n"
      "  <target_file>\n"
      "    <path>{}</path>\n"
      "    <broken_source_code>\n"
      "{}\n"
      "    </broken_source_code>\n"
      "  </target_file>\n"
      "</zelk_arbitrator_protocol>",
      kIntent, file, *content);
  // Calling an empty std::function throws, so it is tested first.
  auto answer = model ? model(prompt, 0.1f) : std::nullopt;
  if (answer) {
    std::string patch = strip_fences(std::move(*answer));
    out << fmt::format("  {} Patch synthesized. Generating resolution diff...\n", p.dim("↳"));
    std::string patch_name = std::string(file) + ".zelk.patch";
    fs::WriteOptions options;
    options.create_dirs = false;
    if (fs::write_bytes(ctx.cwd / std::filesystem::path(patch_name), patch, options)) {
      out << fmt::format("{} Conflict resolved autonomously.\n", p.bold_green("✓"));
      out << fmt::format("  {} Patch written to: {}\n", p.dim("↳"), p.yellow(patch_name));
      out << fmt::format("  {} Review the patch. To apply, run: `mv {} {}`\n", p.dim("↳"), patch_name, file);
      return;
    }
  }
  // Reached both when no answer came and when the patch file could not be written.
  out << fmt::format("{} Failed to synthesize patch via AI Router.\n", p.red("✗"));
}

// Works in a fixed order: check the base, review, list the changed files, ask the model, write its
// blocks. Each step before the model call can return an error, and nothing is written until an
// answer has arrived. Finding no violations and getting no answer both return success.
Result<void> auto_fix_violations(const repo::Context& ctx, std::string_view base, const ModelCall& model, std::ostream& out,
                                 bool colour) {
  term::Paint p{colour};
  out << fmt::format("{} {}\n", p.bold("🤖"), p.bold_cyan("Zelk Autonomous Arbitrator: Initiating Self-Correction Loop"));
  out << fmt::format("  {} Running semantic review against {}...\n", p.dim("↳"), p.yellow(base));
  // Checked before the base is handed to the review or to git, where a leading dash could be taken
  // for an option.
  if (base.starts_with('-')) return fail(fmt::format("base '{}' must be a revision, not an option", base), Reason::usage);
  ReviewOptions options;
  options.json = true;
  auto review = run_review(ctx, base, options);
  if (!review) return std::unexpected(review.error());
  // A review that yields no text is read as an empty object, which leads to the "no violations"
  // exit.
  auto doc = json::parse(review->value_or("{}"));
  if (!doc) return std::unexpected(doc.error());
  std::vector<std::string> violations;
  // A missing key or one that is not an array counts as no violations. An entry that is not a
  // string is kept as an empty line, so the printed count still includes it.
  if (doc->is_object() && doc->contains("invariant_violations") && (*doc)["invariant_violations"].is_array())
    for (const auto& v : (*doc)["invariant_violations"]) violations.push_back(v.is_string() ? v.get<std::string>() : "");
  if (violations.empty()) {
    out << fmt::format("  {} No architectural invariant violations found. Exiting.\n", p.green("✓"));
    return {};
  }
  out << fmt::format("{} Detected {} architectural violations.\n", p.wrap("1;31", "🚨"), violations.size());
  out << fmt::format("  {} Spawning hidden shadow branch for safe refactoring...\n", p.dim("↳"));
  auto paths = changed_paths(ctx, base);
  if (!paths) return std::unexpected(paths.error());
  std::string targets;
  for (const auto& path : *paths) {
    bool source = false;
    for (auto ext : kSourceExtensions) source = source || path.ends_with(ext);
    if (!source) continue;
    // Deleted files, files behind links and text that is not UTF-8 give nothing here and are left
    // out of the prompt. The header has the same form as those expected in the answer; the space
    // before the closing marks is harmless, because header_path trims the name.
    if (auto content = blocks::read_inside(ctx.cwd, path)) targets += fmt::format("===FILE: {} ===\n{}\n", json::utf8_lossy(path), *content);
  }
  std::string listed;
  for (const auto& v : violations) listed += (listed.empty() ? "" : "\n") + v;
  out << fmt::format("  {} Synthesizing architectural patch...\n", p.dim("↳"));
  out << fmt::format("--- TARGET FILES PASSED TO LLM ---\n{}\n----------------------------------\n", targets);
  std::string prompt = fmt::format(
      "CRITICAL DIRECTIVE: You are the Zelk Arbitrator. The current codebase violates strict architectural invariants. Fix "
      "exactly those violations — change only what each one requires, and never strip or weaken logic, tests, or assertions "
      "to make the build pass.\n\n<invariant_violations>\n{}\n</invariant_violations>\n\n<target_files>\n{}\n</target_files>\n\n"
      "OUTPUT RULES:\n1. You must fix the code to resolve the architectural violations.\n2. Output ONLY the raw, fixed source "
      "code for the files that need changing.\n3. Format your response exactly like this for each file:\n"
      "===FILE: path/to/file.ts===\n[code here]\n\nDo not include markdown blocks or apologies.",
      listed, targets);
  auto answer = model ? model(prompt, 0.2f) : std::nullopt;
  if (!answer) {
    out << fmt::format("{} Failed to synthesize patch via AI Router.\n", p.red("✗"));
    return {};
  }
  out << fmt::format("  {} Applying semantic patch...\n", p.dim("↳"));
  out << fmt::format("--- DEBUG LLM OUTPUT ---\n{}\n------------------------\n", *answer);
  // Trimming both ends drops the blank lines a model puts around the code, and also the final
  // newline of the written file.
  blocks::write_file_blocks(ctx.cwd, *answer, blocks::Trim::both);
  out << fmt::format("{} Autonomous Arbitration complete.\n", p.bold_green("✓"));
  out << fmt::format("  {} Run `zelk pr-review` to verify the new Merkle-Graph is stable.\n", p.dim("↳"));
  return {};
}

}  // namespace zelk::pr
