#pragma once
// `zelk outbox`: the payloads parked in `.zelk/outbox/` of the working
// directory after failed cloud transports, counted per kind, with the
// highest attempt count. Listing reads every entry and deletes only files
// that can never be sent (not an entry at all); links, directories and
// files that cannot be read are left where they are and not counted.

#include <ostream>

#include "zelk/repo.hpp"

namespace zelk::outbox_cmd {

struct Setup {
  const repo::Context& context;
  std::ostream& out;
  bool colour = false;
};

enum class Next {
  done,   // the report is complete; `status` is the exit status
  flush,  // --flush with entries queued and a token: the caller drains the queue
};

struct Outcome {
  Next next = Next::done;
  int status = 0;
};

Outcome run(const Setup& setup, bool flush);

}  // namespace zelk::outbox_cmd
