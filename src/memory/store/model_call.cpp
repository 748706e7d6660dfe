// The one language-model call of the project memory.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "memory/store/store.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::memory {

// Fills in only the provider and the two keys; base addresses and timeout keep the defaults of
// ModelSettings. A missing key is no error until call_ai needs it.
ModelSettings model_settings_from_config(const repo::Context& context) {
  ModelSettings s;
  s.provider = config::ConfigDerudur::get_active_provider(context);
  s.anthropic_key = config::ConfigDerudur::get_api_key("anthropic", context);
  s.gemini_key = config::ConfigDerudur::get_api_key("gemini", context);
  return s;
}

namespace {

// Follows a text step into an object and an index step into an array, and gives null at the first
// step that does not fit. The result points into v and must not outlive it.
const Json* at_path(const Json& v, std::initializer_list<std::variant<const char*, std::size_t>> path) {
  const Json* cur = &v;
  for (const auto& step : path) {
    if (std::holds_alternative<const char*>(step)) {
      const char* key = std::get<const char*>(step);
      // On a const nlohmann object, operator[] with an absent key is undefined behaviour, so
      // contains has to come first.
      if (!cur->is_object() || !cur->contains(key)) return nullptr;
      cur = &(*cur)[key];
    } else {
      const std::size_t i = std::get<std::size_t>(step);
      if (!cur->is_array() || cur->size() <= i) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

}  // namespace

Result<std::string> call_ai(std::string_view prompt, const ModelSettings& settings) {
  // Any provider name other than "anthropic" takes the Gemini branch, an empty or unknown one
  // included.
  const bool anthropic = settings.provider == "anthropic";
  const char* label = anthropic ? "Anthropic" : "Gemini";
  http::Request req;
  req.method = "POST";
  req.timeout = settings.timeout;
  req.headers.push_back({"content-type", "application/json"});
  Json body = Json::object();
  if (anthropic) {
    // Only the key of the chosen provider is checked, before anything is sent.
    if (!settings.anthropic_key) return fail("No Anthropic API key found");
    req.url = settings.anthropic_base + "/v1/messages";
    req.headers.push_back({"x-api-key", *settings.anthropic_key, true});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
    body["model"] = "claude-haiku-4-5-20251001";
    body["max_tokens"] = 1024;
    body["messages"] = Json::array({Json{{"role", "user"}, {"content", std::string(prompt)}}});
  } else {
    if (!settings.gemini_key)
      return fail("No Gemini API key found. Configure via `zelk config` or install Gemini CLI.");
    req.url = settings.gemini_base + "/v1beta/models/gemini-2.0-flash:generateContent";
    req.headers.push_back({"x-goog-api-key", *settings.gemini_key, true});
    body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", std::string(prompt)}}})}}});
    body["generationConfig"] = Json{{"temperature", 0.1}, {"maxOutputTokens", 1024}};
  }
  req.body = json::dump(body);
  auto resp = http::send(req);
  if (!resp) return fail(fmt::format("{} request failed: {}", label, resp.error().message));
  auto reply = json::parse(resp->body);
  if (!reply) return fail(fmt::format("{} parse error: {}", label, reply.error().message));
  // Takes the first text part alone, content[0].text or candidates[0].content.parts[0].text;
  // further parts are dropped. A reply of another shape, such as an error object, gives null.
  const Json* text = anthropic ? at_path(*reply, {"content", std::size_t{0}, "text"})
                               : at_path(*reply, {"candidates", std::size_t{0}, "content", "parts", std::size_t{0}, "text"});
  // This covers a text that is missing or not a string; an empty string is passed on as a success.
  if (!text || !text->is_string()) return fail(fmt::format("Empty {} response", label));
  return text->get<std::string>();
}

}  // namespace zelk::memory
