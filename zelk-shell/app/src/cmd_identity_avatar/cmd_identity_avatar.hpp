#pragma once
// Photos the user picks for people, kept per e-mail address in
// ~/.zelk/avatars.json as data URLs.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_identity_avatar {

inline constexpr std::uintmax_t kMaxPhotoBytes = 3145728;

// Trimmed of white space, then lower-cased by the full Unicode mapping.
std::string normalise_key(std::string_view key);
// "data:{mime};base64,{bytes}"
std::string data_url(std::string_view mime, std::string_view bytes);

zelk::Result<std::filesystem::path> avatars_path(const zelk::repo::Context& context);
// Keys in byte order; empty on any problem.
std::map<std::string, std::string> read_map(const zelk::repo::Context& context);
zelk::Result<void> write_map(const zelk::repo::Context& context, const std::map<std::string, std::string>& map);
zelk::Json map_json(const std::map<std::string, std::string>& map);

zelk::Result<std::string> identity_avatar_set_from_path(const zelk::repo::Context& context, const std::string& email,
                                                        const std::string& path);
zelk::Result<void> identity_avatar_clear(const zelk::repo::Context& context, const std::string& email);

}  // namespace zelk_shell::cmd_identity_avatar
