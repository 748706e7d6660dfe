#pragma once
// The planner's one call to a language model: a system text and a user text sent to the active
// provider (Anthropic, OpenAI, Mercury, or Google Gemini for every other name) in that
// provider's own request form, with the model the caller's role picks; the reply's first text,
// or nothing on any failure. One request, 45 seconds at most, no retry.
//
// Provider addresses are settings: the real hosts unless ZELK_ANTHROPIC_URL, ZELK_OPENAI_URL,
// ZELK_MERCURY_URL or ZELK_GEMINI_URL names another origin. Keys travel only in headers (the
// Gemini key in "x-goog-api-key", never in the address) and are never printed.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/http.hpp"
#include "zelk/repo.hpp"

namespace zelk::vuv {

enum class ModelRole { Architect = 0, Researcher = 1, Auditor = 2, Arbitrator = 3 };

// The provider origins, from the context's override variables or the real hosts.
struct Endpoints {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string mercury = "https://api.inceptionlabs.ai";
  std::string gemini = "https://generativelanguage.googleapis.com";
  static Endpoints from(const repo::Context& ctx);
};

// One request as it will be sent, and how its reply text is found.
struct ModelRequest {
  std::string provider;  // "anthropic", "openai", "mercury" or "gemini" (every other name)
  std::string model;
  http::Request request;
};

// The default model of a role for a provider name.
std::string default_model(std::string_view provider, ModelRole role);

// The request for one call: the configured provider and the role's model (a model "mercury-2"
// routes to Mercury whatever the provider), or nothing without a key for it. `missing` gets the
// provider name when there is no key.
std::optional<ModelRequest> build_request(const repo::Context& ctx, std::string_view system, std::string_view user,
                                          ModelRole role, float temperature, std::string* missing = nullptr);

// The reply text of a provider's reply body: nothing when the body is not JSON or the path to
// the first text does not end at a string. `gemini_error` gets a Gemini reply's "error" as
// compact JSON when it has one.
std::optional<std::string> reply_text(std::string_view provider, std::string_view body,
                                      std::string* gemini_error = nullptr);

// Where the call's warning lines go ("⚠️ Missing API key for provider: …", "⚠️ API Error: …").
struct Warnings {
  std::ostream& err;
  bool colour = false;
};

std::optional<std::string> generate_content(const repo::Context& ctx, std::string_view system, std::string_view user,
                                            ModelRole role, float temperature, const Warnings& warnings);

}  // namespace zelk::vuv
