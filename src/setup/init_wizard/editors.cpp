// The editor steps of the wizard: VS Code's workspace files, Cursor's Cline
// MCP settings and `.cursorrules`, Claude Desktop's configuration and the
// instruction file under `.claude/`. No step stops the wizard; a JSON file
// that does not parse is left as it is, with a line saying so.

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <system_error>

#include "setup/init_wizard/init_wizard.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/term.hpp"
#include "zelk/text.hpp"

namespace zelk::init_wizard {

namespace stdfs = std::filesystem;

namespace {

// Key under which all three MCP configurations store the entry. Because each writer assigns to
// this one key, running the wizard again replaces the earlier entry instead of adding a second
// one.
constexpr std::string_view kServer = "zelk-vcs";
// Compared letter for letter with the labels already in tasks.json. Changing this text makes the
// next run add a second watcher task beside the one stored under the old label.
constexpr std::string_view kWatcherLabel = "Zelk Semantic Watcher";

// Appended to `.cursorrules` by configure_cursor and searched for by carries_block. The body may
// change freely, since a file with an older body is still recognised by the heading; if the
// heading on the first line changes, the marker in carries_block has to change with it.
constexpr std::string_view kVuvBlock = R"(# Zelk — Mandatory Agent Workflow

You have access to the `zelk` CLI. These commands are NOT optional. Use them as described below.

## HARD RULES — Follow These, No Exceptions

### Before you write ANY code
1. Run `zelk status` to see what's tracked (logic nodes, checkpoints).
2. If the task involves 3+ files or a new feature, run `zelk plan "objective"`. Review the gray areas, lock decisions, then follow the wave plan. Do NOT skip this — it prevents you from building on wrong assumptions.

### While writing code
3. Before editing a file, think about which specific functions need to change. Run `zelk prove --goal "what you're trying to achieve"` to understand the existing logic paths.
4. Run `zelk pr-review --base main` periodically to catch layer violations and bugs as you go.
5. Before every commit, run `zelk log-intent "1-2 sentence description of WHY"`. The gatekeeper matches your words to AST changes.

### After completing work
6. Run `zelk pr-review --base main`. Fix any invariant violations or security issues it finds.
7. Run `zelk prove --goal "user-facing behavior"`. If it returns warnings, investigate.
8. If the review found violations, run `zelk fix` to auto-resolve them.

### When context is getting large
9. Run `zelk handover cursor`. It generates a compressed XML payload. Ask the user to start fresh with this payload — saves ~90% of tokens.

## Command Quick Reference

| Trigger | Command | What it does |
|---------|---------|-------------|
| Planning a feature | `zelk plan "objective"` | Gray areas + locked wave plan |
| Executing a plan | `zelk execute` or `zelk execute --auto` | Run waves (--auto skips confirmations) |
| Something broke | `zelk rewind <function> <file>` | Revert one function to last safe state |
| Verify a feature | `zelk prove --goal "..."` | Mathematical proof via AST tracing |
| Before a commit | `zelk log-intent "why"` | Bind reasoning to AST changes |
| Before a merge | `zelk pr-review --base main` | Semantic diff + bug/security scan |
| Auto-fix violations | `zelk fix` | Shadow branch auto-correction |
| Screenshot to code | `zelk design-copy img.png` | Gemini vision generates React/HTML/Vue |
| Context too big | `zelk handover <agent>` | Compress to XML handover payload |

## What NOT to do
- Do NOT skip `zelk plan` for multi-file features — that's how you end up rewriting code 3 times.
- Do NOT commit without `zelk log-intent` — the gatekeeper will flag unverified commits.
- Do NOT ignore `zelk pr-review` output — it catches real bugs that compilers miss.
)";

// One long paragraph for the `instructions` field of zelk-vuv.json. The adjacent literals are
// joined with nothing between them, so each piece needs its own trailing blank where a word break
// falls.
constexpr std::string_view kVuvInstructions =
    "You have access to the Zelk Semantic Engine. Key commands: (1) `zelk snapshot \"desc\"` \u2014 ALWAYS run before "
    "large edits for safety. (2) `zelk rewind <func> <file>` \u2014 surgically revert a function. (3) `zelk "
    "pr-review --base main` \u2014 check for violations before committing. (4) `zelk plan \"objective\"` then `zelk "
    "execute` \u2014 decompose large tasks into atomic waves. (5) `zelk prove --goal \"description\"` \u2014 "
    "mathematically verify a behavioral goal. (6) `zelk orchestrate run \"objective\" --duo` \u2014 run Claude + "
    "Gemini in parallel. (7) `zelk fix --base main` \u2014 auto-fix violations. (8) `zelk handover cursor` \u2014 "
    "compressed context for agent relay. Before committing, log intent to `.gemini.intent` and run `zelk "
    "pr-review`. Never use --no-verify.";

std::string ok() { return term::green("\u2713"); }
std::string warn() { return term::yellow("\u26a0\ufe0f"); }

// Describes how an editor launches the server, as `zelk mcp`. The `type` field is added for VS
// Code's mcp.json; the Cursor and Claude Desktop entries go without it.
Json server_entry(bool with_type) {
  Json e = Json::object();
  e["command"] = "zelk";
  e["args"] = Json::array({"mcp"});
  if (with_type) e["type"] = "stdio";
  return e;
}

// Missing and Unusable are kept apart because a missing file may be created from defaults, while
// an unusable one still holds somebody's content. The VS Code steps treat Missing like Parsed; the
// Claude Desktop step does not.
enum class Load { Missing, Parsed, Unusable };

// The document at `path`: Missing, Parsed (into `doc`), or Unusable (a file
// that cannot be read or does not parse, which must not be overwritten).
Load load(const stdfs::path& path, Json& doc) {
  // Asks for links to be followed, as write_doc does too, so a configuration that is a symbolic
  // link is read and written through the same path.
  fs::ReadOptions ro;
  ro.follow_links = true;
  auto text = fs::read_file(path, ro);
  // Just the not-found reason counts as Missing. A permission error, for example, gives Unusable,
  // so a caller cannot mistake an unreadable file for an absent one and replace it with defaults.
  if (!text) return text.error().reason == Reason::not_found ? Load::Missing : Load::Unusable;
  auto parsed = json::parse(*text);
  if (!parsed) return Load::Unusable;
  // `doc` is assigned on success alone. Callers rely on this: they fill it with a default skeleton
  // first, and on Missing that skeleton comes back unchanged, ready to be extended and written.
  doc = std::move(*parsed);
  return Load::Parsed;
}

void skip_line(std::ostream& out, std::string_view shown) {
  out << fmt::format("    {} {} is not valid JSON or cannot be read \u2014 left untouched.\n", warn(), shown);
}

// Reduces the result to yes or no; the reason for a failure is dropped here, and what to print is
// up to the caller.
bool write_doc(const stdfs::path& path, const Json& doc) {
  fs::WriteOptions wo;
  wo.follow_links = true;
  return fs::write_json_pretty(path, doc, wo).has_value();
}

void write_failed(std::ostream& out, const stdfs::path& path) {
  out << fmt::format("    {} Could not write {}.\n", term::red("\u2717"), path.string());
}

void home_skip(std::ostream& out, std::string_view what) {
  out << fmt::format("    {} HOME not set \u2014 skipping {}.\n", term::red("\u2717"), what);
}

// The workflow block is there whole (trailing white space aside), or its marker line is.
bool carries_block(std::string_view text) {
  // Trimmed because an editor may have stripped the blank end of the file; the raw block ends in a
  // line feed and would then no longer match.
  const std::string_view whole = text::trim_end(kVuvBlock);
  if (text.find(whole) != std::string_view::npos) return true;
  constexpr std::string_view marker = "# Zelk \u2014 Mandatory Agent Workflow";
  // The heading has to be a line of its own. A sentence that merely quotes it does not count,
  // while a block whose body was edited by hand or comes from an earlier text does, and so is not
  // appended twice.
  for (const std::string_view line : text::split_lines(text))
    if (line == marker) return true;
  return false;
}

}  // namespace

