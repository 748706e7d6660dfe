#include "dispatch/call.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelk_shell::dispatch {

std::string not_built_text(const CommandEntry& entry) {
  return fmt::format("command {} is not built yet ({})", entry.name, owner_name(entry.owner));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

zelk::Json Args::fail(std::string_view key, std::string_view detail) const {
  return zelk::Json(invalid_args_text(key, call_.entry.name, detail));
}

Arg<std::optional<zelk::json::Node>> Args::optional(std::string_view key) const {
  if (std::holds_alternative<Bytes>(call_.body)) {
    return std::unexpected(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         call_.entry.name, key)));
  }
  const zelk::Json& body = std::get<zelk::Json>(call_.body);
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(std::string(key));
  if (it == body.end() || it->is_null()) return std::nullopt;
  return std::optional(zelk::json::from_json(*it));
}

Arg<zelk::json::Node> Args::required(std::string_view key) const {
  if (std::holds_alternative<Bytes>(call_.body)) {
    return std::unexpected(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         call_.entry.name, key)));
  }
  const zelk::Json& body = std::get<zelk::Json>(call_.body);
  if (body.is_object()) {
    auto it = body.find(std::string(key));
    if (it != body.end()) return zelk::json::from_json(*it);
  }
  return std::unexpected(fail(key, fmt::format("command {} missing required key {}", call_.entry.name, key)));
}


#define ZELK_SHELL_REQUIRED(reader)                               \
  auto node = required(key);                                      \
  if (!node) return std::unexpected(node.error());                \
  auto v = reader(*node);                                         \
  if (!v) return std::unexpected(fail(key, v.error().message));   \
  return std::move(*v)

#define ZELK_SHELL_OPTIONAL(T, reader)                                \
  auto node = optional(key);                                          \
  if (!node) return std::unexpected(node.error());                    \
  if (!*node) return std::optional<T>();                              \
  auto v = reader(**node);                                            \
  if (!v) return std::unexpected(fail(key, v.error().message));       \
  return std::optional<T>(std::move(*v))

Arg<std::string> Args::text(std::string_view key) const { ZELK_SHELL_REQUIRED(zelk::json::as_text); }
Arg<bool> Args::boolean(std::string_view key) const { ZELK_SHELL_REQUIRED(zelk::json::as_bool); }
Arg<double> Args::f64(std::string_view key) const { ZELK_SHELL_REQUIRED(zelk::json::as_f64); }
Arg<std::uint64_t> Args::u64(std::string_view key) const { ZELK_SHELL_REQUIRED(zelk::json::as_u64); }
Arg<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  ZELK_SHELL_OPTIONAL(std::string, zelk::json::as_text);
}
Arg<std::optional<double>> Args::opt_f64(std::string_view key) const {
  ZELK_SHELL_OPTIONAL(double, zelk::json::as_f64);
}

Arg<zelk::Json> Args::json(std::string_view key) const {
  auto node = required(key);
  if (!node) return std::unexpected(node.error());
  return zelk::json::to_json(*node);
}

Arg<std::optional<zelk::Json>> Args::opt_json(std::string_view key) const {
  auto node = optional(key);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::optional<zelk::Json>();
  return std::optional(zelk::json::to_json(**node));
}

Arg<std::vector<zelk::Json>> Args::list(std::string_view key) const {
  auto node = required(key);
  if (!node) return std::unexpected(node.error());
  if (node->kind != zelk::json::Node::Kind::Array)
    return std::unexpected(fail(key, zelk::json::invalid_type(*node, "a sequence").message));
  std::vector<zelk::Json> out;
  for (const auto& item : node->items) out.push_back(zelk::json::to_json(item));
  return out;
}

#undef ZELK_SHELL_REQUIRED
#undef ZELK_SHELL_OPTIONAL

}  // namespace zelk_shell::dispatch
