#pragma once
// A small Cedar authorizer: entity uids with namespaces and string escapes,
// policies whose scope constrains principal, action and resource with `==`
// and `in`, an entity store with parent links, and the usual decision rule
// (an applicable forbid wins, otherwise an applicable permit allows,
// otherwise deny). Policy conditions (`when`, `unless`), templates and the
// `is` operator are refused at parse time with a clear error rather than
// being half-understood.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::cedar {

// A typed entity reference such as `App::User::"alice"`: the type path (one
// or more identifiers) and the id text, escapes already resolved.
struct EntityUid {
  std::vector<std::string> type_path;
  std::string id;

  // "App::User"
  std::string type_name() const;
  // The source form, with the id quoted and escaped: App::User::"alice"
  std::string to_string() const;

  friend bool operator==(const EntityUid&, const EntityUid&) = default;
  friend auto operator<=>(const EntityUid&, const EntityUid&) = default;
};

// Parses one entity uid; the whole text must be that uid (white space and
// `//` comments around the tokens are allowed). Errors name the position.
Result<EntityUid> parse_entity_uid(std::string_view text);

struct Entity {
  EntityUid uid;
  std::vector<EntityUid> parents;
};

// The entities a request is judged against. Only the parent links matter to
// the supported policies; attributes are accepted in the JSON form and
// ignored.
class Entities {
 public:
  Entities() = default;

  // Fails when one uid is given twice.
  static Result<Entities> from_entities(std::vector<Entity> entities);
  // The JSON form: an array of {"uid": U, "attrs": {...}, "parents": [U...]}
  // where U is {"type": "...", "id": "..."} or {"__entity": {...}}.
  static Result<Entities> from_json(std::string_view text);

  // True when `a` equals `b` or `b` is reachable from `a` through parent
  // links (cycles are tolerated).
  bool in(const EntityUid& a, const EntityUid& b) const;
  std::size_t size() const { return parents_.size(); }

 private:
  std::map<EntityUid, std::vector<EntityUid>> parents_;
};

enum class Effect { Permit, Forbid };

// One scope element: unconstrained, `== E`, `in E`, or (action only)
// `in [E1, E2, ...]`.
struct ScopeConstraint {
  enum class Op { Any, Eq, In };
  Op op = Op::Any;
  std::vector<EntityUid> entities;  // one for Eq and In, any number for an action list
};

struct Policy {
  std::string id;  // "policy0", "policy1", ... in text order
  Effect effect = Effect::Permit;
  ScopeConstraint principal;
  ScopeConstraint action;
  ScopeConstraint resource;
  std::vector<std::pair<std::string, std::string>> annotations;  // @key("value"), in order
};

class PolicySet {
 public:
  PolicySet() = default;
  // Parses a sequence of policies. Errors carry the line and column.
  static Result<PolicySet> parse(std::string_view text);
  const std::vector<Policy>& policies() const { return policies_; }

 private:
  std::vector<Policy> policies_;
};

// A request with an empty context; no schema is consulted.
struct Request {
  EntityUid principal;
  EntityUid action;
  EntityUid resource;
};

enum class Decision { Allow, Deny };

struct Response {
  Decision decision = Decision::Deny;
  // Ids of the policies that decided: the applicable forbids on a deny caused
  // by them, the applicable permits on an allow, empty on a default deny.
  std::vector<std::string> determining;
};

Response is_authorized(const Request& request, const PolicySet& policies, const Entities& entities);

}  // namespace zelk::cedar
