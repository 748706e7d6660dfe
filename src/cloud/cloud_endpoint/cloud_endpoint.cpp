/*
 * Settles the base address, the bearer token and the certificate pin of a cloud call. Address and
 * token each ask the environment first and fall back to the stored value the caller passes in,
 * with blank or non-UTF-8 text treated as absent in both places. On the client side, fingerprint
 * text is reduced to an optional pin, which `send` then puts on each request.
 */
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"

#include "cloud/server_credentials/server_credentials.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"

namespace zelk::cloud_endpoint {

namespace {

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::string> trimmed_nonblank(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> from_env(const repo::Context& ctx, std::string_view name) {
  auto value = ctx.var(name);
  if (!value || !text::is_utf8(*value)) return std::nullopt;
  return trimmed_nonblank(*value);
}

std::optional<std::string> token(const repo::Context& ctx, const std::optional<std::string>& stored) {
  if (auto t = from_env(ctx, "ZELK_CLOUD_TOKEN")) return t;
  // Comes after the token variable, so an address and token that are both from the environment
  // still work together. A blank address counts as unset and lets the stored token through.
  if (from_env(ctx, "ZELK_CLOUD_URL")) return std::nullopt;
  if (!stored || !text::is_utf8(*stored)) return std::nullopt;
  return trimmed_nonblank(*stored);
}

std::optional<std::string> origin(const repo::Context& ctx, const std::optional<std::string>& stored) {
  std::optional<std::string> base = from_env(ctx, "ZELK_CLOUD_URL");
  if (!base && stored && text::is_utf8(*stored)) base = trimmed_nonblank(*stored);
  if (!base) return std::nullopt;
  return without_trailing_slashes(*base);
}

std::string origin_or(const repo::Context& ctx, const std::optional<std::string>& stored, std::string_view fallback) {
  if (auto o = origin(ctx, stored)) return *o;
  return without_trailing_slashes(fallback);
}

std::string origin_or_public(const repo::Context& ctx, const std::optional<std::string>& stored) {
  return origin_or(ctx, stored, kPublicApiOrigin);
}

Result<http::Response> CloudClient::send(http::Request request) const {
  // Replaces whatever time-out the request came with. A pin already on the request is replaced
  // only when this client has one.
  request.timeout = timeout;
  if (pinned_cert_sha256) request.pinned_cert_sha256 = pinned_cert_sha256;
  return http::send(request);
}

std::optional<std::string> pin_from_text(std::string_view text) {
  std::string_view fp = text::trim_ascii(text);
  // Keeps what follows the last "=": "sha256 Fingerprint=AA:BB" becomes "AA:BB".
  if (auto eq = fp.rfind('='); eq != std::string_view::npos) fp.remove_prefix(eq + 1);
  if (fp.size() > 7 && text::to_lower_ascii(std::string(fp.substr(0, 7))) == "sha256:") fp.remove_prefix(7);
  std::string hex;
  for (char c : fp)
    if (c != ':') hex.push_back(c);
  // A SHA-256 digest is 32 bytes, hence 64 digits. Their case is kept as written.
  if (hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return hex;
  return std::nullopt;
}

CloudClient cloud_http_client(const config::ZelkConfig& config, const repo::Context& context) {
  CloudClient client;
  if (!config.accept_self_signed || !context.home) return client;
  // The pin a join stored for the host it verified comes first; the host
  // service's file names the certificate of a host running on this machine.
  if (auto stored = json::string_member(server_credentials::read(context), "tls_fingerprint")) {
    // Text that yields no pin falls through to the host's file.
    if (auto pin = pin_from_text(*stored)) {
      client.pinned_cert_sha256 = pin;
      return client;
    }
  }
  auto text = fs::read_file(repo::HomeLayout(*context.home).mothership_fingerprint(), {.max_bytes = 4096});
  if (text) client.pinned_cert_sha256 = pin_from_text(*text);
  return client;
}

CloudClient cloud_http_client(const config::ZelkConfig& config, const std::optional<std::filesystem::path>& home) {
  repo::Context context;
  context.home = home;
  return cloud_http_client(config, context);
}

}  // namespace zelk::cloud_endpoint
