// The integration manifest, installation, removal and refresh.

#include "setup/integrations/integrations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "setup/repo_files/repo_files.hpp"
#include "setup/repo_setup/repo_setup.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/paint.hpp"
#include "zelk/text.hpp"

namespace zelk::integrations {

namespace stdfs = std::filesystem;

namespace {

// ---- the plan -------------------------------------------------------------

enum class Kind { Json, Block, Created, HookEntries };
// These strings are stored in the manifest and compared by in_plan and uninstall_all. The
// functions that carry out the steps write the same words as literals, so a changed spelling here
// would make existing records look foreign.
constexpr std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Json: return "json";
    case Kind::Block: return "block";
    case Kind::Created: return "created";
    case Kind::HookEntries: return "hook_entries";
  }
  return "json";
}

// Selects what a step writes, and perform dispatches on it alone. Kind selects how the record is
// matched and undone, so the two must agree: a step marked Block has to use content that goes
// through block_upsert.
enum class Content { McpBare, McpProgram, StatusLineEntry, ClaudeBlock, GeminiBlock, AgentsBlock, StatusScript,
                     GeminiSkill, IntentHook, HookEntries };

struct Step {
  Kind kind;
  std::string_view path;
  std::string_view pointer;  // "json" steps
  Content content;
  bool executable = false;
};

// The order matters. The script is written before the setting that runs it, and uninstall_all
// walks the records backwards, so the setting is gone before the script is deleted.
constexpr Step kClaudeSteps[] = {
    {Kind::Json, ".mcp.json", "/mcpServers/zelk-vcs", Content::McpBare},
    {Kind::Block, "CLAUDE.md", "", Content::ClaudeBlock},
    {Kind::Created, "~/.claude/zelk-statusline.sh", "", Content::StatusScript, true},
    {Kind::Json, "~/.claude/settings.json", "/statusLine", Content::StatusLineEntry},
};
// Two steps share .gemini/settings.json. They stay distinct in the manifest by kind, "json" and
// "hook_entries", and each undo touches only its own part of the document.
constexpr Step kGeminiSteps[] = {
    {Kind::Created, "~/.gemini/skills/zelk-vuv.md", "", Content::GeminiSkill},
    {Kind::Created, ".gemini/hooks/zelk-intent.js", "", Content::IntentHook},
    {Kind::Json, "~/.gemini/settings.json", "/mcpServers/zelk-vcs", Content::McpProgram},
    {Kind::Json, ".gemini/settings.json", "/mcpServers/zelk-vcs", Content::McpBare},
    {Kind::HookEntries, ".gemini/settings.json", "", Content::HookEntries},
    {Kind::Block, "GEMINI.md", "", Content::GeminiBlock},
};
// Codex, Kimi, OpenCode and Pi all get this one step, so several agents can hold a record of the
// same AGENTS.md block. uninstall_all checks for that before it strips the block.
constexpr Step kAgentsSteps[] = {{Kind::Block, "AGENTS.md", "", Content::AgentsBlock}};

std::span<const Step> plan(Agent a) {
  switch (a) {
    case Agent::Claude: return kClaudeSteps;
    case Agent::Gemini: return kGeminiSteps;
    default: return kAgentsSteps;
  }
}

// A record that this agent's installation could have written.
bool in_plan(Agent a, const FileRecord& r) {
  // uninstall_all undoes only records that pass here, so a manifest entry with another path or
  // kind never leads to a change. For example, kind "created" with path "CLAUDE.md" matches
  // nothing, because the Claude plan has that path as a block and a record of it as a created file
  // could delete it.
  for (const auto& s : plan(a)) {
    if (r.path != s.path || r.kind != kind_name(s.kind)) continue;
    // The pointer counts for json steps only. A json record without a pointer compares unequal to
    // each step and is refused.
    if (s.kind == Kind::Json && r.pointer != std::string(s.pointer)) continue;
    return true;
  }
  return false;
}

constexpr Agent kAgents[] = {Agent::Claude, Agent::Codex, Agent::Gemini, Agent::Kimi, Agent::OpenCode, Agent::Pi};

// ---- files ----------------------------------------------------------------

bool home_side(std::string_view recorded) { return recorded.size() >= 2 && recorded.starts_with("~/"); }

// Turns "~/.claude/settings.json" into .claude/settings.json under ctx.home and puts other paths
// under ctx.root. Both characters of the prefix are dropped, since a leading slash left behind
// would make the path join discard ctx.home.
stdfs::path resolve(const InstallCtx& ctx, std::string_view recorded) {
  if (home_side(recorded)) return ctx.home / std::string(recorded.substr(2));
  return ctx.root / std::string(recorded);
}

// The user's own files are followed through their links (a dotfiles link
// keeps pointing at its file); the repository's only while they stay inside.
Result<stdfs::path> real_path(const InstallCtx& ctx, std::string_view recorded) {
  const stdfs::path p = resolve(ctx, recorded);
  if (!home_side(recorded)) return repo_files::resolve_inside(ctx.root, p);
  std::error_code ec;
  // The weak form resolves links in the part of the path that exists and accepts a missing tail,
  // so a settings file that is yet to be created still gets a path.
  auto real = stdfs::weakly_canonical(p, ec);
  if (ec) return fail(p.string() + ": " + ec.message(), Reason::io);
  return real;
}

