/*
 * Carries out blocking request and reply exchanges over a Unix socket, with a deadline on each.
 * Connecting reads the key, checks the peer's user and completes the handshake before a client
 * exists, so callers never hold an unauthenticated one. Each typed operation then sends a body
 * through the shared exchange, checks the reply's tag and picks out one field. Replies are paired
 * with requests by their order on the stream, which is why one lock covers a whole exchange and a
 * timeout closes the connection for good.
 */
#include "zelk_daemon_client/client.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace zelk_daemon_client {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// End of file is asio's own code, not an errno, so passing its number to from_io would yield the
// text of an unrelated system error.
ProtocolError io_error(const boost::system::error_code& ec) {
  if (ec == asio::error::eof) return {ProtocolErrorKind::Io, "early eof"};
  return ProtocolError::from_io(ec.value());
}

// The key: the whole of a regular file of exactly 32 bytes. At most 33
// bytes are read, so a huge file or a device costs nothing, and a FIFO is
// never waited on.
Res<std::string> read_keyfile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(ProtocolError::from_io(errno));
  // Checked on the open descriptor rather than the path, so the file tested is the file read even
  // if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(ProtocolError::from_io(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(ProtocolError{ProtocolErrorKind::Io, "daemon.key is not a regular file"});
  }
  // One byte more than a key, so an oversized file shows up as got == 33 without being read to its
  // end.
  std::string key(33, '\0');
  std::size_t got = 0;
  while (got < key.size()) {
    const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(ProtocolError::from_io(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != 32) {
    // A short file reports the bytes read, a long one its size on disk: 31 bytes gives "got 31",
    // while 40 bytes stops reading at 33 and gives "got 40".
    const auto size = got > 32 ? static_cast<std::uint64_t>(st.st_size) : got;
    return std::unexpected(ProtocolError{ProtocolErrorKind::Handshake,
                                         "daemon.key must be exactly 32 bytes (got " + std::to_string(size) + ")"});
  }
  key.resize(32);
  return key;
}

}  // namespace

// Connection state shared by all holders of the client. stream_lock guards the socket, the context
// and `closed`; id_lock guards only next_id, so an id can be taken while another thread's exchange
// is running.
struct Client::Impl {
  asio::io_context ctx;
  asio::local::stream_protocol::socket sock{ctx};
  std::mutex stream_lock;
  std::mutex id_lock;
  std::uint64_t next_id = 1;
  bool closed = false;  // after a timed-out exchange: for every holder
  Timeouts timeouts;

  enum class Done { ok, failed, timed_out };
  // Runs one asynchronous socket operation until it completes or the
  // deadline passes; on the deadline the socket is closed.
  template <class Start>
  std::pair<Done, boost::system::error_code> run_until(Start start, Clock::time_point deadline) {
    // A context that ran out of work stays stopped, and without the restart the next operation's
    // handler would never run.
    ctx.restart();
    bool done = false;
    boost::system::error_code result;
    start([&](const boost::system::error_code& ec, std::size_t) {
      result = ec;
      done = true;
    });
    ctx.run_until(deadline);
    if (!done) {
      boost::system::error_code ignored;
      sock.close(ignored);
      closed = true;
      ctx.restart();
      // The handler refers to `done` and `result` on this stack frame, and the operation to the
      // caller's buffers. It must run before returning, or a later run would write to dead memory.
      // Its abort code is dropped, since the outcome is already a timeout.
      ctx.run();  // the aborted operation's handler
      return {Done::timed_out, {}};
    }
    return {result ? Done::failed : Done::ok, result};
  }

