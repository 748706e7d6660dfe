/*
 * Compares versions as arrays of three numbers, so 0.10.0 ranks above 0.9.0 although it sorts
 * lower as text. A part that cannot be read makes the whole version unreadable, and that silences
 * the note instead of raising an error. A card's version is merely trimmed here; whether it reads
 * as numbers is settled when the note is made.
 */
#include "cloud/version_contract/version_contract.hpp"

#include <fmt/format.h>

#include <limits>

namespace zelk::version_contract {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

std::optional<std::uint32_t> number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value fits 32 bits before the next multiplication and 64
    // bits cannot wrap, however long the text: 4294967296 is refused at its tenth digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<Triple> triple(std::string_view version) {
  std::string_view core = version.substr(0, version.find('-'));
  Triple out{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    // Only the third part may lack a dot after it: "1.0" stops here at its second part.
    if (dot == std::string_view::npos && i < 2) return std::nullopt;
    std::string_view part = core.substr(0, dot);
    auto n = number(i == 0 ? trim(part) : part);
    if (!n) return std::nullopt;
    out[i] = *n;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return out;
}

std::optional<std::string> card_version(const Json& card) {
  if (!card.is_object()) return std::nullopt;
  auto it = card.find("version");
  if (it == card.end() || !it->is_string()) return std::nullopt;
  std::string_view v = trim(it->get_ref<const std::string&>());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> drift_note(std::string_view own, std::string_view server) {
  auto mine = triple(own);
  auto theirs = triple(server);
  if (!mine || !theirs || *mine == *theirs) return std::nullopt;
  // Arrays compare from the front, so the patch number counts only when major and minor are equal.
  if (*theirs < *mine) {
    return fmt::format("server is running {}, this CLI is {} — the deployed build is older than this one", server,
                       own);
  }
  return fmt::format("server is running {}, this CLI is {} — this CLI is the older of the two", server, own);
}

}  // namespace zelk::version_contract
