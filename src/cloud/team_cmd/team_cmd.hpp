#pragma once
// The bodies of `zelk team link|unlink|status`, `team responder
// enable|disable|status` and `team zones claim|list|release|check`. Each
// prints its report to the streams it is given and returns the exit status.
// The team mark and the responder settings live in the global configuration
// and change only through its locked update; a save that fails ends with
// status 1 and a line naming the file, and no success line follows. Zones are
// the local sentinel's; the team board is asked after it, and its failures
// only print a line.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "zelk/repo.hpp"

namespace zelk::team_cmd {

struct Setup {
  const repo::Context& context;
  std::ostream& out;
  std::ostream& err;
  bool colour = false;  // styles on standard output
};

int link(const Setup& setup);
int unlink(const Setup& setup);
int status(const Setup& setup);

struct ResponderArgs {
  std::string command = "claude";
  std::uint64_t cooldown_secs = 30;
  std::uint32_t daily_cap = 50;
  std::optional<std::string> resume_session;
};
int responder_enable(const Setup& setup, const ResponderArgs& args);
int responder_disable(const Setup& setup);
int responder_status(const Setup& setup);

struct ClaimArgs {
  std::vector<std::string> patterns;
  std::string mode = "warn";  // as typed; exactly "block" makes a block zone
  std::optional<std::string> label;
};
int zones_claim(const Setup& setup, const ClaimArgs& args);
int zones_list(const Setup& setup, bool json);
int zones_release(const Setup& setup, const std::string& zone_id);
int zones_check(const Setup& setup, const std::string& file_path);

}  // namespace zelk::team_cmd
