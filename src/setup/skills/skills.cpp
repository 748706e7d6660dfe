// The skill catalog, its rendering and the list / emit / install verbs.

#include "setup/skills/skills.hpp"

#include "setup/repo_files/repo_files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"

namespace zelk::skills {

namespace stdfs = std::filesystem;

namespace {

// Listing, emitting and installing follow this order. A name is at once the key for selection, the
// file or folder name on disk and an unquoted YAML value, so it must stay plain and unique. Each
// entry needs two examples, because the JSON listing reads both by index.
constexpr SkillDef kCatalog[] = {
    {"zelk-search", "Search recent work (Zelk)",
     "Use when the user asks what changed recently, to summarize the last work session, or to catch up on a repo's "
     "history. Produces a deterministic prose summary of recent Zelk blocks (commands, commits, messages) by running "
     "`zelk recall narrate-blocks` \u2014 no cloud round-trip, reproducible from the local `.zelk/blocks/`.",
     R"(Reach for this when you need to orient in a repo before editing — "what happened here recently?", "summarize the last session", or "what was I working on?". The narration is generated from local blocks with no LLM, so it is fast and identical run-to-run.)",
     {{"Summarize the last 24 hours of work", "zelk recall narrate-blocks --since-hours 24"},
      {"Widen the window to a week", "zelk recall narrate-blocks --since-hours 168"}},
     "Runs entirely against the local `.zelk/` directory. If the repo has no blocks yet the summary is empty \u2014 "
     "that is expected, not an error."},
    {"zelk-explain", "Explain code provenance (Zelk)",
     "Use when the user asks why a function exists, who or what wrote it, or what the original intent behind a piece "
     "of code was. Traces an identifier back to the AI conversation and intent that created it by running `zelk "
     "explain <identifier> <file>`.",
     R"(Reach for this before changing unfamiliar code — "why is this here?", "what was this function for?", "was this AI-written?". Zelk links each symbol to the logged intent behind it, so you can recover the reasoning instead of guessing from the diff.)",
     {{"Explain a function in a file", "zelk explain retry_with_backoff src/net/client.rs"},
      {"Query typed intents for a path (air-gapped)", "zelk intents query --focus-file src/net/client.rs"}},
     "`zelk explain` reads the intent ledger for the named symbol; `zelk intents query` filters the local "
     "typed-intent log and never touches the cloud."},
    {"zelk-handover", "Hand off context to another agent (Zelk)",
     "Use when a session is getting long, when the user wants to switch agents (e.g. Claude \u2192 Gemini), or when "
     "context is about to be lost. Produces a dense XML payload capturing the full semantic state by running `zelk "
     "handover <agent>`, so the next agent resumes with the same memory at a fraction of the token cost.",
     R"(Reach for this when the conversation is large (>50K tokens) or the user says "hand this off", "continue in another tool", or "start fresh but keep the context". Paste the emitted payload as the first message to the next agent.)",
     {{"Emit a handover payload for the next agent", "zelk handover claude"},
      {"Target a different agent", "zelk handover gemini"}},
     "The payload is XML on stdout \u2014 capture it and start the next conversation with it. Far more compact than "
     "re-reading the codebase \u2014 the exact savings depend on repo size and are an estimate, not a measured count."},
    {"zelk-prove", "Prove a behavioral goal (Zelk)",
     R"(Use when the user wants to verify that a feature actually works end-to-end, or to find gaps before claiming something is done. Mathematically traces whether the logic paths for a goal exist and are wired by running `zelk goal-trace --goal "<goal>"` (alias `zelk prove`) — reports which nodes exist, which connections are missing.)",
     R"(Reach for this after implementing a feature, or when the user asks "does X actually work?" / "is this fully wired?". It verifies the implementation against the stated behavior at the AST level, not by running tests.)",
     {{"Prove a user-facing behavior is implemented", R"(zelk goal-trace --goal "users can log in via Google OAuth")"},
      {"Same, using the short alias", R"(zelk prove --goal "rate limiting blocks the 11th request")"}},
     "Phrase the goal as an observable behavior, not an implementation detail. Gaps in the trace are the work that "
     "remains."},
    {"zelk-review", "Semantic PR review (Zelk)",
     "Use when the user asks for a code review, wants to check a branch before merging, or to catch bugs, security "
     "issues, layer violations and accidental deletions. Runs Zelk's AST-level review over the diff against a base "
     "branch via `zelk pr-review --base <branch>`.",
     R"(Reach for this before opening or merging a PR, or when the user says "review my changes", "is this safe to merge?", or "did I break anything?". The review reasons over the semantic diff, so it catches deletions and architectural drift a line diff misses.)",
     {{"Review the current branch against main", "zelk pr-review --base main"},
      {"Machine-readable report for further processing", "zelk pr-review --base main --json"}},
     "Fix the reported violations before committing. `--json` emits a structured report you can parse; the default "
     "output is for humans."},
    {"zelk-recall-cloud", "Recall cross-machine history (Zelk)",
     "Use when the user asks what a teammate or another machine did, to review activity across the team, or to "
     "reconstruct a session timeline beyond the local repo. Queries the cloud event ledger via `zelk recall events` "
     "and per-agent session arcs via `zelk recall arc`.",
     R"(Reach for this for team-wide or cross-device questions — "what did <agent> change today?", "show the timeline for this file across machines", "what happened on the other branch?". Unlike `zelk-search` (local, air-gapped) this reads the shared cloud timeline.)",
     {{"Recent events touching a file", "zelk recall events --focus-file src/auth.rs --window-hours 168"},
      {"Session arc for one agent", "zelk recall arc --agent claude --window-hours 72"}},
     "Requires cloud sign-in (`zelk login`). When signed out this errors \u2014 fall back to `zelk-search` for "
     "local-only history."},
};

// Only ASCII whitespace and letters are handled, independent of the locale. A text of nothing but
// whitespace gives an empty string, as the start index runs up to the end.
std::string trim_lower(std::string_view text) {
  std::size_t b = 0, e = text.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  std::string out(text.substr(b, e - b));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Without a name the whole catalog is chosen. The pointers refer to the constant table, so they
// stay valid for the life of the program.
Result<std::vector<const SkillDef*>> select(const std::optional<std::string>& name) {
  std::vector<const SkillDef*> out;
  for (const auto& s : kCatalog)
    if (!name || s.name == *name) out.push_back(&s);
  // The catalog is not empty, so an empty result means a name was given and matched nothing; that
  // is why `*name` may be read here.
  if (out.empty())
    return fail(fmt::format("no bundled skill named '{}' \u2014 run `zelk skills list` to see them", *name));
  return out;
}

// Cursor takes one flat file per skill, such as `zelk-prove.mdc`. The other agents get a folder
// per skill, as in `zelk-prove/SKILL.md`, so `write_file` has to create that folder first.
stdfs::path skill_file(const SkillDef& s, AgentTarget t) {
  if (t == AgentTarget::Cursor) return std::string(s.name) + ".mdc";
  return stdfs::path(std::string(s.name)) / "SKILL.md";
}

// These paths are relative; `run` joins them to the repository or the home directory.
std::string_view skills_dir(AgentTarget t) {
  switch (t) {
    case AgentTarget::Claude: return ".claude/skills";
    case AgentTarget::Codex: return ".codex/skills";
    case AgentTarget::Gemini: return ".gemini/skills";
    case AgentTarget::Cursor: return ".cursor/rules";
  }
  // Reached only for a value outside the enumerators. A new target needs its own case above, or
  // its skills would land in Claude's folder.
  return ".claude/skills";
}

Result<void> write_file(const stdfs::path& path, const std::string& text) {
  // A bare file name has no parent, and there is then no folder to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    // Folders that already exist are not an error, so installing a second time goes through.
    stdfs::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("failed to create {}: {}", path.parent_path().string(), ec.message()));
  }
  fs::WriteOptions options;
  // The folders exist by now. Creating them above gives that failure its own message, apart from a
  // failed write.
  options.create_dirs = false;
  if (auto w = fs::write_bytes(path, text, options); !w)
    return fail(fmt::format("failed to write {}: {}", path.string(), w.error().message));
  return {};
}

// `inside`: the repository whose `.<agent>/` is written; a link there that
// leads out of it (a clone can carry one) is refused rather than written through.
Result<std::size_t> write_all(const std::vector<const SkillDef*>& chosen, AgentTarget target, const stdfs::path& dir,
                              std::ostream& out, const term::Paint& p, const std::optional<stdfs::path>& inside = {}) {
  // Counts finished files only. When one skill fails the loop stops there, and the files written
  // before it stay in place.
  std::size_t n = 0;
  for (const auto* s : chosen) {
    const stdfs::path path = dir / skill_file(*s, target);
    // This has to come before `write_file`, whose `create_directories` would already make folders
    // on the far side of a link. Components that do not exist yet are kept by the resolution, so a
    // first install passes.
    if (inside)
      if (auto real = repo_files::resolve_inside(*inside, path); !real) return std::unexpected(real.error());
    // The flag picks the front matter, which differs for Cursor just as the file name does.
    if (auto w = write_file(path, render_skill(*s, target == AgentTarget::Cursor)); !w)
      return std::unexpected(w.error());
    // Printed after each write, so on a failure the output still shows which files were completed.
    out << fmt::format("  {} {}\n", p.green("\u2713"), path.string());
    ++n;
  }
  return n;
}

}  // namespace

