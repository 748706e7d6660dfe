/*
 * Reports on the session daemon, starts it, and forwards session, block, zone and message requests
 * to it. A request runs through forward(), which takes a client from the DaemonHandle, runs one
 * call on it and turns a ProtocolError into a zelk::Error. The handle's client slot is the state
 * shared between callers, and a failed call empties it so that the next request connects anew.
 * Replies come back as text or are reshaped into JSON records. daemon_spawn stands apart: it runs
 * a program and leaves the handle alone.
 */
#include "cmd_daemon/cmd_daemon.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd_files/paths.hpp"
#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/uuid.hpp"

namespace zelk_shell_lib::cmd_daemon {

namespace {
// A failing stat of whatever cause counts as absent, so a dangling link or a directory that may
// not be searched gives false too.
bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
zelk::Error text_of(const dc::ProtocolError& e) { return zelk::Error{e.text()}; }
}  // namespace

// A cached client is returned as it is, without a check that the daemon still answers; a dead
// connection shows up in the next call, and forward() then drops it. The home argument matters
// only while the slot is empty.
zelk::Result<std::shared_ptr<dc::Client>> DaemonHandle::acquire(const std::optional<std::string>& home) {
  if (auto c = cached()) return c;
  auto paths = dc::DaemonPaths::platform_default(home);
  if (!paths) return std::unexpected(text_of(paths.error()));
  if (!path_exists(paths->socket)) return zelk::fail("daemon socket not present");
  auto client = dc::Client::connect(*paths, "zelk-shell", timeouts_);
  if (!client) return std::unexpected(text_of(client.error()));
  // Locked only now, because connecting may take long and must not block cached() or invalidate().
  // Two callers that find the slot empty can therefore both connect; the later store stays in the
  // slot, and the other client lives on through its caller's pointer.
  std::lock_guard lock(mutex_);
  client_ = *client;
  return *client;
}

void DaemonHandle::invalidate() {
  std::lock_guard lock(mutex_);
  // Gives up the slot's reference only. A request running on another thread holds its own
  // shared_ptr, so its client is not destroyed under it.
  client_.reset();
}

std::shared_ptr<dc::Client> DaemonHandle::cached() const {
  std::lock_guard lock(mutex_);
  return client_;
}

// Has no error result: the fields are preset to the disconnected state, and the step that stops
// the probe explains itself in "message".
zelk::Json daemon_status(DaemonHandle& handle, const std::optional<std::string>& home) {
  zelk::Json j = zelk::Json::object();
  j["connected"] = false;
  j["socket_path"] = "";
  j["socket_exists"] = false;
  j["keyfile_exists"] = false;
  j["protocol_version"] = 0;
  j["daemon_build"] = "";
  auto paths = dc::DaemonPaths::platform_default(home);
  if (!paths) {
    j["message"] = "path resolution failed: " + paths.error().text();
    return j;
  }
  const bool socket = path_exists(paths->socket), key = path_exists(paths->key_file);
  j["socket_path"] = zelk::json::utf8_lossy(paths->socket.string());
  j["socket_exists"] = socket;
  j["keyfile_exists"] = key;
  // The key file is tested first, so a missing key with a socket present reads as never
  // initialized, while both missing reads as not running.
  if (!key) {
    j["message"] = socket ? "keyfile missing \u2014 daemon never initialized" : "socket missing \u2014 daemon not running";
    return j;
  }
  if (!socket) {
    j["message"] = "socket missing \u2014 daemon not running";
    return j;
  }
  // Not a mere look: when nothing is cached this opens a connection and leaves it in the handle
  // for later commands.
  auto client = handle.acquire(home);
  if (!client) {
    j["message"] = "connect failed: " + client.error().message;
    return j;
  }
  j["connected"] = true;
  j["protocol_version"] = (*client)->ack().accepted_version;
  j["daemon_build"] = zelk::json::utf8_lossy((*client)->ack().daemon_build);
  j["message"] = fmt::format("connected (protocol v{})", (*client)->ack().accepted_version);
  return j;
}

zelk::Result<std::string> daemon_spawn(const std::string& zelk_program, const std::filesystem::path& cwd) {
  zelk::proc::Command cmd;
  cmd.program = zelk_program;
  cmd.args = {"daemon", "start"};
  cmd.cwd = cwd;
  auto out = zelk::proc::run(cmd);
  // Two different failures: here the program could not be run at all, below it ran and exited
  // non-zero, and its error output becomes part of the message.
  if (!out) return zelk::fail(fmt::format("failed to spawn zelk daemon: {}", cmd_files::os_text_of(out.error())));
  if (out->exit_code != 0)
    return zelk::fail(fmt::format("daemon start exited {}: {}", out->exit_code, zelk::json::utf8_lossy(out->err)));
  return zelk::json::utf8_lossy(out->out);
}

namespace {
// Acquire, run, and forget the connection after any failure of the exchange.
template <class T, class F>
zelk::Result<T> forward(DaemonHandle& h, const std::optional<std::string>& home, F op) {
  auto client = h.acquire(home);
  // Nothing to invalidate here, since acquire() fills the slot only after a successful connect.
  if (!client) return std::unexpected(client.error());
  auto r = op(**client);
  // The request is not repeated after a failure; the caller gets the error, and a fresh connection
  // is made by whichever command comes next.
  if (!r) {
    h.invalidate();
    return std::unexpected(text_of(r.error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}
}  // namespace

zelk::Result<zelk::Json> list_sessions(DaemonHandle& h, const std::optional<std::string>& home) {
  auto ids = forward<std::vector<dc::SessionId>>(h, home, [](dc::Client& c) { return c.list_sessions(); });
  if (!ids) return std::unexpected(ids.error());
  zelk::Json out = zelk::Json::array();
  for (const auto& id : *ids) out.push_back({{"id", zelk::uuid::to_text(id)}});
  return out;
}

zelk::Result<std::string> open_session(DaemonHandle& h, const std::optional<std::string>& home,
                                       const std::string& workspace, const std::optional<std::string>& agent) {
  auto id = forward<dc::SessionId>(h, home, [&](dc::Client& c) { return c.open_session(workspace, agent); });
  if (!id) return std::unexpected(id.error());
  return zelk::uuid::to_text(*id);
}

zelk::Result<void> close_session(DaemonHandle& h, const std::optional<std::string>& home, const std::string& id) {
  // Connecting comes before parsing, so with no daemon running even a malformed id is answered
  // with the connection error. A bad id is refused here without a request and without dropping the
  // connection.
  auto client = h.acquire(home);
  if (!client) return std::unexpected(client.error());
  auto parsed = zelk::uuid::parse(id);
  if (!parsed) return zelk::fail(fmt::format("invalid UUID: {}", zelk::json::utf8_lossy(id)));
  return forward<void>(h, home, [&](dc::Client& c) { return c.close_session(*parsed); });
}

// Lenient about elements but strict about the document: text that does not parse or is not an
// array is an error, while an element of the wrong shape still yields a record. The element 7, for
// example, becomes a record of four empty strings.
zelk::Result<zelk::Json> blocks_from(std::string_view document, std::uint64_t limit) {
  zelk::Json doc;
  try {
    doc = zelk::Json::parse(document);
  } catch (const std::exception& e) {
    return zelk::fail(e.what());
  }
  if (!doc.is_array()) return zelk::fail("expected JSON array");
  zelk::Json out = zelk::Json::array();
  auto text = [](const zelk::Json& obj, const char* key) -> std::string {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
  };
  for (const auto& e : doc) {
    // Tested before appending, so a limit of 0 gives an empty array and a limit of 2 takes the
    // first two of five elements.
    if (out.size() >= limit) break;
    zelk::Json b = zelk::Json::object();
    b["id"] = text(e, "id");
    b["kind"] = text(e, "kind");
    b["state"] = text(e, "state");
    // Without an intent this stays null, which text() answers with an empty summary.
    const zelk::Json intent = e.is_object() && e.contains("intent") ? e["intent"] : zelk::Json();
    b["summary"] = text(intent, "summary");
    out.push_back(std::move(b));
  }
  return out;
}

zelk::Result<zelk::Json> list_blocks(DaemonHandle& h, const std::optional<std::string>& home, std::uint64_t limit) {
  auto raw = forward<std::string>(h, home, [](dc::Client& c) { return c.list_blocks_raw({}); });
  if (!raw) return std::unexpected(raw.error());
  // The limit is applied to the reply and not sent with the request. A reply that fails to parse
  // is reported from outside forward(), so it leaves the connection cached.
  return blocks_from(*raw, limit);
}

zelk::Result<std::string> claim_zone(DaemonHandle& h, const std::optional<std::string>& home, const std::string& path) {
  return forward<std::string>(h, home, [&](dc::Client& c) { return c.claim_zone(path); });
}
zelk::Result<std::string> send_message(DaemonHandle& h, const std::optional<std::string>& home,
                                       const std::string& target, const std::string& body) {
  return forward<std::string>(h, home, [&](dc::Client& c) { return c.send_message(target, body); });
}
zelk::Result<std::string> handover(DaemonHandle& h, const std::optional<std::string>& home, const std::string& agent) {
  return forward<std::string>(h, home, [&](dc::Client& c) { return c.handover(agent); });
}

}  // namespace zelk_shell_lib::cmd_daemon
