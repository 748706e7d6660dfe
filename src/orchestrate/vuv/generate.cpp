// The four request forms of the planner's model call and the reading of their first reply text.

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>
#include <variant>

#include "config/config.hpp"
#include "orchestrate/vuv/vuv.hpp"
#include "zelk/json.hpp"

namespace zelk::vuv {

namespace {

constexpr std::chrono::seconds kTimeout{45};
constexpr std::string_view kMercuryModel = "mercury-2";

// The caller's temperature as the number it wrote: a float 0.3 goes out as 0.3, not as the
// double nearest to the float (0.30000001192092896).
double as_written(float value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

std::string origin_of(const repo::Context& ctx, std::string_view var, std::string fallback) {
  auto set = ctx.var(var);
  std::string origin = set && !set->empty() ? *set : std::move(fallback);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

const std::optional<std::string>& role_field(const config::ZelkConfig& c, ModelRole role) {
  switch (role) {
    case ModelRole::Architect: return c.model_architect;
    case ModelRole::Researcher: return c.model_researcher;
    case ModelRole::Auditor: return c.model_auditor;
    case ModelRole::Arbitrator: break;
  }
  return c.model_arbitrator;
}

const Json* at_path(const Json& v, std::initializer_list<std::variant<const char*, std::size_t>> path) {
  const Json* cur = &v;
  for (const auto& step : path) {
    if (const char* const* key = std::get_if<const char*>(&step)) {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(*key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      const std::size_t i = std::get<std::size_t>(step);
      if (!cur->is_array() || cur->size() <= i) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

std::string combined(std::string_view system, std::string_view user) {
  if (user.empty()) return std::string(system);
  std::string out(system);
  out += "\n\n";
  out += user;
  return out;
}

Json message(const char* role, std::string_view content) {
  Json m = Json::object();
  m["role"] = role;
  m["content"] = json::utf8_lossy(content);
  return m;
}

}  // namespace

Endpoints Endpoints::from(const repo::Context& ctx) {
  Endpoints e;
  e.anthropic = origin_of(ctx, "ZELK_ANTHROPIC_URL", e.anthropic);
  e.openai = origin_of(ctx, "ZELK_OPENAI_URL", e.openai);
  e.mercury = origin_of(ctx, "ZELK_MERCURY_URL", e.mercury);
  e.gemini = origin_of(ctx, "ZELK_GEMINI_URL", e.gemini);
  return e;
}

std::string default_model(std::string_view provider, ModelRole role) {
  if (provider == "openai") {
    switch (role) {
      case ModelRole::Architect: return "gpt-4o";
      case ModelRole::Researcher: return "gpt-4o-mini";
      default: return "o3-mini";
    }
  }
  if (provider == "anthropic") {
    return role == ModelRole::Researcher ? "claude-3-5-haiku-20241022" : "claude-3-7-sonnet-20250219";
  }
  return role == ModelRole::Architect || role == ModelRole::Auditor ? "gemini-2.5-pro" : "gemini-2.5-flash";
}

std::optional<ModelRequest> build_request(const repo::Context& ctx, std::string_view system, std::string_view user,
                                          ModelRole role, float temperature, std::string* missing) {
  const config::ZelkConfig config = config::ConfigDerudur::load(ctx);
  std::string provider = config::ConfigDerudur::get_active_provider(ctx);
  const auto& field = role_field(config, role);
  std::string model = field ? *field : default_model(provider, role);
  if (model == kMercuryModel) provider = "mercury";
  const auto key = config::ConfigDerudur::get_api_key(provider, ctx);
  if (!key) {
    if (missing) *missing = provider;
    return std::nullopt;
  }
  const Endpoints at = Endpoints::from(ctx);
  const double temp = as_written(temperature);
  ModelRequest out;
  out.model = model;
  http::Request& req = out.request;
  req.method = "POST";
  req.timeout = kTimeout;
  Json body = Json::object();
  if (provider == "mercury") {
    out.provider = "mercury";
    req.url = at.mercury + "/v1/generate";
    req.headers.push_back({"Authorization", "Bearer " + *key, true});
    req.headers.push_back({"content-type", "application/json"});
    body["model"] = kMercuryModel;
    body["prompt"] = json::utf8_lossy(combined(system, user));
    body["max_tokens"] = 4096;
    body["stream"] = false;
  } else if (provider == "anthropic") {
    out.provider = "anthropic";
    req.url = at.anthropic + "/v1/messages";
    req.headers.push_back({"x-api-key", *key, true});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
    req.headers.push_back({"content-type", "application/json"});
    body["model"] = json::utf8_lossy(model);
    body["max_tokens"] = 8192;
    body["temperature"] = temp;
    body["system"] = json::utf8_lossy(system);
    body["messages"] = Json::array({message("user", user)});
  } else if (provider == "openai") {
    out.provider = "openai";
    req.url = at.openai + "/v1/chat/completions";
    req.headers.push_back({"Authorization", "Bearer " + *key, true});
    req.headers.push_back({"content-type", "application/json"});
    body["model"] = json::utf8_lossy(model);
    body["temperature"] = temp;
    body["messages"] = Json::array({message("system", system), message("user", user)});
  } else {
    out.provider = "gemini";
    // The model names a path segment; the key goes in a header, so no log of the address
    // carries it.
    req.url = at.gemini + "/v1beta/models/" + http::percent_encode_unreserved(model) + ":generateContent";
    req.headers.push_back({"x-goog-api-key", *key, true});
    req.headers.push_back({"content-type", "application/json"});
    Json part = Json::object();
    part["text"] = json::utf8_lossy(combined(system, user));
    Json content = Json::object();
    content["parts"] = Json::array({std::move(part)});
    body["contents"] = Json::array({std::move(content)});
    Json generation = Json::object();
    generation["temperature"] = temp;
    body["generationConfig"] = std::move(generation);
  }
  req.body = json::dump(body);
  return out;
}

std::optional<std::string> reply_text(std::string_view provider, std::string_view body, std::string* gemini_error) {
  auto reply = json::parse(body);
  if (!reply) return std::nullopt;
  const Json* text = nullptr;
  if (provider == "mercury") {
    text = at_path(*reply, {"output"});
  } else if (provider == "anthropic") {
    text = at_path(*reply, {"content", std::size_t{0}, "text"});
  } else if (provider == "openai") {
    text = at_path(*reply, {"choices", std::size_t{0}, "message", "content"});
  } else {
    text = at_path(*reply, {"candidates", std::size_t{0}, "content", "parts", std::size_t{0}, "text"});
  }
  if (text && text->is_string()) return text->get<std::string>();
  if (provider == "gemini" && gemini_error && reply->is_object()) {
    if (auto it = reply->find("error"); it != reply->end()) *gemini_error = json::dump(*it);
  }
  return std::nullopt;
}

std::optional<std::string> generate_content(const repo::Context& ctx, std::string_view system, std::string_view user,
                                            ModelRole role, float temperature, const Warnings& warnings) {
  const std::string warn = warnings.colour ? "\x1b[33m\xE2\x9A\xA0\xEF\xB8\x8F\x1b[0m" : "\xE2\x9A\xA0\xEF\xB8\x8F";
  std::string missing;
  auto built = build_request(ctx, system, user, role, temperature, &missing);
  if (!built) {
    warnings.err << warn << " Missing API key for provider: " << missing << "\n";
    return std::nullopt;
  }
  auto response = http::send(built->request);
  if (!response) return std::nullopt;
  std::string gemini_error;
  auto text = reply_text(built->provider, response->body, &gemini_error);
  if (!text && !gemini_error.empty()) warnings.err << warn << " API Error: " << gemini_error << "\n";
  return text;
}

}  // namespace zelk::vuv
