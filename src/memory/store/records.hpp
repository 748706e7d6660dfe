#pragma once
// The records of a checkout's project memory: the document, one remembered
// fact, one architecture component and one dated decision, with their JSON
// form. A reader refuses a document with a required member missing, a member
// given twice or anything after the closing brace; unknown members are
// dropped. Floats are narrowed to 32 bits and written as the shortest decimal
// that reads back to the same float.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An entry holds its scope manifest as a value, so the whole JSON type is needed here.
#include <nlohmann/json.hpp>

#include "zelk/error.hpp"

namespace zelk::memory {

struct MemoryEntry {
  std::string id;
  std::string content;
  std::vector<std::string> tags;
  std::string added_by;
  std::uint64_t added_at = 0;
  std::optional<std::vector<float>> embedding;
  std::optional<std::string> source_commit;
  std::optional<std::string> source_symbol;
  std::optional<std::string> source_symbol_hash;
  std::optional<std::string> intent_id;
  std::optional<std::string> signer_key_id;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::optional<std::string> supersedes;
  std::uint32_t access_count = 0;
  float importance = 0.3f;
  std::optional<std::string> last_accessed;
  std::optional<Json> scope;
  std::optional<std::string> sig;
  std::optional<std::string> sig_pubkey;
  std::optional<std::string> sig_key_id;
  std::optional<std::string> shared_at;
  std::optional<std::string> shared_signature;
  std::optional<std::string> shared_retracted_at;

  bool live() const { return !valid_to.has_value(); }
};

struct ArchComponent {
  std::string name;
  std::string kind;
  std::optional<std::string> path;
  std::string description;
  std::vector<std::string> connects_to;
};

struct TimelineEntry {
  std::string date;
  std::string title;
  std::string description;
  std::string category;
  std::optional<std::string> author;
};

struct ProjectMemory {
  std::string identity;
  std::vector<std::string> stack;
  std::vector<ArchComponent> architecture;
  std::vector<TimelineEntry> decisions;
  std::vector<MemoryEntry> conventions;
  std::vector<MemoryEntry> gotchas;
  std::vector<MemoryEntry> context;
  std::vector<MemoryEntry> active_work;
  std::uint64_t last_updated = 0;
  std::optional<std::string> consolidated_at;
};

// The four entry sections, in the order every walk over all entries takes.
struct SectionRef {
  std::string_view name;
  std::vector<MemoryEntry> ProjectMemory::*list;
};
inline constexpr std::array<SectionRef, 4> kSections{{{"conventions", &ProjectMemory::conventions},
                                                       {"gotchas", &ProjectMemory::gotchas},
                                                       {"context", &ProjectMemory::context},
                                                       {"active_work", &ProjectMemory::active_work}}};

Result<ProjectMemory> read_memory(std::string_view text);
// Indented by two spaces, members in the record order, no final newline.
std::string write_memory(const ProjectMemory& memory);
// One entry as it stands in the file.
Json entry_json(const MemoryEntry& entry);
// The shortest decimal that reads back to the same 32-bit float, as a number.
Json float_json(float value);

// A text longer than `limit` bytes: its longest prefix of at most `limit`
// bytes ending on a character boundary, then "..."; shorter texts unchanged.
std::string cut_text(std::string_view text, std::size_t limit = 1000);
// "mem-" and the first 8 hexadecimal digits of a random version-4 UUID.
std::string new_entry_id();

// The first entry with this id in the four sections (live or closed), with the
// name of its section.
struct FoundEntry {
  std::string section;
  MemoryEntry entry;
};
std::optional<FoundEntry> find_entry_in(const ProjectMemory& memory, std::string_view id);
MemoryEntry* find_entry_mut(ProjectMemory& memory, std::string_view id);

// Prose shows texts of the memory file: control characters (C0, DEL and C1)
// become U+FFFD so a stored text cannot move the cursor or recolour the terminal.
std::string printable(std::string_view text);

}  // namespace zelk::memory
