/*
 * Tests the wire format in memory, then the client against a stub daemon run by Node on a real
 * socket. The Wire tests compare exact bytes and feed in malformed CBOR. For the rest, the Daemon
 * fixture prepares a state folder and a 32-byte key, start launches the stub in a chosen mode and
 * waits until it is ready, and requests reads back what the stub logged. Tests that start several
 * daemons kill and reap each one before starting the next.
 */
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/cbor.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "zelk/text.hpp"
#include "zelk/uuid.hpp"
#include "zelk_daemon_client/client.hpp"
#include "zelk_test/support.hpp"

namespace zelk_daemon_client {
namespace {

namespace stdfs = std::filesystem;
using zelk::Json;

std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char from a byte of 0x80 or more would index outside the digit
  // table.
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
std::string cbor(const Json& v) { return zelk::json::to_cbor(v); }
Json bin(std::string_view b) { return Json::binary(std::vector<std::uint8_t>(b.begin(), b.end())); }
// Members keep the order given, which lets a test put "type" after other keys.
Json map(std::initializer_list<std::pair<const char*, Json>> members) {
  Json m = Json::object();
  for (auto& [k, v] : members) m[k] = v;
  return m;
}

TEST(Wire, ListSessionsFrameIsTheEightyOneBytesOfTheProtocol) {
  const Envelope e = Envelope::new_request(2, RequestBody::list_sessions());
  // a1 opens a map of one pair, 64 a text of 4 bytes ("type") and 6d a text of 13
  // ("list_sessions"): 1 + 5 + 14 = 20 bytes.
  EXPECT_EQ(hex(e.body), "a164747970656d6c6973745f73657373696f6e73");
  auto f = frame(e);
  ASSERT_TRUE(f);
  // Four length bytes and a payload of 77: map head 1, msg_id 8, in_reply_to 13, kind 13, body 26
  // and schema_version 16.
  EXPECT_EQ(f->size(), 81u);
  // 4d is 77, a5 a map of five pairs, 66 the head of "msg_id", 02 its value, and 6b the head of
  // the 11-letter "in_reply_to".
  EXPECT_TRUE(hex(*f).starts_with("0000004da5666d73675f6964026b")) << hex(*f);
  EXPECT_NE(hex(*f).find("54a1647479706"), std::string::npos);  // the body's 20-byte string head
  // The round trip shows that an absent agent is sent as null rather than left out.
  EXPECT_EQ(zelk::json::from_cbor(cbor(RequestBody::open_session("w", std::nullopt).map))->dump(),
            R"({"type":"open_session","workspace":"w","agent":null})");
  const Json filter = RequestBody::list_blocks({}).map["filter"];
  EXPECT_EQ(filter.size(), 9u);
  EXPECT_EQ(filter.dump(),
            R"({"session_id":null,"kinds":[],"states":[],"limit":null,"actor":null,"anchor_kind":null,"anchor_value":null,"since_ms":null,"until_ms":null})");
}

TEST(Wire, EnvelopesDecodeByTheReadingRules) {
  auto env = [](Json m) { return decode_envelope(cbor(m)); };
  const Json body = bin(cbor(map({{"type", "ack"}})));
  // Leaves out in_reply_to, adds an unknown key and uses version 2; none of these may make
  // decoding fail.
  auto plain = env(map({{"msg_id", 3}, {"kind", "Response"}, {"body", body}, {"schema_version", 2}, {"x", 1}}));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->in_reply_to);
  EXPECT_EQ(plain->schema_version, 2);
  struct Bad {
    Json value;
    std::string message_part;
  };
  // In turn: a missing field, a kind in the wrong case, a body sent as text instead of bytes, and
  // a version above 65535.
  const Bad bad[] = {
      {map({{"msg_id", 3}, {"kind", "Response"}, {"body", body}}), "schema_version"},
      {map({{"msg_id", 3}, {"kind", "response"}, {"body", body}, {"schema_version", 1}}), "unknown variant `response`"},
      {map({{"msg_id", 3}, {"kind", "Response"}, {"body", "text"}, {"schema_version", 1}}), "body"},
      {map({{"msg_id", 3}, {"kind", "Response"}, {"body", body}, {"schema_version", 70000}}), "schema_version"},
  };
  for (const Bad& b : bad) {
    auto r = env(b.value);
    ASSERT_FALSE(r) << b.value.dump();
    EXPECT_EQ(r.error().kind, ProtocolErrorKind::Codec);
    EXPECT_NE(r.error().message.find(b.message_part), std::string::npos) << r.error().message;
  }
  // A key given twice, and a payload cut short.
  auto twice = decode_envelope(std::string("\xa2\x66msg_id\x01\x66msg_id\x02", 17));
  // Both entries are well formed, so the repeated key alone must cause the refusal; neither value
  // may silently win.
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `msg_id`"), std::string::npos);
  // The head 66 promises six characters but four follow.
  EXPECT_EQ(decode_envelope(std::string("\xa5\x66msg_", 6)).error().kind, ProtocolErrorKind::Codec);
  // 300 one-element arrays nested around the integer 1. The input is complete CBOR, so its depth
  // is the sole reason to refuse it.
  std::string deep(300, '\x81');
  deep += '\x01';
  EXPECT_NE(zelk::json::from_cbor(deep).error().message.find("nesting"), std::string::npos);
}

TEST(Wire, ResponseBodiesAndDaemonErrors) {
  const auto id = *zelk::uuid::parse("01234567-89ab-cdef-0123-456789abcdef");
  // Upper-case hex and an id placed before "type" must give the same UUID as the raw bytes below.
  auto last = decode_response(cbor(map({{"id", "01234567-89AB-CDEF-0123-456789ABCDEF"}, {"type", "session_opened"}})));
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(last->id, id);
  auto raw = decode_response(cbor(map({{"type", "session_opened"}, {"id", bin(std::string(id.begin(), id.end()))}})));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->id, id);
  // One byte short of a UUID.
  EXPECT_FALSE(decode_response(cbor(map({{"type", "session_opened"}, {"id", bin(std::string(15, 'x'))}}))));
  EXPECT_TRUE(decode_response(cbor(map({{"type", "ack"}, {"junk", Json::array({1})}}))));
  EXPECT_NE(decode_response(cbor(map({{"type", "Ack"}}))).error().message.find("unknown variant"), std::string::npos);
  EXPECT_FALSE(decode_response(cbor(map({{"type", "zone_claimed"}}))));
  const ProtocolError e = decode_wire_error(cbor(map({{"kind", "Unauthorized"}, {"message", "no"}})));
  EXPECT_EQ(e.text(), "Unauthorized: no");
  // A kind the client does not know becomes a Codec error instead of being passed on.
  EXPECT_EQ(decode_wire_error(cbor(map({{"kind", "Nope"}, {"message", "no"}}))).kind, ProtocolErrorKind::Codec);
  EXPECT_EQ(ProtocolError::from_io(ENOENT).text(), "Io: No such file or directory (os error 2)");
  EXPECT_EQ(DaemonPaths::platform_default(std::nullopt).error().text(), "Unavailable: HOME environment variable is not set");
}

