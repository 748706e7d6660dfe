/*
 * Reads and writes the approved contract as JSON below a repository root. `load_checked` does the
 * file work and keeps three outcomes apart: no file, a damaged one and a good one. `load` folds
 * the first two into nullopt for callers that only want a contract. What `save` writes from
 * `to_json` is what `parse` later reads back, so both must agree with `kNames` on the members.
 * `detail_line` stands apart from this: it lays out the label and value rows of the printed
 * reports.
 */
#include "guard/verify_intent/contract.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "guard/verify_intent/style.hpp"
#include "zelk/repo.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

namespace zelk::verify_intent {

std::string detail_line(std::string_view label, std::string_view value) {
  std::string out(label);
  // Padding counts characters, so labels with non-ASCII text line up too.
  std::size_t chars = 0;
  // A UTF-8 continuation byte has 10 as its top bits and is skipped, so "é", two bytes long, adds
  // one.
  for (unsigned char c : label) chars += (c & 0xC0) != 0x80;
  // "Goal" gets 30 spaces. A label of 34 characters or more gets none and the value follows it
  // directly; the test also keeps the unsigned subtraction from wrapping.
  if (chars < 34) out.append(34 - chars, ' ');
  out.append(value);
  return out;
}

namespace contract {
namespace {

constexpr std::array<std::string_view, 10> kNames = {"goal",     "allowed_symbols", "protected_symbols",
                                                     "allowed_paths", "approved_removals", "baseline",
                                                     "agent",    "session",         "worktree",
                                                     "approved_at"};

Result<std::vector<std::string>> text_list(const json::Node& node) { return json::as_list(node, json::as_text); }

}  // namespace

std::filesystem::path path(const std::filesystem::path& root) { return repo::Layout(root).intent_contract(); }

Result<IntentContract> parse(std::string_view text) {
  auto node = json::parse_node(text);
  if (!node) return std::unexpected(node.error());
  auto fields = json::Fields::of(*node, kNames, "struct IntentContract", json::Duplicates::error);
  if (!fields) return std::unexpected(fields.error());
  const json::Fields& f = *fields;
  IntentContract c;
  ZELK_TAKE(c.goal, f.text("goal"));
  ZELK_TAKE(c.allowed_symbols, f.field_or("allowed_symbols", text_list, std::vector<std::string>{}));
  ZELK_TAKE(c.protected_symbols, f.field_or("protected_symbols", text_list, std::vector<std::string>{}));
  ZELK_TAKE(c.allowed_paths, f.field_or("allowed_paths", text_list, std::vector<std::string>{}));
  ZELK_TAKE(c.approved_removals, f.field_or("approved_removals", text_list, std::vector<std::string>{}));
  ZELK_TAKE(c.baseline, f.text("baseline"));
  ZELK_TAKE(c.agent, f.field_or("agent", json::as_text, std::string{}));
  ZELK_TAKE(c.session, f.field_or("session", json::as_text, std::string{}));
  ZELK_TAKE(c.worktree, f.field_or("worktree", json::as_text, std::string{}));
  ZELK_TAKE(c.approved_at, f.field_or("approved_at", json::as_text, std::string{}));
  return c;
}

Loaded load_checked(const std::filesystem::path& root) {
  const auto file = path(root);
  std::error_code ec;
  // The status is that of the link itself, so a dangling link counts as a file that is there and
  // goes on to the read instead of passing for no contract.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::monostate{};
  auto text = fs::read_file(file);
  if (!text) return Damaged{text.error().message};
  // Tested ahead of the parse, so that bad bytes are reported with this reason and not as a JSON
  // error.
  if (!json::is_valid_utf8(*text)) return Damaged{"stream did not contain valid UTF-8"};
  auto c = parse(*text);
  if (!c) return Damaged{c.error().message};
  return std::move(*c);
}

std::optional<IntentContract> load(const std::filesystem::path& root) {
  auto loaded = load_checked(root);
  if (auto* c = std::get_if<IntentContract>(&loaded)) return std::move(*c);
  return std::nullopt;
}

// Empty lists and strings are written as well; no member is dropped because it holds nothing.
Json to_json(const IntentContract& c) {
  Json j = Json::object();
  j["goal"] = c.goal;
  j["allowed_symbols"] = c.allowed_symbols;
  j["protected_symbols"] = c.protected_symbols;
  j["allowed_paths"] = c.allowed_paths;
  j["approved_removals"] = c.approved_removals;
  j["baseline"] = c.baseline;
  j["agent"] = c.agent;
  j["session"] = c.session;
  j["worktree"] = c.worktree;
  j["approved_at"] = c.approved_at;
  return j;
}

Result<void> save(const std::filesystem::path& root, const IntentContract& c) {
  const auto file = path(root);
  // The directory has to exist before the write, and a failure here ends the save with no file
  // touched.
  if (auto made = fs::create_directories(file.parent_path()); !made) return std::unexpected(made.error());
  return fs::write_bytes(file, json::dump_pretty(to_json(c)) + "\n");
}

}  // namespace contract
}  // namespace zelk::verify_intent