std::span<const SkillDef> catalog() { return kCatalog; }

// Accepts a few spellings per agent, whatever their case or surrounding blanks: ` Claude-Code `
// gives the same target as `claude`.
Result<AgentTarget> parse_target(std::string_view text) {
  const std::string t = trim_lower(text);
  if (t == "claude" || t == "claude-code" || t == "claude_code") return AgentTarget::Claude;
  if (t == "codex") return AgentTarget::Codex;
  if (t == "gemini" || t == "gemini-cli") return AgentTarget::Gemini;
  if (t == "cursor") return AgentTarget::Cursor;
  // The message shows the trimmed, lower-case text, so an unknown ` Foo ` is reported as 'foo'.
  return fail(fmt::format("unknown agent '{}' \u2014 expected one of: claude, codex, gemini, cursor", t),
              Reason::usage);
}

// Gives the one canonical name for messages, so an install asked for as `claude_code` is reported
// as `claude`. Each name returned here is also accepted by `parse_target`.
std::string_view target_name(AgentTarget target) {
  switch (target) {
    case AgentTarget::Claude: return "claude";
    case AgentTarget::Codex: return "codex";
    case AgentTarget::Gemini: return "gemini";
    case AgentTarget::Cursor: return "cursor";
  }
  return "claude";
}

