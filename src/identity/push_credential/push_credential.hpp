#pragma once
// The credential helper git runs on a box that works for several members:
// `get` asks the cloud service for a short-lived credential minted for the
// member the box acts for and hands it to git; nothing of it is ever written
// to disk. Credentials are kept in this process's memory, per remote, until
// their refresh time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::push_credential {

struct PushCredential {
  std::string username, token, repo, author_name, author_email;
  std::string source = "cloud";
  std::chrono::system_clock::time_point expires_at, refresh_after;
};

// ZELK_ACTING_MEMBER trimmed; none when unset or blank.
std::optional<std::string> acting_member(const repo::Context& context);

// The body of `zelk git-credential <action>`: `input` is what git wrote.
Result<void> run(const repo::Context& context, const config::ZelkConfig& config, std::string_view action,
                 std::string_view input, std::ostream& out, std::ostream& err);

Result<PushCredential> for_remote(const repo::Context& context, const config::ZelkConfig& config,
                                  const std::string& remote);

// The executable in single quotes for the shell git hands "!…" helpers to,
// a quote inside it written '\''.
std::string shell_quoted(std::string_view path);
// -c credential.helper= -c credential.helper=!'<exe>' git-credential -c credential.useHttpPath=true
std::vector<std::string> git_config_args(const std::filesystem::path& executable);

// Configures the checkout for the acting member (helper, user.name, user.email);
// none when no member is set.
Result<std::optional<std::pair<std::string, std::string>>> attach_to_checkout(
    const repo::Context& context, const config::ZelkConfig& config, const std::filesystem::path& checkout,
    const std::filesystem::path& executable, const std::string& remote);

}  // namespace zelk::push_credential
