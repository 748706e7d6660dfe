/*
 * Exercises the Cedar uid parser, policy parser, entity loader and authorizer through their public
 * functions. Most tests walk a table of cases and stream the input into each check, so a failure
 * names its case. Rejection tables compare only a fragment of the message, which leaves the rest
 * of the wording free to change. The authorization tests build their policies and entities from
 * text, so they depend on the parsers working as well.
 */
#include "zelk/cedar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zc = zelk::cedar;

namespace {

// Builds a uid for tests whose subject is something else. The check is non-fatal because
// GoogleTest's ASSERT macros need a void function.
zc::EntityUid uid(const std::string& text) {
  auto r = zc::parse_entity_uid(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  // A failed parse yields an empty uid, so the test goes on and reports its other checks instead
  // of throwing.
  return r.value_or(zc::EntityUid{});
}

}  // namespace

// Checks the parsed parts and then the round trip through to_string, so escaping on output has to
// agree with unescaping on input.
TEST(CedarEngineUid, ParsesNamespacesEscapesAndSpacing) {
  struct Case {
    std::string text;
    std::vector<std::string> path;
    std::string id;
  };
  // The id with an embedded NUL passes its length, 8, explicitly, since a plain literal would end
  // at the NUL. In the Unicode case U+E9 becomes two bytes and U+1F600 four; its final A is a
  // separate literal so that it is not read as part of the hex escape before it.
  const std::vector<Case> cases = {
      {R"(User::"alice")", {"User"}, "alice"},
      {R"(App::Auth::User::"did:zelk:agent/codex/1")", {"App", "Auth", "User"}, "did:zelk:agent/codex/1"},
      {"  User :: \"x\"  // trailing comment", {"User"}, "x"},
      {R"(User::"a\"b\\c\n\t\0")", {"User"}, std::string("a\"b\\c\n\t\0", 8)},
      {R"(User::"\u{41}\u{e9}\u{1F600}\x41")", {"User"}, "A\xC3\xA9\xF0\x9F\x98\x80" "A"},
      {R"(User::"")", {"User"}, ""},
  };
  for (const auto& c : cases) {
    auto r = zc::parse_entity_uid(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->type_path, c.path) << c.text;
    EXPECT_EQ(r->id, c.id) << c.text;
    // The source form reads back as the same uid.
    auto again = zc::parse_entity_uid(r->to_string());
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(again.has_value()) << r->to_string();
    EXPECT_EQ(*again, *r);
  }
}

// Covers lexer and grammar errors alike, since parse_entity_uid reports both through the same
// error type.
TEST(CedarEngineUid, RejectsMalformedText) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // In the case with a quote inside the id, the string ends at a, b becomes an identifier and the
  // last quote opens a new string. The lexer runs over the whole text first, so that unterminated
  // string is reported instead of the stray b.
  const std::vector<Case> cases = {
      {R"(User::alice)", "unexpected end of input, expected `::`"},
      {R"(User"x")", "expected `::`"},
      {R"(::"x")", "expected an entity type name"},
      {R"(User::"x" extra)", "expected end of input"},
      {R"(User::"a"b")", "unterminated string"},
      {R"(User::"a\q")", "unknown escape `\\q`"},
      {R"(User::"abc)", "unterminated string"},
      {R"(User::"\u{D800}")", "not a Unicode scalar value"},
      {R"(User::"\x80")", "invalid \\x escape"},
      {R"(if::"x")", "reserved word"},
      {"", "expected an entity type name"},
  };
  for (const auto& c : cases) {
    auto r = zc::parse_entity_uid(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << r.error().message;
    EXPECT_NE(r.error().message.find("line 1 column"), std::string::npos) << r.error().message;
  }
}

