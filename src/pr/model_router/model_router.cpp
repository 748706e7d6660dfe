// One request to the configured language-model provider.

#include "pr/model_router/model_router.hpp"

#include <fmt/format.h>

#include <variant>
#include <vector>

#include "config/config.hpp"
#include "zelk/http.hpp"
#include "zelk/json.hpp"

namespace zelk::model_router {
namespace {

// Used for the providers whose request carries a single prompt text, Mercury and Gemini. "SYS" and
// "USER" become "SYS\n\nUSER"; an empty user text gives the system text alone, with no trailing
// blank line.
std::string combined(std::string_view system, std::string_view user) {
  if (user.empty()) return std::string(system);
  return fmt::format("{}\n\n{}", system, user);
}
}  // namespace

// A provider that is neither "openai" nor "anthropic" gets a Gemini name, in step with the last
// branch of generate_content. For OpenAI the default case covers the auditor and the arbitrator.
std::string default_model(std::string_view provider, Role role) {
  if (provider == "openai") {
    switch (role) {
      case Role::architect: return "gpt-4o";
      case Role::researcher: return "gpt-4o-mini";
      default: return "o3-mini";
    }
  }
  if (provider == "anthropic") return role == Role::researcher ? "claude-3-5-haiku-20241022" : "claude-3-7-sonnet-20250219";
  return role == Role::researcher || role == Role::arbitrator ? "gemini-2.5-flash" : "gemini-2.5-pro";
}

Settings from_config(const repo::Context& context, Role role) {
  auto config = config::ConfigDerudur::load(context);
  Settings s;
  s.provider = config::ConfigDerudur::get_active_provider(context);
  // The key is looked up under one of four names. An unknown provider such as "other" asks for the
  // "gemini" key, because generate_content will send its request to Gemini; s.provider itself
  // keeps the configured text.
  s.key = config::ConfigDerudur::get_api_key(s.provider == "openai" || s.provider == "anthropic" || s.provider == "mercury"
                                                 ? s.provider
                                                 : std::string("gemini"),
                                             context);
  // Points at the optional inside the local config, so it is only usable until this function
  // returns. Any role outside the first three lands on the arbitrator's field.
  const std::optional<std::string>* field = role == Role::architect    ? &config.model_architect
                                            : role == Role::researcher ? &config.model_researcher
                                            : role == Role::auditor    ? &config.model_auditor
                                                                       : &config.model_arbitrator;
  // The first star reaches the optional and tests whether it is set; the second takes the model
  // name out of it.
  s.model = *field ? **field : default_model(s.provider, role);
  return s;
}

std::optional<std::string> generate_content(const Settings& settings, std::string_view system, std::string_view user,
                                            float temperature) {
  // Without a key no request is built or sent.
  if (!settings.key || settings.key->empty()) return std::nullopt;
  const std::string& key = *settings.key;
  http::Request request;
  request.method = "POST";
  request.timeout = settings.timeout;
  request.headers.push_back({"content-type", "application/json"});
  Json body = Json::object();
  // The way from the root of the reply to its text: a string step is an object key, a number step
  // an array index. Each branch sets it next to its request body, so a new provider needs both,
  // and the walk at the end stays common to all.
  std::vector<std::variant<const char*, std::size_t>> path;
  if (settings.provider == "mercury") {
    request.url = settings.mercury_base + "/v1/generate";
    request.headers.push_back({"Authorization", "Bearer " + key, true});
    body["model"] = "mercury-2";
    body["prompt"] = combined(system, user);
    body["max_tokens"] = 4096;
    body["stream"] = false;
    path = {"output"};
  } else if (settings.provider == "anthropic") {
    request.url = settings.anthropic_base + "/v1/messages";
    request.headers.push_back({"x-api-key", key, true});
    request.headers.push_back({"anthropic-version", "2023-06-01"});
    body["model"] = settings.model;
    body["max_tokens"] = 8192;
    body["temperature"] = temperature;
    // Anthropic takes the system text as a field of its own beside the messages, while the OpenAI
    // branch sends it as the first message.
    body["system"] = std::string(system);
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = std::string(user);
    body["messages"] = Json::array({message});
    // For {"content":[{"text":"hi"}]} the steps go to the array, its element 0, then "hi". The
    // index is spelled std::size_t to name the number alternative of the variant.
    path = {"content", std::size_t{0}, "text"};
  } else if (settings.provider == "openai") {
    request.url = settings.openai_base + "/v1/chat/completions";
    request.headers.push_back({"Authorization", "Bearer " + key, true});
    body["model"] = settings.model;
    body["temperature"] = temperature;
    Json sys = Json::object();
    sys["role"] = "system";
    sys["content"] = std::string(system);
    Json usr = Json::object();
    usr["role"] = "user";
    usr["content"] = std::string(user);
    body["messages"] = Json::array({sys, usr});
    path = {"choices", std::size_t{0}, "message", "content"};
  } else {
    // The key goes in a header: in the address it would reach proxies' and
    // servers' logs.
    request.url = fmt::format("{}/v1beta/models/{}:generateContent", settings.gemini_base,
                              http::percent_encode_unreserved(settings.model));
    request.headers.push_back({"x-goog-api-key", key, true});
    Json part = Json::object();
    part["text"] = combined(system, user);
    Json content = Json::object();
    content["parts"] = Json::array({part});
    body["contents"] = Json::array({content});
    Json generation = Json::object();
    generation["temperature"] = temperature;
    body["generationConfig"] = std::move(generation);
    path = {"candidates", std::size_t{0}, "content", "parts", std::size_t{0}, "text"};
  }
  request.body = body.dump();
  auto response = http::send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  auto doc = json::parse(response->body);
  if (!doc) return std::nullopt;
  // The pointer moves through doc without copying, so doc must outlive the loop. Each step checks
  // kind and presence before it indexes, and a reply of another shape, such as an empty "choices"
  // array, ends as nothing.
  const Json* at = &*doc;
  for (const auto& step : path) {
    if (std::holds_alternative<const char*>(step)) {
      const char* k = std::get<const char*>(step);
      if (!at->is_object() || !at->contains(k)) return std::nullopt;
      at = &(*at)[k];
    } else {
      std::size_t i = std::get<std::size_t>(step);
      if (!at->is_array() || at->size() <= i) return std::nullopt;
      at = &(*at)[i];
    }
  }
  // The path may end on a value that is not text: {"output":7} passes every step and is turned
  // away here.
  if (!at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

}  // namespace zelk::model_router
