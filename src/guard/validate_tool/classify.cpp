/*
 * Turns one pending tool call into a single Action, together with the paths it writes, the
 * directories it enters and whatever could not be read. The call is first normalized; its kind
 * then leads to the shell scan, to the comparison of a file's old and new text, or to an answer
 * given on the spot. These branches append to one shared Classified while they work, and the
 * action is stored in it last. A Safe action can therefore still carry writes and unreadable
 * notes, which the later decision must look at too.
 */
#include "guard/validate_tool/classify.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "guard/tool_normalize/tool_normalize.hpp"
#include "guard/validate_tool/removed_symbols.hpp"
#include "guard/validate_tool/shell_rules.hpp"
#include "guard/path_judge/bounded_read.hpp"
#include "guard/shell_parse/shell_parse.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace stdfs = std::filesystem;
using text::join;
using tool_normalize::OperationKind;
using zelk::json::is_valid_utf8;

namespace {

// Gives null for a missing key and for a value that is no object alike, so it can be used on array
// elements of unknown type. The pointer refers into `value` and must not outlive it.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Replaces the first occurrence, or every one (left to right, not overlapping).
std::string replace_text(const std::string& text, const std::string& from, const std::string& to, bool all) {
  // `from` must not be empty: with `all` set, an empty match would leave `pos` where it is and the
  // loop would not end. Both callers check this first.
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // The search goes on in the original text behind the match, so inserted text is not matched
    // again: "aXb" with X replaced by XX gives "aXXb" and stops.
    pos = hit + from.size();
    if (!all) break;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string string_or_empty(const Json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }
bool bool_or_false(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

// The file's text after the call, when it can be worked out.
std::optional<std::string> new_text_of(const Json& input, const std::string& old_text) {
  // Full content wins over any edit fields in the same input, and the old text plays no part in
  // it.
  if (const Json* content = member(input, "content"); content && content->is_string())
    return content->get<std::string>();
  // Edits apply in order, each to the result of the one before: on "a", the edits a to b and b to
  // c give "c". An edit whose old text is empty or not found is skipped.
  if (const Json* edits = member(input, "edits"); edits && edits->is_array()) {
    std::string text = old_text;
    bool applied = false;
    for (const Json& e : *edits) {
      std::string from = string_or_empty(member(e, "old_string"));
      if (from.empty() || text.find(from) == std::string::npos) continue;
      text =
          replace_text(text, from, string_or_empty(member(e, "new_string")), bool_or_false(member(e, "replace_all")));
      applied = true;
    }
    // No edit matched, so the outcome is unknown. Returning the old text instead would make the
    // caller report that no symbol is removed.
    if (!applied) return std::nullopt;
    return text;
  }
  const Json* from = member(input, "old_string");
  // The second spelling is tried only when the first key is absent, not when it holds a value of
  // the wrong type.
  if (!from) from = member(input, "old_str");
  if (!from || !from->is_string() || from->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& old_piece = from->get_ref<const std::string&>();
  if (old_text.find(old_piece) == std::string::npos) return std::nullopt;
  // With no replacement string under either key, the old piece is replaced by nothing, that is,
  // deleted.
  const Json* to = member(input, "new_string");
  if (!to) to = member(input, "new_str");
  return replace_text(old_text, old_piece, string_or_empty(to), bool_or_false(member(input, "replace_all")));
}

// A path from a JSON field is not expanded by a shell, so the pattern is the same text as the
// path.
WriteTarget plain_target(std::string path) {
  WriteTarget t;
  t.path = std::move(path);
  t.pattern = t.path;
  return t;
}

// The path is recorded before any lookup, so it gets judged even when the action comes back Safe.
// A FileWrite results when symbols disappear, or when a Write replaces an existing file whose
// symbols could not be compared.
Action file_write(const tool_normalize::CanonicalOperation& op, const ToolInvocation& inv,
                  const path_judge::Place& place, Classified& out) {
  if (!op.path) return Safe{inv.tool_name + " carried no target path"};
  const std::string& path = *op.path;
  out.writes.push_back(plain_target(path));
  auto judged = path_judge::judge(place, path);
  if (!judged) {
    out.unreadable.push_back("could not look up `" + path + "`: " + judged.error().message);
    return Safe{"creating new file `" + file_label(path) + "`"};
  }
  // Only a regular file of bounded size is read: opening a FIFO would block
  // the hook and a device may never end. Anything else is reported.
  auto old_text = path_judge::read_bounded(judged->real, kMaxEditedFileBytes);
  // The read has three outcomes: an error, success with no file there, and success with text. Only
  // the last allows a comparison.
  if (old_text && !*old_text) return Safe{"creating new file `" + file_label(path) + "`"};
  // Unset means that no comparison took place (file unreadable, new text unknown, or not a source
  // extension); an empty list means that the texts were compared and nothing was lost.
  std::optional<std::vector<std::string>> removed;
  if (!old_text) {
    out.unreadable.push_back("could not read the file under edit: " + old_text.error().message);
  } else if (auto new_text = new_text_of(inv.tool_input, **old_text)) {
    if (auto ext = ext_of(path)) removed = removed_symbols(*ext, **old_text, *new_text);
  }
  if (removed) {
    if (removed->empty()) return Safe{"editing `" + file_label(path) + "` without removing any symbol"};
    return FileWrite{path, std::move(*removed), op.kind == OperationKind::Write};
  }
  if (op.kind == OperationKind::Write) return FileWrite{path, {}, true};
  return Safe{"scoped edit of `" + file_label(path) + "`"};
}

bool device_sink_target(const WriteTarget& t) {
  // Only a literal local path can be compared by name; a glob or an expanded word may turn out to
  // be something else. Normalizing makes `/dev/./null` equal to `/dev/null`.
  return !t.remote && t.plain && !t.glob &&
         path_judge::is_device_sink(std::filesystem::path(t.path).lexically_normal());
}

// What is at a path a command names, looked up below the call's directory
// and each directory the command changed into so far: a device sink counts
// as nothing there, since writing to it loses no file.
PathKind probe_path(const path_judge::Place& place, const std::vector<std::string>& dirs, std::string_view path) {
  // The first directory under which something exists decides. With dirs "" and "build", the path
  // "out" is tried as "out" and then as "build/out".
  for (const auto& dir : dirs) {
    const std::string candidate =
        dir.empty() || path.starts_with("/") ? std::string(path) : dir + "/" + std::string(path);
    auto j = path_judge::judge(place, candidate);
    if (!j || path_judge::is_device_sink(j->real)) continue;
    std::error_code ec;
    const auto st = stdfs::status(j->real, ec);
    if (ec || !stdfs::exists(st)) continue;
    return stdfs::is_directory(st) ? PathKind::Directory : PathKind::File;
  }
  return PathKind::Missing;
}

// The shell rules over every segment of the command as a shell reads it.
// The text a shell would read: an argument vector (a command given as a JSON
// array runs without a shell) has each element quoted, so its words stay
// exactly as given.
std::string script_of(const ToolInvocation& inv, const std::string& command) {
  if (!inv.tool_input.is_object()) return command;
  for (const char* key : {"command", "cmd", "script", "command_line"}) {
    auto it = inv.tool_input.find(key);
    if (it == inv.tool_input.end()) continue;
    // A non-empty string is already shell text and goes to the parser unquoted. An empty string or
    // a value of another type lets the next key have its turn.
    if (it->is_string() && !it->get_ref<const std::string&>().empty()) return command;
    if (!it->is_array() || it->empty()) continue;
    std::string text;
    for (const Json& item : *it) {
      if (!item.is_string()) continue;
      if (!text.empty()) text += ' ';
      text += '\'';
      for (char c : item.get_ref<const std::string&>()) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'. Unquoted, an element such as "a;b"
        // would be split into two commands.
        if (c == '\'') {
          text += "'\\''";
        } else {
          text += c;
        }
      }
      text += '\'';
    }
    if (!text.empty()) return text;
  }
  return command;
}

// The first destructive segment becomes the action, but the loop runs on to the end, so that
// writes and doubts from later segments are collected as well.
Action shell_action(const tool_normalize::CanonicalOperation& op, const ToolInvocation& inv,
                    const path_judge::Place& place, Classified& out) {
  const std::string command = op.command.value_or("");
  const auto split = shell_parse::split(script_of(inv, command));
  for (const auto& u : split.unreadable) out.unreadable.push_back(u);
  std::optional<Action> found;
  bool relative_writes = false;
  bool unknown_directory = false;
  std::vector<std::string> dirs{""};  // "" is the call's own directory
  // Shell tools that take the directory to run in (Codex's "workdir", Gemini
  // CLI's "directory").
  if (inv.tool_input.is_object()) {
    // A directory given by the call is added beside the call's own rather than replacing it, so
    // relative paths are looked up below both.
    for (const char* key : {"workdir", "directory", "dir_path", "cwd", "working_directory"}) {
      auto it = inv.tool_input.find(key);
      if (it != inv.tool_input.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        dirs.push_back(it->get<std::string>());
      }
    }
  }
  for (const auto& seg : split.segments) {
    if (!seg.words.empty() && (seg.words[0].text == "cd" || seg.words[0].text == "pushd")) {
      // Every later relative path may be meant below the new directory;
      // without knowing the order of subshells, each is kept.
      const shell_parse::Word* arg = nullptr;
      for (std::size_t k = 1; k < seg.words.size(); ++k) {
        if (seg.words[k].text == "--" || (seg.words[k].text.starts_with("-") && seg.words[k].text != "-")) continue;
        arg = &seg.words[k];
        break;
      }
      // A bare `cd`, `cd -` or an argument the shell still has to expand leads to a place that the
      // text does not tell.
      if (!arg || !arg->plain || arg->glob || arg->text == "-") {
        unknown_directory = true;
      } else {
        // The size is fixed before the loop because the loop appends. From {""}, `cd a` gives {"",
        // "a"}, and `cd b` then gives {"", "a", "b", "a/b"}. As the list can double each time, it
        // is capped at 32.
        const std::size_t known = dirs.size();
        for (std::size_t k = 0; k < known && dirs.size() < 32; ++k) {
          std::string next = arg->text.starts_with("/") || dirs[k].empty() ? arg->text : dirs[k] + "/" + arg->text;
          if (std::find(dirs.begin(), dirs.end(), next) == dirs.end()) dirs.push_back(std::move(next));
        }
      }
    }
    auto targets = write_targets(seg);
    std::erase_if(targets, device_sink_target);
    if (seg.operands_from_stdin && writes_operands(seg)) {
      out.unreadable.push_back("`xargs` hands `" + seg.words[0].text + "` operands the gate cannot see");
    }
    // A guard switched off, or files written that only a patch or an archive
    // names: a human confirms, whatever intent was logged.
    if (auto why = guard_switch_off(seg)) out.unreadable.push_back(*why);
    if (auto why = unseen_writes(seg)) out.unreadable.push_back(*why);
    // The lookup sees `dirs` as it stands now, including a directory added by an earlier `cd` in
    // this command.
    auto shell_op = command_op(seg, [&](std::string_view p) { return probe_path(place, dirs, p); });
    if (shell_op && (*shell_op == ShellOp::ChmodRecursive || *shell_op == ShellOp::ChownRecursive)) {
      // A recursive change of modes or owners is only flagged when it reaches
      // outside the work tree.
      bool all_inside = !targets.empty();
      // Starting from false for an empty list keeps the operation flagged when no target was
      // found.
      for (const auto& t : targets) {
        if (!t.plain || t.glob) {
          all_inside = false;
          continue;
        }
        auto j = path_judge::judge(place, t.path);
        if (!j || !j->inside) all_inside = false;
      }
      // Only the action is dropped; the targets are still added to the writes below and judged
      // there.
      if (all_inside) shell_op.reset();
    }
    if (shell_op && !found) found = Shell{command, seg.text, std::string(shell_op_label(*shell_op)), *shell_op};
    // The targets are moved out here, so this has to stay their last use in the segment.
    for (auto& t : targets) {
      if (!t.remote && !t.path.starts_with("/")) relative_writes = true;
      out.writes.push_back(std::move(t));
    }
  }
  if (unknown_directory && relative_writes) {
    out.unreadable.push_back("the command changes into a directory the gate cannot name before it writes");
  }
  // The leading "" is left out because judge_writes already judges each target as given, besides
  // below these directories.
  out.directories.assign(dirs.begin() + 1, dirs.end());
  if (found) return *found;
  if (split.segments.empty() && split.unreadable.empty()) return Safe{"empty command"};
  return Safe{"command `" + truncate(zelk::text::trim_ascii(command), 80) + "` is not on the destructive list"};
}

}  // namespace

// A name whose only dot comes first, such as ".rs", has no extension; "src/Main.RS" gives "rs",
// provided that is a known source extension.
std::optional<std::string> ext_of(std::string_view path) {
  std::string name = stdfs::path(std::string(path)).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  ext = text::to_lower_keeping_bytes(ext);
  if (!text::is_source_extension(ext)) return std::nullopt;
  return ext;
}

std::string file_label(std::string_view path) {
  // Trailing separators and "." components name no file of their own:
  // "src/main.rs/." is still main.rs.
  std::string_view p = path;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    // Only the dot goes here; the next round strips the slash. "src/main.rs/." becomes
    // "src/main.rs/" and then "src/main.rs".
    if (p.size() < 2 || !p.ends_with("/.")) break;
    p.remove_suffix(1);
  }
  auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return std::string(path);
  return std::string(last);
}

// Counts characters, not bytes, so a UTF-8 sequence is not cut apart. With max 3, "abc" stays
// whole and "abcd" becomes "abc" plus the ellipsis.
std::string truncate(std::string_view s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += zelk::text::char_len(s, i)) {
    if (count == max) return std::string(s.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(s);
}

Classified classify_call(const ToolInvocation& inv, const path_judge::Place& place) {
  Classified out;
  const auto op = tool_normalize::normalize(inv.tool_name, inv.tool_input);
  auto action = [&]() -> Action {
    switch (op.kind) {
      case OperationKind::ReadOnly:
      case OperationKind::Unknown: return Safe{inv.tool_name + " is a non-destructive operation"};
      case OperationKind::UnknownWithSignals:
        if (op.path) out.writes.push_back(plain_target(*op.path));
        return UnknownWriteTool{inv.tool_name, op.signals};
      case OperationKind::Delete:
        if (op.path) {
          out.writes.push_back(plain_target(*op.path));
          return DeleteFile{*op.path};
        }
        // Without a path there is nothing to name, but the call must not pass as Safe.
        return UnknownWriteTool{inv.tool_name, {"delete tool without a target path"}};
      case OperationKind::ApplyPatch:
        for (const auto& p : op.deleted_paths) out.writes.push_back(plain_target(p));
        for (const auto& p : op.written_paths) out.writes.push_back(plain_target(p));
        // The action names just the first deleted file; the others are still judged through
        // `writes`.
        if (!op.deleted_paths.empty()) return DeleteFile{op.deleted_paths.front()};
        if (!op.written_paths.empty()) {
          return Safe{"patch updates `" + join(op.written_paths, "`, `") + "` without deleting any file"};
        }
        return UnknownWriteTool{inv.tool_name, {"apply_patch payload did not parse"}};
      case OperationKind::Command: return shell_action(op, inv, place, out);
      case OperationKind::Write:
      case OperationKind::Edit:
      case OperationKind::NotebookEdit: return file_write(op, inv, place, out);
    }
    return Safe{inv.tool_name + " is a non-destructive operation"};
  }();
  out.action = std::move(action);
  return out;
}

Action classify(const ToolInvocation& inv, const stdfs::path& root) {
  auto place = path_judge::place_of(root, inv.cwd);
  // When no place can be made, the root is used unresolved and relative paths start from it
  // instead of from the call's `cwd`.
  if (!place) {
    path_judge::Place fallback;
    fallback.root = root;
    fallback.real_root = root;
    fallback.base = root;
    return classify_call(inv, fallback).action;
  }
  return classify_call(inv, *place).action;
}

}  // namespace zelk::validate_tool
