#include "guard/validate_tool/default_policy.hpp"

#include "zelk_policy/schema.hpp"

namespace zelk::validate_tool {

// The policy library owns the one built-in policy text; the gate compiles the
// same text whenever a repository has no usable policy file.
const std::string_view kDefaultPolicyToml = zelk_policy::schema::default_policy_text();

}  // namespace zelk::validate_tool
