#include "zelk_redact/redact.hpp"

namespace zelk_redact {

namespace {

const patterns::PatternSet& shared_patterns() {
  static const patterns::PatternSet set;
  return set;
}

}  // namespace

Redactor::Redactor() : Redactor(config::RedactionConfig{}) {}

Redactor::Redactor(config::RedactionConfig config) : config_(std::move(config)), patterns_(&shared_patterns()) {}

RedactionReport Redactor::report(std::string_view text) const {
  RedactionReport report;
  const std::string patterned = patterns_->scrub(text, config_, report);
  const char* marker =
      config_.markers == config::Markers::Kind ? "[REDACTED:high-entropy]" : "[REDACTED_HIGH_ENTROPY]";
  auto [scrubbed, flagged] = entropy::scrub(patterned, config_, marker);
  report.high_entropy += flagged;
  report.text = std::move(scrubbed);
  return report;
}

std::string Redactor::run(std::string_view text) const { return report(text).text; }

}  // namespace zelk_redact
