#pragma once
// Saved scrollback: what the page hands over for a terminal, kept gzip'd
// under ~/.zelk/terminal-sessions/{repo}/{id}.scrollback.gz, and given back
// as text when the page shows that terminal again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk_shell::terminal::scrollback {

inline constexpr std::size_t kSizeCap = 2 * 1024 * 1024;
inline constexpr double kTrimTarget = kSizeCap * 0.9;
inline constexpr int kMaxTrims = 4;

std::optional<std::filesystem::path> repo_dir(const zelk::repo::Context& context, const std::string& repo_root);
std::string safe_term_id(const std::string& id);
std::optional<std::filesystem::path> scrollback_path(const zelk::repo::Context& context, const std::string& repo_root,
                                                     const std::string& term_id);
std::expected<std::string, std::string> gzip(std::string_view data);

std::expected<void, std::string> save(const zelk::repo::Context& context, const std::string& repo_root,
                                      const std::string& term_id, const std::vector<std::uint8_t>& data);
std::string load(const zelk::repo::Context& context, const std::string& repo_root, const std::string& term_id);
void prune(const zelk::repo::Context& context, const std::string& repo_root, const std::vector<std::string>& keep);

}  // namespace zelk_shell::terminal::scrollback
