#pragma once
// The approved intent contract of a repository, `.zelk/intent_contract.json`:
// what one piece of work may change, what must survive, and the commit the
// approval was taken against.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::verify_intent {

struct IntentContract {
  std::string goal{};
  std::vector<std::string> allowed_symbols{};
  std::vector<std::string> protected_symbols{};
  std::vector<std::string> allowed_paths{};
  std::vector<std::string> approved_removals{};
  std::string baseline{};
  std::string agent{};
  std::string session{};
  std::string worktree{};
  std::string approved_at{};

  bool operator==(const IntentContract&) const = default;
};

namespace contract {

// `.zelk/intent_contract.json` under the root.
std::filesystem::path path(const std::filesystem::path& root);

// The contract document read from text: an object (or an array of the fields
// in order); `goal` and `baseline` required, other members default when
// missing, a null or wrongly typed value or a member given twice is an error.
Result<IntentContract> parse(std::string_view text);

// The contract on record; nullopt when the file is missing, unreadable or not
// a valid contract.
std::optional<IntentContract> load(const std::filesystem::path& root);

// What the file holds: none (no file at all), the contract, or why a file
// that is there does not read as one.
struct Damaged {
  std::string why;
};
using Loaded = std::variant<std::monostate, IntentContract, Damaged>;
Loaded load_checked(const std::filesystem::path& root);

// The ten members in order.
Json to_json(const IntentContract& c);

// Writes the contract, indented by two spaces with a final newline, through a
// temporary file and a rename; the `.zelk` directory is created when missing.
Result<void> save(const std::filesystem::path& root, const IntentContract& c);

}  // namespace contract
}  // namespace zelk::verify_intent