// Builds a double-quoted YAML scalar. Backslash and quote are escaped, so `a "b"` becomes `"a
// \"b\""`; other characters are copied as they are, which means the text must be a single line, as
// the catalog's descriptions are.
std::string yaml_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// Joins YAML front matter and a Markdown body. The result depends on nothing but the entry and the
// flag, so rendering the same skill again gives the same bytes.
std::string render_skill(const SkillDef& s, bool cursor) {
  // The front matter must open the file for its `---` lines to be read as such. Cursor's form
  // carries no name and sets `alwaysApply: false`; the other agents get the name and the
  // description.
  std::string front = cursor ? fmt::format("---\ndescription: {}\nalwaysApply: false\n---\n\n", yaml_quote(s.description))
                             : fmt::format("---\nname: {}\ndescription: {}\n---\n\n", s.name, yaml_quote(s.description));
  std::string body = fmt::format("# {}\n\n{}\n\n## How to run\n\n", s.title, s.guidance);
  // Each example's fence is closed and followed by a blank line, so the next label or heading
  // starts a new Markdown block.
  for (const auto& e : s.examples) body += fmt::format("{}:\n\n```bash\n{}\n```\n\n", e.label, e.command);
  // An entry without notes gets no heading, rather than an empty section.
  if (!s.notes.empty()) body += fmt::format("## Notes\n\n{}\n", s.notes);
  return front + body;
}