// Uses overlapping policies so that several match one request, which shows both the decision and
// which policies get the credit for it.
TEST(CedarEngineAuthorize, PermitForbidAndDefaultDeny) {
  const std::string policies = R"(
    // Everyone may run commands; nobody may push; alice may do anything.
    permit(principal, action == Action::"Command", resource);
    forbid(principal, action == Action::"Push", resource);
    @id("alice-all")
    permit(principal == User::"alice", action, resource == Resource::"ws");
    forbid(principal == User::"mallory", action, resource);
    permit(principal, action in [Action::"Read", Action::"List"], resource);
  )";
  auto set = zc::PolicySet::parse(policies);
  ASSERT_TRUE(set.has_value()) << set.error().message;
  ASSERT_EQ(set->policies().size(), 5u);
  // The id comes from the position, third in the text, and the `@id` annotation is kept
  // separately.
  EXPECT_EQ(set->policies()[2].id, "policy2");
  EXPECT_EQ(set->policies()[2].annotations.at(0), (std::pair<std::string, std::string>{"id", "alice-all"}));
  // With an empty store `in` can hold only through equality, so the action list matches just the
  // actions it names.
  const zc::Entities none;

  struct Case {
    std::string principal, action, resource;
    zc::Decision decision;
    std::vector<std::string> determining;
  };
  // Alice's Push matches the permit policy2 and the forbid policy1, yet only policy1 is
  // determining. Mallory's Command likewise matches policy0 and policy3 and reports policy3. The
  // empty lists mark requests that no policy matched.
  const std::vector<Case> cases = {
      {R"(User::"bob")", R"(Action::"Command")", R"(Resource::"ws")", zc::Decision::Allow, {"policy0"}},
      {R"(User::"bob")", R"(Action::"Message")", R"(Resource::"ws")", zc::Decision::Deny, {}},
      {R"(User::"alice")", R"(Action::"Message")", R"(Resource::"ws")", zc::Decision::Allow, {"policy2"}},
      {R"(User::"alice")", R"(Action::"Message")", R"(Resource::"other")", zc::Decision::Deny, {}},
      {R"(User::"alice")", R"(Action::"Push")", R"(Resource::"ws")", zc::Decision::Deny, {"policy1"}},
      {R"(User::"mallory")", R"(Action::"Command")", R"(Resource::"ws")", zc::Decision::Deny, {"policy3"}},
      {R"(User::"bob")", R"(Action::"List")", R"(Resource::"ws")", zc::Decision::Allow, {"policy4"}},
      // Same id, other type: a different entity.
      {R"(Admin::"alice")", R"(Action::"Message")", R"(Resource::"ws")", zc::Decision::Deny, {}},
      {R"(App::User::"alice")", R"(Action::"Message")", R"(Resource::"ws")", zc::Decision::Deny, {}},
  };
  for (const auto& c : cases) {
    const auto res = zc::is_authorized({uid(c.principal), uid(c.action), uid(c.resource)}, *set, none);
    EXPECT_EQ(res.decision, c.decision) << c.principal << " " << c.action << " " << c.resource;
    // Compared as an ordered list, so the sequence of ids matters as well as their presence.
    EXPECT_EQ(res.determining, c.determining) << c.principal << " " << c.action;
  }

  // Text holding only a comment is a valid, empty policy set, and it has to deny everything.
  auto empty = zc::PolicySet::parse("  // nothing here\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(zc::is_authorized({uid(R"(User::"a")"), uid(R"(Action::"A")"), uid(R"(R::"r")")}, *empty, none).decision,
            zc::Decision::Deny);
}

// Checks that `in` climbs through several parents for principals as well as actions, and that it
// copes with a cycle in the data.
TEST(CedarEngineAuthorize, InFollowsEntityHierarchy) {
  // Mixes the plain and `__entity` uid forms, and leaves out attrs and parents in places to show
  // that both are optional. Acme names alice as its parent, which closes a loop.
  const std::string entities = R"([
    {"uid": {"type": "User", "id": "alice"}, "attrs": {"age": 3}, "parents": [{"type": "Group", "id": "devs"}]},
    {"uid": {"__entity": {"type": "Group", "id": "devs"}}, "parents": [{"type": "Org", "id": "acme"}]},
    {"uid": {"type": "Org", "id": "acme"}, "parents": [{"type": "User", "id": "alice"}]},
    {"uid": {"type": "Action", "id": "Command"}, "parents": [{"type": "Action", "id": "Write"}]},
    {"uid": {"type": "User", "id": "bob"}}
  ])";
  auto store = zc::Entities::from_json(entities);
  ASSERT_TRUE(store.has_value()) << store.error().message;
  // Counts listed records only: Action "Write" appears just as a parent and adds none.
  EXPECT_EQ(store->size(), 5u);

  // The forbid matches none of the requests below, as nobody is in the banned group, so the
  // results rest on the permit alone.
  auto set = zc::PolicySet::parse(R"(
    permit(principal in Org::"acme", action in Action::"Write", resource);
    forbid(principal in Group::"banned", action, resource in Folder::"secret");
  )");
  ASSERT_TRUE(set.has_value()) << set.error().message;

  struct Case {
    std::string principal, action;
    zc::Decision decision;
  };
  // Alice reaches acme through devs, and Command reaches Write directly, so both constraints hold.
  // Carol has no record, so her walk ends at once and only equality could have matched.
  const std::vector<Case> cases = {
      {R"(User::"alice")", R"(Action::"Command")", zc::Decision::Allow},  // two hops up
      {R"(Group::"devs")", R"(Action::"Command")", zc::Decision::Allow},
      {R"(Org::"acme")", R"(Action::"Write")", zc::Decision::Allow},       // `in` includes itself
      {R"(User::"bob")", R"(Action::"Command")", zc::Decision::Deny},       // no parents
      {R"(User::"carol")", R"(Action::"Command")", zc::Decision::Deny},     // unknown entity
      {R"(User::"alice")", R"(Action::"Message")", zc::Decision::Deny},     // action not under Write
  };
  for (const auto& c : cases) {
    const auto res = zc::is_authorized({uid(c.principal), uid(c.action), uid(R"(Resource::"ws")")}, *set, *store);
    EXPECT_EQ(res.decision, c.decision) << c.principal << " " << c.action;
  }
  // The cycle acme -> alice -> devs -> acme is walked once and ends.
  EXPECT_TRUE(store->in(uid(R"(Org::"acme")"), uid(R"(Group::"devs")")));
  // A negative answer is the stricter check on the cycle: a hit returns early, whereas here every
  // reachable entity has to be visited before the walk gives up.
  EXPECT_FALSE(store->in(uid(R"(Org::"acme")"), uid(R"(User::"bob")")));
}

