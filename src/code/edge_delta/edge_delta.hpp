#pragma once
// The call-edge delta of a change: for each function present before and after
// it, the call and import targets that appeared or disappeared. A function that
// survives a commit but no longer calls its permission check is invisible to a
// comparison of names and hashes; here it shows as a removed edge, flagged when
// its target names a security concern, and singled out when the stated intent
// of the change does not mention it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"

namespace zelk::edge_delta {

enum class EdgeKind { Call, Import };
enum class Resolution { Resolved, NameOnly };

// Keyed by (target, kind): target bytes first, then Call before Import.
using EdgeSet = std::map<std::pair<std::string, EdgeKind>, Resolution>;

struct EdgeChange {
  std::string caller;
  std::string callee;
  std::optional<std::string> file;
  EdgeKind kind = EdgeKind::Call;
  Resolution resolution = Resolution::NameOnly;
  bool security_sensitive = false;

  bool operator==(const EdgeChange&) const = default;
  // "caller → callee (call, resolved, security-sensitive)".
  std::string evidence() const;
};

struct EdgeDelta {
  std::vector<EdgeChange> removed;
  std::vector<EdgeChange> added;

  // Only the edges whose file is one of the paths.
  EdgeDelta within_files(const std::set<std::string>& files) &&;
};

EdgeSet edge_set(const std::vector<models::DependencyUri>& deps);
EdgeDelta diff_edges(const std::vector<models::AstNode>& before, const std::vector<models::AstNode>& after);
std::string evidence_ident(std::string_view target);
bool is_sensitive_target(std::string_view target);
// The removed edges whose callee the (already lower-cased) text does not name as a whole word.
std::vector<const EdgeChange*> unexplained_removals(const EdgeDelta& delta, std::string_view text);

}  // namespace zelk::edge_delta
