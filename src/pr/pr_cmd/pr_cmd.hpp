#pragma once
// `zelk pr`: the client of the cloud service's pull-request endpoints —
// ask for a review of a pull request's head, list recent review events,
// print the code-host app's install address, record feedback on an event.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::pr_cmd {

Result<void> review(const repo::Context& ctx, std::int32_t pr, bool dry_run, const std::optional<std::string>& base,
                    std::ostream& out);
Result<void> status(const repo::Context& ctx, std::ostream& out);
Result<void> connect(const repo::Context& ctx, const std::string& platform, std::ostream& out);
Result<void> feedback(const repo::Context& ctx, const std::string& event_id, const std::string& verdict,
                      const std::optional<std::string>& note, std::ostream& out);

// A JSON value in the debugging notation the review line shows: Number(7),
// String("x"), Bool(true), Null, Array [...], Object {...}.
std::string debug_notation(const Json& value);

}  // namespace zelk::pr_cmd
