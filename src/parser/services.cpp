/*
 * Looks at the working directory and the user's home to answer three separate questions: which
 * language a project uses, where a symbol can be looked up, and which secrets are allowed. The
 * functions share no state. None of them reports an error to its caller: a file or directory that
 * cannot be read counts as one that is not there.
 */
#include "parser/services.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::parser {

namespace stdfs = std::filesystem;

// Marker files win over extensions, and Python is tried before Node and Node before Rust, so a
// directory with both package.json and Cargo.toml is node.
Ecosystem detect_ecosystem() {
  std::error_code ec;
  auto exists = [&](const char* name) { return stdfs::exists(stdfs::path(name), ec); };
  if (exists("requirements.txt") || exists("pyproject.toml") || exists("setup.py")) return Ecosystem::python;
  if (exists("package.json")) return Ecosystem::node;
  if (exists("Cargo.toml")) return Ecosystem::rust;
  // Without a marker file the first matching extension decides. Directory order is unspecified, so
  // a mix of .py and .ts files may go either way.
  stdfs::directory_iterator it(".", ec);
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
                                                     std::string_view file_name) {
  if (ecosystem == Ecosystem::none) return std::nullopt;
  // Matched anywhere in the symbol, whichever ecosystem other than none was passed.
  if (symbol.find("axum::") != std::string_view::npos) return std::string("https://github.com/tokio-rs/axum");
  if (symbol.find("git2::") != std::string_view::npos) return std::string("https://github.com/rust-lang/git2-rs");
  std::string cwd;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) cwd = buf;
  std::string out = "file://";
  out += cwd;
  out += '/';
  out += file_name;
  return out;
}

std::vector<std::string> load_secret_allowlist() {
  auto home = zelk::fs::home_dir();
  if (!home) return {};
  auto text = zelk::fs::read_file(*home / ".zelk" / "credentials.json");
  if (!text) return {};
  auto doc = zelk::json::parse(*text);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("secret_allowlist");
  if (it == doc->end() || !it->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& item : *it) {
    // A list that does not read as texts makes the whole configuration the default.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace zelk::parser