// Handles mcp.json, extensions.json and tasks.json one after the other and independently: a file
// that is skipped does not keep the next from being handled. Each is loaded over a default
// skeleton, extended and written back, so entries the user already has survive.
void configure_vscode(const stdfs::path& cwd, std::ostream& out) {
  out << fmt::format("  {} Auto-configuring VS Code MCP server...\n", term::cyan("\u2699\ufe0f "));
  const stdfs::path dir = cwd / ".vscode";
  std::error_code ec;
  // The error_code overload keeps a failure from throwing out of the wizard.
  stdfs::create_directories(dir, ec);

  // Skeleton for a first run: with no mcp.json, load leaves `{"servers": {}}` here and the code
  // below extends it exactly as it would a parsed file.
  Json mcp = Json::object();
  mcp["servers"] = Json::object();
  switch (load(dir / "mcp.json", mcp)) {
    case Load::Unusable: skip_line(out, ".vscode/mcp.json"); break;
    case Load::Missing:
    case Load::Parsed:
      // Shapes are checked before anything is assigned. A root that is a list, or a `servers` that
      // is a string, is valid JSON but has no place for the entry, so the file is left as found.
      if (!mcp.is_object() || (mcp.contains("servers") && !mcp["servers"].is_object())) {
        skip_line(out, ".vscode/mcp.json");
        break;
      }
      // A parsed file may hold other keys and no `servers`; the object is added beside them.
      if (!mcp.contains("servers")) mcp["servers"] = Json::object();
      mcp["servers"][std::string(kServer)] = server_entry(true);
      if (write_doc(dir / "mcp.json", mcp))
        out << fmt::format("    {} Zelk MCP server registered in .vscode/mcp.json\n", ok());
      break;
  }

  Json ext = Json::object();
  ext["recommendations"] = Json::array();
  switch (load(dir / "extensions.json", ext)) {
    case Load::Unusable: skip_line(out, ".vscode/extensions.json"); break;
    case Load::Missing:
    case Load::Parsed:
      // The list must already be there, either from the file or from the skeleton above. A parsed
      // file without one is passed over, unlike mcp.json, where the missing object is created.
      if (ext.is_object() && ext.contains("recommendations") && ext["recommendations"].is_array()) {
        Json& recs = ext["recommendations"];
        // Adds just the ids that are absent: a list holding `github.copilot` alone gains
        // `github.copilot-chat`. Entries that are not strings are stepped over, because is_string
        // is tested before the value is read as one.
        for (const char* id : {"github.copilot", "github.copilot-chat"}) {
          bool have = false;
          for (const auto& r : recs) have = have || (r.is_string() && r.get<std::string>() == id);
          if (!have) recs.push_back(id);
        }
        if (write_doc(dir / "extensions.json", ext))
          out << fmt::format("    {} Recommended GitHub Copilot extensions in .vscode/extensions.json\n", ok());
        else
          write_failed(out, dir / "extensions.json");
      }
      break;
  }

  Json tasks = Json::object();
  tasks["version"] = "2.0.0";
  tasks["tasks"] = Json::array();
  switch (load(dir / "tasks.json", tasks)) {
    case Load::Unusable: skip_line(out, ".vscode/tasks.json"); break;
    case Load::Missing:
    case Load::Parsed:
      if (tasks.is_object() && tasks.contains("tasks") && tasks["tasks"].is_array()) {
        // The task is recognised by its label alone. If it is found, the file is not written at
        // all, so changes the user made to the task's command or options stay.
        bool have = false;
        for (const auto& t : tasks["tasks"])
          have = have || (t.is_object() && t.contains("label") && t["label"].is_string() &&
                          t["label"].get<std::string>() == kWatcherLabel);
        if (!have) {
          Json task = Json::object();
          task["label"] = std::string(kWatcherLabel);
          task["type"] = "shell";
          task["command"] = "zelk daemon";
          // The daemon does not finish, so VS Code must treat the task as a background one. The
          // empty problem matcher below keeps it from asking how to scan the output.
          task["isBackground"] = true;
          task["problemMatcher"] = Json::array();
          // Ties the task to opening the folder, so that nobody has to start it by hand.
          task["runOptions"] = Json::object({{"runOn", "folderOpen"}});
          Json pres = Json::object();
          // The terminal stays out of the way unless something needs attention, is not shared with
          // other tasks, and closes when the task ends.
          pres["reveal"] = "silent";
          pres["panel"] = "dedicated";
          pres["close"] = true;
          task["presentation"] = pres;
          tasks["tasks"].push_back(task);
          if (write_doc(dir / "tasks.json", tasks))
            out << fmt::format("    {} Zelk watcher daemon will auto-start when VS Code opens this project.\n", ok());
          else
            write_failed(out, dir / "tasks.json");
        }
      }
      break;
  }
  out << fmt::format("    {} Zelk Semantic Engine is now available in VS Code via MCP.\n", ok());
  out << fmt::format("    {} Use Copilot Chat (Agent mode) to access Zelk tools.\n", term::blue("\U0001f4a1"));
}