  // One request frame out, one frame in, under the stream lock's holder.
  Res<Envelope> exchange(const Envelope& request, Clock::time_point deadline, const ProtocolError& on_timeout) {
    if (closed) return std::unexpected(ProtocolError{ProtocolErrorKind::Io, "the connection was closed"});
    auto bytes = frame(request);
    if (!bytes) return std::unexpected(bytes.error());
    auto [w, wec] = run_until([&](auto h) { asio::async_write(sock, asio::buffer(*bytes), h); }, deadline);
    if (w == Done::timed_out) return std::unexpected(on_timeout);
    if (w == Done::failed) return std::unexpected(io_error(wec));
    unsigned char head[4];
    auto [h, hec] = run_until([&](auto hd) { asio::async_read(sock, asio::buffer(head, 4), hd); }, deadline);
    if (h == Done::timed_out) return std::unexpected(on_timeout);
    if (h == Done::failed) return std::unexpected(io_error(hec));
    // Each byte is widened before shifting, as a plain shift by 24 would happen in signed int. The
    // bytes 00 00 01 02 give 256 + 2 = 258.
    const std::uint32_t n = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 | std::uint32_t{head[2]} << 8 |
                            std::uint32_t{head[3]};
    // Checked before the payload is allocated, so the peer's length cannot demand more than
    // kMaxFrame bytes.
    if (n > kMaxFrame)
      return std::unexpected(ProtocolError{ProtocolErrorKind::FrameTooLarge, "incoming frame " + std::to_string(n) +
                                                                                 " exceeds max " +
                                                                                 std::to_string(kMaxFrame)});
    std::string payload(n, '\0');
    // A zero length skips the read and leaves it to decode_envelope to judge the empty payload.
    if (n > 0) {
      auto [p, pec] = run_until([&](auto hd) { asio::async_read(sock, asio::buffer(payload.data(), n), hd); }, deadline);
      if (p == Done::timed_out) return std::unexpected(on_timeout);
      if (p == Done::failed) return std::unexpected(io_error(pec));
    }
    return decode_envelope(payload);
  }

