/*
 * Carries one workspace command from credentials to exit status: it builds a client, visits the
 * command to make the matching request and pick a renderer, then prints the answer to one stream
 * or the failure to the other. Waiting for a reply is the exception, with its own polling loop and
 * its own printing. That loop takes clock and sleep from the Waiter, so a caller can control time
 * and interrupt it.
 */
#include "cloud/workspace_api/cmd.hpp"

#include <fmt/format.h>

#include "cloud/workspace_api/output.hpp"

namespace zelk::workspace_api::cmd {

namespace {

using client::ApiError;
using client::ApiResult;

// Status 2 means the credential is missing or refused, 3 that the target was not found, and 1
// covers the rest, network and decode failures included.
int status_of(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::NoCredentials:
    case ApiError::Kind::Unauthorized:
      return 2;
    case ApiError::Kind::NotFound:
      return 3;
    default:
      return 1;
  }
}

int failed(std::ostream& err, const ApiError& e) {
  err << "  ✗ " << e.message() << "\n";
  err.flush();
  return status_of(e);
}

}  // namespace

// Polls the message log until a page holds a reply or the limit has passed. Running out of time is
// not an error: the result then has `replied` false and the messages gathered so far. A failed
// request ends the wait at once and drops them.
ApiResult<WaitResult> wait_for_reply(const client::Client& c, const std::string& id,
                                     const std::optional<std::string>& since, std::optional<std::uint32_t> page,
                                     std::chrono::seconds limit, const Waiter& waiter) {
  const auto start = waiter.now();
  std::optional<std::string> cursor = since;
  WaitResult result;
  for (;;) {
    auto answer = c.messages(id, cursor, page);
    if (!answer) return std::unexpected(answer.error());
    if (answer->is_array()) {
      for (const Json& m : *answer) {
        if (m.is_object())
          if (auto role = m.find("role"); role != m.end() && role->is_string() && role->get<std::string>() != "user")
            result.replied = true;
        // Elements are kept whatever their shape or role, so the user's own messages are in the
        // result too.
        result.messages.push_back(m);
      }
      // A page without a usable `created_at` leaves the cursor alone, and the next request asks
      // from the same place.
      if (auto next = client::latest_cursor(*answer)) cursor = next;
    }
    // Tested before the clock, so a limit of zero still makes one request and a reply in the last
    // page counts.
    if (result.replied) return result;
    const auto elapsed = waiter.now() - start;
    if (elapsed >= limit) return result;
    // The pause is cut to the time left: with a limit of 5 s and 4 s gone it is 1 s, followed by
    // one last request.
    const auto pause = std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(2), limit - elapsed);
    if (!waiter.sleep(pause)) return std::unexpected(ApiError{ApiError::Kind::Network, 0, "cancelled"});
  }
}

int run(const repo::Context& context, const WorkspaceCmd& command, std::ostream& out, std::ostream& err,
        const Waiter& waiter) {
  auto made = client::Client::from_env(context);
  if (!made) return failed(err, made.error());
  const client::Client& c = *made;
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        ApiResult<Json> answer = Json(nullptr);
        // Stays in force for create, get, sleep and archive; the other branches replace it.
        output::Renderer render = output::render_workspace;
        if constexpr (std::is_same_v<T, Create>) {
          client::CreateRequest req;
          req.repo = v.repo;
          req.branch = v.branch;
          req.objective = v.title;
          req.intent = v.intent;
          req.intent_type = v.intent_type;
          req.agent = v.agent;
          req.prompt = v.prompt;
          req.model = v.model;
          answer = c.create(req);
        } else if constexpr (std::is_same_v<T, Prompt>) {
          answer = c.prompt(v.id, v.message, v.model);
          render = output::render_prompt_ack;
        } else if constexpr (std::is_same_v<T, Messages>) {
          render = output::render_messages;
          if (v.wait) {
            // The cap of 2^30 seconds, about 1.07e18 ns, still fits a signed 64-bit nanosecond
            // clock when the limit is compared with elapsed time.
            auto waited = wait_for_reply(c, v.id, v.since, v.limit,
                                         std::chrono::seconds(std::min<std::uint64_t>(*v.wait, 1u << 30)), waiter);
            if (!waited) return failed(err, waited.error());
            output::emit(out, v.json, waited->messages, render);
            // The messages are already printed by now, so a timeout still shows them and differs
            // by its note and status 1.
            if (!waited->replied) {
              err << fmt::format("  timed out after {}s with no reply\n", *v.wait);
              err.flush();
              return 1;
            }
            return 0;
          }
          answer = c.messages(v.id, v.since, v.limit);
        } else if constexpr (std::is_same_v<T, List>) {
          answer = c.list(v.status);
          render = output::render_workspace_list;
        } else if constexpr (std::is_same_v<T, Get>) {
          answer = c.get(v.id);
        } else if constexpr (std::is_same_v<T, Sleep>) {
          answer = c.sleep(v.id);
        } else if constexpr (std::is_same_v<T, Archive>) {
          answer = c.archive(v.id);
        } else if constexpr (std::is_same_v<T, Models>) {
          answer = c.models();
          render = output::render_models;
        } else {
          answer = c.whoami();
          render = output::render_whoami;
          // These two members come from the client, not the server, and are added only to an
          // object because other JSON values take no keys.
          if (answer && answer->is_object()) {
            (*answer)["token_source"] = std::string(client::label(c.token_source));
            (*answer)["origin"] = c.origin;
          }
        }
        if (!answer) return failed(err, answer.error());
        output::emit(out, v.json, *answer, render);
        return 0;
      },
      command);
}

}  // namespace zelk::workspace_api::cmd
