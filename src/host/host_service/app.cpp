// The host's HTTP face: the CORS layer, the public routes, the
// authentication layer in front of /api/v1, and the input readers whose
// refusals every route shares.

#include <algorithm>
#include <utility>

#include "host/host_service/handlers.hpp"
#include "host/host_service/host.hpp"
#include "zelk/json.hpp"

namespace zelk::host {

ApiRoutes& ApiRoutes::add(std::string method, std::string pattern, ApiHandler handler) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
  return *this;
}

namespace {

bool visible_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7e);
  });
}

// The caller of the request being dispatched on this worker: set by the
// authentication layer for the one synchronous dispatch it makes, so no
// header or parameter a client sends can stand in for it.
thread_local const TokenAuth* t_caller = nullptr;

struct CallerScope {
  explicit CallerScope(const TokenAuth& auth) : saved(std::exchange(t_caller, &auth)) {}
  ~CallerScope() { t_caller = saved; }
  const TokenAuth* saved;
};

constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";

httpd::Response cors(httpd::Request& request, const httpd::Handler& next) {
  if (request.method == "OPTIONS") {
    httpd::Response r;
    r.status = 200;
    r.headers = {{"access-control-allow-origin", "*"},
                 {"access-control-allow-methods", "GET,POST,OPTIONS"},
                 {"access-control-allow-headers", "*"},
                 {"vary", std::string(kVary)}};
    return r;
  }
  httpd::Response r = next(request);
  // The router's own answers for an unknown path or method are bare codes,
  // like every other refusal of the service.
  if (r.status == 404 || r.status == 405) {
    r.body.clear();
    std::erase_if(r.headers, [](const auto& h) {
      std::string name = h.first;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return name == "content-type";
    });
  }
  r.headers.emplace_back("access-control-allow-origin", "*");
  r.headers.emplace_back("vary", std::string(kVary));
  return r;
}

}  // namespace

std::optional<TokenAuth> authenticate(MothershipState& state, const httpd::Request& request) {
  auto header = request.header("authorization");
  if (!header || !visible_header_value(*header)) return std::nullopt;
  constexpr std::string_view kScheme = "Bearer ";
  if (!header->starts_with(kScheme) || header->size() == kScheme.size()) return std::nullopt;
  const std::string token = header->substr(kScheme.size());
  if (auto claims = verify_jwt(state.jwt_secret, token, state.now_seconds())) {
    std::lock_guard lock(state.db_mutex);
    // A removed user's session ends at once, not when its token expires.
    auto exists = host_db::user_exists(*state.db, claims->sub);
    if (!exists || !*exists) return std::nullopt;
    auto org = host_db::get_first_org_for_user(*state.db, claims->sub);
    return TokenAuth{claims->sub, org && *org ? **org : claims->sub};
  }
  if (!token.starts_with("zelk_")) return std::nullopt;
  const std::string digest = hash_api_token(token);
  std::lock_guard lock(state.db_mutex);
  auto row = host_db::get_token_by_hash(*state.db, digest);
  if (!row || !*row) return std::nullopt;
  auto exists = host_db::user_exists(*state.db, (*row)->user_id);
  if (!exists || !*exists) return std::nullopt;
  return TokenAuth{(*row)->user_id, (*row)->org_id};
}

const TokenAuth& current_caller() {
  // Only the authentication layer dispatches to the API routes, and it
  // always sets the caller first.
  return *t_caller;
}

httpd::Router build_app(const std::shared_ptr<MothershipState>& state, const RouteHook& more_routes) {
  ApiRoutes api;
  add_core_api_routes(api, state);
  if (more_routes) more_routes(api, state);

  auto inner = std::make_shared<httpd::Router>();
  for (const auto& route : api.routes()) {
    inner->add(route.method, route.pattern,
               [handler = route.handler](httpd::Request& r) { return handler(r, current_caller()); });
  }

  httpd::Router app;
  app.use(cors);
  app.get("/health", [](httpd::Request&) { return httpd::Response::text(200, "Zelk Mothership is online."); });
  add_public_routes(app, state);

  // Everything under /api/v1: a path no route knows is 404 before any
  // credential is looked at; a known one authenticates, and only then may
  // a wrong method be told apart (405).
  const httpd::Handler gate = [state, inner](httpd::Request& request) {
    request.path = "/" + request.param("rest");
    // A method no route has: the answer is 405 for a known path, 404 else.
    httpd::Request probe;
    probe.method = "\x01";
    probe.path = request.path;
    if (inner->dispatch(probe).status == 404) return status_only(404);
    auto caller = authenticate(*state, request);
    if (!caller) return status_only(401);
    CallerScope scope(*caller);
    return inner->dispatch(request);
  };
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) app.add(method, "/api/v1/{*rest}", gate);
  return app;
}

}  // namespace zelk::host
