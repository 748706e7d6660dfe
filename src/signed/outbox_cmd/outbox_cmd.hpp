#pragma once
// `zelk outbox`: the payloads parked in `.zelk/outbox/` of the working
// directory after failed cloud transports, counted per kind, with the
// highest attempt count. Listing reads every entry and deletes only files
// that can never be sent (not an entry at all); links, directories and
// files that cannot be read are left where they are and not counted. With
// --flush every entry is posted to the cloud now: delivered and refused ones
// go, the others stay with one more attempt recorded.

#include <ostream>

#include "zelk/repo.hpp"

namespace zelk::outbox_cmd {

struct Setup {
  const repo::Context& context;
  std::ostream& out;
  bool colour = false;
};

struct Outcome {
  int status = 0;  // 1 when a flush had no token or left entries failing
};

Outcome run(const Setup& setup, bool flush);

}  // namespace zelk::outbox_cmd
