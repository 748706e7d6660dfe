// Reading files for the language-model tools, confined to the work tree.

#include "mcp/tools/model_files.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "mcp/tools/tools.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace stdfs = std::filesystem;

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
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    return fail(why);
  }
  if (!json::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace zelk::mcp
