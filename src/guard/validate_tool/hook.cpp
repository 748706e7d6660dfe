#include "guard/validate_tool/hook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "guard/tool_normalize/tool_normalize.hpp"
#include "config/config.hpp"
#include "guard/validate_tool/decide.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace stdfs = std::filesystem;
using zelk::text::join;
using zelk::json::is_valid_utf8;

namespace {

constexpr const char* kNoPayloadReason =
    "validate-tool received no parseable tool payload on stdin, so it cannot classify the action \u2014 confirm "
    "manually before proceeding.";

// A service failed on the way; the call is held for the human rather than let through.
constexpr const char* kUnclassifiedReason =
    "validate-tool could not classify this action \u2014 confirm manually before proceeding.";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void sort_unique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    out.emplace_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// The file path of an edit as the agent wrote it ("file_path", or "filePath").
std::optional<std::string> edit_file_path(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  for (const char* key : {"file_path", "filePath"}) {
    auto it = input.find(key);
    if (it != input.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<ToolInvocation> parse_invocation(std::string_view stdin_text) {
  if (!is_valid_utf8(stdin_text)) return std::nullopt;
  auto parsed = zelk::json::parse(zelk::text::trim_ascii(stdin_text));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& v = *parsed;
  // The keys of Claude Code's payload; the spellings other agents use (read
  // by the hook scripts installed for them) when those are absent.
  auto first = [&](std::initializer_list<const char*> keys) -> const Json* {
    for (const char* key : keys) {
      if (auto it = v.find(key); it != v.end()) return &*it;
    }
    return nullptr;
  };
  const Json* name = first({"tool_name", "toolName", "tool"});
  if (!name || !name->is_string()) return std::nullopt;
  ToolInvocation inv;
  inv.tool_name = name->get<std::string>();
  if (const Json* in = first({"tool_input", "toolInput", "args", "input"})) inv.tool_input = *in;
  if (const Json* cwd = first({"cwd", "directory"}); cwd && cwd->is_string()) {
    inv.cwd = cwd->get<std::string>();
  } else if (auto roots = v.find("workspace_roots");
             roots != v.end() && roots->is_array() && !roots->empty() && (*roots)[0].is_string()) {
    inv.cwd = (*roots)[0].get<std::string>();
  }
  if (auto a = v.find("agent_id"); a != v.end() && a->is_string()) inv.agent_id = a->get<std::string>();
  return inv;
}

stdfs::path call_directory(const std::optional<std::string>& cwd, const stdfs::path& base) {
  std::error_code ec;
  stdfs::path start = base;
  if (cwd && !cwd->empty()) {
    const stdfs::path given = stdfs::path(*cwd).is_absolute() ? stdfs::path(*cwd) : base / *cwd;
    if (given.is_absolute() && stdfs::exists(stdfs::symlink_status(given, ec))) start = given;
  }
  start = start.lexically_normal();
  if (start.has_relative_path() && !start.has_filename()) start = start.parent_path();
  return start;
}

std::optional<stdfs::path> resolve_repo_root(const std::optional<std::string>& cwd, const stdfs::path& base,
                                             const std::optional<stdfs::path>& home) {
  const stdfs::path start = call_directory(cwd, base);
  // A relative start has nothing to be taken against: looking it up would
  // read the process's own directory.
  if (!start.is_absolute()) return std::nullopt;
  auto root = zelk::repo::find_root(start, base);
  if (!root || !home || home->empty()) return root;
  stdfs::path own = home->lexically_normal();
  if (own.has_relative_path() && !own.has_filename()) own = own.parent_path();
  // The nearest `.git` wins over any `.zelk`, so a home found here holds no
  // `.git`: only its global configuration's `.zelk`, which makes no
  // repository. Above the home only another `.zelk` can still be one.
  if (*root != own) return root;
  std::error_code ec;
  if (stdfs::exists(stdfs::symlink_status(own / ".git", ec))) return root;
  if (own == own.parent_path()) return std::nullopt;
  return zelk::repo::find_root(own.parent_path(), base);
}

std::vector<std::string> delete_terms(std::string_view path, const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  const std::string lower = zelk::text::to_lower_keeping_bytes(path);
  const std::string stem = stdfs::path(lower).stem().string();
  if (is_valid_utf8(stem) && stem.size() > 2) out.push_back(stem);
  for (auto& piece : split(lower, '/')) {
    if (piece.size() > 2) out.push_back(std::move(piece));
  }
  for (const auto& sym : symbols) {
    if (sym.size() >= kShortSymbol) out.push_back(zelk::text::to_lower_keeping_bytes(sym));
  }
  sort_unique(out);
  return out;
}

namespace {

// A word that redirects (`>`, `2>>`, `&>`, `<`) rather than names a program.
bool is_redirection(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
  if (i < word.size() && word[i] == '&') ++i;
  return i < word.size() && (word[i] == '>' || word[i] == '<');
}

}  // namespace

std::vector<std::string> command_terms(std::string_view segment) {
  std::vector<std::string> out;
  const std::string lower = zelk::text::to_lower_keeping_bytes(segment);
  bool program = true;
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && is_space(lower[i])) ++i;
    std::size_t start = i;
    while (i < lower.size() && !is_space(lower[i])) ++i;
    std::string_view word = std::string_view(lower).substr(start, i - start);
    if (word.empty()) continue;
    // The first word names the program, and is never a term; a segment of
    // redirections alone (its words come first) has none.
    if (is_redirection(word)) {
      program = false;
      continue;
    }
    if (std::exchange(program, false)) continue;
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    if (word.empty() || word.front() == '-') continue;
    // `of=disk.img`: the value is what the command names.
    if (const auto eq = word.find('='); eq != std::string_view::npos) word.remove_prefix(eq + 1);
    if (word.size() > 2) out.emplace_back(word);
    if (word.find('/') != std::string_view::npos) {
      auto pieces = split(word, '/');
      for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (it->size() > 2) {
          out.push_back(*it);
          break;
        }
      }
    }
  }
  sort_unique(out);
  return out;
}

namespace {

// The path as written below the root, when it is written under it.
std::string below_root(const std::string& path, const stdfs::path& root) {
  const stdfs::path p(path);
  if (root.empty() || !p.is_absolute()) return path;
  const stdfs::path rel = p.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || rel == "." || *rel.begin() == "..") return path;
  return rel.string();
}

}  // namespace