// Unsupported Cedar features must fail to parse with a message of their own, since ignoring a
// condition or type test would change whom a policy applies to.
TEST(CedarEngineParse, RefusesUnsupportedAndMalformedPolicies) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Characters such as `?`, `{` and `.` pass the lexer as punctuation, so these messages come from
  // the parser. The list after `==` fails even though it stands in the action, because lists need
  // `in` there.
  const std::vector<Case> cases = {
      {R"(permit(principal, action, resource) when { principal.admin };)", "`when` conditions are not supported"},
      {R"(forbid(principal, action, resource) unless { true };)", "`unless` conditions are not supported"},
      {R"(permit(principal is User, action, resource);)", "the `is` operator is not supported"},
      {R"(permit(principal == ?principal, action, resource);)", "policy templates are not supported"},
      {R"(permit(principal in [User::"a"], action, resource);)", "a list is only allowed after `action in`"},
      {R"(permit(principal, action == [Action::"a"], resource);)", "a list is only allowed after `action in`"},
      {R"(permit(principal, action, resource))", "expected `;`"},
      {R"(allow(principal, action, resource);)", "expected `permit` or `forbid`"},
      {R"(permit(resource, action, principal);)", "expected `principal`"},
      {R"(permit(principal != User::"a", action, resource);)", "expected `==`, `in`, `,` or `)`"},
      {R"(permit(principal, action in [Action::"a" Action::"b"], resource);)", "expected `,` or `]`"},
  };
  for (const auto& c : cases) {
    auto r = zc::PolicySet::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << r.error().message;
  }
  // Errors on later lines name their line.
  auto r = zc::PolicySet::parse("permit(principal, action, resource);\n\npermit(principal is X, action, resource);");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("line 3 column 18"), std::string::npos) << r.error().message;
}

// Covers faults at each level: the outer array, an entity's fields, the uid object inside it and
// the type path within that.
TEST(CedarEngineEntities, RejectsMalformedEntityData) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // Duplicates are caught at two levels: the same uid in two records, reported in its source form,
  // and the same field twice in one object. The last case is broken JSON, where only the line is
  // checked because the wording belongs to the JSON parser.
  const std::vector<Case> cases = {
      {R"({"uid": {"type": "User", "id": "a"}})", "expected an array of entities"},
      {R"([{"uid": {"type": "User", "id": "a"}}, {"uid": {"type": "User", "id": "a"}}])", "duplicate entity User::\"a\""},
      {R"([{"uid": {"type": "User"}}])", "missing field `id`"},
      {R"([{"parents": []}])", "missing field `uid`"},
      {R"([{"uid": {"type": "User", "id": 5}}])", "expected a string"},
      {R"([{"uid": {"type": "Us er", "id": "a"}}])", "invalid entity type `Us er`"},
      {R"([{"uid": {"type": "A::", "id": "a"}}])", "invalid entity type `A::`"},
      {R"([{"uid": {"type": "User", "id": "a", "id": "b"}}])", "duplicate field `id`"},
      {R"([{"uid": {"type": "User", "id": "a"}, "parents": {}}])", "expected a sequence"},
      {R"([{"uid": {"type": "User", "id": "a"}, "attrs": []}])", "expected a map"},
      {R"([)", "line 1"},
  };
  for (const auto& c : cases) {
    auto r = zc::Entities::from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.text << " -> " << r.error().message;
  }
}
