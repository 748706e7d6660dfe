/*
 * Declares the handlers for the author's verbs, which run() in marketplace.cpp calls with the
 * fields of the parsed verb, the shared context and the output streams. Each reports failure
 * through its Result.
 */
#pragma once
// The plugin author's verbs of `zelk plugin`.

#include <filesystem>
#include <string_view>

#include "plugins/plugin_cmd/plugin_cmd.hpp"

namespace zelk::plugin_cmd::dev {

Result<void> scaffold(std::string_view id, const repo::Context& context, const Streams& s);
// install_root is the root run() has already resolved, the one list and rescan scan.
Result<void> link(const std::filesystem::path& dir, const std::filesystem::path& install_root,
                  const repo::Context& context, const Streams& s);
Result<void> keygen(std::string_view publisher, const repo::Context& context, const Streams& s);
Result<void> sign(const std::filesystem::path& dir, const repo::Context& context, const Streams& s);
Result<void> verify(const std::filesystem::path& dir, const repo::Context& context, const Streams& s);
Result<void> trust(std::string_view publisher, std::string_view public_key, const repo::Context& context,
                   const Streams& s);

}  // namespace zelk::plugin_cmd::dev
