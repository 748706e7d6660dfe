#pragma once
// The page's self-update commands ("plugin:updater|check", "download",
// "install", "download_and_install"). A check hands out a resource id for
// the release it found; download fetches that release and keeps it only when
// its signature holds; install puts the verified file in the program's place
// with one rename, so a failed or tampered update leaves the program as it was.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "updater/updater.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::updater {

// The update server and key this program was built with; no endpoints when
// the build names no server.
Settings built_in_settings(std::string current_version);

class Commands {
 public:
  // `staging`: where verified downloads wait; `program`: the file install replaces.
  Commands(Settings settings, std::filesystem::path staging, std::filesystem::path program)
      : settings_(std::move(settings)), staging_(std::move(staging)), program_(std::move(program)) {}

  // The command's reply, or its error text. Unknown commands are the caller's:
  // nullopt.
  std::optional<zelk::Result<zelk::Json>> run(std::string_view command, const zelk::Json& args);

 private:
  zelk::Result<zelk::Json> check();
  zelk::Result<zelk::Json> download(const zelk::Json& args);
  zelk::Result<zelk::Json> install(const zelk::Json& args);

  struct Pending {
    Release release;
    std::optional<std::filesystem::path> verified;
  };
  zelk::Result<std::uint64_t> rid_of(const zelk::Json& args) const;

  Settings settings_;
  std::filesystem::path staging_;
  std::filesystem::path program_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Pending> pending_;
};

}  // namespace zelk_shell::updater
