/*
 * Answers the updater's commands by turning each found release into a numbered entry in pending_
 * that later commands name by its `rid`. A check creates the entry, a download adds the verified
 * file's path to it, and a successful install removes it, so the calls must come in that order.
 * The mutex guards pending_ and next_rid_, and is released during network and file work.
 */
#include "updater/commands.hpp"

#include <fmt/format.h>

#include "fs_atomic/fs_atomic.hpp"
#include "update_server.hpp"
#include "zelk/fs.hpp"


namespace zelk_shell::updater {

using zelk::Json;

// The endpoints run from most to least specific, the order in which check() tries them. The
// doubled braces are literal text here, filled in later. An empty host leaves the list empty,
// which check() reports as an error.
Settings built_in_settings(std::string current_version) {
  Settings s;
  s.current_version = std::move(current_version);
  s.pubkey = ZELK_SHELL_UPDATE_PUBKEY;
  const std::string host = ZELK_SHELL_UPDATE_HOST;
  if (!host.empty())
    s.endpoints = {"https://" + host + "/updates/beta/{{target}}-{{arch}}/latest.json",
                   "https://" + host + "/updates/beta/{{target}}/latest.json", "https://" + host + "/updates/latest.json"};
  return s;
}

std::optional<zelk::Result<Json>> Commands::run(std::string_view command, const Json& args) {
  if (command == "check") return check();
  if (command == "download") return download(args);
  if (command == "install") return install(args);
  // Both steps read the same `rid`, and install runs only once download has recorded a verified
  // file.
  if (command == "download_and_install") {
    auto fetched = download(args);
    if (!fetched) return std::unexpected(fetched.error());
    return install(args);
  }
  return std::nullopt;
}

// A negative number, a fraction, a string or arguments that are no object all get the same error.
zelk::Result<std::uint64_t> Commands::rid_of(const Json& args) const {
  auto it = args.is_object() ? args.find("rid") : args.end();
  if (it == args.end() || !it->is_number_unsigned())
    return zelk::fail("invalid args `rid` for command `plugin:updater`: expected a resource id");
  return it->get<std::uint64_t>();
}

zelk::Result<Json> Commands::check() {
  if (settings_.endpoints.empty() || settings_.pubkey.empty())
    return zelk::fail("this build names no update server");
  auto found = updater::check(settings_);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json(nullptr);
  // Locked only after the server has answered, so a slow check does not hold up other commands.
  std::lock_guard lock(mutex_);
  const std::uint64_t rid = next_rid_++;
  const Release& r = **found;
  pending_[rid] = Pending{r, std::nullopt};
  Json out = Json::object();
  out["rid"] = rid;
  out["currentVersion"] = settings_.current_version;
  out["version"] = r.version;
  out["date"] = nullptr;
  out["body"] = r.notes;
  out["rawJson"] = {{"version", r.version}, {"notes", r.notes}, {"url", r.url}};
  return out;
}

zelk::Result<Json> Commands::download(const Json& args) {
  auto rid = rid_of(args);
  if (!rid) return std::unexpected(rid.error());
  Release release;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(*rid);
    if (it == pending_.end()) return zelk::fail(fmt::format("resource id {} is invalid", *rid));
    // Copied so that the download can run without the lock.
    release = it->second.release;
  }
  auto file = updater::download(settings_, release, staging_);
  if (!file) return std::unexpected(file.error());
  std::lock_guard lock(mutex_);
  // Looked up again because an install may have erased the entry while the lock was free.
  if (auto it = pending_.find(*rid); it != pending_.end()) it->second.verified = *file;
  return Json(nullptr);
}

zelk::Result<Json> Commands::install(const Json& args) {
  auto rid = rid_of(args);
  if (!rid) return std::unexpected(rid.error());
  std::filesystem::path file;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(*rid);
    if (it == pending_.end()) return zelk::fail(fmt::format("resource id {} is invalid", *rid));
    if (!it->second.verified) return zelk::fail("the update has not been downloaded");
    file = *it->second.verified;
  }
  auto bytes = zelk::fs::read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  // One rename puts the new program in place; the old one runs on until the
  // process restarts.
  auto placed = fs_atomic::replace(program_, *bytes, 0755);
  if (!placed)
    return zelk::fail(fmt::format("install {}: {}", program_.string(), placed.error().detail));
  std::lock_guard lock(mutex_);
  // Erased only after the replacement succeeded, so a failed install can be retried with the same
  // `rid`.
  pending_.erase(*rid);
  return Json(nullptr);
}

}  // namespace zelk_shell::updater
