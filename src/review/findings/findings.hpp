#pragma once
// One problem a reviewer reported about a change, and the operations the
// roles review applies to lists of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::review::findings {

enum class Severity : std::uint8_t { Info = 0, Advisory = 1, Moderate = 2, High = 3, Critical = 4 };
std::string_view to_string(Severity s);
// A severity word of an agent or a person; never fails (unknown words are Moderate).
Severity severity_from_label(std::string_view label);

struct Finding {
  std::string source;
  Severity severity = Severity::Moderate;
  std::string title;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> start_line;
  std::optional<std::string> side;
  std::optional<std::string> dimension;
  std::optional<float> confidence;
  std::optional<std::string> rationale;
  std::optional<std::string> suggestion;
  std::uint8_t agreement = 1;
};

Json to_json(const Finding& f);  // all twelve keys, absent values as null
Result<Finding> finding_from_json(std::string_view text);

// Stable: higher severity, then more agreement, then higher confidence (absent 0).
void sort_severity_then_strength(std::vector<Finding>& list);
// Letters, digits and blanks of the title, words joined by one blank, lower-cased.
std::string dedup_key(std::string_view title);
// Merges findings of equal dedup_key into the first; agreement counts the
// distinct reporters, so one reviewer repeating itself does not add to it.
std::vector<Finding> aggregate(std::vector<Finding> list);
// Test and fixture paths one level down, security-sensitive paths one up.
std::vector<Finding> calibrate(std::vector<Finding> list);

// The findings of an agent's answer: the {"findings":[...]} object, also
// when prose or a code fence surrounds it; otherwise one finding per list
// line of the free text.
std::vector<Finding> parse_json_findings(std::string_view label, std::string_view dimension, std::string_view output);
std::vector<Finding> parse_agent_output(std::string_view label, std::string_view output);

}  // namespace zelk::review::findings