// Has three outcomes that callers must keep apart: an error, an empty optional when the file is
// missing, and the text. Treating an error as missing would let an installation replace a file it
// could not read.
Result<std::optional<std::string>> read_text(const InstallCtx& ctx, std::string_view recorded) {
  auto real = real_path(ctx, recorded);
  if (!real) return std::unexpected(real.error());
  fs::ReadOptions options;
  options.follow_links = true;
  // 16 << 20 is 16,777,216 bytes, or 16 MiB.
  options.max_bytes = std::size_t{16} << 20;
  auto text = fs::read_file(*real, options);
  if (!text) {
    if (text.error().reason == Reason::not_found) return std::optional<std::string>();
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

// Writes to the path real_path returns, so a linked file in the home directory is updated at its
// target and the link stays. The mode is passed on only when the caller gives one.
Result<void> write_text(const InstallCtx& ctx, std::string_view recorded, std::string_view bytes,
                        std::optional<mode_t> mode = {}) {
  auto real = real_path(ctx, recorded);
  if (!real) return std::unexpected(real.error());
  fs::WriteOptions options;
  options.follow_links = true;
  options.mode = mode;
  return fs::write_bytes(*real, bytes, options);
}

// Works on the path as recorded, without the link resolution in real_path that reading and writing
// use. Repository paths go through repo_files::remove with the root.
Result<bool> remove_path(const InstallCtx& ctx, std::string_view recorded) {
  const stdfs::path p = resolve(ctx, recorded);
  if (!home_side(recorded)) return repo_files::remove(ctx.root, p);
  return fs::remove_file(p, true);
}

bool exists(const InstallCtx& ctx, std::string_view recorded) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present. A path that
  // cannot be examined counts as absent, because the error leaves an unknown status.
  return stdfs::exists(stdfs::symlink_status(resolve(ctx, recorded), ec));
}

// A missing file reads as {}, which lets the installation build a new document. Text that does not
// parse is an error, so the user's broken file is never replaced by a fresh one.
Result<Json> read_json_or_empty(const InstallCtx& ctx, std::string_view recorded) {
  auto text = read_text(ctx, recorded);
  if (!text) return std::unexpected(text.error());
  if (!*text) return Json::object();
  auto doc = json::parse(**text);
  if (!doc)
    return fail(fmt::format("{} is not valid JSON \u2014 refusing to overwrite it. Fix or move the file, then re-run.",
                            resolve(ctx, recorded).string()));
  return std::move(*doc);
}

Result<void> write_json(const InstallCtx& ctx, std::string_view recorded, const Json& doc) {
  return write_text(ctx, recorded, json::dump_pretty(doc));
}

// Gives the member names on the way to a value: "/mcpServers/zelk-vcs" becomes "mcpServers" and
// "zelk-vcs". A pointer that is empty or only slashes gives no segments, which json_set rejects
// and undo_json takes as nothing to remove.
std::vector<std::string> split_pointer(std::string_view pointer) {
  while (pointer.starts_with('/')) pointer.remove_prefix(1);
  std::vector<std::string> segs;
  if (pointer.empty()) return segs;
  std::size_t start = 0;
  while (true) {
    const auto slash = pointer.find('/', start);
    segs.emplace_back(pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segs;
}

// RFC 6901 lookup.
const Json* lookup(const Json& doc, std::string_view pointer) {
  // The empty pointer names the whole document. Any other pointer must start with a slash.
  if (pointer.empty()) return &doc;
  if (!pointer.starts_with('/')) return nullptr;
  const Json* at = &doc;
  std::size_t start = 1;
  while (true) {
    const auto slash = pointer.find('/', start);
    std::string seg(pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    std::string decoded;
    // Decodes in one pass from the left, so "a~1b" becomes "a/b" and "~01" becomes "~1". Replacing
    // the two escapes one after the other could turn that second result into "/".
    for (std::size_t i = 0; i < seg.size(); ++i) {
      if (seg[i] == '~' && i + 1 < seg.size() && (seg[i + 1] == '0' || seg[i + 1] == '1')) {
        decoded += seg[i + 1] == '0' ? '~' : '/';
        ++i;
      } else {
        decoded += seg[i];
      }
    }
    if (at->is_object()) {
      auto it = at->find(decoded);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // Only digits index an array. The token "-", which stands for the place after the last
      // element, finds nothing.
      if (decoded.empty() || !std::all_of(decoded.begin(), decoded.end(), ::isdigit)) return nullptr;
      const auto i = std::stoull(decoded);
      if (i >= at->size()) return nullptr;
      at = &(*at)[i];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

// Deep equality with object member order not mattering.
bool same_value(const Json& a, const Json& b) { return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()); }

// Removes a member the way the undo always has: the last member takes its place.
void swap_remove(Json& object, const std::string& key) {
  // Rebuilds the object from a list of its members. Removing b from {a, b, c, d} gives {a, d, c};
  // a key that is not there leaves the object untouched.
  std::vector<std::pair<std::string, Json>> members;
  std::size_t at = std::string::npos;
  for (auto& [k, v] : object.items()) {
    if (k == key) at = members.size();
    members.emplace_back(k, v);
  }
  if (at == std::string::npos) return;
  // When the key is already last there is nothing to move, and the test avoids moving a value onto
  // itself.
  if (at + 1 != members.size()) members[at] = std::move(members.back());
  members.pop_back();
  Json rebuilt = Json::object();
  for (auto& [k, v] : members) rebuilt[k] = std::move(v);
  object = std::move(rebuilt);
}

// An entry is recognised by the script name anywhere in its serialised text, whatever its name or
// matcher. That lets installation and removal find entries whose other fields have changed since
// they were written.
bool is_our_gemini_entry(const Json& entry) { return json::dump(entry).find("zelk-intent.js") != std::string::npos; }

// json_upsert compares this value with the one in the file to tell whether the entry is already in
// place, so a change to its shape makes installed entries count as different.
Json mcp_entry(std::string_view command) {
  Json e = Json::object();
  e["command"] = command;
  e["args"] = Json::array({"mcp"});
  return e;
}

Json gemini_hook(const char* name) {
  Json hook = Json::object();
  hook["name"] = name;
  hook["type"] = "command";
  // The script name here is what is_our_gemini_entry searches for, and the path is the one
  // kGeminiSteps creates. The three must change together, or old entries would no longer be found
  // and would pile up beside new ones.
  hook["command"] = "node .gemini/hooks/zelk-intent.js";
  Json entry = Json::object();
  entry["matcher"] = "*";
  entry["hooks"] = Json::array({hook});
  return entry;
}

// Only the end is trimmed. Leading spaces and blank lines belong to the text and stay.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// ---- priors of the user's own files ---------------------------------------
// The manifest lives in the repository and travels with clones, so a prior it
// carries for a file in the home directory (say a status line command) is
// never trusted: what stood in the user's own files is kept in the user's
// own ledger, and undo restores from there only.

stdfs::path ledger_path(const InstallCtx& ctx) { return ctx.home / ".zelk" / "integration-priors.json"; }

// Joins root, path and pointer with newlines, so each repository has its own prior for the same
// home file. The root is canonical, which gives one key for a repository reached directly or
// through a link; if it cannot be resolved, the root is used as given. For /src/app the status
// line key is "/src/app", "~/.claude/settings.json" and "/statusLine" on three lines.
std::string ledger_key(const InstallCtx& ctx, std::string_view path, std::string_view pointer) {
  std::error_code ec;
  const stdfs::path root = stdfs::weakly_canonical(ctx.root, ec);
  return fmt::format("{}\n{}\n{}", (ec ? ctx.root : root).string(), path, pointer);
}

// A ledger that is missing, does not read or is not a JSON object counts as empty, so recall_prior
// then reports no prior.
Json load_ledger(const InstallCtx& ctx) {
  auto text = fs::read_file(ledger_path(ctx));
  if (!text) return Json::object();
  auto doc = json::parse(*text);
  return doc && doc->is_object() ? std::move(*doc) : Json::object();
}

Result<void> remember_prior(const InstallCtx& ctx, std::string_view path, std::string_view pointer,
                            const std::optional<Json>& prior) {
  // The lock covers loading, changing and writing. The file is shared by all repositories of the
  // user, and without the lock two installations at once could each write back a copy that lacks
  // the other's entry.
  auto lock = fs::FileLock::acquire(fs::side_lock_file(ledger_path(ctx)));
  if (!lock) return std::unexpected(lock.error());
  Json ledger = load_ledger(ctx);
  // An entry without "prior" records that nothing stood there. It replaces an older entry under
  // the same key, so a stale prior cannot come back on undo.
  Json entry = Json::object();
  if (prior) entry["prior"] = *prior;
  ledger[ledger_key(ctx, path, pointer)] = std::move(entry);
  // Mode 0600 keeps the ledger readable by its owner only; it holds values copied out of the
  // user's own settings.
  return fs::write_bytes(ledger_path(ctx), json::dump_pretty(ledger), {.mode = 0600});
}

// The prior the user's ledger holds; none when it has no entry (or none was there).
std::optional<Json> recall_prior(const InstallCtx& ctx, std::string_view path, std::string_view pointer) {
  // The result is a copy, so it outlives this local ledger. A stored null is still a prior and
  // comes back as a JSON null, unlike a missing "prior" member.
  const Json ledger = load_ledger(ctx);
  auto it = ledger.find(ledger_key(ctx, path, pointer));
  if (it == ledger.end() || !it->is_object() || !it->contains("prior")) return std::nullopt;
  return (*it)["prior"];
}

// ---- steps ----------------------------------------------------------------

Result<FileRecord> json_upsert(const InstallCtx& ctx, const Manifest& manifest, Agent agent, std::string_view path,
                               std::string_view pointer, const Json& value) {
  auto doc = read_json_or_empty(ctx, path);
  if (!doc) return std::unexpected(doc.error());
  // Starts with no prior, which stays so when the pointer finds nothing. On undo that means the
  // member is removed rather than restored.
  FileRecord rec{std::string(path), "json", std::string(pointer), std::nullopt, false};
  if (const Json* current = lookup(*doc, pointer)) {
    // Without this test a second installation would record zelk's own entry as the prior, and undo
    // would put it back instead of removing it.
    if (same_value(*current, value)) {
      // zelk's own value is already there: keep the prior the first installation recorded.
      if (auto it = manifest.agents.find(std::string(manifest_key(agent))); it != manifest.agents.end())
        for (const auto& f : it->second.files)
          if (f.kind == "json" && f.path == path && f.pointer == std::string(pointer)) {
            rec.prior = f.prior;
            break;
          }
    } else {
      // Copied out before json_set overwrites it below. This is the value undo puts back for a
      // file in the repository.
      rec.prior = *current;
    }
  }
  // A home file gets its prior in the ledger as well as in the record, because undo_json reads the
  // ledger alone for such paths.
  if (home_side(path)) {
    // The ledger keeps the first prior too: a value already zelk's keeps the one recorded before.
    std::optional<Json> keep = rec.prior;
    if (const Json* current = lookup(*doc, pointer); current && same_value(*current, value))
      keep = recall_prior(ctx, path, pointer);
    // The ledger is written before the settings file. If it cannot be saved, the function stops
    // while the user's value is still in place.
    if (auto r = remember_prior(ctx, path, pointer, keep); !r) return std::unexpected(r.error());
  }
  if (auto set = json_set(*doc, pointer, value); !set) return std::unexpected(set.error());
  if (auto w = write_json(ctx, path, *doc); !w) return std::unexpected(w.error());
  return rec;
}

Result<FileRecord> block_upsert(const InstallCtx& ctx, std::string_view path, std::string_view block_text) {
  // The trailing newline is cut because the one after the old block stays in the file. Keeping
  // both would add a blank line on each refresh.
  const std::string block(trim_ws(block_text));
  // Only a missing file is new: one that is there but does not read (too
  // large, a FIFO, a link leading out) would be replaced and later deleted.
  auto text = read_text(ctx, path);
  if (!text) return std::unexpected(text.error());
  std::string fresh;
  bool created = false;
  if (!*text) {
    fresh = block + "\n";
    created = true;
  } else {
    // With both markers in order, everything from the start marker to the end of the end marker is
    // replaced and the text around it is kept byte for byte. Otherwise the block goes to the end
    // after one blank line: "# Notes\n\n\n" becomes "# Notes", an empty line, the block and a
    // newline.
    const std::string& t = **text;
    const auto s = t.find(kStartMarker), e = t.find(kEndMarker);
    if (s != std::string::npos && e != std::string::npos && e >= s)
      fresh = t.substr(0, s) + block + t.substr(e + kEndMarker.size());
    else
      fresh = std::string(trim_ws(t)) + "\n\n" + block + "\n";
  }
  if (auto w = write_text(ctx, path, fresh); !w) return std::unexpected(w.error());
  // `created` is true only if this call found no file. undo_block needs it to decide whether a
  // file left empty may be deleted.
  return FileRecord{std::string(path), "block", std::nullopt, std::nullopt, created};
}

// Writes the whole file each time, which is how a refresh brings in new content. With `exec` the
// mode is 0755; otherwise no mode is requested.
Result<FileRecord> created_file(const InstallCtx& ctx, std::string_view path, const std::string& content, bool exec) {
  if (auto w = write_text(ctx, path, content, exec ? std::optional<mode_t>(0755) : std::nullopt); !w)
    return std::unexpected(w.error());
  return FileRecord{std::string(path), "created", std::nullopt, std::nullopt, true};
}

Result<FileRecord> gemini_hooks(const InstallCtx& ctx) {
  constexpr std::string_view path = ".gemini/settings.json";
  auto doc = read_json_or_empty(ctx, path);
  if (!doc) return std::unexpected(doc.error());
  // A document that is not an object also enters here, and json_set then refuses it, so the
  // indexing below works on an object.
  if (!doc->is_object() || !doc->contains("hooks"))
    if (auto set = json_set(*doc, "/hooks", Json::object()); !set) return std::unexpected(set.error());
  // undo_hooks cleans the same two events. An event added here must be added there, or its entry
  // would survive an uninstall.
  for (const char* event : {"SessionStart", "AfterAgent"}) {
    Json& hooks = (*doc)["hooks"];
    if (!hooks.is_object()) return fail(fmt::format("hooks is not an object in {}", path));
    if (!hooks.contains(event)) hooks[event] = Json::array();
    Json& list = hooks[event];
    if (!list.is_array()) return fail(fmt::format("hooks.{} is not an array in {}", event, path));
    // Drops earlier zelk entries and appends a single new one, so repeated runs do not add
    // duplicates. The user's entries keep their order and come first.
    Json kept = Json::array();
    for (auto& e : list)
      if (!is_our_gemini_entry(e)) kept.push_back(e);
    kept.push_back(gemini_hook(std::string_view(event) == "SessionStart" ? "Zelk Status" : "Zelk Intent Capture"));
    list = std::move(kept);
  }
  if (auto w = write_json(ctx, path, *doc); !w) return std::unexpected(w.error());
  return FileRecord{std::string(path), "hook_entries", std::nullopt, std::nullopt, false};
}

Result<FileRecord> perform(const InstallCtx& ctx, const Manifest& manifest, Agent agent, const Step& step) {
  switch (step.content) {
    // Project files name plain "zelk", since they are shared through the repository and a path
    // from one machine would not fit another. The next case uses ctx.program, for the settings in
    // the home directory.
    case Content::McpBare: return json_upsert(ctx, manifest, agent, step.path, step.pointer, mcp_entry("zelk"));
    case Content::McpProgram: return json_upsert(ctx, manifest, agent, step.path, step.pointer, mcp_entry(ctx.program));
    case Content::StatusLineEntry: {
      Json e = Json::object();
      e["type"] = "command";
      // $HOME stays in the command as text for the shell to expand. The file it names is the one
      // the StatusScript step writes.
      e["command"] = "bash $HOME/.claude/zelk-statusline.sh";
      return json_upsert(ctx, manifest, agent, step.path, step.pointer, e);
    }
    case Content::ClaudeBlock: return block_upsert(ctx, step.path, claude_block());
    case Content::GeminiBlock: return block_upsert(ctx, step.path, gemini_block());
    case Content::AgentsBlock: return block_upsert(ctx, step.path, agents_block());
    case Content::StatusScript: return created_file(ctx, step.path, statusline_script(), step.executable);
    case Content::GeminiSkill: return created_file(ctx, step.path, gemini_skill(), step.executable);
    case Content::IntentHook: return created_file(ctx, step.path, intent_hook_script(), step.executable);
    // gemini_hooks has its own path constant and ignores step.path, so the path in kGeminiSteps
    // has to stay equal to it for the record to pass in_plan.
    case Content::HookEntries: return gemini_hooks(ctx);
  }
  return fail("unknown step");
}

// Worded by hand rather than built from plan, so a step added there needs its mention here.
std::string summary(Agent a) {
  switch (a) {
    case Agent::Claude: return fmt::format("{}: MCP server, CLAUDE.md block, status line", display_name(a));
    case Agent::Gemini:
      return fmt::format("{}: skill, intent hook, MCP (global + project), GEMINI.md block", display_name(a));
    default: return fmt::format("{}: AGENTS.md block", display_name(a));
  }
}

// ---- undo -----------------------------------------------------------------

Result<void> undo_json(const InstallCtx& ctx, const FileRecord& r) {
  // Without this check a deleted file would read as {} and be written back as a new one.
  if (!exists(ctx, r.path)) return {};
  auto doc = read_json_or_empty(ctx, r.path);
  if (!doc) return std::unexpected(doc.error());
  // For home files the manifest's prior is ignored, even when the ledger has none. The member is
  // then removed.
  const std::optional<Json> prior = home_side(r.path) ? recall_prior(ctx, r.path, r.pointer.value_or("")) : r.prior;
  if (prior) {
    if (auto set = json_set(*doc, r.pointer.value_or(""), *prior); !set) return std::unexpected(set.error());
  } else {
    const auto segs = split_pointer(r.pointer.value_or(""));
    Json* at = &*doc;
    // An empty pointer leaves this false, so nothing is removed.
    bool reached = !segs.empty();
    // Walks to the parent of the last segment without creating anything, unlike json_set. Only the
    // last member goes and its parents stay: {"mcpServers": {"zelk-vcs": ...}} becomes
    // {"mcpServers": {}}.
    for (std::size_t i = 0; reached && i + 1 < segs.size(); ++i) {
      if (!at->is_object() || !at->contains(segs[i])) reached = false;
      else at = &(*at)[segs[i]];
    }
    if (reached && at->is_object()) swap_remove(*at, segs.back());
  }
  return write_json(ctx, r.path, *doc);
}

Result<void> undo_block(const InstallCtx& ctx, const FileRecord& r) {
  auto text = read_text(ctx, r.path);
  // An error with the link reason is passed on. Other read failures, like a missing file, end the
  // undo with nothing changed.
  if (!text && text.error().reason == Reason::link) return std::unexpected(text.error());
  if (!text || !*text) return {};
  const std::string& t = **text;
  const auto s = t.find(kStartMarker), e = t.find(kEndMarker);
  // Without both markers in order the extent of the block is unknown, so the file stays as it is.
  if (s == std::string::npos || e == std::string::npos || e < s) return {};
  std::string before = t.substr(0, s);
  while (!before.empty() && (before.back() == ' ' || before.back() == '\n')) before.pop_back();
  std::string after = t.substr(e + kEndMarker.size());
  if (after.starts_with('\n')) after.erase(0, 1);
  std::string result = before + after;
  // The file is deleted only if the installation created it and nothing but whitespace is left. A
  // file that was there before is kept, even when it ends up empty.
  if (r.created && text::trim(result).empty()) {
    auto removed = remove_path(ctx, r.path);
    if (!removed) return std::unexpected(removed.error());
    return {};
  }
  while (result.starts_with('\n')) result.erase(0, 1);
  return write_text(ctx, r.path, result);
}

Result<void> undo_hooks(const InstallCtx& ctx, const FileRecord& r) {
  if (!exists(ctx, r.path)) return {};
  auto doc = read_json_or_empty(ctx, r.path);
  if (!doc) return std::unexpected(doc.error());
  // Without an object under "hooks" there is no entry to remove, and the file is not rewritten.
  if (!doc->is_object() || !doc->contains("hooks") || !(*doc)["hooks"].is_object()) return {};
  Json& hooks = (*doc)["hooks"];
  for (const char* event : {"SessionStart", "AfterAgent"}) {
    // The presence check comes first because indexing a missing key would insert a null member.
    if (!hooks.contains(event) || !hooks[event].is_array()) continue;
    Json kept = Json::array();
    for (auto& e : hooks[event])
      if (!is_our_gemini_entry(e)) kept.push_back(e);
    hooks[event] = std::move(kept);
  }
  // Drops each event whose list is empty, whichever event it is: {"SessionStart": [],
  // "AfterAgent": [x]} becomes {"AfterAgent": [x]}. If none remain, the "hooks" member itself goes
  // too.
  Json pruned = Json::object();
  for (auto& [k, v] : hooks.items())
    if (!(v.is_array() && v.empty())) pruned[k] = v;
  hooks = std::move(pruned);
  if (hooks.empty()) swap_remove(*doc, "hooks");
  return write_json(ctx, r.path, *doc);
}

// Keys that parse_agent does not know are passed over. Uninstall and refresh leave those entries
// in the manifest as they are.
std::vector<Agent> recorded_agents(const Manifest& m) {
  std::vector<Agent> out;
  for (const auto& [key, rec] : m.agents)
    if (auto a = parse_agent(key)) out.push_back(*a);
  return out;
}

// ---- manifest reading ------------------------------------------------------

Result<const json::Node*> member(const json::Node& obj, std::string_view key, bool required) {
  // Scans all members instead of stopping at the first match, since a repeated field is an error.
  // The returned pointer leads into `obj` and is valid only as long as that node; it is null when
  // an optional field is missing.
  const json::Node* found = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (k != key) continue;
    if (found) return std::unexpected(json::at(Error{fmt::format("duplicate field `{}`", key)}, v.pos));
    found = &v;
  }
  if (!found && required) return std::unexpected(json::at(Error{fmt::format("missing field `{}`", key)}, obj.end));
  return found;
}

Result<std::string> text_of(const json::Node& obj, std::string_view key) {
  auto m = member(obj, key, true);
  if (!m) return std::unexpected(m.error());
  // The double dereference relies on `required` being true: a missing field has already returned
  // as an error, so the pointer is not null.
  return json::as_text(**m);
}

}  // namespace

// These are the agent keys in the stored manifest. parse_agent must accept each of them, or
// recorded_agents would skip the agent on uninstall and refresh.
std::string_view manifest_key(Agent a) {
  switch (a) {
    case Agent::Claude: return "claude";
    case Agent::Codex: return "codex";
    case Agent::Gemini: return "gemini";
    case Agent::Kimi: return "kimi";
    case Agent::OpenCode: return "opencode";
    case Agent::Pi: return "pi";
  }
  return "claude";
}

std::string_view display_name(Agent a) {
  switch (a) {
    case Agent::Claude: return "Claude Code";
    case Agent::Codex: return "Codex";
    case Agent::Gemini: return "Gemini CLI";
    case Agent::Kimi: return "Kimi";
    case Agent::OpenCode: return "OpenCode";
    case Agent::Pi: return "Pi";
  }
  return "Claude Code";
}

std::optional<Agent> parse_agent(std::string_view name) {
  // Case and surrounding whitespace do not matter: " Claude-Code " becomes "claude-code" and finds
  // Claude. The names in the table must therefore be lower case.
  const std::string n = text::to_lower(text::trim(name));
  struct Name {
    std::string_view text;
    Agent agent;
  } static constexpr kNames[] = {{"claude", Agent::Claude},     {"claude-code", Agent::Claude},
                                 {"claude code", Agent::Claude}, {"codex", Agent::Codex},
                                 {"gemini", Agent::Gemini},     {"gemini-cli", Agent::Gemini},
                                 {"gemini cli", Agent::Gemini}, {"kimi", Agent::Kimi},
                                 {"opencode", Agent::OpenCode}, {"open-code", Agent::OpenCode},
                                 {"pi", Agent::Pi}};
  for (const auto& k : kNames)
    if (n == k.text) return k.agent;
  return std::nullopt;
}

std::optional<InstallCtx> InstallCtx::current(const repo::Context& context, const std::optional<std::string>& program) {
  const auto home = context.var("HOME");
  // Without a usable HOME there is no context at all, and refresh_owned_integrations then does
  // nothing.
  if (!home || home->empty() || !json::is_valid_utf8(*home)) return std::nullopt;
  InstallCtx ctx;
  ctx.root = context.cwd;
  ctx.home = *home;
  // With no program path the bare name stands in, and program_verified records that it did.
  ctx.program = program.value_or("zelk");
  ctx.program_verified = program.has_value();
  ctx.clock = context.clock;
  return ctx;
}

stdfs::path manifest_path(const stdfs::path& root) { return root / ".zelk" / "integrations.json"; }

// Reads strictly and returns the first problem found, with no partial manifest. Fields it does not
// look up are ignored, and so are not written back by the next save.
Result<Manifest> parse_manifest(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  if (node->kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(*node, "struct Manifest"));
  Manifest m;
  auto version = member(*node, "version", true);
  if (!version) return std::unexpected(version.error());
  auto v = json::as_u32(**version);
  if (!v) return std::unexpected(v.error());
  m.version = *v;
  auto agents = member(*node, "agents", true);
  if (!agents) return std::unexpected(agents.error());
  if ((*agents)->kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(**agents, "a map"));
  for (const auto& [key, rec] : (*agents)->members) {
    // Checked by hand because emplace would silently keep the first entry and drop the second
    // one's records.
    if (m.agents.contains(key)) return std::unexpected(json::at(Error{fmt::format("duplicate field `{}`", key)}, rec.pos));
    if (rec.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(rec, "struct AgentRecord"));
    AgentRecord ar;
    auto at = text_of(rec, "installed_at");
    if (!at) return std::unexpected(at.error());
    ar.installed_at = *at;
    auto files = member(rec, "files", true);
    if (!files) return std::unexpected(files.error());
    if ((*files)->kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(**files, "a sequence"));
    for (const auto& f : (*files)->items) {
      if (f.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(f, "struct FileRecord"));
      FileRecord fr;
      auto path = text_of(f, "path");
      if (!path) return std::unexpected(path.error());
      auto kind = text_of(f, "kind");
      if (!kind) return std::unexpected(kind.error());
      fr.path = *path;
      fr.kind = *kind;
      auto pointer = member(f, "pointer", false);
      if (!pointer) return std::unexpected(pointer.error());
      // A null pointer counts as absent, the same as a missing field.
      if (*pointer && (*pointer)->kind != json::Node::Kind::Null) {
        auto p = json::as_text(**pointer);
        if (!p) return std::unexpected(p.error());
        fr.pointer = *p;
      }
      auto prior = member(f, "prior", false);
      if (!prior) return std::unexpected(prior.error());
      // A null prior also reads as no prior, so undo_json removes the member from a repository
      // file.
      if (*prior && (*prior)->kind != json::Node::Kind::Null) fr.prior = json::to_json(**prior);
      auto created = member(f, "created", false);
      if (!created) return std::unexpected(created.error());
      // If the field is missing, the record keeps its default. Unlike the two fields above, a null
      // is not taken as absent but handed to as_bool.
      if (*created) {
        auto c = json::as_bool(**created);
        if (!c) return std::unexpected(c.error());
        fr.created = *c;
      }
      ar.files.push_back(std::move(fr));
    }
    m.agents.emplace(key, std::move(ar));
  }
  return m;
}

std::string serialise_manifest(const Manifest& m) {
  Json agents = Json::object();
  for (const auto& [key, rec] : m.agents) {
    Json files = Json::array();
    for (const auto& f : rec.files) {
      Json o = Json::object();
      o["path"] = f.path;
      o["kind"] = f.kind;
      // The pointer and the prior are left out when unset, which parse_manifest accepts. A block
      // record therefore has just path, kind and created.
      if (f.pointer) o["pointer"] = *f.pointer;
      if (f.prior) o["prior"] = *f.prior;
      o["created"] = f.created;
      files.push_back(std::move(o));
    }
    Json r = Json::object();
    r["installed_at"] = rec.installed_at;
    r["files"] = std::move(files);
    agents[key] = std::move(r);
  }
  Json doc = Json::object();
  doc["version"] = m.version;
  doc["agents"] = std::move(agents);
  return json::dump_pretty(doc);
}

Result<Manifest> load_manifest(const stdfs::path& root) {
  const stdfs::path path = manifest_path(root);
  fs::ReadOptions options;
  options.max_bytes = std::size_t{16} << 20;
  auto text = fs::read_file(path, options);
  if (!text) {
    // Only a missing file means that nothing is installed. If other failures gave an empty
    // manifest too, the next save would overwrite the records and priors that undo needs.
    if (text.error().reason == Reason::not_found) return Manifest{};
    return fail(fmt::format("{} cannot be read ({}) \u2014 refusing to change integrations without it", path.string(),
                            text.error().message));
  }
  auto m = parse_manifest(*text);
  if (!m)
    return fail(fmt::format("{} is not a valid integrations manifest ({}) \u2014 refusing to replace it. Fix or move "
                            "the file, then re-run.",
                            path.string(), m.error().message));
  return m;
}

Result<void> save_manifest(const Manifest& m, const stdfs::path& root) {
  const stdfs::path path = manifest_path(root);
  // A manifest without agents is stored as no file, which load_manifest reads back as empty. A
  // file already missing is not an error.
  if (m.agents.empty()) {
    auto removed = fs::remove_file(path);
    if (!removed && removed.error().reason != Reason::not_found) return std::unexpected(removed.error());
    return {};
  }
  return fs::write_bytes(path, serialise_manifest(m));
}

// Creates the missing parents: {} with "/mcpServers/zelk-vcs" becomes {"mcpServers": {"zelk-vcs":
// value}}. A non-object on the way is an error rather than being replaced. It can only be met
// before the first parent is created, so a failed call leaves the document unchanged.
Result<void> json_set(Json& doc, std::string_view pointer, const Json& value) {
  const auto segs = split_pointer(pointer);
  if (segs.empty() || segs[0].empty()) return fail(fmt::format("bad pointer: {}", pointer));
  Json* at = &doc;
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (!at->is_object()) return fail(fmt::format("cannot descend into non-object at {}", segs[i]));
    if (!at->contains(segs[i])) (*at)[segs[i]] = Json::object();
    at = &(*at)[segs[i]];
  }
  if (!at->is_object()) return fail(fmt::format("cannot set key on non-object at {}", pointer));
  (*at)[segs.back()] = value;
  return {};
}

Result<std::vector<std::string>> install(const InstallCtx& ctx, std::span<const Agent> agents) {
  std::vector<std::string> lines;
  if (agents.empty()) return lines;
  auto manifest = load_manifest(ctx.root);
  if (!manifest) return std::unexpected(manifest.error());
  for (const Agent agent : agents) {
    std::vector<FileRecord> files;
    // The steps run in plan order and see the manifest with this agent's previous record still in
    // it, which json_upsert needs to carry priors over. The new record replaces it only after the
    // last step.
    for (const auto& step : plan(agent)) {
      auto rec = perform(ctx, *manifest, agent, step);
      if (!rec) return std::unexpected(rec.error());
      files.push_back(std::move(*rec));
    }
    // The time is stored as "@" and whole seconds since 1970, such as "@1750000000". A clock set
    // before 1970 gives "@0".
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock().time_since_epoch()).count();
    manifest->agents[std::string(manifest_key(agent))] = AgentRecord{fmt::format("@{}", secs < 0 ? 0 : secs), files};
    // Saved after each agent: a later failure leaves this one's priors recorded.
    if (auto saved = save_manifest(*manifest, ctx.root); !saved) return std::unexpected(saved.error());
    lines.push_back(summary(agent));
  }
  return lines;
}

Result<std::vector<std::string>> uninstall_all(const InstallCtx& ctx) {
  auto first = load_manifest(ctx.root);
  if (!first) return std::unexpected(first.error());
  std::vector<std::string> lines;
  for (const Agent agent : recorded_agents(*first)) {
    // Loaded again for each agent, so that it includes what the previous round saved.
    auto manifest = load_manifest(ctx.root);
    if (!manifest) return std::unexpected(manifest.error());
    const std::string key(manifest_key(agent));
    auto it = manifest->agents.find(key);
    if (it == manifest->agents.end()) continue;
    AgentRecord record = std::move(it->second);
    // Erased before the files are undone, so the search for a shared block below sees only the
    // other agents.
    manifest->agents.erase(it);
    std::vector<std::string> own;
    std::vector<FileRecord> foreign;
    // Undone in reverse order of installation, so a later change that builds on an earlier one
    // goes first.
    for (auto f = record.files.rbegin(); f != record.files.rend(); ++f) {
      if (!in_plan(agent, *f)) {
        own.push_back(fmt::format("kept {} ({}): not a change zelk makes for {}, left alone", f->path, f->kind,
                                  display_name(agent)));
        // Inserting at the front while walking backwards restores the original order of the
        // records that are kept.
        foreign.insert(foreign.begin(), *f);
        continue;
      }
      if (f->kind == "json") {
        if (auto r = undo_json(ctx, *f); !r) return std::unexpected(r.error());
        own.push_back(fmt::format("restored {} in {}", f->pointer.value_or("?"), f->path));
      } else if (f->kind == "block") {
        // While another agent still has a record of this block, the block stays. Say Codex created
        // AGENTS.md and Kimi then found it there: undoing Codex first leaves the text alone and
        // marks Kimi's record as created, so undoing Kimi can still delete the empty file.
        bool shared = false;
        for (auto& [other_key, other] : manifest->agents) {
          for (auto& of : other.files) {
            if (of.kind != "block" || of.path != f->path) continue;
            shared = true;
            if (f->created) of.created = true;
            break;
          }
          if (shared) break;
        }
        if (shared) continue;
        if (auto r = undo_block(ctx, *f); !r) return std::unexpected(r.error());
        own.push_back(fmt::format("stripped Zelk block from {}", f->path));
      } else if (f->kind == "created") {
        // A file that is already gone needs no removal and gets no line in the report.
        if (!exists(ctx, f->path)) continue;
        auto removed = remove_path(ctx, f->path);
        if (!removed) return std::unexpected(removed.error());
        own.push_back(fmt::format("removed {}", f->path));
      } else {
        // in_plan has let through only kinds from the plan, so what reaches this branch is
        // "hook_entries".
        if (auto r = undo_hooks(ctx, *f); !r) return std::unexpected(r.error());
        own.push_back(fmt::format("removed Zelk hook entries from {}", f->path));
      }
    }
    // The agent stays in the manifest with just the records that were not undone, so they are not
    // forgotten.
    if (!foreign.empty()) manifest->agents[key] = AgentRecord{record.installed_at, std::move(foreign)};
    // Saved after each agent, so a failure in a later one does not bring this one back. An error
    // while undoing returns before this point and leaves the agent's record on disk.
    if (auto saved = save_manifest(*manifest, ctx.root); !saved) return std::unexpected(saved.error());
    lines.insert(lines.end(), own.begin(), own.end());
  }
  return lines;
}

// A refresh is a new installation for the agents already recorded. With none recorded, install
// returns no lines and changes nothing.
Result<std::vector<std::string>> refresh_installed(const InstallCtx& ctx) {
  auto manifest = load_manifest(ctx.root);
  if (!manifest) return std::unexpected(manifest.error());
  const auto agents = recorded_agents(*manifest);
  return install(ctx, agents);
}

void refresh_integrations(const stdfs::path& root, std::ostream& out, bool colour) {
  const term::Paint p{colour};
  // Only the root is set. That is enough for repository paths; a path starting with "~/" would
  // need ctx.home.
  InstallCtx ctx;
  ctx.root = root;
  auto replace = [&](const std::string& t) {
    const auto s = t.find(kStartMarker), e = t.find(kEndMarker);
    std::string after = t.substr(e + kEndMarker.size());
    if (after.starts_with('\n')) after.erase(0, 1);
    return t.substr(0, s) + claude_block() + after;
  };
  // `replace` uses both marker positions directly, so it depends on this test having passed first.
  auto has_block = [](const std::string& t) {
    return t.find(kStartMarker) != std::string::npos && t.find(kEndMarker) != std::string::npos;
  };
  // A CLAUDE.md that is missing, unreadable or not valid UTF-8 is skipped without a message; this
  // refresh does not create one.
  if (auto text = read_text(ctx, "CLAUDE.md"); text && *text && json::is_valid_utf8(**text)) {
    const std::string& t = **text;
    if (has_block(t)) {
      if (write_text(ctx, "CLAUDE.md", replace(t)))
        out << fmt::format("{} CLAUDE.md refreshed with latest Zelk tools.\n", p.bold_green("\u2713"));
    } else if (t.find("zelk_log_intent") != std::string::npos) {
      // The text names a zelk tool but lacks a marker pair, so there is no known range to replace,
      // and appending would give the instructions twice.
      out << fmt::format("{} CLAUDE.md already has Zelk instructions (no markers found to auto-update).\n", p.info());
    } else if (write_text(ctx, "CLAUDE.md", t + "\n\n" + claude_block())) {
      out << fmt::format("{} Zelk instructions appended to CLAUDE.md.\n", p.bold_green("\u2713"));
    }
  }
  if (auto text = read_text(ctx, "GEMINI.md"); text && *text && json::is_valid_utf8(**text) && has_block(**text)) {
    if (write_text(ctx, "GEMINI.md", replace(**text)))
      out << fmt::format("{} GEMINI.md refreshed with latest Zelk tools.\n", p.bold_green("\u2713"));
  }
  if (auto ignored = repo_setup::ensure_zelk_gitignore(root, out); !ignored)
    out << fmt::format("{} {}\n", p.warn(), ignored.error().message);
}

void refresh_owned_integrations(const std::optional<InstallCtx>& ctx, std::ostream& out, bool colour) {
  if (!ctx) return;
  const term::Paint p{colour};
  auto lines = refresh_installed(*ctx);
  // A failure is printed and not returned, so the caller carries on. An empty result means no
  // agent is recorded, and nothing is printed.
  if (!lines) {
    out << fmt::format("{} Integration refresh failed: {}\n", p.yellow("\u26a0\ufe0f"), lines.error().message);
  } else if (!lines->empty()) {
    out << fmt::format("{} Refreshed agent integrations from the manifest.\n", p.bold_green("\u2713"));
  }
}

}  // namespace zelk::integrations
