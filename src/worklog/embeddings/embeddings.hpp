#pragma once
// Turning a short text (a checkpoint's intent, a memory search) into a vector
// of floats with the name of the model that made it, so that vectors are only
// ever compared with vectors of the same model. A remote service is asked when
// a key is configured (OpenAI first, then Gemini); otherwise, or when every
// remote attempt fails, a local hashed embedding of 256 dimensions is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk::embeddings {

inline constexpr std::string_view kOpenAiModel = "openai:text-embedding-3-small";
inline constexpr std::string_view kGeminiModel = "gemini:gemini-embedding-001";
inline constexpr std::string_view kLocalModel = "zelk-local-trigram-v1";
inline constexpr std::size_t kLocalDimensions = 256;

// What `embed` may use; the program's edge fills it from the configuration.
struct Settings {
  bool use_local_embeddings = false;
  std::optional<std::string> openai_key;
  std::optional<std::string> gemini_key;
  std::string openai_base = "https://api.openai.com";
  std::string gemini_base = "https://generativelanguage.googleapis.com";
};

// The global configuration's choice and the two providers' keys, read with
// the context's home and variables.
Settings from_config(const repo::Context& context);

using Embedding = std::pair<std::vector<float>, std::string>;

// Nothing only for a text that is empty after trimming; otherwise a vector,
// at worst the local one.
std::optional<Embedding> embed(std::string_view text, const Settings& settings);
// The remote attempts alone (the text already trimmed).
std::optional<Embedding> embed_remote(std::string_view text, const Settings& settings);
// The local hashed embedding (the text already trimmed).
Embedding embed_local(std::string_view text);

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace zelk::embeddings
