#pragma once
// A command body's view of its call, and the argument decoder that every
// body uses: one set of rules and one failure text for all commands.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dispatch/command_table.hpp"
#include "dispatch/request.hpp"
#include "dispatch/services.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::dispatch {

// A body's outcome: the reply value, or the error value (a JSON string for a
// text error; one command fails with an object).
using Outcome = std::expected<zelk::Json, zelk::Json>;
template <class T>
using Arg = std::expected<T, zelk::Json>;

struct Call {
  const CommandEntry& entry;
  const Body& body;
  const std::optional<CallingWindow>& window;
  Services& services;
};

using BodyFn = Outcome (*)(Call&);
struct BodyEntry {
  std::string_view name;
  BodyFn fn;
  bool blocking = false;  // an async body that runs on the pool for blocking work
};

// Every body this program builds; names absent from it answer not built.
std::span<const BodyEntry> built_bodies();
const BodyEntry* find_body(std::string_view name);

// "command {name} is not built yet ({owner})"
std::string not_built_text(const CommandEntry& entry);
// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// Reads the named arguments of one call. The key is the lowerCamelCase name;
// a raw byte body, a missing member, a member of the wrong type and a number
// out of range each fail with the invalid-args text around their detail.
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  Arg<std::string> text(std::string_view key) const;
  Arg<std::optional<std::string>> opt_text(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<double> f64(std::string_view key) const;  // integers are accepted
  Arg<std::uint64_t> u64(std::string_view key) const;
  Arg<std::optional<double>> opt_f64(std::string_view key) const;
  Arg<zelk::Json> json(std::string_view key) const;  // any value; null included
  Arg<std::optional<zelk::Json>> opt_json(std::string_view key) const;
  Arg<std::vector<zelk::Json>> list(std::string_view key) const;

  // A member through a reader of the JSON toolkit.
  template <class F>
  auto read(std::string_view key, F&& reader) const -> Arg<typename decltype(reader(std::declval<const zelk::json::Node&>()))::value_type> {
    auto node = required(key);
    if (!node) return std::unexpected(node.error());
    auto v = reader(*node);
    if (!v) return std::unexpected(fail(key, v.error().message));
    return std::move(*v);
  }

 private:
  // The member as a node; the failure text when it is missing or the body is bytes.
  Arg<zelk::json::Node> required(std::string_view key) const;
  // nullopt for a missing or null member.
  Arg<std::optional<zelk::json::Node>> optional(std::string_view key) const;
  zelk::Json fail(std::string_view key, std::string_view detail) const;

  const Call& call_;
};

// The framework's text for a call whose web view is not in a web-view window.
inline constexpr std::string_view kNotWebviewWindow = "the calling web view is not in a web-view window";

}  // namespace zelk_shell::dispatch
