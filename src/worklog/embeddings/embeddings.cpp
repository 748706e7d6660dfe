/*
 * Turns a text into a vector paired with the name of its model, and reports no errors on the way:
 * a failed remote step of whatever kind becomes an empty result that moves control on to the next
 * source. Settings come first, from from_config; embed then trims the text, hands it to
 * embed_remote and, when that yields nothing, to embed_local. The local path hashes words and
 * their three-character windows into signed buckets and scales the result to unit length. No state
 * is kept between calls.
 */
#include "worklog/embeddings/embeddings.hpp"

#include <bit>
#include <chrono>
#include <cmath>

#include "config/config.hpp"
#include "zelk/crypto.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::embeddings {

namespace {

// Applies to each request, so a text that fails at both providers can wait it out twice before the
// local vector is made.
constexpr std::chrono::milliseconds kTimeout{8000};

// The numbers of a JSON array as 32-bit floats, other members skipped.
std::vector<float> floats_of(const Json& array) {
  std::vector<float> out;
  for (const auto& v : array) {
    // Integers count as numbers too, and a skipped member leaves no hole: [0.5, 1, "x", -2] gives
    // three floats.
    if (v.is_number()) out.push_back(static_cast<float>(v.get<double>()));
  }
  return out;
}

// The HTTP status is not looked at here: a JSON error object comes back like any other reply, so
// callers must check the shape before using it.
std::optional<Json> post(const std::string& url, std::vector<http::Header> headers, const Json& body) {
  http::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = std::move(headers);
  r.headers.push_back({"content-type", "application/json", false});
  r.body = body.dump();
  r.timeout = kTimeout;
  r.connect_timeout = kTimeout;
  auto reply = http::send(r);
  if (!reply) return std::nullopt;
  auto parsed = json::parse(reply->body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A feature gets the same bucket and sign each time, so repeats add up, while different features
// sharing a bucket may cancel out. The vector must hold kLocalDimensions entries.
void add_feature(std::vector<float>& v, std::string_view feature) {
  std::string bytes(feature);
  // The appended bytes are part of the hash input; other bytes would move features to other
  // buckets and make new vectors incomparable with earlier ones under the same model name.
  bytes.push_back(static_cast<char>(0xFF));
  const std::size_t bucket = static_cast<std::size_t>(siphash13(bytes) % kLocalDimensions);
  bytes.push_back(static_cast<char>(0x37));
  bytes.push_back(static_cast<char>(0x9E));
  const float sign = (siphash13(bytes) % 2 == 0) ? 1.0f : -1.0f;
  v[bucket] += sign;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) { return zelk::crypto::siphash13(bytes); }

namespace {

// The settings of a record; `key` looks a provider's key up only when a remote
// service may be asked.
template <typename KeyOf>
Settings settings_of(const config::ZelkConfig& config, KeyOf&& key) {
  Settings s;
  s.use_local_embeddings = config.use_local_embeddings;
  if (!s.use_local_embeddings) {
    s.openai_key = key("openai");
    s.gemini_key = key("gemini");
  }
  return s;
}

}  // namespace

Settings from_config(const repo::Context& context) {
  return settings_of(config::ConfigDerudur::load(context),
                     [&](std::string_view provider) { return config::ConfigDerudur::get_api_key(provider, context); });
}

std::optional<Embedding> embed_remote(std::string_view text, const Settings& settings) {
  if (settings.use_local_embeddings) return std::nullopt;
  if (settings.openai_key) {
    Json body = Json::object();
    body["model"] = "text-embedding-3-small";
    body["input"] = std::string(text);
    auto reply = post(settings.openai_base + "/v1/embeddings",
                      {{"Authorization", "Bearer " + *settings.openai_key, true}}, body);
    // Each level is tested before it is indexed, so an error object or an empty list falls through
    // to Gemini.
    if (reply && reply->is_object() && reply->contains("data") && (*reply)["data"].is_array() &&
        !(*reply)["data"].empty()) {
      const Json& first = (*reply)["data"][0];
      if (first.is_object() && first.contains("embedding") && first["embedding"].is_array()) {
        auto v = floats_of(first["embedding"]);
        if (!v.empty()) return Embedding{std::move(v), std::string(kOpenAiModel)};
      }
    }
  }
  if (settings.gemini_key) {
    Json body = Json::object();
    body["model"] = "models/gemini-embedding-001";
    // A brace list of string-keyed pairs becomes an object, and Json::array forces the list around
    // the one part: {"parts":[{"text":"why"}]}.
    body["content"] = Json{{"parts", Json::array({Json{{"text", std::string(text)}}})}};
    // The key travels in a header: a URL ends up in logs and error texts.
    auto reply = post(settings.gemini_base + "/v1beta/models/gemini-embedding-001:embedContent",
                      {{"x-goog-api-key", *settings.gemini_key, true}}, body);
    if (reply && reply->is_object() && reply->contains("embedding") && (*reply)["embedding"].is_object()) {
      const Json& e = (*reply)["embedding"];
      if (e.contains("values") && e["values"].is_array()) {
        auto v = floats_of(e["values"]);
        if (!v.empty()) return Embedding{std::move(v), std::string(kGeminiModel)};
      }
    }
  }
  return std::nullopt;
}

Embedding embed_local(std::string_view text) {
  std::vector<float> v(kLocalDimensions, 0.0f);
  const std::string lower = text::to_lower(text);
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < lower.size();) {
    const auto c = text::utf8_at(lower, i);
    if (c.valid && text::is_alphanumeric(c.value)) {
      current.append(lower, i, c.length);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
    i += c.length;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  for (const auto& token : tokens) {
    // The size is in bytes: "a" is skipped, while "é" with its two bytes stays.
    if (token.size() < 2) continue;
    add_feature(v, token);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < token.size(); i = text::utf8_next(token, i)) starts.push_back(i);
    if (starts.size() < 3) continue;
    // The end offset closes the last window. "parser" has seven offsets then, giving par, ars, rse
    // and ser; "abc" has four, so its one window is the token itself, counted twice.
    starts.push_back(token.size());
    for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
      add_feature(v, std::string_view(token).substr(starts[k], starts[k + 3] - starts[k]));
    }
  }
  float sum = 0.0f;
  for (const float x : v) sum += x * x;
  // A text without usable tokens stays all zeros, as dividing by a zero length would give NaN.
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
  return {std::move(v), std::string(kLocalModel)};
}

std::optional<Embedding> embed(std::string_view text, const Settings& settings) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto remote = embed_remote(trimmed, settings)) return remote;
  return embed_local(trimmed);
}

}  // namespace zelk::embeddings
