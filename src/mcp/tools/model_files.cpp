// Reading files for the language-model tools, confined to the work tree.

#include "mcp/tools/model_files.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

// Turns a path named by an agent into display text, or into file text fit for a prompt. Both
// resolve relative paths against the server's directory, but only reading applies the confinement
// check. The other two functions count and shorten text already in memory.
std::string resolve_shown_path(const McpContext& ctx, std::string_view file_path) {
  stdfs::path given{std::string(file_path)};
  if (given.is_absolute()) return std::string(file_path);
  return json::utf8_lossy((ctx.cwd / given).string());
}

Result<std::string> read_for_model(const McpContext& ctx, std::string_view file_path) {
  if (auto escape = path_escape(ctx, file_path)) return fail(*escape);
  stdfs::path given{std::string(file_path)};
  const stdfs::path full = given.is_absolute() ? given : ctx.cwd / given;
  // The checked place is the one read: the path with its links resolved.
  std::error_code ec;
  stdfs::path real = stdfs::weakly_canonical(full, ec);
  if (ec) real = full;
  auto text = fs::read_file(real);
  if (!text) {
    std::string why = text.error().message;
    const std::string prefix = fmt::format("failed to read {}: ", real.string());
    // The tools print the path themselves, so it is removed here to avoid naming it twice.
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    return fail(why);
  }
  if (!json::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

std::size_t count_lines(std::string_view text) {
  std::size_t n = 0;
  // The comparison adds 1 per line feed: "a\nb" gives 1 plus 1 for its open last line, "a\n" gives
  // 1.
  for (char c : text) n += c == '\n';
  if (!text.empty() && text.back() != '\n') ++n;
  return n;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace zelk::mcp
