// The bundle digest: one SHA-256 stream over the manifest without its
// signature and over every visible regular file below the root.

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_plugin_sign/plugin_sign.hpp"

namespace zelk_plugin_sign {

namespace stdfs = std::filesystem;

namespace {

zelk::Error io_error(const stdfs::path& path, const std::error_code& ec) {
  return zelk::Error{path.string() + ": " + ec.message(), zelk::Reason::io};
}

// The caller named the bundle directory (it may be a linked working tree
// under ~/.zelk/plugins), so links on the way to it are followed; the walk
// itself never follows one.
zelk::fs::ReadOptions bundle_read() {
  zelk::fs::ReadOptions options;
  options.follow_links = true;
  return options;
}

struct Hasher {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Hasher() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void feed(std::string_view bytes) { EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()); }
  void byte(char b) { feed(std::string_view(&b, 1)); }
  Digest finish() {
    Digest out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), out.data(), &n);
    return out;
  }
};

// The lower-case hex SHA-256 of a file, read in fixed blocks: a bundle's
// large assets cost one buffer, not their size.
zelk::Result<std::string> file_sha256_hex(const stdfs::path& path) {
  auto fd = zelk::fs::open_for_reading(path, /*follow_links=*/true);
  if (!fd) return std::unexpected(fd.error());
  Hasher h;
  std::vector<char> buf(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, std::error_code(errno, std::generic_category())));
    }
    h.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  const Digest d = h.finish();
  return zelk::crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

zelk::Result<std::vector<BundleFile>> collect_files(const stdfs::path& root) {
  std::vector<BundleFile> files;
  struct Pending {
    stdfs::path dir;
    std::string relative;  // "" for the root
  };
  std::vector<Pending> stack{{root, ""}};
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    stdfs::directory_iterator it(at.dir, ec);
    if (ec) return std::unexpected(io_error(at.dir, ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      const stdfs::path full = it->path();
      const std::string name = full.filename().string();
      if (name.empty() || name[0] == '.' || !zelk::json::is_valid_utf8(name)) continue;
      const auto status = it->symlink_status(ec);
      if (ec) return std::unexpected(io_error(full, ec));
      const std::string relative = at.relative.empty() ? name : at.relative + "/" + name;
      if (status.type() == stdfs::file_type::directory) {
        stack.push_back({full, relative});
      } else if (status.type() == stdfs::file_type::regular) {
        if (at.relative.empty() && name == kManifestName) continue;
        files.push_back({relative, full});
      }
      // Links, sockets, pipes and devices are never part of a bundle.
    }
    if (ec) return std::unexpected(io_error(at.dir, ec));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const BundleFile& a, const BundleFile& b) { return a.relative < b.relative; });
  return files;
}

zelk::Result<Digest> bundle_digest(const stdfs::path& root) {
  auto text = zelk::fs::read_file(root / kManifestName, bundle_read());
  if (!text) return std::unexpected(text.error());
  if (!zelk::json::is_valid_utf8(*text))
    return zelk::fail(std::string(kManifestName) + ": stream did not contain valid UTF-8", zelk::Reason::not_utf8);
  auto manifest = zelk::json::parse(*text);
  if (!manifest)
    return zelk::fail(std::string(kManifestName) + ": " + manifest.error().message, zelk::Reason::invalid_data);
  if (manifest->is_object()) manifest->erase("signature");
  std::string canonical;
  write_canonical(*manifest, canonical);

  Hasher outer;
  outer.feed(kDigestLabel);
  outer.byte('\n');
  outer.feed("manifest");
  outer.byte('\0');
  outer.feed(canonical);
  outer.byte('\0');

  auto files = collect_files(root);
  if (!files) return std::unexpected(files.error());
  for (const auto& file : *files) {
    auto hex = file_sha256_hex(file.full);
    if (!hex) return std::unexpected(hex.error());
    outer.feed(file.relative);
    outer.byte('\0');
    outer.feed(*hex);
    outer.byte('\0');
  }
  return outer.finish();
}

}  // namespace zelk_plugin_sign
