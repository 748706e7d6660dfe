#pragma once
// The user's telemetry choice, kept in ~/.zelk/credentials.json beside
// zelk's own configuration, and the guard every event property passes.

#include <filesystem>
#include <optional>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk_shell::telemetry {

struct Consent {
  bool decided = false;
  bool product = true;
  bool crash = true;
  bool operator==(const Consent&) const = default;
};
zelk::Json to_json(const Consent& consent);  // {"decided":…,"product":…,"crash":…}

// Read afresh at every call; a missing, blank, unreadable or foreign file
// gives not decided, product and crash allowed.
Consent consent(const std::optional<std::filesystem::path>& home);

// Stores the choice: under the lock that zelk's own writer of the file takes,
// the file is read anew, the three keys are set, every other key is kept, and
// the file is replaced whole with mode 0600. A file that is there but does not
// read as a JSON object is left as it is and the call fails.
zelk::Result<void> write_consent(const std::optional<std::filesystem::path>& home, bool product, bool crash);

// 1 to 48 characters of A-Z, a-z, 0-9, ".", "-" and "_".
bool is_safe_string(std::string_view text);

// The properties that may leave the machine: short lower-case keys with safe
// words (trimmed), numbers or booleans. Keys beginning with "$" are the
// analytics service's own; their values meet the same rule as any other, so
// free text cannot leave under them either.
zelk::Json sanitize(const zelk::Json& props);

}  // namespace zelk_shell::telemetry
