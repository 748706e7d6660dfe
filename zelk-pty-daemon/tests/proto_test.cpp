/*
 * Checks the wire format from both ends: the exact JSON text that encoding yields, what decoding
 * accepts and refuses, how frames are read off a socket, and where the daemon's socket and pid
 * files live. Most tests are pure string work, so a message goes through encode and back through
 * the matching decoder with no daemon running. The frame tests instead push raw bytes into one end
 * of a socket pair and let recv_body read the other. Fixed texts pin key order and null handling,
 * which a round trip alone would not notice.
 */
#include "zelk_pty_daemon/proto.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace proto = zelk_pty_daemon::proto;

namespace {

TEST(ProtoEncode, KindFirstCompactFieldsInOrder) {
  EXPECT_EQ(proto::encode(proto::Request{proto::req::Ping{}}), R"({"kind":"ping"})");
  // A frame is the body behind a four-byte length, highest byte first; the ping body is 15
  // characters, hence 0x0f. The explicit 4 is needed because the literal starts with NUL, where
  // the plain string constructor would stop.
  EXPECT_EQ(proto::frame(proto::encode(proto::Request{proto::req::Ping{}})), std::string("\0\0\0\x0f", 4) + R"({"kind":"ping"})");
  EXPECT_EQ(proto::encode(proto::Request{proto::req::Write{"s", {108, 115, 13}}}),
            R"({"kind":"write","session_id":"s","data":[108,115,13]})");
  EXPECT_EQ(proto::encode(proto::Event{proto::event::Bytes{"s", {0, 9, 10, 99, 100, 255}}}),
            R"({"kind":"bytes","session_id":"s","data":[0,9,10,99,100,255]})");
  // Fields are filled by position, so reordering OpenReq changes what this means. The empty label
  // must come out as an explicit null rather than be left out.
  proto::OpenReq o{"a", "/r", "bash", {"-l"}, {{"X", "1"}}, 120, 40, proto::SessionKind::plain, std::nullopt, "/c"};
  EXPECT_EQ(proto::encode(proto::Request{proto::req::Open{o}}),
            R"({"kind":"open","agent_id":"a","repo_root":"/r","bin":"bash","args":["-l"],"env":[["X","1"]],)"
            R"("cols":120,"rows":40,"session_kind":"plain","label":null,"cwd":"/c"})");
  // The session kind is written as "session_kind" in an open request but as "kind" inside a
  // session entry, where it sits one level below the message's own "kind".
  proto::SessionInfo info{"id", "a", "/r", proto::SessionKind::agent, std::nullopt, std::nullopt};
  EXPECT_EQ(proto::encode(proto::Response{proto::resp::SessionsDetailed{{info}}}),
            R"({"kind":"sessions_detailed","sessions":[{"session_id":"id","agent_id":"a","repo_root":"/r",)"
            R"("kind":"agent","label":null,"cwd":null}]})");
}

TEST(ProtoDecode, RoundTripsEveryMessage) {
  // 65535 is the largest row count tried here; a column count of 65536 is refused in
  // RefusesMalformedRequests.
  proto::OpenReq o{"a", "/r", "bash", {"-c", "x"}, {{"TERM", "dumb"}}, 1, 65535, proto::SessionKind::agent, "l", std::nullopt};
  const proto::Request requests[] = {proto::req::Ping{}, proto::req::Open{o}, proto::req::Write{"i", {}},
                                     proto::req::Resize{"i", 3, 4}, proto::req::Close{"i"}, proto::req::List{},
                                     proto::req::ListDetailed{}, proto::req::ListByKind{proto::SessionKind::plain},
                                     proto::req::PreRelaunch{}, proto::req::Subscribe{"i"}};
  for (const auto& r : requests) {
    auto back = proto::decode_request(proto::encode(r));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->index(), r.index());
    // Comparing re-encoded text covers the written fields without comparing the structs, but a
    // field that encode itself dropped would go unnoticed here; the literal texts in ProtoEncode
    // guard against that for the messages they list.
    EXPECT_EQ(proto::encode(*back), proto::encode(r));
  }
  const proto::Response responses[] = {
      proto::resp::Pong{}, proto::resp::Opened{"x"}, proto::resp::Ok{}, proto::resp::Sessions{{"a", "b"}},
      proto::resp::SessionsDetailed{{{"i", "a", "/r", proto::SessionKind::plain, "l", "/c"}}},
      proto::resp::PreRelaunchAck{7}, proto::resp::Subscribed{"x"}, proto::resp::Err{"unknown session: q"}};
  for (const auto& r : responses) {
    auto back = proto::decode_response(proto::encode(r));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(proto::encode(*back), proto::encode(r));
  }
}

