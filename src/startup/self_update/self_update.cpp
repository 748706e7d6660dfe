/*
 * Replaces the running executable with a newer release, but only once its signature has been
 * checked. perform_update drives the steps in order: check, confirm, download asset and signature,
 * verify_asset, then install. Bytes stay in memory until they verify, so a failure before install
 * leaves the disk untouched. The version from the check goes into both the URL and the signed
 * text, which ties the download to the release that was announced.
 */
#include "startup/self_update/self_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/http.hpp"

namespace zelk::self_update {

namespace {

std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

std::string paint(bool colour, std::string_view code, std::string_view text) {
  return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// A version as it may stand in a download path and in the signed text: no
// separators, no blanks, nothing a URL would read as structure.
bool plain_version(std::string_view v) {
  // The character list admits "0.20.0-rc.1" and rejects "0.20.0/x". Dots are allowed singly, so
  // "1..2" passes the loop and is refused by the last test.
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '+';
    if (!ok) return false;
  }
  return v.find("..") == std::string_view::npos;
}

// Returns a view into the caller's text, which must stay alive while the result is used.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool permission_refused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

Result<http::Response> get(const std::string& url, std::size_t cap) {
  http::Request request;
  request.url = url;
  request.timeout = std::chrono::seconds(30);
  // The cap differs by use: kMaxAssetBytes for the binary, 4096 bytes for its signature.
  request.max_body = cap;
  request.max_redirects = kMaxRedirects;
  return http::send(request);
}

bool success_status(long status) { return status >= 200 && status <= 299; }

// Writes the verified body beside the executable and renames it over it. The
// temporary file is created exclusively and never through a link; a leftover
// of an earlier run is unlinked first (unlink removes a link, not its target).
Result<void> install(const std::filesystem::path& exe, std::string_view body) {
  // The temporary file sits in the executable's own directory, because rename cannot cross file
  // systems.
  const std::filesystem::path tmp = temp_path(exe);
  // A missing file is the normal case. Other failures are left to the open below: if the name is a
  // directory, for example, O_EXCL makes that open fail.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && permission_refused(errno))
    return fail(fmt::format("Cannot write to {} — the zelk binary is in a root-owned directory.\n"
                            "   Re-run with: sudo zelk update",
                            tmp.string()));
  // Mode 0600 keeps the file private and not executable until its content is complete.
  const int fd = fs::open_retry(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (permission_refused(err))
      return fail(fmt::format("Cannot write to {} — the zelk binary is in a root-owned directory.\n"
                              "   Re-run with: sudo zelk update",
                              tmp.string()));
    return fail(fmt::format("Failed to create temp file {}: {}", tmp.string(), fs::errno_text(err)));
  }
  fs::UniqueFd file(fd);
  // Used for each failure once the temporary file exists. The message is built before the call, so
  // its errno text belongs to the failed step and not to this unlink.
  auto drop = [&](std::string message) {
    ::unlink(tmp.c_str());
    return fail(std::move(message));
  };
  // Synced before the rename; otherwise a power loss could leave the executable's name on a file
  // whose data never reached the disk.
  if (!fs::write_all(file.get(), body) || ::fsync(file.get()) != 0)
    return drop(fmt::format("Failed to write {}: {}", tmp.string(), fs::errno_text(errno)));
  // fchmod is not reduced by the umask, as a mode given to open would be.
  if (::fchmod(file.get(), 0755) != 0) return drop(fmt::format("Failed to make {} executable: {}", tmp.string(),
                                                               fs::errno_text(errno)));
  // Closed before the rename because Linux refuses to execute a file that is open for writing.
  file.reset();
  // rename swaps the name in one step, so there is no moment without an executable. The running
  // process keeps the old file until it exits.
  if (::rename(tmp.c_str(), exe.c_str()) != 0) {
    const int err = errno;
    if (permission_refused(err))
      return drop(fmt::format("Cannot replace {} — the zelk binary is in a root-owned directory.\n"
                              "   Re-run with: sudo zelk update",
                              exe.string()));
    return drop(fmt::format("Failed to install new binary: {}", fs::errno_text(err)));
  }
  // The rename is only durable once the directory is.
  if (fs::UniqueFd dir(::open(exe.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0)
    (void)::fsync(dir.get());  // best effort: the new binary is in place either way
  return {};
}

}  // namespace

std::string asset_name() { return fmt::format("zelk-{}-{}{}", "linux", "amd64", ""); }

std::string download_url(std::string_view base, std::string_view version, std::string_view asset) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/v{}/{}", base, version, asset);
}

std::filesystem::path temp_path(const std::filesystem::path& executable) {
  std::filesystem::path p = executable;
  p.replace_extension("tmp");
  return p;
}

std::string signed_text(std::string_view version, std::string_view asset, std::string_view sha256_hex) {
  // These bytes must match what the signer signed exactly. A changed space or a dropped final
  // newline would make existing signatures fail.
  return fmt::format("zelk release v{}\nasset {}\nsha256 {}\n", version, asset, sha256_hex);
}

Result<void> verify_asset(std::string_view body, std::string_view sig, std::string_view version,
                          std::string_view asset, std::string_view release_key) {
  auto key_bytes = crypto::hex_decode(trim(release_key));
  // The size is checked before the memcpy, which copies 32 bytes whatever the source holds.
  if (!key_bytes || key_bytes->size() != 32) return fail("the release key is not 64 hex digits");
  crypto::Ed25519Public key{};
  std::memcpy(key.data(), key_bytes->data(), key.size());

  std::string raw;
  // Exactly 64 bytes are taken as raw and left untrimmed, since a raw signature may begin or end
  // with a byte that looks like a blank. The base64 form of 64 bytes has 88 characters, so the two
  // cannot be confused.
  if (sig.size() == 64) {
    raw = std::string(sig);
  } else if (auto decoded = crypto::base64_decode_strict(trim(sig)); decoded && decoded->size() == 64) {
    raw = std::move(*decoded);
  } else {
    return fail("the signature file does not hold one Ed25519 signature");
  }
  crypto::Ed25519Signature signature{};
  std::memcpy(signature.data(), raw.data(), signature.size());
  // The digest is computed from the body received, and the version and asset are those the caller
  // expects. A signature over another version therefore fails even when the file is identical.
  const std::string text = signed_text(version, asset, crypto::sha256_hex(body));
  if (!crypto::ed25519_verify(key, text, signature))
    return fail(fmt::format("the signature does not match {} v{} by the release key", asset, version));
  return {};
}

Result<void> perform_update(const Settings& settings, const Services& services, std::ostream& out) {
  const bool c = settings.colour;
  out << fmt::format("{} Checking for latest release...\n", paint(c, "\x1b[1m", "📡")) << std::flush;
  const std::optional<std::string> newer = services.check();
  // Runs when Zelk is up to date and after a successful install, but not after a refusal or an
  // error.
  auto refresh = [&] {
    services.refresh_integrations();
    services.refresh_owned_integrations();
  };
  if (!newer) {
    out << fmt::format("{} Zelk is already up to date (v{}).\n", paint(c, "\x1b[1;32m", "✓"),
                       settings.current_version);
    refresh();
    return {};
  }
  // Must come before the version is put into the URL and the signed text.
  if (!plain_version(*newer)) return fail(fmt::format("the release names an unusable version `{}`", *newer));
  out << fmt::format("{} Update available: {} -> {}\n", paint(c, "\x1b[1m", "🚀"),
                     paint(c, "\x1b[33m", settings.current_version), paint(c, "\x1b[32m", *newer))
      << std::flush;
  // Three outcomes: an error when the question cannot be asked, a plain success without changes on
  // no, and the download on yes.
  auto yes = services.confirm("Do you want to download and install the update?");
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return {};

  const std::string asset = asset_name();
  const std::string url = download_url(settings.download_base, *newer, asset);
  out << fmt::format("{} Downloading binary from {}...\n", paint(c, "\x1b[1m", "\u2b07\ufe0f "),
                     paint(c, "\x1b[2m", url))
      << std::flush;
  auto reply = get(url, kMaxAssetBytes);
  if (!reply) return std::unexpected(reply.error());
  if (!success_status(reply->status))
    return fail(fmt::format("Failed to download update: HTTP {}", http::status_text(reply->status)));

  // Fetched from the asset's final URL plus ".sig". Any failure here stops the update, so an
  // unsigned asset is never installed.
  auto sig = get(url + ".sig", 4096);
  if (!sig) return fail(fmt::format("Cannot verify the update: its signature could not be fetched: {}",
                                    sig.error().message));
  if (!success_status(sig->status))
    return fail(fmt::format("Cannot verify the update: no signature for {} (HTTP {})", asset,
                            http::status_text(sig->status)));
  if (auto ok = verify_asset(reply->body, sig->body, *newer, asset, settings.release_key); !ok)
    return fail(fmt::format("Refusing the update: {}; nothing was changed", ok.error().message));

  auto exe = services.executable();
  if (!exe) return std::unexpected(exe.error());
  // The first step that touches the disk; everything above can fail without leaving a trace.
  if (auto done = install(*exe, reply->body); !done) return done;

  out << fmt::format("{} Zelk updated successfully to v{}!\n", paint(c, "\x1b[1;32m", "✓"), *newer);
  refresh();
  return {};
}

}  // namespace zelk::self_update
