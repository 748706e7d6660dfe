#pragma once
// Whether an anchored memory entry still holds: replaced or closed, the
// anchor gone or changed since it was fingerprinted, or the identifiers the
// claim names present in (or missing from) the anchored code. Deterministic
// and local; the verdict is never stored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code/parser/semantic_parser.hpp"
#include "memory/provenance/provenance.hpp"
#include "memory/store/records.hpp"

namespace zelk::memory::truth {

enum class TruthState { supported, contradicted, stale, unverified, superseded };
std::string_view state_name(TruthState state);

struct TruthReport {
  TruthState state = TruthState::unverified;
  std::string reason;
  std::vector<std::string> evidence;
};

TruthReport evaluate(const MemoryEntry& entry, const std::optional<std::string>& successor,
                     parser::SemanticParser& parser, const std::filesystem::path& root);
TruthReport evaluate_entry(const MemoryEntry& entry, const std::optional<std::string>& successor,
                           const std::filesystem::path& root,
                           const provenance::ParserFactory& parsers = provenance::default_parser_factory());

std::vector<std::string> claim_atoms(std::string_view claim, std::string_view identifier, std::string_view path);
bool ident_boundary_match(std::string_view haystack, std::string_view needle);
bool atom_present(std::string_view code, std::string_view atom);

}  // namespace zelk::memory::truth