// The stand-in daemon in Node, started on a socket in a fresh folder.
class Daemon : public ::testing::Test {
 protected:
  Daemon() {
    // Open to all users because one test runs the daemon as nobody, which has to pass through this
    // folder and use the state folder inside it.
    stdfs::permissions(dir.path(), stdfs::perms::all);
    paths = *DaemonPaths::platform_default(dir.path().string());
    stdfs::create_directories(paths.state_dir);
    stdfs::permissions(paths.state_dir, stdfs::perms::all);
    zelk_test::write_text(paths.key_file, std::string(32, 'k'));
  }
  ~Daemon() override {
    // Killing comes before waiting, since the stub may still be serving and the wait would then
    // not end. The wait reaps the process.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      if (child) (void)child->wait();
    }
  }
  // A prefix is a command that runs Node for us: its first element becomes the program, and its
  // remaining elements come before "node" and the script's arguments. The mode selects how the
  // stub behaves.
  void start(const std::string& mode, std::vector<std::string> prefix = {}) {
    const char* src = std::getenv("ZELK_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const stdfs::path root(src);
    zelk::proc::Command cmd;
    std::vector<std::string> args = {(root / "zelk-daemon-client/tests/stub_daemon.cjs").string(),
                                     (root / "third_party/npm-tools/node_modules/cbor").string(),
                                     paths.socket.string(), paths.key_file.string(), log().string(), mode};
    if (prefix.empty()) {
      cmd.program = "node";
      cmd.args = args;
    } else {
      cmd.program = prefix[0];
      cmd.args.assign(prefix.begin() + 1, prefix.end());
      cmd.args.push_back("node");
      cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    }
    auto c = zelk::proc::spawn(cmd);
    ASSERT_TRUE(c) << c.error().message;
    pid = c->pid();
    // Held by the fixture rather than a local, so the read end of the pipe stays open after start
    // returns and later output from the daemon still has a reader.
    out = c->take_stdout();
    // The pid and the stdout descriptor are taken first because this moves the child away.
    child.emplace(std::move(*c));
    // Wait for the daemon's "ready" line: it listens once it is printed.
    char ch = 0;
    std::string line;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
    // If the daemon exits early, read reaches the end of the pipe and the line falls short of
    // "ready", so a failed launch shows here instead of hanging.
    ASSERT_EQ(line, "ready");
  }
  stdfs::path log() const { return dir / "requests.jsonl"; }
  std::vector<Json> requests() const {
    std::vector<Json> rows;
    const std::string text = zelk_test::read_text(log());
    for (auto l : zelk::text::split_lines(text)) rows.push_back(Json::parse(l));
    return rows;
  }
  zelk_test::TempDir dir;
  DaemonPaths paths;
  pid_t pid = -1;
  std::optional<zelk::proc::Child> child;
  zelk::fs::UniqueFd out;
};

