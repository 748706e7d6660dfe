#pragma once
// The confined agent phase of one run: the allow-list it is planned with (the
// project's declared endpoints plus a floor of the agent's model API and the
// checkout's remote), and the POSIX shell script that raises a wall around the
// agent before it starts, with the loopback broker as the only way out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_egress/egress.hpp"

namespace zelk_egress::guard {

// The declared endpoint texts with reason "declared", then the floor; sorted by
// host and port; of equal endpoints the first stays. The error is the first
// declared text's parse message.
zelk::Result<policy::Egress> plan(const std::vector<std::string>& declared,
                                                const std::vector<policy::Allowed>& floor);
// The model API endpoints of an agent (exact id after trimming), all on 443.
std::vector<policy::Endpoint> model_endpoints(std::string_view agent_id);
// The agent's model endpoints ("model"), then the remote's host ("remote").
std::vector<policy::Allowed> floor(std::string_view agent_id, const std::optional<std::string>& remote);
// The endpoints joined by ",": the broker's `--allow` value.
std::string as_arg(const policy::Egress& egress);

// 1 to 64 of [A-Za-z0-9._-], not starting with "."; the text as given.
bool is_run_name(std::string_view name);
// The text quoted for a POSIX shell: '...' with each ' written '\''.
std::string q(std::string_view text);

class Guard {
 public:
  static zelk::Result<Guard> make(std::string_view run, std::string command, policy::Egress egress);
  const std::string& run() const { return run_; }
  const std::string& command() const { return command_; }
  const policy::Egress& egress() const { return egress_; }
  // The script the agent phase runs (mode 0700 where it is written).
  std::string script() const;
  // "~/.config/zelk/egress/<run>.sh", expanded by the target machine's shell.
  std::string home_path() const;

 private:
  std::string run_;
  std::string command_;
  policy::Egress egress_;
};

}  // namespace zelk_egress::guard
