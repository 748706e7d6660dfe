// The handler of the tools whose service is not part of this build yet. Each
// checks its arguments the way the finished tool will (same order, same texts,
// from its row's argument table), then answers an error result that names
// what it lacks (its row's service, in its row's failure text): never
// placeholder data, never success.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

using K = ArgCheck::Kind;

bool passes(const ArgCheck& check, const Json& args) {
  switch (check.kind) {
    case K::present: return arg(args, check.arg) != nullptr;
    case K::text: return arg_string(args, check.arg).has_value();
    case K::nonempty: {
      auto s = arg_string(args, check.arg);
      return s && !s->empty();
    }
    case K::nonblank: return arg_nonblank(args, check.arg).has_value();
    case K::u64: return arg_u64(args, check.arg).has_value();
    case K::i64: return arg_i64(args, check.arg).has_value();
    case K::nonempty_array: {
      const Json* v = arg(args, check.arg);
      return v && v->is_array() && !v->empty();
    }
  }
  return false;
}

}  // namespace

Json tool_pending(const ToolCall& call) {
  const ToolDef* spec = call.tool;
  if (!spec) return error_result(fmt::format("{}: its service is not built yet", call.name));
  for (const ArgCheck& check : spec->args)
    if (!passes(check, call.args)) return error_result(std::string(check.message));
  std::string lack = fmt::format("{} is not built yet", spec->service);
  if (!spec->failure.empty()) return error_result(fmt::format(fmt::runtime(spec->failure), lack));
  return error_result(fmt::format("{}: {}", call.name, lack));
}

}  // namespace zelk::mcp
