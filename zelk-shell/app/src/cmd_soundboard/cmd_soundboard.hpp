#pragma once
// Short audio clips per repository, kept in ~/.zelk/soundboard/<key>/ where
// the key is the first 8 bytes of SHA-256 of the repository text. The folder
// is the whole state: every record comes from a file's name and size.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::cmd_soundboard {

inline constexpr std::size_t kMaxClipBytes = 2097152;

struct SoundboardClip {
  std::string id, name, ext;
  std::uint64_t uploaded_at_ms = 0;
  std::uint64_t size_bytes = 0;
};
zelk::Json to_json(const SoundboardClip& clip);

zelk::Result<std::filesystem::path> clips_dir(const zelk::repo::Context& context, std::string_view repo_root);
// Letters, digits, "-" and "_" kept; space and "." become "_"; the rest
// dropped; "clip" when nothing is left; at most 48 bytes.
std::string sanitize_name(std::string_view name);
std::vector<SoundboardClip> read_dir_clips(const std::filesystem::path& dir);

zelk::Result<SoundboardClip> upload(const zelk::repo::Context& context, std::string_view repo_root, std::string_view name,
                                    std::string_view ext, std::string_view bytes);
zelk::Result<std::vector<SoundboardClip>> list(const zelk::repo::Context& context, std::string_view repo_root);
zelk::Result<std::string> read(const zelk::repo::Context& context, std::string_view repo_root, std::string_view clip_id);
zelk::Result<void> remove(const zelk::repo::Context& context, std::string_view repo_root, std::string_view clip_id);

// Bytes to and from the page's array of integers 0 to 255.
zelk::Json bytes_json(std::string_view bytes);
zelk::Result<std::string> json_bytes(const zelk::Json& array);

}  // namespace zelk_shell::cmd_soundboard
