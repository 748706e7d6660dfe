#pragma once
// Scrubs a carry-over's free text of credentials, public IP addresses and the
// names of files that typically hold secrets before it leaves the machine.
// Each finding becomes "[REDACTED:{kind}]".

#include <string>
#include <string_view>

#include "continuity/carryover/model.hpp"

namespace zelk::continuity::redact {

// The shared redactor (known credential shapes, private keys, passwords in
// URLs, values of secret-named keys, high-entropy words), then public IPv4
// addresses. A text with nothing to redact comes back unchanged.
std::string redact_text(std::string_view text);
// Every string value of the document, recursively; a value under a key that
// names a secret ("password", "apiKey" ...) is replaced whole. Keys and other
// values stay.
void redact_json(Json& value);
// The free-text parts of the record (prompts, summaries, intents, node
// intents and signatures, listed paths, memory, conversation).
void redact_carryover(model::ZelkCarryover& record);
// Whether a path's last component names a file that typically holds secrets.
bool is_sensitive_file(std::string_view path);

}  // namespace zelk::continuity::redact
