#pragma once
// A picture per person from the public avatar service, fetched once and then
// kept in ~/.zelk/avatar-cache.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_fallback_avatar {

inline constexpr std::size_t kMaxPortraitBytes = 524288;

// The service this build asks (an https origin); tests give their own.
std::string service_origin();

zelk::Result<std::filesystem::path> cache_dir(const zelk::repo::Context& context);
// <cache>/<first 32 hex digits of SHA-256 of the normalised key>.img
zelk::Result<std::filesystem::path> cache_path(const zelk::repo::Context& context, std::string_view key);
// The bytes as a data URL when they are a PNG, JPEG, GIF or WebP image.
std::optional<std::string> to_data_url(std::string_view bytes);
std::optional<std::string> read_cached(const zelk::repo::Context& context, std::string_view key);
zelk::Result<void> write_cached(const zelk::repo::Context& context, std::string_view key, std::string_view bytes);

zelk::Json fallback_avatar_cached(const zelk::repo::Context& context, const std::vector<std::string>& keys);
// The cached picture, else one fetched from `origin` (never more than the cap
// plus one byte is read). A failure to cache is told to `warn`.
zelk::Result<std::string> fallback_avatar_fetch(const zelk::repo::Context& context, const std::string& key,
                                                const std::string& origin,
                                                const std::function<void(const std::string&)>& warn);

}  // namespace zelk_shell::cmd_fallback_avatar
