#pragma once
// A small stand-in for the work-surface policy evaluator, enough to drive the
// gate in tests: it compiles the TOML text (refusing text that is not TOML or
// has no integer `schema`) and applies the `path-write` rules with a "deny"
// verdict, whose glob lists use "dir/**" prefixes and "!" exclusions. Every
// other probe is Auto. It records the last probe it saw.

#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "validate_tool/services.hpp"

namespace zelk::gate_test {

class PolicyStandIn : public validate_tool::PolicyEngine {
 public:
  std::optional<zelk_blocks::block::PolicyDecision> evaluate(std::string_view text,
                                                             const zelk_blocks::block::Block& block,
                                                             const validate_tool::PolicyContext& context) override {
    ++evaluations;
    toml::table doc;
    try {
      doc = toml::parse(text);
    } catch (const toml::parse_error&) {
      return std::nullopt;
    }
    if (!doc["schema"].is_integer()) return std::nullopt;
    last_probe = block;
    last_context = context;
    zelk_blocks::block::PolicyDecision decision;
    decision.verdict = zelk_blocks::block::CapabilityGrade::Auto;
    if (auto* rules = doc["rules"].as_array()) {
      for (auto& node : *rules) {
        auto* rule = node.as_table();
        if (!rule || (*rule)["kind"].value_or(std::string()) != "path-write" ||
            (*rule)["verdict"].value_or(std::string()) != "deny") {
          continue;
        }
        auto* globs = (*rule)["match"]["paths"].as_array();
        if (!globs) continue;
        for (const auto& path : block.declared_impacts.writes_paths) {
          if (matches(*globs, relative(path, context.repo_root))) {
            decision.verdict = zelk_blocks::block::CapabilityGrade::Deny;
            decision.reason = (*rule)["reason"].value_or(std::string());
            decision.rules_fired.push_back((*rule)["id"].value_or(std::string()));
            return decision;
          }
        }
      }
    }
    return decision;
  }

  int evaluations = 0;
  std::optional<zelk_blocks::block::Block> last_probe;
  std::optional<validate_tool::PolicyContext> last_context;

 private:
  static std::string relative(const std::string& path, const std::filesystem::path& root) {
    std::filesystem::path p(path);
    if (p.is_absolute()) return p.lexically_relative(root).string();
    return p.lexically_normal().string();
  }
  static bool glob(std::string_view pattern, std::string_view path) {
    if (pattern.ends_with("/**")) return path.starts_with(pattern.substr(0, pattern.size() - 2));
    return pattern == path;
  }
  static bool matches(const toml::array& globs, const std::string& path) {
    bool hit = false;
    for (const auto& g : globs) {
      std::string pattern = g.value_or(std::string());
      if (pattern.starts_with("!")) {
        if (glob(std::string_view(pattern).substr(1), path)) return false;
      } else if (glob(pattern, path)) {
        hit = true;
      }
    }
    return hit;
  }
};

}  // namespace zelk::gate_test
