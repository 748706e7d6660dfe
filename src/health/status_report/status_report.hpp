#pragma once
// The body of `zelk status`: the gatekeeper settings, what the installed guards stop, the
// newest checkpoint, the active agent session with its usage and cost, the plugins, whether it
// runs under OpenCode, the team link and the signing key, one section after the other. Nothing is changed and nothing fails: a section
// whose data is missing is skipped or replaced by a one-line notice.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "zelk/repo.hpp"

namespace zelk::status_report {

// The repository's name for the team: the `origin` remote's URL without a trailing ".git",
// "owner/name" after a GitHub host, else its last two "/" segments; "local" without a
// repository, an origin or a URL.
std::string repo_name(const repo::Context& context);

// A checkpoint id as shown: its first 8 bytes, cut back to a character boundary.
std::string short_id(std::string_view id);

// Prints the report for the checkout around the context's directory; `pid` is this process,
// for the session store's liveness checks; `colour` styles the output.
// Warnings of the plugin registry go to `err` (none: the plugin section is skipped).
void print(const repo::Context& context, std::uint32_t pid, bool colour, std::ostream& out,
           std::ostream* err = nullptr);

}  // namespace zelk::status_report
