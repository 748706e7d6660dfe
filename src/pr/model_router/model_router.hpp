#pragma once
// The language model the review's fixer and the arbitrator ask: one system
// text and one user text to the configured provider (Anthropic, OpenAI,
// Mercury, else Google Gemini), the model chosen by the caller's role, the
// reply's text back — or nothing on any failure.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/repo.hpp"

namespace zelk::model_router {

enum class Role { architect = 0, researcher = 1, auditor = 2, arbitrator = 3 };

// What a call uses; the program's edge fills it from the configuration.
// The addresses are settings so that a test can point them at a local stub.
struct Settings {
  std::string provider = "gemini";  // "openai", "anthropic", "mercury"; anything else is Gemini
  std::optional<std::string> key;
  std::string model;
  std::string anthropic_base = "https://api.anthropic.com";
  std::string openai_base = "https://api.openai.com";
  std::string mercury_base = "https://api.inceptionlabs.ai";
  std::string gemini_base = "https://generativelanguage.googleapis.com";
  std::chrono::milliseconds timeout{120'000};
};

// The role's configured model, else the provider's default for the role.
std::string default_model(std::string_view provider, Role role);

// The active provider, its key (environment first, then the configuration
// file) and the role's model, read with the context's home and variables.
Settings from_config(const repo::Context& context, Role role);

// The reply text, or nothing (no key, transport failure, a status outside
// 2xx, a reply without the text where the provider puts it). The Gemini key
// travels in a header, never in the address.
std::optional<std::string> generate_content(const Settings& settings, std::string_view system, std::string_view user,
                                            float temperature);

}  // namespace zelk::model_router
