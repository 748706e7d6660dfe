#include "cloud/cloud_endpoint/cloud_endpoint.hpp"

#include "zelk/fs.hpp"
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
  request.timeout = timeout;
  if (pinned_cert_sha256) request.pinned_cert_sha256 = pinned_cert_sha256;
  return http::send(request);
}

CloudClient cloud_http_client(const config::ZelkConfig& config, const std::optional<std::filesystem::path>& home) {
  CloudClient client;
  if (!config.accept_self_signed || !home) return client;
  auto text = fs::read_file(repo::HomeLayout(*home).mothership_fingerprint(), {.max_bytes = 4096});
  if (!text) return client;
  // Hex digits, any case, with or without colons, optionally after "sha256:"
  // or openssl's "sha256 Fingerprint=": whatever the sign-in wrote.
  std::string_view fp = text::trim_ascii(*text);
  if (auto eq = fp.rfind('='); eq != std::string_view::npos) fp.remove_prefix(eq + 1);
  if (fp.size() > 7 && text::to_lower_ascii(std::string(fp.substr(0, 7))) == "sha256:") fp.remove_prefix(7);
  std::string hex;
  for (char c : fp)
    if (c != ':') hex.push_back(c);
  if (hex.size() == 64 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    client.pinned_cert_sha256 = hex;
  return client;
}

}  // namespace zelk::cloud_endpoint