TEST_F(Daemon, OperationsReachTheDaemonAsItDecodesThem) {
  start("normal");
  auto c = Client::connect(paths, "zelk-shell");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->ack().daemon_build, "stub 1.0");
  EXPECT_EQ(zelk::uuid::to_text((*c)->ack().connection_id), "01234567-89ab-cdef-0123-456789abcdef");
  auto sessions = (*c)->list_sessions();
  ASSERT_TRUE(sessions) << sessions.error().text();
  ASSERT_EQ(sessions->size(), 2u);
  // Equal ids stay two separate entries; the list is not reduced to distinct values.
  EXPECT_EQ((*sessions)[0], (*sessions)[1]);
  EXPECT_EQ(zelk::uuid::to_text(*(*c)->open_session("/w", std::nullopt)), "01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_TRUE((*c)->close_session((*sessions)[0]));
  EXPECT_EQ(*(*c)->list_blocks_raw({}), "{\"blocks\":[]}");
  EXPECT_EQ(*(*c)->claim_zone("src/a.rs"), "src/a.rs");
  EXPECT_EQ(*(*c)->send_message("t", "hi"), "m-1");
  EXPECT_EQ(*(*c)->handover("claude"), "<handover/>");
  auto rows = requests();
  // The handshake and the seven operations above, one logged request each.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0]["fields"]["type"], "handshake");
  // The log gives a byte string by its length, here that of the key file.
  EXPECT_EQ(rows[0]["fields"]["secret"]["bytes"], 32);
  EXPECT_EQ(rows[0]["fields"]["client"], "zelk-shell");
  EXPECT_EQ(rows[0]["body_keys"].dump(), R"(["type","secret","protocol_version","client"])");
  // The handshake took message id 1, so the first operation has 2 and the last of the eight
  // requests has 8.
  EXPECT_EQ(rows[1]["msg_id"], 2);
  EXPECT_EQ(rows[1]["envelope_keys"].dump(), R"(["msg_id","in_reply_to","kind","body","schema_version"])");
  // Ties the bytes sent over the socket to those checked in the Wire tests: 81 bytes, so 162 hex
  // digits.
  EXPECT_EQ(rows[1]["frame_hex"], hex(*frame(Envelope::new_request(2, RequestBody::list_sessions()))));
  EXPECT_EQ(rows[1]["frame_hex"].get<std::string>().size(), 162u);
  EXPECT_TRUE(rows[2]["fields"]["agent"].is_null());
  EXPECT_EQ(rows[3]["fields"]["id"]["bytes"], 16);
  EXPECT_EQ(rows[4]["fields"]["filter"].size(), 9u);
  EXPECT_EQ(rows[7]["msg_id"], 8);
}

// The daemon is running and ready, so an empty request log means the client stopped by itself, not
// that nobody was listening.
TEST_F(Daemon, KeyFilesOfTheWrongLengthAreRefusedBeforeConnecting) {
  start("normal");
  // One byte below and one above the required 32.
  for (std::size_t n : {31u, 33u}) {
    zelk_test::write_text(paths.key_file, std::string(n, 'k'));
    auto c = Client::connect(paths, "zelk-shell");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "Handshake: daemon.key must be exactly 32 bytes (got " + std::to_string(n) + ")");
  }
  EXPECT_TRUE(requests().empty());
  stdfs::remove(paths.key_file);
  // Opening a FIFO for reading normally blocks until a writer appears, so the client has to refuse
  // it by file type without getting stuck.
  ASSERT_EQ(::mkfifo(paths.key_file.c_str(), 0600), 0);
  EXPECT_EQ(Client::connect(paths, "zelk-shell").error().text(), "Io: daemon.key is not a regular file");
  stdfs::remove(paths.key_file);
  EXPECT_EQ(Client::connect(paths, "zelk-shell").error().kind, ProtocolErrorKind::Io);
}

