#pragma once
// The command line shared by Cursor and Kimi: no approval or reasoning flags,
// planning expressed in the prompt.

#include <string>
#include <string_view>

#include "zelk_agents/provider.hpp"

namespace zelk_agents {

Invocation build_prompt_agent_invocation(std::string program, std::string_view resume_flag,
                                         const InvokeRequest& request);

}  // namespace zelk_agents