TEST(ProtoDecode, AcceptsWhatPeersMaySend) {
  struct Case {
    const char* body;
    // Position of the expected alternative in the Request variant, so inserting or reordering
    // alternatives there means updating these numbers. The bodies show that unknown members,
    // "kind" in a late place, surrounding blanks and even a repeated unknown key are tolerated.
    std::size_t index;
  } cases[] = {
      {R"({"extra":1,"kind":"ping"})", 0},
      {R"( {"session_id":"s","data":[],"kind":"write"} )", 2},
      {R"({"kind":"open","agent_id":"a","repo_root":"/r","bin":"b","args":[],"env":[],"cols":1,"rows":1})", 1},
      {R"({"kind":"list_by_kind","session_kind":"plain"})", 7},
      {R"({"kind":"list","x":1,"x":2})", 5},
  };
  for (const auto& c : cases) {
    auto r = proto::decode_request(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->index(), c.index) << c.body;
  }
  // Relies on the third row being the open request without session_kind, label and cwd; keep that
  // row in place when adding cases. A missing session_kind reads as agent, whereas an explicit
  // null is refused in the next test.
  auto open = proto::decode_request(cases[2].body);
  const auto& o = std::get<proto::req::Open>(*open).open;
  EXPECT_EQ(o.session_kind, proto::SessionKind::agent);
  EXPECT_FALSE(o.label);
  EXPECT_FALSE(o.cwd);
  // A SessionInfo without its optional members reads with defaults.
  auto sessions = proto::decode_response(
      R"({"kind":"sessions_detailed","sessions":[{"session_id":"i","agent_id":"a","repo_root":"/r","more":0}]})");
  ASSERT_TRUE(sessions) << sessions.error().message;
  EXPECT_EQ(std::get<proto::resp::SessionsDetailed>(*sessions).sessions[0],
            (proto::SessionInfo{"i", "a", "/r", proto::SessionKind::agent, std::nullopt, std::nullopt}));
}

TEST(ProtoDecode, RefusesMalformedRequests) {
  // Repeated keys are refused here because the message uses them, unlike the repeated unknown "x"
  // accepted above. Numbers must be whole and in range: 256, -1 and 1.5 fail as bytes, and 65536
  // fails as a column count.
  const char* cases[] = {
      "",
      "   ",
      R"({"kind":"ping"} x)",
      R"({"nokind":1})",
      R"({"kind":"dance"})",
      R"({"kind":"ping","kind":"ping"})",
      R"({"kind":"close","session_id":"a","session_id":"b"})",
      R"({"kind":"write","session_id":"s","data":[256]})",
      R"({"kind":"write","session_id":"s","data":[-1]})",
      R"({"kind":"write","session_id":"s","data":[1.5]})",
      R"({"kind":"write","session_id":"s"})",
      R"({"kind":"resize","session_id":"s","cols":65536,"rows":1})",
      R"({"kind":"list_by_kind","session_kind":null})",
      R"({"kind":"open","agent_id":"a","repo_root":"/r","bin":"b","args":[],"env":[],"cols":1,"rows":1,"session_kind":null})",
      R"({"kind":"open","agent_id":"a","repo_root":"/r","bin":"b","args":[],"env":[["A"]],"cols":1,"rows":1})",
      R"({"kind":"subscribe"})",
      R"([])",
      R"("ping")",
  };
  for (const char* c : cases) EXPECT_FALSE(proto::decode_request(c)) << c;
}