// Handles one of three verbs held in a variant. List and emit return from their own blocks, and
// what remains is install. Emit and install share the same steps: parse the agent, select the
// skills, work out the folder, write.
Result<void> run(const SkillsAction& action, const repo::Context& context, std::ostream& out, bool colour) {
  const term::Paint p{colour};
  if (const auto* list = std::get_if<List>(&action)) {
    // The JSON form returns before any heading, hint or colour is written, so the output can be
    // parsed as it stands.
    if (list->json) {
      Json arr = Json::array();
      for (const auto& s : kCatalog) {
        Json o = Json::object();
        o["name"] = s.name;
        o["title"] = s.title;
        o["description"] = s.description;
        // Reads exactly two examples by index, so a third one added to an entry would be rendered
        // in its file but not listed here.
        o["commands"] = Json::array({s.examples[0].command, s.examples[1].command});
        arr.push_back(std::move(o));
      }
      out << json::dump_pretty(arr) << "\n";
      return {};
    }
    out << fmt::format("{} portable skill(s) \u2014 install into any agent with {}\n",
                       p.bold(std::to_string(std::size(kCatalog))), p.cyan("zelk skills install <agent>"));
    for (const auto& s : kCatalog) out << fmt::format("  {} \u2014 {}\n", p.bold_green(s.name), s.title);
    out << fmt::format("\nRun {} to write SKILL.md files, or {} to drop them into an agent.\n",
                       p.cyan("zelk skills emit --all --out <dir>"), p.cyan("zelk skills install claude"));
    return {};
  }
  if (const auto* emit = std::get_if<Emit>(&action)) {
    // The agent is checked before the skill name, so when both are wrong the agent is the one
    // reported. Nothing has been written at this point.
    auto target = parse_target(emit->agent);
    if (!target) return std::unexpected(target.error());
    auto chosen = select(emit->skill);
    if (!chosen) return std::unexpected(chosen.error());
    // A relative folder is taken from the context's working directory, so `skills` with a context
    // in `/work` means `/work/skills`.
    const stdfs::path dir = emit->out.is_absolute() ? emit->out : context.cwd / emit->out;
    // No `inside` is passed, because the output folder is the caller's choice and need not lie in
    // a repository.
    auto n = write_all(*chosen, *target, dir, out, p);
    if (!n) return std::unexpected(n.error());
    // The summary names the folder as it was given, while the lines for single files show the
    // joined path.
    out << fmt::format("{} emitted {} skill file(s) for {} into {}\n", p.bold_green("\u2713"), *n,
                       p.bold(target_name(*target)), emit->out.string());
    return {};
  }
  // `std::get` throws when the variant holds something else, so a further verb must be handled
  // above this line.
  const auto& install = std::get<Install>(action);
  auto target = parse_target(install.agent);
  if (!target) return std::unexpected(target.error());
  auto chosen = select(install.skill);
  if (!chosen) return std::unexpected(chosen.error());
  stdfs::path base;
  // A repository install goes below the working directory and does not consult the home variables
  // at all.
  if (install.repo) {
    base = context.cwd;
  } else if (auto home = context.var("HOME")) {
    base = *home;  // used as set, even when empty
  } else if (auto profile = context.var("USERPROFILE")) {
    // Consulted only when HOME is not set; an empty HOME has already been taken above.
    base = *profile;
  } else {
    return fail("could not resolve home directory (HOME/USERPROFILE unset)");
  }
  // With a base of `/home/u`, the Codex target and the skill `zelk-prove`, the file becomes
  // `/home/u/.codex/skills/zelk-prove/SKILL.md`.
  const stdfs::path dir = base / skills_dir(*target);
  // For a repository install the base doubles as the boundary that links may not leave. A home
  // install has no such boundary, and the empty optional skips the check.
  auto n = write_all(*chosen, *target, dir, out, p, install.repo ? std::optional<stdfs::path>(base) : std::nullopt);
  if (!n) return std::unexpected(n.error());
  out << fmt::format("{} installed {} Zelk skill(s) for {} into {} ({})\n", p.bold_green("\u2713"), *n,
                     p.bold(target_name(*target)), dir.string(), install.repo ? "this repo" : "your home directory");
  // Uses the canonical target name, so the hint reads the same whichever spelling was typed.
  out << fmt::format("  {} restart {} (or reload its skills) to pick them up.\n", p.dim("\u00b7"),
                     target_name(*target));
  return {};
}

}  // namespace zelk::skills
