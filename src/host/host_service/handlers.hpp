#pragma once
// The host's route handlers and the input readers they share (inside the
// host service only).

#include <expected>
#include <memory>
#include <string>

#include "host/host_service/host.hpp"
#include "zelk/httpd.hpp"
#include "zelk/json_record.hpp"

namespace zelk::host {

// The caller of the API request being handled (set by the authentication layer).
const TokenAuth& current_caller();

void add_public_routes(httpd::Router& app, const std::shared_ptr<MothershipState>& state);
void add_core_api_routes(ApiRoutes& api, const std::shared_ptr<MothershipState>& state);

// ---- input readers: each refusal is the response to send ----

// A JSON body read as the record: 415 without a JSON content type, 400 for
// text that is not one JSON value, 422 for a value that does not fit.
std::expected<json::Node, httpd::Response> json_node_body(const httpd::Request& request);
template <class R>
std::expected<R, httpd::Response> read_body(const httpd::Request& request, const json::Record<R>& record) {
  auto node = json_node_body(request);
  if (!node) return std::unexpected(std::move(node.error()));
  auto value = record.read(*node);
  if (!value)
    return std::unexpected(httpd::Response::text(
        422, "Failed to deserialize the JSON body into the target type: " + value.error().message));
  return std::move(*value);
}
// A path parameter, percent-decoded; 400 when the result is not UTF-8.
std::expected<std::string, httpd::Response> path_param(const httpd::Request& request, const std::string& name);

// A bare status code with an empty body.
httpd::Response status_only(unsigned status);

}  // namespace zelk::host