// Two separate halves: the MCP settings live under the home directory, the rules file under `cwd`.
// Without a home just the first half is skipped.
void configure_cursor(const stdfs::path& cwd, const std::optional<stdfs::path>& home, std::ostream& out) {
  out << fmt::format("  {} Auto-configuring Cursor MCP server...\n", term::cyan("\u2699\ufe0f "));
  if (!home) {
    home_skip(out, "the Cursor MCP settings");
  } else {
    const stdfs::path path = *home / "Library/Application Support/Cursor/User/globalStorage" /
                             "saoudrizwan.claude-dev/settings/cline_mcp_settings.json";
    std::error_code ec;
    stdfs::create_directories(path.parent_path(), ec);
    // As in the VS Code steps, a missing settings file is created from this skeleton, and other
    // servers in an existing one are kept.
    Json doc = Json::object();
    doc["mcpServers"] = Json::object();
    if (load(path, doc) == Load::Unusable) {
      skip_line(out, "The Cursor MCP settings");
    } else if (doc.is_object() && doc.contains("mcpServers") && doc["mcpServers"].is_object()) {
      doc["mcpServers"][std::string(kServer)] = server_entry(false);
      if (write_doc(path, doc)) out << fmt::format("    {} Successfully injected Zelk MCP into Cursor.\n", ok());
    }
  }
  out << fmt::format("  {} Injecting Zelk VUV orchestration rules into Cursor...\n", term::cyan("\U0001f30a"));
  const stdfs::path rules = cwd / ".cursorrules";
  // A missing or unreadable file gives no text and goes on to the append below, which creates the
  // file if need be.
  auto text = fs::read_file(rules);
  if (text && carries_block(*text)) {
    out << fmt::format("    {} .cursorrules already carries the VUV protocol.\n", ok());
    return;
  }
  // O_APPEND keeps the user's own rules and adds after them. O_NOFOLLOW makes the open fail if
  // `.cursorrules` itself is a symbolic link, so nothing is written through it. The mode is
  // narrowed by the process's umask.
  const int fd = fs::open_retry(rules.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  // The leading line feeds end a last line that has none, so the heading starts a line of its own;
  // carries_block's marker test depends on that in the next run.
  const bool written = fs::write_all(fd, "\n\n" + std::string(kVuvBlock) + "\n");
  // close stands first so that it runs even after a failed write. It can also report a late write
  // error, in which case no success is claimed.
  if (::close(fd) == 0 && written)
    out << fmt::format("    {} Successfully appended VUV protocol to .cursorrules.\n", ok());
}

// More careful than the Cursor step: it extends a configuration that exists but does not create
// one. The instruction file under `cwd` is written in either case, with or without a home.
void configure_claude_desktop(const stdfs::path& cwd, const std::optional<stdfs::path>& home, std::ostream& out) {
  out << fmt::format("  {} Auto-configuring Claude Desktop MCP server...\n", term::cyan("\u2699\ufe0f "));
  if (!home) {
    home_skip(out, "the Claude Desktop configuration");
  } else {
    const stdfs::path path = *home / "Library/Application Support/Claude/claude_desktop_config.json";
    // No skeleton is needed, since the Missing case below writes nothing.
    Json doc;
    switch (load(path, doc)) {
      case Load::Missing:
        out << fmt::format("    {} Claude Desktop config not found. Skipping auto-inject.\n", warn());
        break;
      case Load::Unusable: skip_line(out, "The Claude Desktop configuration"); break;
      case Load::Parsed:
        if (doc.is_object() && doc.contains("mcpServers") && doc["mcpServers"].is_object()) {
          doc["mcpServers"][std::string(kServer)] = server_entry(false);
          if (write_doc(path, doc))
            out << fmt::format("    {} Successfully injected Zelk MCP into Claude Desktop.\n", ok());
        }
        break;
    }
  }
  out << fmt::format("  {} Injecting Zelk VUV Wave Runner instructions for Claude...\n", term::cyan("\U0001f30a"));
  // Built afresh and written without loading what is there, so each run replaces the whole file,
  // hand edits included. The JSON files above, by contrast, are merged.
  Json vuv = Json::object();
  vuv["name"] = "zelk-semantic-engine";
  vuv["description"] =
      "Zelk Semantic Engine v0.11.0 \u2014 AI-native version control with Mothership Mode, multi-agent "
      "orchestration, semantic PR review, surgical rewind, and durable snapshots.";
  vuv["instructions"] = std::string(kVuvInstructions);
  if (write_doc(cwd / ".claude" / "zelk-vuv.json", vuv))
    out << fmt::format("    {} Successfully seeded Claude with VUV logic.\n", ok());
  else
    write_failed(out, cwd / ".claude" / "zelk-vuv.json");
}

}  // namespace zelk::init_wizard