GateRequest gate_request_for(const Action& action, const stdfs::path& root) {
  GateRequest req;
  if (const auto* del = std::get_if<DeleteFile>(&action)) {
    req.description = fmt::format("delete the file `{}`", del->path);
    req.files = {del->path};
    req.terms = delete_terms(below_root(del->path, root), {});
    req.command = "rm " + del->path;
    req.destructive = true;
  } else if (const auto* sh = std::get_if<Shell>(&action)) {
    req.description = fmt::format("run `{}`", truncate(sh->command, 200));
    req.terms = command_terms(sh->segment);
    req.command = sh->segment;
    req.destructive = true;
  } else if (const auto* tool = std::get_if<UnknownWriteTool>(&action)) {
    req.description = fmt::format("run unrecognized tool `{}` whose schema looks write-capable ({})", tool->tool,
                                  join(tool->signals, "; "));
    req.destructive = false;
  } else if (const auto* fw = std::get_if<FileWrite>(&action)) {
    if (!fw->removed_symbols.empty()) {
      req.description =
          fmt::format("remove symbol(s) `{}` from `{}`", join(fw->removed_symbols, "`, `"), file_label(fw->path));
      req.terms = delete_terms(below_root(fw->path, root), fw->removed_symbols);
      for (const auto& sym : fw->removed_symbols) {
        if (!sym.empty() && sym.size() < kShortSymbol) req.short_symbols.push_back(sym);
      }
      sort_unique(req.short_symbols);
      req.symbols_file = zelk::text::to_lower_keeping_bytes(file_label(fw->path));
      req.destructive = true;
    } else {
      req.description = fmt::format("overwrite the existing file `{}` wholesale", fw->path);
      req.terms = delete_terms(below_root(fw->path, root), {});
      req.destructive = fw->whole_file;
    }
    req.files = {fw->path};
  }
  return req;
}