// In each mode the handshake succeeds and the following request fails, so the expected text
// belongs to the reply and not to connecting.
TEST_F(Daemon, RepliesOfTheWrongKindFailTheirRequest) {
  struct Case {
    std::string mode;
    std::string text;
  };
  const Case cases[] = {
      {"event", "Domain: expected Response, got Event"},
      {"error", "NotFound: no such session"},
      {"wrong", "Domain: daemon returned unexpected response variant"},
      {"toobig", "FrameTooLarge: incoming frame 4194305 exceeds max 4194304"},
  };
  for (const Case& c : cases) {
    SetUp();
    start(c.mode);
    auto client = Client::connect(paths, "zelk-shell");
    ASSERT_TRUE(client) << c.mode << ": " << client.error().text();
    auto r = (*client)->list_sessions();
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error().text(), c.text);
    ::kill(pid, SIGKILL);
    (void)child->wait();
    // Once the child is reaped its pid may be reused; -1 keeps the destructor from signalling an
    // unrelated process.
    pid = -1;
    child.reset();
  }
}

TEST_F(Daemon, AFrameOfExactlyTheLimitIsRead) {
  start("big");
  auto c = Client::connect(paths, "zelk-shell");
  ASSERT_TRUE(c);
  auto blocks = (*c)->list_blocks_raw({});
  ASSERT_TRUE(blocks) << blocks.error().text();
  // The frame limit is 4194304 bytes, so the blocks fill nearly all of it and leave the rest for
  // the heads and keys around them.
  EXPECT_GT(blocks->size(), 4'194'000u);
  // The text alone is as long as the limit, so the keys around it push the payload over. No daemon
  // is involved in this check.
  const Envelope e = Envelope::new_request(9, RequestBody::send_message("t", std::string(kMaxFrame, 'x')));
  EXPECT_EQ(frame(e).error().kind, ProtocolErrorKind::FrameTooLarge);
}

// Version 0 is below the minimum of 1 and is refused, while the newer version 2 is accepted.
TEST_F(Daemon, VersionsAndSilenceAreRefused) {
  start("v0");
  EXPECT_EQ(Client::connect(paths, "zelk-shell").error().text(), "UnsupportedVersion: daemon offered v0, client requires >= v1");
  ::kill(pid, SIGKILL);
  (void)child->wait();
  child.reset();
  start("v2");
  EXPECT_TRUE(Client::connect(paths, "zelk-shell"));
  ::kill(pid, SIGKILL);
  (void)child->wait();
  child.reset();
  start("silent");
  // Short bounds let the silence be noticed after 300 ms instead of the default wait.
  auto silent = Client::connect(paths, "zelk-shell", {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  EXPECT_EQ(silent.error().text(), "Handshake: handshake timed out");
  ::kill(pid, SIGKILL);
  (void)child->wait();
  child.reset();
  // A daemon that goes quiet after the handshake: the exchange ends at its
  // bound and the connection is closed for every holder.
  start("silent-after");
  auto c = Client::connect(paths, "zelk-shell", {std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->list_sessions().error().text(), "Io: the daemon did not answer in time");
  // The different message shows that this call met a closed connection and did not run into a
  // timeout of its own.
  EXPECT_EQ((*c)->claim_zone("x").error().text(), "Io: the connection was closed");
}

TEST_F(Daemon, ADaemonOfAnotherUserNeverReceivesTheKey) {
  // Switching to another user id needs root, so the test is skipped elsewhere.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the daemon as nobody";
  // Created in advance and writable by all, so the daemon can log as nobody. The empty log checked
  // at the end counts as evidence only if it could have been written.
  zelk_test::write_text(log(), "");
  stdfs::permissions(log(), stdfs::perms::all);
  start("normal", {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  auto c = Client::connect(paths, "zelk-shell");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ProtocolErrorKind::Handshake);
  EXPECT_NE(c.error().message.find("not by this user"), std::string::npos);
  // The handshake carries the key, so no logged request means the client refused the daemon before
  // sending it.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace zelk_daemon_client