  std::uint64_t take_id() {
    std::lock_guard lock(id_lock);
    return next_id++;
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
Client::~Client() = default;

Res<std::shared_ptr<Client>> Client::connect(const DaemonPaths& paths, const std::string& client_name, Timeouts timeouts) {
  auto key = read_keyfile(paths.key_file);
  if (!key) return std::unexpected(key.error());
  auto impl = std::make_unique<Impl>();
  impl->timeouts = timeouts;
  boost::system::error_code ec;
  impl->sock.connect(asio::local::stream_protocol::endpoint(paths.socket.string()), ec);
  if (ec) return std::unexpected(ProtocolError::from_io(ec.value()));
  // The key goes only to a daemon of this user: a socket served by another
  // account (one that could plant it in a shared or misconfigured folder)
  // would receive the secret.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(impl->sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return std::unexpected(ProtocolError::from_io(errno));
  if (cred.uid != ::geteuid())
    return std::unexpected(ProtocolError{ProtocolErrorKind::Handshake,
                                         "the daemon socket is served by uid " + std::to_string(cred.uid) +
                                             ", not by this user"});
  // Takes id 1, so later requests start at 2.
  const Envelope hello = Envelope::new_request(impl->take_id(), RequestBody::handshake(*key, 1, client_name));
  key->assign(key->size(), '\0');
  // No stream lock is needed: impl is still local and no other thread can reach it.
  auto reply = impl->exchange(hello, Clock::now() + timeouts.handshake,
                              ProtocolError{ProtocolErrorKind::Handshake, "handshake timed out"});
  if (!reply) return std::unexpected(reply.error());
  auto ack = parse_response(*reply, ResponseBody::Tag::handshake_ack);
  if (!ack) return std::unexpected(ack.error());
  // The version is unsigned, so this rejects exactly 0; higher versions are accepted.
  if (ack->handshake.accepted_version < 1)
    return std::unexpected(ProtocolError{ProtocolErrorKind::UnsupportedVersion,
                                         "daemon offered v" + std::to_string(ack->handshake.accepted_version) +
                                             ", client requires >= v1"});
  // make_shared cannot reach the private constructor, hence the explicit new.
  auto client = std::shared_ptr<Client>(new Client(std::move(impl)));
  client->ack_ = ack->handshake;
  return client;
}

// The id is taken before the lock, so with several threads ids may reach the wire out of order.
// The deadline is computed after the lock is held, so time spent waiting for another exchange does
// not count against this one.
Res<Envelope> Client::request(const RequestBody& body) {
  const Envelope env = Envelope::new_request(impl_->take_id(), body);
  std::lock_guard lock(impl_->stream_lock);
  return impl_->exchange(env, Clock::now() + impl_->timeouts.exchange,
                         ProtocolError{ProtocolErrorKind::Io, "the daemon did not answer in time"});
}

Res<ResponseBody> parse_response(const Envelope& reply, ResponseBody::Tag expected) {
  switch (reply.kind) {
    case MessageKind::Response: {
      auto body = decode_response(reply.body);
      if (!body) return std::unexpected(body.error());
      // The tag decides which fields of ResponseBody are filled, so callers may read theirs only
      // after this check.
      if (body->tag != expected)
        return std::unexpected(ProtocolError{ProtocolErrorKind::Domain, "daemon returned unexpected response variant"});
      return body;
    }
    case MessageKind::Error:
      return std::unexpected(decode_wire_error(reply.body));
    // Listed without a default so that the compiler can warn when a new kind is added; both share
    // the Domain error below.
    case MessageKind::Request:
    case MessageKind::Event:
      break;
  }
  return std::unexpected(ProtocolError{ProtocolErrorKind::Domain, "expected Response, got " + std::string(kind_name(reply.kind))});
}

namespace {
// The common path of the typed operations: a transport, decoding or daemon error is returned
// unchanged, and `pick` runs only on a reply with the expected tag. It receives a mutable body so
// it can move large fields out instead of copying them.
template <class T, class F>
Res<T> typed(Client& c, const RequestBody& body, ResponseBody::Tag tag, F pick) {
  auto reply = c.request(body);
  if (!reply) return std::unexpected(reply.error());
  auto parsed = parse_response(*reply, tag);
  if (!parsed) return std::unexpected(parsed.error());
  return pick(*parsed);
}
}  // namespace

Res<std::vector<SessionId>> Client::list_sessions() {
  return typed<std::vector<SessionId>>(*this, RequestBody::list_sessions(), ResponseBody::Tag::session_list,
                                       [](ResponseBody& b) { return std::move(b.sessions); });
}
Res<SessionId> Client::open_session(const std::string& workspace, const std::optional<std::string>& agent) {
  return typed<SessionId>(*this, RequestBody::open_session(workspace, agent), ResponseBody::Tag::session_opened,
                          [](ResponseBody& b) { return b.id; });
}
Res<void> Client::close_session(const SessionId& id) {
  // An ack carries no value, and `typed` has to return what `pick` yields, so a placeholder bool
  // stands in and is dropped here.
  auto r = typed<bool>(*this, RequestBody::close_session(id), ResponseBody::Tag::ack, [](ResponseBody&) { return true; });
  if (!r) return std::unexpected(r.error());
  return {};
}
// Returns the block list's bytes as held in the response, without decoding the blocks.
Res<std::string> Client::list_blocks_raw(const BlockFilter& filter) {
  return typed<std::string>(*this, RequestBody::list_blocks(filter), ResponseBody::Tag::block_list,
                            [](ResponseBody& b) { return std::move(b.bytes); });
}
Res<std::string> Client::claim_zone(const std::string& path) {
  return typed<std::string>(*this, RequestBody::claim_zone(path), ResponseBody::Tag::zone_claimed,
                            [](ResponseBody& b) { return std::move(b.text); });
}
Res<std::string> Client::send_message(const std::string& target, const std::string& body) {
  return typed<std::string>(*this, RequestBody::send_message(target, body), ResponseBody::Tag::message_sent,
                            [](ResponseBody& b) { return std::move(b.text); });
}
Res<std::string> Client::handover(const std::string& agent) {
  return typed<std::string>(*this, RequestBody::handover(agent), ResponseBody::Tag::handover_xml,
                            [](ResponseBody& b) { return std::move(b.text); });
}

}  // namespace zelk_daemon_client