std::string output_line(const Verdict& verdict) {
  Json inner = Json::object();
  inner["hookEventName"] = "PreToolUse";
  inner["permissionDecision"] = verdict.decision;
  inner["permissionDecisionReason"] = verdict.reason;
  Json out = Json::object();
  out["hookSpecificOutput"] = std::move(inner);
  return zelk::json::dump(out) + "\n";
}

void auto_emit_editing(const ToolInvocation& inv, std::string_view decision, const zelk::repo::Context& context,
                       RadarEmitter* radar) {
  if (decision != "allow" || !radar) return;
  const std::string tool = zelk::text::to_lower_keeping_bytes(inv.tool_name);
  if (tool != "edit" && tool != "write" && tool != "multiedit" && tool != "notebookedit") return;
  auto file = edit_file_path(inv.tool_input);
  if (!file) return;

  const auto found = resolve_repo_root(inv.cwd, context.cwd, context.home);
  std::error_code ec;
  if (!found || !stdfs::is_directory(*found, ec)) return;
  const stdfs::path& root = *found;
  const std::string prefix = root.string() + "/";
  std::string shown = file->starts_with(prefix) ? file->substr(prefix.size()) : *file;

  std::string actor = "claude";
  if (inv.agent_id) {
    actor = *inv.agent_id;
  } else if (auto agent = context.var("ZELK_AGENT"); agent && is_valid_utf8(*agent)) {
    actor = *agent;
  }

  EmitInput input;
  input.file = std::move(shown);
  input.actor = std::move(actor);
  input.kind = AwarenessKind::Editing;
  try {
    radar->emit_throttled(root, input, 90'000);
  } catch (...) {
    // The decision line is out already; a failing announcement changes nothing.
  }
}

HookServices hook_services(const zelk::repo::Context& context) {
  HookServices services;
  services.gate.load_config = [context] { return config::ConfigDerudur::load(context); };
  return services;
}

namespace {

// Outside any repository nothing is inside: every write lands outside.
void all_outside(JudgedWrites& writes) {
  for (auto& j : writes.inside) {
    j.inside = false;
    j.shown = j.real;
    writes.outside.push_back(std::move(j));
  }
  writes.inside.clear();
  writes.reaches_own.clear();
}

}  // namespace

HookResult run(std::string_view stdin_text, const zelk::repo::Context& context, const HookServices& services) {
  HookResult result;
  // Normalise: the payload as a tool call.
  auto inv = parse_invocation(stdin_text);
  if (!inv) {
    result.stdout_text = output_line(Verdict{kNoPayloadReason, "ask"});
    return result;
  }
  const stdfs::path dir = call_directory(inv->cwd, context.cwd);
  const auto repo_root = resolve_repo_root(inv->cwd, context.cwd, context.home);
  // Without a repository the call's own directory is where its relative
  // paths start and where the gate looks; nothing there counts as inside.
  const stdfs::path root = repo_root.value_or(dir);
  ToolInvocation located = *inv;
  // Relative paths of the call are meant relative to the payload's directory.
  if (located.cwd && stdfs::path(*located.cwd).is_relative()) located.cwd = (context.cwd / *located.cwd).string();
  std::optional<Verdict> verdict;
  try {
    // Without a known directory of the caller (it was removed under the
    // process) a relative place means nothing, and is not guessed at.
    auto place = root.is_absolute() ? path_judge::place_of(root, located.cwd)
                                    : Result<path_judge::Place>(fail("the working directory is unknown"));
    if (!place) {
      verdict = Verdict{"validate-tool could not resolve the call's directory (" + place.error().message +
                            ") \u2014 confirm manually before proceeding.",
                        "ask"};
    } else {
      // Classify (shell commands taken apart as a shell would), resolve and
      // judge every path the call writes, decide.
      const Classified call = classify_call(located, *place);
      JudgedWrites writes = judge_writes(*place, call.writes, call.directories);
      if (!repo_root) all_outside(writes);
      verdict = decide(context, *place, call, writes, services.gate);
    }
  } catch (const std::exception&) {
    verdict = Verdict{kUnclassifiedReason, "ask"};
  }
  // Print: a call the hook leaves to the agent prints nothing.
  if (verdict) result.stdout_text = output_line(*verdict);
  auto_emit_editing(*inv, verdict ? verdict->decision : std::string("allow"), context, services.radar);
  return result;
}

}  // namespace zelk::validate_tool
