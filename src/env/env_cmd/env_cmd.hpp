#pragma once
// `zelk env`: what a repository declares and how far this machine is from it,
// sealing the declaration into its signed lock, checking the seal, bringing
// the checkout to the declaration and tearing it down.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "zelk/repo.hpp"
#include "zelk/error.hpp"
#include "zelk_env/drive.hpp"
#include "zelk_env/lock.hpp"

namespace zelk::env_cmd {

inline constexpr std::string_view kHelp =
    "Declare this project's environment — toolchains, packages, services — seal it, and bring this machine to it";

// Help texts of the subcommands, in the order of `--help`, and of the options.
struct SubcommandHelp {
  std::string_view name;
  std::string_view help;
};
inline constexpr SubcommandHelp kSubcommandHelp[] = {
    {"show", "What this project declares, and how far this machine is from it. Runs every check; changes nothing"},
    {"sign",
     "Seal the declared environment into `.zelk/env.lock.json` and publish the signing key, so teammates and machines "
     "can tell a reviewed spec from an edit. Commit both files"},
    {"verify",
     "Check the seal against what `.zelk/settings.toml` says now. Exits 1 when a place would refuse to apply it"},
    {"apply", "Bring this checkout to the declared environment"},
    {"down", "Stop the declared services, then run `[worktree] archive`"},
};
inline constexpr std::string_view kNoDepsHelp =
    "Only the machine's own state — skip the project's `[worktree] setup`";
inline constexpr std::string_view kForceHelp = "Apply a spec whose seal is stale or broken. Read the diff first";
inline constexpr std::string_view kYesHelp =
    "Apply an unsealed or self-signed spec without asking. Read `.zelk/settings.toml` first: its commands run here";

// The subcommands, in the order of `--help`; every option is a switch.
struct Show {
  bool no_deps = false;
  bool json = false;
};
struct Sign {
  bool json = false;
};
struct Verify {
  bool json = false;
};
struct Apply {
  bool no_deps = false;
  bool force = false;
  bool json = false;
  bool yes = false;
};
struct Down {
  bool json = false;
};
using EnvSubcommands = std::variant<Show, Sign, Verify, Apply, Down>;

// Puts a yes-or-no question to a person; nothing when nobody can answer.
using Ask = std::function<std::optional<bool>(std::string_view question)>;

// Asks on the controlling terminal when standard input and output are
// terminals and ZELK_NONINTERACTIVE is unset in the context; otherwise
// answers nothing.
Ask terminal_ask(const repo::Context& context);

// Runs the subcommand in the repository around the context's directory,
// writing to `out`. Gives the exit status: 1 when `verify` finds a stale or
// broken seal or `apply` leaves the checkout short of its spec, else 0.
// `apply` of a spec no teammate vouches for (unsealed or self-signed) runs
// only with `yes` or a yes from `ask`; without either it is refused.
Result<int> handle(const EnvSubcommands& command, const repo::Context& context, std::ostream& out,
                   const Ask& ask = {});

// The verdict's description, coloured by state.
std::string trust_line(const zelk_env::lock::TrustState& trust);
// The step table and the summary line.
void print_report(std::ostream& out, const zelk_env::drive::EnvReport& report);
// The path below the root, or the whole path when it is not under it.
std::string rel(const std::filesystem::path& root, const std::filesystem::path& path);
// The digest without "sha256:", cut to 12 characters.
std::string short_digest(std::string_view digest);

}  // namespace zelk::env_cmd
