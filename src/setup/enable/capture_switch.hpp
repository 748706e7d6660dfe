#pragma once
// Passive capture switched on (`zelk enable`: `.zelk/`, its ignore file, the
// git hook blocks and the tool gate) and off again (`zelk disable`: every
// zelk block out of the hooks, the gate removed; recorded history stays).

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "setup/integrations/integrations.hpp"
#include "zelk/error.hpp"

namespace zelk::enable {

// The hooks `disable` cleans, in order.
inline constexpr std::string_view kCleanedHooks[] = {"pre-commit", "commit-msg", "post-commit", "post-merge",
                                                     "pre-push",   "post-rewrite"};

// `root` is the top of the working tree; `program` the verified path of zelk
// for the hook blocks (nullopt: unverified, the blocks name "zelk").
Result<void> run(const std::filesystem::path& root, bool quiet, const std::optional<std::string>& program,
                 const std::optional<std::string>& path_value, std::ostream& out);

// With an install context, every agent integration the manifest records is
// uninstalled too; a failure there is one warning line, not the command's.
Result<void> disable(const std::filesystem::path& root, std::ostream& out,
                     const std::optional<integrations::InstallCtx>& integrations = std::nullopt);

// The labels of the known coding agents whose command is a regular file in a
// directory of `path_value` (a PATH value), in table order.
std::vector<std::string> detect_agents(const std::optional<std::string>& path_value);

// `text` without zelk's blocks: a block runs from a line starting (after
// leading white space) with one of the four block headers to the footer line.
std::string strip_blocks(std::string_view text);

}  // namespace zelk::enable
