#pragma once
// `zelk plugin`: the command-line view of the plugins, skills and MCP servers
// installed under the per-user install root (`~/.zelk/plugins`, shared with
// the desktop application and its `.state.json`), and the plugin author's
// verbs: scaffold, link, signing key, sign, verify, trust.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::plugin_cmd {

struct List {
  bool json = false;
  std::optional<std::string> kind;
};
struct Rescan {
  bool json = false;
};
struct Enable {
  std::string kind;
  std::string id;
};
struct Disable {
  std::string kind;
  std::string id;
};
struct New {
  std::string id;
};
struct Link {
  std::filesystem::path dir;
};
struct Keygen {
  std::string publisher;
};
struct Sign {
  std::filesystem::path dir;
};
struct Verify {
  std::filesystem::path dir;
};
struct Trust {
  std::string publisher;
  std::string public_key;
};
using PluginSubcommands = std::variant<List, Rescan, Enable, Disable, New, Link, Keygen, Sign, Verify, Trust>;

enum class Kind { Plugin, Skill, Mcp };
std::string_view label(Kind kind);
Result<Kind> parse_kind_label(std::string_view text);

struct PluginRow {
  std::string id;
  Kind kind = Kind::Plugin;
  std::string version;
  bool enabled = true;
  std::optional<std::string> description;
  std::size_t capabilities_count = 0;
  std::string install_dir;
  std::string signature;  // verified | unsigned | unknown_key | invalid
  std::optional<std::string> signed_by;
};

struct Streams {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
};

// ZELK_PLUGIN_ROOT as given, else `<home>/.zelk/plugins`, else the relative
// ".zelk/plugins" of the working directory.
std::filesystem::path install_root(const repo::Context& context);

// Every entry under the root, sorted by kind label then id. A missing root is
// an empty list; a root or scope directory that cannot be listed is the error.
// A trust store that does not read is one warning on `err`.
Result<std::vector<PluginRow>> scan(const std::filesystem::path& root, const repo::Context& context,
                                    const Streams& streams);

// Runs one verb. Relative paths are taken from the context's directory.
Result<void> run(const PluginSubcommands& verb, const repo::Context& context, const Streams& streams);

// The author's helpers.
struct ScopeName {
  std::string scope;
  std::string name;
};
Result<ScopeName> split_id(std::string_view id);
std::string humanize(std::string_view name);
// `<home>/.zelk/plugin-signing.key`; without a home there is none, so no key
// is ever written under the working directory.
Result<std::filesystem::path> signing_key_path(const repo::Context& context);

}  // namespace zelk::plugin_cmd
