/*
 * Works out which ecosystem a directory belongs to and turns symbols into locator strings.
 * Detection tries marker files first and reads the directory entries only when none is there.
 * Symbol lookup comes as a one-off call and as an object that builds its strings up front. Both
 * search the same library table and share one fallback builder, so they must keep giving equal
 * answers.
 */
#include "code/parser/services.hpp"

#include <filesystem>
#include <system_error>

namespace zelk::parser {

namespace stdfs = std::filesystem;

// The order of the checks settles mixed projects: with both package.json and Cargo.toml present
// the result is node. Filesystem errors land in ec instead of being thrown.
Ecosystem detect_ecosystem(const stdfs::path& dir) {
  std::error_code ec;
  auto exists = [&](const char* name) { return stdfs::exists(dir / name, ec); };
  if (exists("requirements.txt") || exists("pyproject.toml") || exists("setup.py")) return Ecosystem::python;
  if (exists("package.json")) return Ecosystem::node;
  if (exists("Cargo.toml")) return Ecosystem::rust;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return Ecosystem::none;
  // Not recursive, and the entry order is unspecified, so in a directory holding both a.py and
  // b.rs whichever comes first decides.
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string ext = it->path().extension().string();
    if (ext == ".py") return Ecosystem::python;
    if (ext == ".js" || ext == ".ts") return Ecosystem::node;
    if (ext == ".rs") return Ecosystem::rust;
  }
  return Ecosystem::none;
}

namespace {

// Libraries whose symbols have a fixed locator, found by a prefix anywhere in the symbol.
struct KnownLibrary {
  std::string_view prefix;
  std::string_view locator;
};
// SymbolLocator::known_ is indexed in step with this table, so both sizes must change together.
// The earlier row wins when a symbol contains both prefixes.
constexpr std::array<KnownLibrary, 2> kKnownLibraries = {{
    {"axum::", "https://github.com/tokio-rs/axum"},
    {"git2::", "https://github.com/rust-lang/git2-rs"},
}};

std::string file_locator(std::string_view file_name, std::string_view working_directory) {
  std::string out = "file://";
  out += working_directory;
  out += '/';
  out += file_name;
  return out;
}

}  // namespace

std::optional<std::string> LspClient::resolve_symbol(Ecosystem ecosystem, std::string_view symbol,
                                                     std::string_view file_name,
                                                     std::string_view working_directory) {
  if (ecosystem == Ecosystem::none) return std::nullopt;
  for (const KnownLibrary& library : kKnownLibraries)
    if (symbol.find(library.prefix) != std::string_view::npos) return std::string(library.locator);
  return file_locator(file_name, working_directory);
}

SymbolLocator::SymbolLocator(Ecosystem ecosystem, std::string_view file_name, std::string_view working_directory)
    : located_(ecosystem != Ecosystem::none) {
  if (!located_) return;
  plain_ = file_locator(file_name, working_directory);
  for (std::size_t i = 0; i < kKnownLibraries.size(); ++i) known_[i] = std::string(kKnownLibraries[i].locator);
}

// The reference points into this object, so it must not outlive the locator. For Ecosystem::none,
// plain_ was never filled and the result is empty.
const std::optional<std::string>& SymbolLocator::locate(std::string_view symbol) const {
  if (located_)
    for (std::size_t i = 0; i < kKnownLibraries.size(); ++i)
      if (symbol.find(kKnownLibraries[i].prefix) != std::string_view::npos) return known_[i];
  return plain_;
}

}  // namespace zelk::parser
