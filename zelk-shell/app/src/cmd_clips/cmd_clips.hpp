#pragma once
// Images and files the user keeps at hand, as plain files in ~/.zelk/clips:
// the files are the whole state, each record comes from a file's name and
// metadata, and after every save the folder keeps its 50 newest files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_clips {

zelk::Result<std::filesystem::path> clips_dir(const zelk::repo::Context& context);
// Trimmed; every character but A-Z, a-z, 0-9, "-", "." and "_" becomes "_".
std::string sanitise(std::string_view name);
// "%Y-%m-%dT%H-%M-%S" in UTC.
std::string iso_stamp(std::uint64_t ms);
std::optional<zelk::Json> entry_for(const std::filesystem::path& path, std::uint64_t now_ms);
void prune(const std::filesystem::path& dir);

zelk::Result<zelk::Json> list(const zelk::repo::Context& context);
zelk::Result<zelk::Json> save_image(const zelk::repo::Context& context, const std::string& name, const std::string& data_b64);
zelk::Result<zelk::Json> import_external_file(const zelk::repo::Context& context, const std::filesystem::path& source);
zelk::Result<void> remove(const zelk::repo::Context& context, const std::string& id);
zelk::Result<void> clear(const zelk::repo::Context& context);
// The bytes of an image clip: "not found", "not an image clip: .{ext}", "read: {}".
zelk::Result<std::string> read_image_clip(const zelk::repo::Context& context, const std::string& id);
zelk::Result<std::string> read_dataurl(const zelk::repo::Context& context, const std::string& id);

}  // namespace zelk_shell::cmd_clips
