#pragma once
// Reading the declared environment from a repository's `.zelk/settings.toml`:
// the `[env]` table and the lifecycle scripts of `[worktree]`.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <expected>
#include <optional>

#include "zelk/error.hpp"
#include "zelk_env/spec.hpp"

namespace zelk_env::parse {

struct ParseError {
  enum class Kind { Toml, Field };
  Kind kind = Kind::Toml;
  std::string message;  // Toml: the TOML reader's text
  std::string path;     // Field: where, e.g. env.package[2].name
  std::string detail;   // Field: what is wrong

  static ParseError toml(std::string message) { return {Kind::Toml, std::move(message), {}, {}}; }
  static ParseError field(std::string path, std::string detail) {
    return {Kind::Field, {}, std::move(path), std::move(detail)};
  }
  // ".zelk/settings.toml: <message>" or "<path>: <detail>".
  std::string display() const;
  // `Toml("...")` or `Field { path: "...", detail: "..." }`.
  std::string debug() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

// Strict: the whole declaration or its first fault.
ParseResult<spec::EnvSpec> parse_spec(std::string_view text);
// Strict only when the text has an `[env...]` header; otherwise the lifecycle
// scripts read line by line.
ParseResult<spec::EnvSpec> parse_declared(std::string_view text);
// The `[worktree]` scripts read line by line; never fails.
spec::EnvSpec legacy_lifecycle_only(std::string_view text);

// The loaders read `<root>/.zelk/settings.toml`; an unreadable file is the
// empty spec.
ParseResult<spec::EnvSpec> load_checked(const std::filesystem::path& root);
spec::EnvSpec load(const std::filesystem::path& root);
ParseResult<spec::EnvSpec> load_declared(const std::filesystem::path& root);

// Whether the settings text asks that the declared environment always be
// sealed (`[env] require_seal`). Only `false` or an absent key asks nothing:
// any other value, or text that does not read as TOML, asks for the seal, so
// a damaged file never weakens the check. The key is no part of the declared
// environment and so not of its digest.
bool require_seal(std::string_view settings_text);

// The settings file's text, or nullopt when it cannot be read. Links are not
// followed and only a regular file of at most 4 MiB is read.
std::optional<std::string> read_settings(const std::filesystem::path& root);

}  // namespace zelk_env::parse
