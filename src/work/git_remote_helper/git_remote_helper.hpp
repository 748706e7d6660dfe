#pragma once
// git's remote helper for `zelk://` URLs: the URL becomes the http(s) URL of
// a git node and the process becomes git's own `git-remote-http`, which talks
// to git from then on. The program's start-up calls `run` when it was started
// under the name git-remote-zelk, before anything else.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk::git_remote_helper {

// ZELK_REMOTE_INSECURE: on for 1, on, yes, true (trimmed, any case).
bool insecure_switch(const std::optional<std::string>& value);

// zelk://[userinfo@]host[:port][/path] as http(s); the error is the report
// ("not an zelk:// URL: …", "zelk:// URL has no host: …").
Result<std::string> rewrite_url(std::string_view url, bool insecure);

// `args` are the process arguments after the program name. Ends in an exec of
// git-remote-http; returns only with the exit status of a failure, after its
// line on `err`.
int run(const std::vector<std::string>& args, const std::optional<std::string>& insecure,
        const std::optional<std::string>& path_var, std::ostream& err);

// Replaces the process with `program remote url`; returns 1 after the report
// when the exec fails.
int delegate(const std::string& program, const std::string& remote, const std::string& url, std::ostream& err);

}  // namespace zelk::git_remote_helper
