// Which files take part in the collaboration mode. Build output, dependency
// trees, zelk's and git's own folders and anything that looks like a secret,
// a binary or a medium stay out; so does a file over 5 MiB.

#include <array>
#include <string_view>
#include <sys/stat.h>

#include "live/crdt/crdt.hpp"

namespace zelk::crdt {

namespace {

constexpr std::array<std::string_view, 7> kExcludedDirs = {"target/", "node_modules/", ".zelk/", ".git/",
                                                           ".ssh/",   "dist/",         "build/"};
constexpr std::array<std::string_view, 8> kSecretNames = {"id_rsa", "id_dsa",   "id_ecdsa",   "id_ed25519",
                                                          ".netrc", ".pgpass",  ".htpasswd",  "credentials"};
constexpr std::array<std::string_view, 35> kExcludedExtensions = {
    "keystore", "pem", "key", "p12", "pfx", "jks", "asc", "gpg",                                     // keys
    "jpeg", "jpg", "png", "gif", "webp", "bmp", "ico", "pdf", "mp3", "mp4", "mov", "wav", "flac",  // media
    "zip", "tar", "gz", "xz", "bz2", "7z",                                                          // archives
    "wasm", "so", "dylib", "dll", "exe", "o", "a", "bin"};                                          // binaries

bool in_excluded_dir(std::string_view path) {
  for (std::string_view dir : kExcludedDirs) {
    if (path.starts_with(dir)) return true;
    if (path.find("/" + std::string(dir)) != std::string_view::npos) return true;
  }
  return false;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_crdt_eligible(const repo::Context& context, const std::filesystem::path& path) {
  const std::string text = json::utf8_lossy(path.string());
  if (in_excluded_dir(text)) return false;
  const std::string name = path.filename().string();
  if (json::is_valid_utf8(name)) {
    if (name == ".env" || name.starts_with(".env.")) return false;
    for (std::string_view secret : kSecretNames) {
      if (name == secret) return false;
    }
    if (const auto dot = name.rfind('.'); dot != std::string::npos) {
      const std::string ext = lower_ascii(name.substr(dot + 1));
      for (std::string_view excluded : kExcludedExtensions) {
        if (ext == excluded) return false;
      }
    }
  }
  // The size of what stands at the path itself (a link is not followed to
  // a large file elsewhere); a file that cannot be looked at takes part.
  struct stat st {};
  const std::filesystem::path at = path.is_absolute() ? path : context.cwd / path;
  if (::lstat(at.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kMaxDocumentBytes) return false;
  return true;
}

}  // namespace zelk::crdt
