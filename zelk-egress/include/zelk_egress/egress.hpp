#pragma once
// The network allow-list of an agent run, the journal of refused requests and
// its report, and the loopback forward proxy that holds the agent to the list.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_egress {

namespace policy {

struct Endpoint {
  std::string host;  // trimmed, ASCII lower case
  std::uint16_t port = 0;

  static Endpoint make(std::string_view host, std::uint16_t port);
  // "host" (port 443) or "host:port"; the error is a plain message.
  static zelk::Result<Endpoint> parse(std::string_view entry);
  std::string display() const;
  zelk::Json to_json() const;
  bool operator==(const Endpoint&) const = default;
};

enum class Reason { Declared, Model, Remote };
std::string_view to_json_value(Reason reason);
std::string_view sentence(Reason reason);

struct Allowed {
  Endpoint endpoint;
  Reason reason = Reason::Declared;
  zelk::Json to_json() const;
};

struct Egress {
  std::vector<Allowed> allowed;

  static zelk::Result<Egress> from_arg(std::string_view arg);
  bool permits(std::string_view host, std::uint16_t port) const;
  std::string summary() const;
};

}  // namespace policy

namespace journal {

enum class Via { Connect, Http };
std::string_view to_json_value(Via via);

struct Journal {
  std::filesystem::path path;
  // Seconds since the Unix epoch, from the caller's clock (a journal without
  // one records its refusals at 0).
  std::function<std::int64_t()> now;

  // Appends one line; never fails as far as the caller can tell.
  void refused(std::string_view host, std::uint16_t port, Via via) const;
};

struct Refusal {
  std::uint64_t at = 0;
  std::string host;
  std::uint16_t port = 0;
  Via via = Via::Http;

  static std::vector<Refusal> read(std::string_view text);
};

struct Attempt {
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t tries = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  std::string plainly() const;
  zelk::Json to_json() const;
};

std::vector<Attempt> tally(const std::vector<Refusal>& refusals);

}  // namespace journal

namespace report {

struct Report {
  std::string run;
  std::vector<policy::Allowed> allowed;
  std::vector<journal::Attempt> refused;

  static Report read(std::string_view run, const policy::Egress& egress, std::string_view journal_text);
  std::string headline() const;
  std::vector<std::string> permissions() const;
  std::vector<std::string> refusals() const;
  zelk::Json to_json() const;
};

// The report as one compact JSON text (the reply that carries a place's report
// to the desktop page); the error is the serialiser's.
zelk::Result<std::string> compact_reply(const Report& report);

}  // namespace report

namespace broker {

// The bounds of a serving broker.
struct Limits {
  // Connections served at once; further ones wait in the listen queue until
  // one of these ends.
  std::size_t max_connections = 16384;
  // From accepting a connection to the end of its request head (and for the
  // client to take a refusal); a connection without a head by then is closed.
  std::chrono::milliseconds head_timeout{10'000};
  // Resolving an allowed endpoint and connecting to it.
  std::chrono::milliseconds connect_timeout{20'000};
  // A forwarded connection on which nothing has moved either way for this
  // long is closed.
  std::chrono::milliseconds idle_timeout{600'000};
};

class Broker {
 public:
  // `now` gives the Unix seconds the journal records refusals at.
  static zelk::Result<Broker> bind(policy::Egress egress, std::filesystem::path journal_path,
                                   std::function<std::int64_t()> now);
  Broker(Broker&&) noexcept;
  Broker& operator=(Broker&&) noexcept;
  ~Broker();

  zelk::Result<std::uint16_t> port() const;
  // Writes the port and a line feed beside the file, then renames it into place.
  zelk::Result<void> announce(const std::filesystem::path& port_file) const;
  // The event loop, on the calling thread; returns only when the listener
  // fails for good.
  zelk::Result<void> serve(const Limits& limits = {});

 private:
  Broker() = default;
  std::shared_ptr<const policy::Egress> egress_;
  std::shared_ptr<const journal::Journal> journal_;
  int listener_ = -1;
};

std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view text,
                                                                     std::uint16_t default_port);
// The text of the 403 reply for a refused target.
std::string refusal_text(std::string_view host, std::uint16_t port);

}  // namespace broker

}  // namespace zelk_egress
