#include "code/parser/services.hpp"

#include <filesystem>
#include <system_error>

namespace zelk::parser {

namespace stdfs = std::filesystem;

Ecosystem detect_ecosystem(const stdfs::path& dir) {
  std::error_code ec;
  auto exists = [&](const char* name) { return stdfs::exists(dir / name, ec); };
  if (exists("requirements.txt") || exists("pyproject.toml") || exists("setup.py")) return Ecosystem::python;
  if (exists("package.json")) return Ecosystem::node;
  if (exists("Cargo.toml")) return Ecosystem::rust;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return Ecosystem::none;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string ext = it->path().extension().string();
    if (ext == ".py") return Ecosystem::python;
    if (ext == ".js" || ext == ".ts") return Ecosystem::node;
    if (ext == ".rs") return Ecosystem::rust;
  }
  return Ecosystem::none;
}

std::optional<std::string> LspClient::resolve_symbol(Ecosystem ecosystem, std::string_view symbol,
                                                     std::string_view file_name,
                                                     std::string_view working_directory) {
  if (ecosystem == Ecosystem::none) return std::nullopt;
  if (symbol.find("axum::") != std::string_view::npos) return std::string("https://github.com/tokio-rs/axum");
  if (symbol.find("git2::") != std::string_view::npos) return std::string("https://github.com/rust-lang/git2-rs");
  std::string out = "file://";
  out += working_directory;
  out += '/';
  out += file_name;
  return out;
}

}  // namespace zelk::parser
