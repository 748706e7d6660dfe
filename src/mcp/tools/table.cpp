// The tools in catalogue order, made from the rows of tools/table.hpp, and
// the small helpers every handler shares.

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "intent/intent_query/intent_query.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// Holds the list of tools, the checks that run before a handler, and the helpers that read
// arguments and build results. A call goes through run_tool, which refuses bad path text, then
// applies the tool's argument table, then runs the handler. Handlers read arguments through the
// ToolCall methods, which assert that the key is declared and pass on to the free arg functions.
// Those return empty for a missing key or a wrong type, without converting. Answers are wrapped by
// text_result or error_result.
#define ZELK_MCP_TOOL_ROW(row) &tool_rows::row,
// Each row name becomes a pointer to the object of that name in tool_rows, so the macro list alone
// decides which tools exist and in what order.
const ToolDef* const kTools[] = {ZELK_MCP_TOOLS(ZELK_MCP_TOOL_ROW)};
#undef ZELK_MCP_TOOL_ROW

// Json::array is spelled out so that a single element still gives an array.
Json content_of(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return Json::array({std::move(item)});
}

}  // namespace

// An empty result means the text is accepted. NUL needs its own test because it is valid UTF-8 and
// would pass the second one.
std::optional<std::string> path_text_refusal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return "a path may not contain a NUL byte";
  if (!json::is_valid_utf8(path)) return "a path must be valid UTF-8";
  return std::nullopt;
}

// Returns the first refusal found: the plain keys, then `writes`, then the `path` of each entry in
// `files`. A value that isn't a string is not judged here. The message names the place, as in
// "Invalid writes[2]: a path must be valid UTF-8."
std::optional<std::string> path_argument_refusal(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto check = [](const Json& value, const std::string& shown) -> std::optional<std::string> {
    if (!value.is_string()) return std::nullopt;
    if (auto why = path_text_refusal(value.get_ref<const std::string&>()))
      return fmt::format("Invalid {}: {}.", shown, *why);
    return std::nullopt;
  };
  for (std::string_view key : {"file_path", "file_paths", "file", "focus_file", "patterns"})
    if (const Json* v = arg(args, key))
      if (auto why = check(*v, std::string(key))) return why;
  if (const Json* w = arg(args, "writes"); w && w->is_array())
    for (std::size_t i = 0; i < w->size(); ++i)
      if (auto why = check((*w)[i], fmt::format("writes[{}]", i))) return why;
  if (const Json* f = arg(args, "files"); f && f->is_array())
    for (std::size_t i = 0; i < f->size(); ++i)
      if (const Json* p = arg((*f)[i], "path"))
        if (auto why = check(*p, fmt::format("files[{}].path", i))) return why;
  return std::nullopt;
}

// Path text is checked first, then the table in row order, and the first failing row's message is
// the answer. Handlers depend on this order when they dereference a required argument without
// testing it.
Json run_tool(const ToolDef& tool, const ToolCall& call) {
  if (auto refused = path_argument_refusal(call.args)) return error_result(std::move(*refused));
  for (const ArgCheck& check : tool.args)
    if (!check.message.empty() && !passes(check, call.args)) return error_result(std::string(check.message));
  return tool.run(call);
}

// A missing key fails every kind. The integer kinds use the same readers as the handlers, so a
// value that passes can also be read.
bool passes(const ArgCheck& check, const Json& args) {
  using K = ArgCheck::Kind;
  const Json* v = arg(args, check.arg);
  switch (check.kind) {
    // An explicit JSON null counts as present, since `arg` returns a pointer to it.
    case K::present: return v != nullptr;
    case K::text: return v && v->is_string();
    case K::nonempty: return v && v->is_string() && !v->get_ref<const std::string&>().empty();
    case K::nonblank: return arg_nonblank(args, check.arg).has_value();
    case K::u64: return arg_u64(args, check.arg).has_value();
    case K::i64: return arg_i64(args, check.arg).has_value();
    case K::boolean: return v && v->is_boolean();
    case K::number: return v && v->is_number();
    case K::array: return v && v->is_array();
    case K::nonempty_array: return v && v->is_array() && !v->empty();
    case K::object: return v && v->is_object();
  }
  // Reached when `kind` matches none of the cases; the check then fails.
  return false;
}

