#pragma once
// The live transport: Team Radar's awareness events and the CRDT documents'
// updates, carried between this checkout and its teammates through the cloud
// service. `CloudTransport` holds nothing between calls: each one reads the
// configuration again and makes its own request, so it may be used from any
// thread. Errors are the plain texts of the exchanges ("not connected",
// "no cloud token", "network: …", "HTTP 503 Service Unavailable", "parse: …").

#include <cstdint>
#include <string>
#include <vector>

#include "awareness/radar/radar.hpp"
#include "live/crdt/crdt.hpp"
#include "zelk/repo.hpp"

namespace zelk::transport {

struct AwarenessPulled {
  std::vector<radar::Event> events;
  std::int64_t cursor = 0;  // the reply's, else the one sent
};

class LiveTransport {
 public:
  virtual ~LiveTransport() = default;
  virtual Result<void> push_crdt(std::string_view branch, const crdt::CrdtUpdate& update) = 0;
  virtual Result<crdt::Pulled> pull_crdt(std::string_view branch, std::int64_t since) = 0;
  virtual Result<void> push_awareness(const std::vector<radar::Event>& events) = 0;
  virtual Result<AwarenessPulled> pull_awareness(std::int64_t since) = 0;
};

// The cloud's origin and token, as every exchange resolves them.
Result<crdt::CloudCreds> cloud_creds(const repo::Context& context);

inline constexpr std::chrono::milliseconds kAwarenessTimeout{5000};

class CloudTransport final : public LiveTransport {
 public:
  explicit CloudTransport(repo::Context context) : context_(std::move(context)) {}
  Result<void> push_crdt(std::string_view branch, const crdt::CrdtUpdate& update) override;
  Result<crdt::Pulled> pull_crdt(std::string_view branch, std::int64_t since) override;
  Result<void> push_awareness(const std::vector<radar::Event>& events) override;
  Result<AwarenessPulled> pull_awareness(std::int64_t since) override;

 private:
  repo::Context context_;
};

}  // namespace zelk::transport