// The byte payload is read straight from the text; whatever form it takes,
// the result is the one the ordinary reader gives, errors included.
TEST(ProtoDecode, BytePayloadsOfEveryForm) {
  proto::Bytes all;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  auto back = proto::decode_event(proto::encode(proto::Event{proto::event::Bytes{"s", all}}));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<proto::event::Bytes>(*back).data, all);
  // Several rows aim at a reader that searches the text for the payload: "data" inside a string
  // value or a nested object must not be mistaken for the real member. 2550 begins with the valid
  // 255 but must fail as a whole, 01 is not a JSON number, and 1.0 is refused although its value
  // is whole.
  struct Case {
    const char* body;
    std::optional<proto::Bytes> data;  // none: refused
  } cases[] = {
      {R"({"kind":"write","session_id":"s","data":[]})", proto::Bytes{}},
      {R"({ "data" : [ 1 , 2 ,3 ] , "kind":"write","session_id":"s"})", proto::Bytes{1, 2, 3}},
      {R"({"kind":"write","session_id":"s\"data\"","data":[0,255]})", proto::Bytes{0, 255}},
      {R"({"kind":"write","session_id":"s","other":{"data":[9]},"data":[7]})", proto::Bytes{7}},
      {R"({"kind":"write","session_id":"s","data":[1],"data":[2]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[01]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[1.0]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[1e2]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[2550]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[1,]})", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":[1]} [)", std::nullopt},
      {R"({"kind":"write","session_id":"s","data":"AQI="})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = proto::decode_request(c.body);
    // Asserting that both sides agree on presence makes the dereference of c.data below valid
    // whenever r holds a request.
    ASSERT_EQ(r.has_value(), c.data.has_value()) << c.body << (r ? "" : r.error().message);
    if (r) {
      EXPECT_EQ(std::get<proto::req::Write>(*r).data, *c.data) << c.body;
    }
  }
  // An exit event carries no payload; a "data" member there is only ignored.
  auto exit = proto::decode_event(R"({"kind":"exit","session_id":"s","data":[1]})");
  ASSERT_TRUE(exit);
  EXPECT_TRUE(std::holds_alternative<proto::event::Exit>(*exit));
}

// A socket pair whose far end the test writes by hand.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  // Ends the stream after the bytes already written, which the reader can still drain. Without it,
  // a reader wanting more than was sent would block instead of seeing the end.
  void close_b() {
    ::close(b);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another descriptor.
    b = -1;
  }
};

TEST(ProtoFrames, LimitAndTruncation) {
  {
    // Exactly 16 MiB is read: a JSON text of that length (padded with blanks) parses.
    Pair p;
    std::string body = R"({"kind":"ping"})";
    body.resize(proto::kMaxFrame, ' ');
    // Writing happens on its own thread because a frame this large does not fit in the socket's
    // buffer: write would block until someone reads, and on a single thread recv_body would never
    // be reached. A write may also take only part of the data, hence the running offset.
    std::thread writer([&] {
      const std::string f = proto::frame(body);
      std::size_t off = 0;
      while (off < f.size()) {
        ssize_t n = ::write(p.b, f.data() + off, f.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    });
    auto got = proto::recv_body(p.a);
    // Joined before the assertion, since a failing ASSERT returns at once and destroying a thread
    // that is still joinable terminates the program.
    writer.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), proto::kMaxFrame);
    EXPECT_TRUE(proto::decode_request(*got));
  }
  {
    Pair p;
    // Only the header is sent and the far end stays open, so the refusal has to come from the
    // length alone; a reader that first waited for the body would hang here.
    const unsigned char over[4] = {0x01, 0x00, 0x00, 0x01};  // 16 MiB + 1
    ASSERT_EQ(::write(p.b, over, 4), 4);
    auto got = proto::recv_body(p.a);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "frame too large");
  }
  {
    Pair p;
    // The stream ends two bytes into the four-byte header, which is reported differently from an
    // end inside the body, tested next.
    ASSERT_EQ(::write(p.b, "\0\0", 2), 2);
    p.close_b();
    auto got = proto::recv_body(p.a);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "end of stream");
  }
  {
    Pair p;
    // The header promises 15 bytes but only four of the body follow. The count of 8 is given by
    // hand because the literal contains NULs.
    ASSERT_EQ(::write(p.b, "\0\0\0\x0f{\"ki", 8), 8);
    p.close_b();
    auto got = proto::recv_body(p.a);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "early eof");
  }
}

TEST(ProtoPaths, UnderHomeAndNothingWithout) {
  EXPECT_EQ(*proto::socket_path("/h"), "/h/.zelk/run/pty-daemon.sock");
  // A home directory with a trailing slash must not produce a doubled one in the path.
  EXPECT_EQ(*proto::pid_path("/h/"), "/h/.zelk/run/pty-daemon.pid");
  EXPECT_FALSE(proto::socket_path(std::nullopt));
  EXPECT_FALSE(proto::pid_path(std::nullopt));
}

}  // namespace
