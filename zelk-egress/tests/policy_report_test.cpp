/*
 * Checks how an allowlist and a journal of refusals end up in a report. Entries are parsed into
 * endpoints and gathered in an Egress, journal lines are read as refusals and tallied by endpoint,
 * and Report joins the two into a headline, sentences and JSON. Expected values are mostly full
 * strings, so wording and order matter as much as content. The last test writes a real journal
 * file from several threads and reads it back with the same reader the text cases use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "zelk_egress/egress.hpp"
#include "zelk_test/support.hpp"

namespace zelk_egress {
namespace {

using policy::Egress;
using policy::Endpoint;

TEST(Allowlist, EntryParsing) {
  struct Case {
    std::string entry;
    std::string want;  // "host:port" or the error message
  };
  // A missing port means 443. The text is split at its last colon, so "a:b:80" is refused for the
  // host "a:b". The port is judged before the host: ":0" complains of the port, while ":443" gets
  // as far as the missing host. A plus sign or blanks before the digits are accepted, a minus sign
  // is not, and 65536 is one past the highest port.
  const std::vector<Case> cases = {
      {"api.example.com", "api.example.com:443"},
      {"  API.Example.COM:443 ", "api.example.com:443"},
      {"h:+8080", "h:8080"},
      {"h: 80 ", "h:80"},
      {"10.0.0.1:5432", "10.0.0.1:5432"},
      {"h:-1", "`-1` is not a port"},
      {"h:", "`` is not a port"},
      {"h:65536", "`65536` is not a port"},
      {"h:80a", "`80a` is not a port"},
      {"h:0", "port 0 is not a port to reach"},
      {":0", "port 0 is not a port to reach"},
      {":443", "`:443` names a port but no host"},
      {"   ", "an empty host allows nothing"},
      {"a b:80", "`a b` is not a hostname"},
      {"a/b", "`a/b` is not a hostname"},
      {"[::1]:443", "`[::1]` is not a hostname"},
      {"u@h", "`u@h` is not a hostname"},
      {"a:b:80", "`a:b` is not a hostname"},
      {"Ünï.example", "`Ünï.example` is not a hostname"},
  };
  for (const auto& c : cases) {
    auto e = Endpoint::parse(c.entry);
    EXPECT_EQ(e ? e->display() : e.error().message, c.want) << c.entry;
  }
  // The default port is filled in during parsing, so both spellings compare equal.
  EXPECT_EQ(*Endpoint::parse("h"), *Endpoint::parse("h:443"));
  EXPECT_EQ(Endpoint::make("  Mixed.Case ", 1).host, "mixed.case");
}

TEST(Allowlist, ListsPermitsAndSummaries) {
  // Blank items between commas are skipped, so these give a valid list that permits nothing.
  // Endpoint::parse by itself refuses blank text.
  for (const std::string arg : {"", ",", " , ", " ,, , "}) {
    auto e = Egress::from_arg(arg);
    ASSERT_TRUE(e) << arg;
    EXPECT_TRUE(e->allowed.empty());
    EXPECT_EQ(e->summary(), "nothing at all — the agent phase can reach no machine");
    EXPECT_FALSE(e->permits("localhost", 443));
  }
  // The bad entry stands first, in the middle and last: wherever it is, the whole list is refused
  // and no partial list comes back.
  for (const std::string arg : {"bad host,a,b:1,c", "a,bad host,b:1,c", "a,b:1,c,bad host"}) {
    auto e = Egress::from_arg(arg);
    ASSERT_FALSE(e) << arg;
    EXPECT_EQ(e.error().message, "`bad host` is not a hostname");
  }
  auto e = Egress::from_arg("GitHub.com, api.example.com:8443, 127.0.0.1:80");
  ASSERT_TRUE(e);
  // from_arg keeps the order given, unlike the guard's plan, which sorts.
  EXPECT_EQ(e->summary(), "3 machines: github.com:443, api.example.com:8443, 127.0.0.1:80");
  EXPECT_TRUE(e->permits(" GITHUB.com ", 443));
  EXPECT_FALSE(e->permits("github.com", 80));
  EXPECT_FALSE(e->permits("www.github.com", 443));
  EXPECT_TRUE(e->permits("127.0.0.1", 80));
  EXPECT_FALSE(e->permits("localhost", 80));
  EXPECT_EQ(Egress::from_arg("h")->summary(), "one machine: h:443");
  // Duplicates are kept, so the count is of entries and not of distinct machines.
  EXPECT_EQ(Egress::from_arg("h,h:443")->summary(), "2 machines: h:443, h:443");
  for (const auto& a : e->allowed) EXPECT_EQ(a.reason, policy::Reason::Declared);
}

// Builds one journal line with its newline. The port is an int so that a case can write 70000,
// which does not fit a real port.
std::string line(std::uint64_t at, std::string host, int port, std::string via) {
  return zelk::Json({{"at", at}, {"host", host}, {"port", port}, {"via", via}}).dump() + "\n";
}

TEST(Journal, ReadSkipsBadLines) {
  // Two lines survive: "a", and "d" despite its CRLF ending and unknown member. The others are
  // dropped one by one without ending the read: text that is not JSON, a port above 65535, a
  // missing or unknown via, a fractional or negative time, a repeated member, text after the
  // object, and a last line cut short as an interrupted write would leave it.
  const std::string text = line(5, "a", 80, "http") + "plain text\n" + line(6, "b", 70000, "http") +
                           "{\"at\":7,\"host\":\"c\",\"port\":1}\r\n" +
                           "{\"at\":8,\"host\":\"d\",\"port\":2,\"via\":\"connect\",\"extra\":true}\r\n" +
                           "{\"at\":9,\"host\":\"e\",\"port\":2,\"via\":\"ftp\"}\n" +
                           "{\"at\":1.5,\"host\":\"f\",\"port\":2,\"via\":\"http\"}\n" +
                           "{\"at\":-1,\"host\":\"g\",\"port\":2,\"via\":\"http\"}\n" +
                           "{\"at\":1,\"at\":2,\"host\":\"h\",\"port\":2,\"via\":\"http\"}\n" +
                           "{\"at\":1,\"host\":\"i\",\"port\":2,\"via\":\"http\"} x\n   \n" +
                           "{\"at\":3,\"host\":\"j\",\"port\":4,\"via\":\"ht";
  const auto r = journal::Refusal::read(text);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].host, "a");
  EXPECT_EQ(r[0].via, journal::Via::Http);
  EXPECT_EQ(r[1].host, "d");
  EXPECT_EQ(r[1].via, journal::Via::Connect);
  EXPECT_TRUE(journal::Refusal::read("").empty());
  EXPECT_TRUE(journal::Refusal::read("\n  \n\r\n").empty());
}

TEST(Journal, TallyOrderAndReport) {
  // The times are out of order on purpose: first and last are the smallest and largest, 10 and 30,
  // not those of the first and last lines. A different via does not split the group.
  std::string text = line(30, "x", 1, "http") + line(10, "x", 1, "connect") + line(20, "x", 1, "http");
  auto t = journal::tally(journal::Refusal::read(text));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].tries, 3u);
  EXPECT_EQ(t[0].first, 10u);
  EXPECT_EQ(t[0].last, 30u);
  EXPECT_EQ(t[0].plainly(), "wanted x:1 3 times");

  text = line(1, "b", 1, "http") + line(1, "a", 9, "http") + line(1, "c", 1, "http") + line(1, "b", 1, "http") +
         line(1, "a", 7, "http") + line(1, "a", 9, "http") + line(1, "a", 7, "http");
  for (int i = 0; i < 5; ++i) text += line(1, "c", 1, "http");
  t = journal::tally(journal::Refusal::read(text));
  std::vector<std::string> order;
  for (const auto& a : t) order.push_back(a.host + ":" + std::to_string(a.port));
  // More tries come first, so "c:1" leads with 6. The other three have 2 each and go by host.
  // Within host "a", port 9 was seen first and stays ahead of port 7, so equal entries are not put
  // in rising port order.
  EXPECT_EQ(order, (std::vector<std::string>{"c:1", "a:9", "a:7", "b:1"}));

  struct Case {
    std::string allow;
    std::string journal;
    std::string headline;
  };
  // Blank journal lines count as no refusals. A single refused endpoint is named however often it
  // was tried, while evil.example on ports 80 and 443 counts as 2 machines, because the tally goes
  // by endpoint and not by host.
  const std::vector<Case> cases = {
      {"", "", "The agent phase reached nothing, and was allowed nothing."},
      {"h", "\n\n", "The agent phase stayed inside its allowlist (1 machine)."},
      {"h,g:80", "", "The agent phase stayed inside its allowlist (2 machines)."},
      {"h", line(1, "evil.example", 443, "connect") + line(2, "evil.example", 443, "connect"),
       "The allowlist stopped this run reaching evil.example."},
      {"", line(1, "evil.example", 80, "http") + line(2, "evil.example", 443, "connect"),
       "The allowlist stopped this run reaching 2 machines."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::Report::read("r", *Egress::from_arg(c.allow), c.journal).headline(), c.headline) << c.allow;
  }

  const auto r = report::Report::read("run-7", *Egress::from_arg("api.example.com, 127.0.0.1:8080"),
                                      line(100, "evil.example", 443, "connect") + line(90, "evil.example", 443, "http") +
                                          line(95, "other.example", 80, "http"));
  EXPECT_EQ(r.refusals(), (std::vector<std::string>{"wanted evil.example:443 2 times", "wanted other.example:80 once"}));
  EXPECT_EQ(r.permissions(), (std::vector<std::string>{"api.example.com:443 — this project asked for it",
                                                       "127.0.0.1:8080 — this project asked for it"}));
  EXPECT_EQ(r.to_json().dump(),
            R"({"run":"run-7","allowed":[{"endpoint":{"host":"api.example.com","port":443},"reason":"declared"},)"
            R"({"endpoint":{"host":"127.0.0.1","port":8080},"reason":"declared"}],"refused":[)"
            R"({"host":"evil.example","port":443,"tries":2,"first":90,"last":100},)"
            R"({"host":"other.example","port":80,"tries":1,"first":95,"last":95}]})");
  // With no refusals the "refused" member stays as an empty array, so a reader of the JSON can
  // rely on its presence.
  EXPECT_EQ(report::Report::read("e", *Egress::from_arg("h"), "").to_json().dump(),
            R"({"run":"e","allowed":[{"endpoint":{"host":"h","port":443},"reason":"declared"}],"refused":[]})");
  // from_arg marks its entries as declared, so the sentences for the other two reasons are checked
  // directly.
  EXPECT_EQ(policy::sentence(policy::Reason::Model), "the agent cannot answer without its own model");
  EXPECT_EQ(policy::sentence(policy::Reason::Remote), "this is where the code came from");
}

TEST(Journal, AppendsWholeLinesFromManyThreads) {
  zelk_test::TempDir dir;
  // The clock is passed in as a function, here fixed before the epoch. The directories "deep/er"
  // do not exist yet, so the journal has to create them before it can write.
  const journal::Journal j{dir / "deep" / "er" / "journal.jsonl", [] { return std::int64_t{-5}; }};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. j can be shared by
    // reference because all threads are joined before it goes out of scope.
    threads.emplace_back([&j, t] {
      for (int i = 0; i < 50; ++i) j.refused("host" + std::to_string(t), static_cast<std::uint16_t>(i + 1), journal::Via::Http);
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = zelk_test::read_text(dir / "deep" / "er" / "journal.jsonl");
  const auto r = journal::Refusal::read(text);
  // The reader skips damaged lines, so 8 times 50 refusals coming back means that no two writes
  // were mixed. The newline count then shows that nothing extra was written.
  EXPECT_EQ(r.size(), 400u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
  for (const auto& x : r) EXPECT_EQ(x.at, 0u);  // a clock before the epoch writes 0
  EXPECT_EQ(journal::Refusal::read(line(0, "a", 1, "http")).size(), 1u);
  // An unwritable journal is silently skipped.
  const journal::Journal bad{"/proc/nonexistent/journal", {}};
  // Directories cannot be created under /proc, even by root, so the write fails for any user. The
  // call must still return normally.
  bad.refused("a", 1, journal::Via::Connect);
}

}  // namespace
}  // namespace zelk_egress
