#include "guard/validate_tool/classify.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "code/parser/semantic_parser.hpp"
#include "guard/tool_normalize/tool_normalize.hpp"
#include "guard/validate_tool/shell_rules.hpp"
#include "guard/validate_tool/text_util.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::validate_tool {

namespace stdfs = std::filesystem;
using text::join;
using tool_normalize::OperationKind;
using zelk::json::is_valid_utf8;

namespace {

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Replaces the first occurrence, or every one (left to right, not overlapping).
std::string replace_text(const std::string& text, const std::string& from, const std::string& to, bool all) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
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
  if (const Json* content = member(input, "content"); content && content->is_string())
    return content->get<std::string>();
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
    if (!applied) return std::nullopt;
    return text;
  }
  const Json* from = member(input, "old_string");
  if (!from) from = member(input, "old_str");
  if (!from || !from->is_string() || from->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& old_piece = from->get_ref<const std::string&>();
  if (old_text.find(old_piece) == std::string::npos) return std::nullopt;
  const Json* to = member(input, "new_string");
  if (!to) to = member(input, "new_str");
  return replace_text(old_text, old_piece, string_or_empty(to), bool_or_false(member(input, "replace_all")));
}

// Names of definitions present before and gone after, or none when the two
// texts cannot be compared.
std::optional<std::vector<std::string>> removed_symbols(std::string_view path, const std::string& old_text,
                                                        const std::string& new_text) {
  auto ext = ext_of(path);
  if (!ext) return std::nullopt;
  auto parser = parser::SemanticParser::create();
  if (!parser) return std::nullopt;
  auto old_nodes = parser->parse_file(old_text, *ext);
  if (!old_nodes) return std::nullopt;
  auto new_nodes = parser->parse_file(new_text, *ext);
  if (!new_nodes) return std::nullopt;
  std::set<std::string> names;
  for (const auto& entry : parser::SemanticParser::diff_nodes(*old_nodes, *new_nodes)) {
    if (entry.change != "deleted") continue;
    if (entry.name.empty() || entry.name == "anonymous" || entry.name.starts_with("__")) continue;
    names.insert(entry.name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

bool inside(const stdfs::path& dir, const stdfs::path& root) {
  auto d = dir.lexically_normal();
  auto r = root.lexically_normal();
  auto rel = d.lexically_relative(r);
  return !rel.empty() && *rel.begin() != "..";
}

Action file_write(const tool_normalize::CanonicalOperation& op, const ToolInvocation& inv, const stdfs::path& root) {
  if (!op.path) return Safe{inv.tool_name + " carried no target path"};
  const std::string& path = *op.path;
  const stdfs::path file = resolve_call_path(path, inv, root);
  std::error_code ec;
  auto status = stdfs::status(file, ec);
  if (ec || !stdfs::exists(status)) return Safe{"creating new file `" + file_label(path) + "`"};

  // Only a regular file is read: opening a FIFO would block the hook and a
  // device may never end. Anything else counts as unreadable.
  std::optional<std::vector<std::string>> removed;
  auto old_text = stdfs::is_regular_file(status) ? zelk::fs::read_file(file) : zelk::fail("not a regular file");
  if (old_text) {
    if (auto new_text = new_text_of(inv.tool_input, *old_text)) removed = removed_symbols(path, *old_text, *new_text);
  }
  if (removed) {
    if (removed->empty()) return Safe{"editing `" + file_label(path) + "` without removing any symbol"};
    return FileWrite{path, std::move(*removed), op.kind == OperationKind::Write};
  }
  if (op.kind == OperationKind::Write) return FileWrite{path, {}, true};
  return Safe{"scoped edit of `" + file_label(path) + "`"};
}

}  // namespace

stdfs::path resolve_call_path(std::string_view path, const ToolInvocation& inv, const stdfs::path& root) {
  stdfs::path p{std::string(path)};
  if (p.is_absolute()) return p;
  if (inv.cwd) {
    std::error_code ec;
    stdfs::path cwd = stdfs::absolute(*inv.cwd, ec);
    if (!ec && stdfs::exists(cwd, ec) && inside(cwd, stdfs::absolute(root, ec))) return cwd / p;
  }
  return root / p;
}

std::optional<std::string> ext_of(std::string_view path) {
  std::string name = stdfs::path(std::string(path)).filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  ext = tool_normalize::lowercase(ext);
  static const std::set<std::string> kKnown{"c",  "h",   "rs",  "py",  "ts",  "js",  "go",  "cs",  "rb",   "cc",
                                            "kt", "tsx", "jsx", "cpp", "cxx", "hpp", "php", "kts", "java", "swift"};
  if (!kKnown.contains(ext)) return std::nullopt;
  return ext;
}

std::string file_label(std::string_view path) {
  // Trailing separators and "." components name no file of their own:
  // "src/main.rs/." is still main.rs.
  std::string_view p = path;
  for (;;) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.size() < 2 || !p.ends_with("/.")) break;
    p.remove_suffix(1);
  }
  auto slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return std::string(path);
  return std::string(last);
}

std::string truncate(std::string_view s, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += text::char_len(s, i)) {
    if (count == max) return std::string(s.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(s);
}

Action classify(const ToolInvocation& inv, const stdfs::path& root) {
  const auto op = tool_normalize::normalize(inv.tool_name, inv.tool_input);
  switch (op.kind) {
    case OperationKind::ReadOnly:
    case OperationKind::Unknown: return Safe{inv.tool_name + " is a non-destructive operation"};
    case OperationKind::UnknownWithSignals: return UnknownWriteTool{inv.tool_name, op.signals};
    case OperationKind::Delete:
      if (op.path) return DeleteFile{*op.path};
      return UnknownWriteTool{inv.tool_name, {"delete tool without a target path"}};
    case OperationKind::ApplyPatch:
      if (!op.deleted_paths.empty()) return DeleteFile{op.deleted_paths.front()};
      if (!op.written_paths.empty()) {
        return Safe{"patch updates `" + join(op.written_paths, "`, `") + "` without deleting any file"};
      }
      return UnknownWriteTool{inv.tool_name, {"apply_patch payload did not parse"}};
    case OperationKind::Command: {
      const std::string command = op.command.value_or("");
      if (op.segments.empty()) return Safe{"empty command"};
      for (const auto& seg : op.segments) {
        if (auto label = segment_label(seg)) return Shell{command, seg.text, *label};
      }
      return Safe{"command `" + truncate(zelk::text::trim_ascii(command), 80) + "` is not on the destructive list"};
    }
    case OperationKind::Write:
    case OperationKind::Edit:
    case OperationKind::NotebookEdit: return file_write(op, inv, root);
  }
  return Safe{inv.tool_name + " is a non-destructive operation"};
}

}  // namespace zelk::validate_tool