// The check works in builds with assertions on; with NDEBUG the arguments are returned regardless,
// and maybe_unused keeps the compiler quiet about the flag. A handler that reads a new key needs a
// row for it in its table.
const Json& ToolCall::declared(std::string_view key) const {
  [[maybe_unused]] const bool in_table =
      tool && std::any_of(tool->args.begin(), tool->args.end(), [&](const ArgCheck& c) { return c.arg == key; });
  assert(in_table && "a tool reads only the arguments its table declares");
  return args;
}

const Json* ToolCall::value(std::string_view key) const { return arg(declared(key), key); }
std::optional<std::string> ToolCall::text(std::string_view key) const { return arg_string(declared(key), key); }
std::optional<std::string> ToolCall::nonblank(std::string_view key) const { return arg_nonblank(declared(key), key); }
// Goes through nonblank, so a returned string is never empty: "  a b " gives "a b", and "   "
// gives nothing.
std::optional<std::string> ToolCall::trimmed(std::string_view key) const {
  auto s = nonblank(key);
  if (!s) return std::nullopt;
  return trim_copy(*s);
}
std::optional<std::uint64_t> ToolCall::u64(std::string_view key) const { return arg_u64(declared(key), key); }
std::optional<std::int64_t> ToolCall::i64(std::string_view key) const { return arg_i64(declared(key), key); }
std::optional<bool> ToolCall::flag(std::string_view key) const { return arg_bool(declared(key), key); }

// The span views a static array, so it stays valid after the call.
std::span<const ToolDef* const> tool_defs() { return kTools; }

// The index is built on the first call, and C++ makes that initialisation thread-safe. If two
// tools shared a name, emplace would keep the earlier one.
const ToolDef* find_tool(std::string_view name) {
  static const std::unordered_map<std::string_view, const ToolDef*> index = [] {
    std::unordered_map<std::string_view, const ToolDef*> m;
    for (const ToolDef* t : kTools) m.emplace(t->name, t);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// The names are collected by prefix from the tool list, so a new workspace tool shows up here
// without an edit.
Json workspace_unknown(const ToolCall& call) {
  std::string names;
  for (const ToolDef* t : kTools) {
    if (!t->name.starts_with("zelk_workspace_")) continue;
    if (!names.empty()) names += ", ";
    names += t->name;
  }
  return error_result("HTTP 0: unknown workspace tool `" + std::string(call.name) + "` — one of: " + names);
}

// A success carries no `isError` key at all; error_result sets it to true.
Json text_result(std::string text) {
  Json out = Json::object();
  out["content"] = content_of(std::move(text));
  return out;
}

Json error_result(std::string text) {
  Json out = Json::object();
  out["isError"] = true;
  out["content"] = content_of(std::move(text));
  return out;
}

// The pointer leads into `args` and is valid only while that object lives unchanged.
const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> arg_string(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The cast matters: isspace is undefined for negative values, which bytes above 127 can be where
// char is signed.
std::string trim_copy(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string invalid_intent_type(std::string_view given) {
  std::string types;
  for (std::string_view t : intent_query::kIntentTypes) {
    if (!types.empty()) types += ", ";
    types += t;
  }
  return "Invalid intent_type '" + std::string(given) + "'. Must be one of: " + types;
}

// Trimming is used for the test alone; the string is returned with its outer spaces.
std::optional<std::string> arg_nonblank(const Json& args, std::string_view key) {
  auto s = arg_string(args, key);
  if (!s || trim_copy(*s).empty()) return std::nullopt;
  return s;
}

// The second test takes non-negative values stored as signed, as happens with JSON built from an
// int. Here -1 and 3.0 both give nothing.
std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  // Must come before the is_number_integer test, which is true for unsigned values too.
  // 9223372036854775808 is one above the maximum and gives nothing instead of turning negative.
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Only a real JSON boolean counts; 1 and "true" give nothing.
std::optional<bool> arg_bool(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace zelk::mcp
