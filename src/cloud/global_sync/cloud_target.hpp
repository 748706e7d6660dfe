#pragma once
// Where the sync requests of this module go: the address and the bearer
// token that sign-in stored, read afresh for each request.

#include <optional>
#include <string>

#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "zelk/repo.hpp"

namespace zelk::global_sync::target {

inline std::optional<std::string> token(const repo::Context& ctx) {
  return cloud_endpoint::token(ctx, config::ConfigDerudur::load(ctx).cloud_api_token);
}

inline std::string origin(const repo::Context& ctx) {
  return cloud_endpoint::origin_or_public(ctx, config::ConfigDerudur::load(ctx).cloud_url);
}

}  // namespace zelk::global_sync::target
