#pragma once
// Cross-branch impacts: alerts the cloud raises when a function this
// developer's code depends on changed on another branch. `render` prints the
// alert document; `resolve` marks alerts handled by id prefix or all at once.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::impacts {

// The affected functions of an alert: (name, what it depends on), names
// trimmed; entries without a name are left out.
std::vector<std::pair<std::string, std::optional<std::string>>> affected(const Json& alert);
// The first eight characters (Unicode scalar values) of an id.
std::string short_id(std::string_view id);
// The outstanding ids whose lower-case form starts with the trimmed,
// lower-cased query.
std::vector<std::string> match_alert(const std::vector<std::string>& outstanding, std::string_view query);

void render(const Json& document, std::string_view branch, std::ostream& out, bool colour);

// The two cloud calls resolving needs.
struct Cloud {
  std::function<Result<Json>()> fetch;
  std::function<Result<Json>(const std::string& alert_id)> resolve;
};
Cloud cloud_of(const repo::Context& context);

struct ResolveAsk {
  std::optional<std::string> id;
  bool all = false;
  bool json = false;
};
// Prints the outcome (a JSON object with --json, else a sentence); never fails.
void resolve(const Cloud& cloud, const ResolveAsk& ask, std::ostream& out, bool colour);

}  // namespace zelk::impacts
