/*
 * Checks the zelk::time functions that turn instants into RFC 3339 text and back, and those that
 * convert instants to and from Unix counts. Some work on a TimePoint, whose int64 nanoseconds end
 * in the year 2262, while format_rfc3339_seconds and parse_rfc3339_seconds work on plain seconds
 * and reach far beyond that. Tables of exact values pin the edge cases, and two long sweeps
 * compare the results with gmtime_r. The tests share no state and can run in any order.
 */
#include "zelk/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zt = zelk::time;
using std::chrono::nanoseconds;

namespace {

// Takes nanoseconds since the Unix epoch. In a literal such as 1704164645'123456789 the separator
// splits whole seconds from the nine digits of the fraction.
zt::TimePoint at_ns(std::int64_t ns) { return zt::TimePoint(nanoseconds(ns)); }

}  // namespace

TEST(TimeFormat, DigitsAndOffsetForms) {
  const zt::TimePoint t = at_ns(1704164645'123456789);  // 2024-01-02T03:04:05.123456789Z
  struct Case {
    zt::Digits digits;
    bool use_z;
    const char* text;
  };
  // One instant in each form. Digits beyond the chosen precision are cut, not rounded: the
  // fraction .123456789 gives .123456 for micros, where rounding would give .123457.
  const Case cases[] = {
      {zt::Digits::secs, true, "2024-01-02T03:04:05Z"},
      {zt::Digits::millis, true, "2024-01-02T03:04:05.123Z"},
      {zt::Digits::micros, true, "2024-01-02T03:04:05.123456Z"},
      {zt::Digits::nanos, true, "2024-01-02T03:04:05.123456789Z"},
      {zt::Digits::autosi, false, "2024-01-02T03:04:05.123456789+00:00"},
      {zt::Digits::secs, false, "2024-01-02T03:04:05+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(zt::format_rfc3339(t, c.digits, c.use_z), c.text);

  // autosi picks the fewest of 0, 3, 6, 9 digits that keep the value.
  EXPECT_EQ(zt::format_rfc3339(at_ns(1704164645'000000000), zt::Digits::autosi, true), "2024-01-02T03:04:05Z");
  // A fraction of .12 would fit in two digits, but the widths go in steps of three, so it is
  // padded to .120.
  EXPECT_EQ(zt::format_rfc3339(at_ns(1704164645'120000000), zt::Digits::autosi, true), "2024-01-02T03:04:05.120Z");
  // 1000 ns is one microsecond, which three digits would lose and six digits hold exactly.
  EXPECT_EQ(zt::format_rfc3339(at_ns(1704164645'000001000), zt::Digits::autosi, true), "2024-01-02T03:04:05.000001Z");
  EXPECT_EQ(zt::format_rfc3339(at_ns(1704164645'000000001), zt::Digits::autosi, true),
            "2024-01-02T03:04:05.000000001Z");
  // Before the epoch the fraction still counts forward from the second.
  EXPECT_EQ(zt::format_rfc3339(at_ns(-1), zt::Digits::nanos, true), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(zt::format_rfc3339(at_ns(0), zt::Digits::autosi, true), "1970-01-01T00:00:00Z");
}

// The odd step of 3222013 seconds shifts the hour, minute and second along with the date. Both
// bounds lie within the roughly 9223372036 seconds that int64 nanoseconds can hold on either side
// of the epoch, so from_unix_seconds has no need to clamp here.
TEST(TimeFormat, AgreesWithTheCLibraryAcrossCenturies) {
  // Every 37 days and 7 hours from 1700 to 2260, checked against gmtime_r.
  for (std::int64_t s = -8'520'336'000; s < 9'000'000'000; s += 37 * 86400 + 7 * 3600 + 13) {
    std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&tt, &tm), nullptr);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    zt::TimePoint t = zt::from_unix_seconds(s);
    // ASSERT ends the sweep at the first mismatch instead of repeating one fault thousands of
    // times, and the streamed value names the input that failed.
    ASSERT_EQ(zt::format_rfc3339(t, zt::Digits::secs, true), buf) << s;
    ASSERT_EQ(zt::parse_rfc3339(buf).value(), t) << buf;
  }
}

TEST(TimeParse, AcceptedForms) {
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  // An offset is subtracted to reach UTC: 05:34:05 at +02:30 is 03:04:05Z, and 22:04:05 at -05:00
  // on 1 January is 03:04:05Z on the 2nd. Half a second before the epoch is -500000000 ns, as the
  // fraction adds to second -1.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05Z", 1704164645'000000000},
      {"2024-01-02t03:04:05z", 1704164645'000000000},
      {"2024-01-02 03:04:05+00:00", 1704164645'000000000},
      {"2024-01-02T03:04:05-00:00", 1704164645'000000000},
      {"2024-01-02T05:34:05+02:30", 1704164645'000000000},
      {"2024-01-01T22:04:05-05:00", 1704164645'000000000},
      {"2024-01-02T03:04:05.1Z", 1704164645'100000000},
      {"2024-01-02T03:04:05.123456789Z", 1704164645'123456789},
      {"2024-01-02T03:04:05.1234567891234Z", 1704164645'123456789},  // extra digits are cut
      {"2024-02-29T00:00:00Z", 1709164800'000000000},                // leap year
      {"2000-02-29T12:00:00Z", 951825600'000000000},                 // divisible by 400
      {"1969-12-31T23:59:59.5Z", -500000000},
      {"2016-12-31T23:59:60Z", 1483228800'000000000},  // leap second counts as the next instant
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},  // the last representable instant
  };
  for (const Case& c : cases) {
    auto r = zt::parse_rfc3339(c.text);
    // This has to be an ASSERT, because the next line reads the value, which a failed result does
    // not hold.
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->time_since_epoch().count(), c.ns) << c.text;
  }
}

TEST(TimeParse, RejectedForms) {
  // Malformed text, impossible dates and well-formed dates outside the nanosecond range all fail
  // with the same message prefix. The row ending in 854775808 is one nanosecond past INT64_MAX.
  // The last row writes the year in fullwidth digits, which must not count as ASCII ones.
  const char* cases[] = {
      "",
      "2024-01-02",
      "2024-01-02T03:04:05",       // no offset
      "2024-01-02T03:04Z",         // no seconds
      "2024-1-02T03:04:05Z",
      "2024-01-02X03:04:05Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2023-02-29T00:00:00Z",      // not a leap year
      "1900-02-29T00:00:00Z",      // centuries are not leap years
      "2024-04-31T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-02T24:00:00Z",
      "2024-01-02T03:60:00Z",
      "2024-01-02T03:04:61Z",
      "2024-01-02T03:04:05.Z",
      "2024-01-02T03:04:05+0100",
      "2024-01-02T03:04:05+1:00",
      "2024-01-02T03:04:05+24:00",
      "2024-01-02T03:04:05+01:60",
      "2024-01-02T03:04:05Z ",
      " 2024-01-02T03:04:05Z",
      "2024-01-02T03:04:05ZZ",
      "0001-01-01T00:00:00Z",      // outside the nanosecond range
      "9999-12-31T23:59:59Z",
      "2262-04-11T23:47:16.854775808Z",
      "２０２４-01-02T03:04:05Z",
  };
  for (const char* text : cases) {
    auto r = zt::parse_rfc3339(text);
    ASSERT_FALSE(r) << "accepted \"" << text << "\"";
    EXPECT_NE(r.error().message.find("invalid RFC 3339 timestamp"), std::string::npos);
  }
}

TEST(TimeRoundTrip, FormatThenParse) {
  // The negative samples test borrowing from the second: -2208988800'000000001 is one nanosecond
  // before 1900, so its text must show the last second of 1899 with the fraction .999999999.
  const std::int64_t samples[] = {0, 1, -1, 999'999'999, 1'000'000'000, 1704164645'123456789, -2208988800'000000001,
                                  951825600'000001000, 4102444799'999999999};
  for (std::int64_t ns : samples) {
    zt::TimePoint t = at_ns(ns);
    for (bool z : {true, false}) {
      // Only nanos and autosi are tried, since the coarser settings cut digits and could not give
      // the same instant back.
      EXPECT_EQ(zt::parse_rfc3339(zt::format_rfc3339(t, zt::Digits::nanos, z)).value(), t) << ns;
      EXPECT_EQ(zt::parse_rfc3339(zt::format_rfc3339(t, zt::Digits::autosi, z)).value(), t) << ns;
    }
  }
  zt::TimePoint n = zt::now();
  // The default arguments must also keep every digit of the current time, or the parsed value
  // would differ.
  EXPECT_EQ(zt::parse_rfc3339(zt::format_rfc3339(n)).value(), n);
}

TEST(TimeUnix, ConversionsFloorAndSaturate) {
  EXPECT_EQ(zt::unix_seconds(at_ns(1'999'999'999)), 1);
  // Plain integer division would give 0 for -1 ns. Flooring puts it in second -1, the one that
  // runs up to the epoch.
  EXPECT_EQ(zt::unix_seconds(at_ns(-1)), -1);
  EXPECT_EQ(zt::unix_millis(at_ns(1'234'567)), 1);
  EXPECT_EQ(zt::unix_millis(at_ns(-1)), -1);
  // The unsigned counts of stored records: 0 before the epoch.
  EXPECT_EQ(zt::epoch_seconds(at_ns(1'999'999'999)), 1u);
  // unix_seconds gives -1 for this same instant, a value an unsigned count cannot hold, so the
  // result stops at 0 instead of wrapping to a huge number.
  EXPECT_EQ(zt::epoch_seconds(at_ns(-1)), 0u);
  EXPECT_EQ(zt::epoch_millis(at_ns(1'234'567)), 1u);
  EXPECT_EQ(zt::epoch_millis(at_ns(-1'500'000'000)), 0u);
  EXPECT_EQ(zt::from_unix_seconds(1704164645), at_ns(1704164645'000000000));
  EXPECT_EQ(zt::from_unix_millis(-1500), at_ns(-1'500'000'000));
  EXPECT_EQ(zt::unix_millis(zt::from_unix_millis(1704164645123)), 1704164645123);
  // Values beyond the nanosecond range clamp instead of wrapping around.
  EXPECT_EQ(zt::from_unix_seconds(INT64_MAX), zt::TimePoint::max());
  EXPECT_EQ(zt::from_unix_seconds(INT64_MIN), zt::TimePoint::min());
  auto now_s = zt::unix_seconds(zt::now());
  // The two clocks are read one after the other and a second may tick over in between, hence the
  // tolerance of two seconds.
  EXPECT_NEAR(static_cast<double>(now_s), static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(TimeSeconds, FormatsAndParsesTheYearsOneToNineThousand) {
  struct Case {
    std::int64_t secs;
    const char* text;
  };
  const Case cases[] = {
      {-62135596800, "0001-01-01T00:00:00+00:00"},  // the first instant
      {253402300799, "9999-12-31T23:59:59+00:00"},  // the last one
      {-1, "1969-12-31T23:59:59+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
      {951782400, "2000-02-29T00:00:00+00:00"},
      {-12212553600, "1583-01-01T00:00:00+00:00"},   // before the nanosecond range
      {10413792000, "2300-01-01T00:00:00+00:00"},    // after it
      {-59011459200, "0100-01-01T00:00:00+00:00"},
      {-62104147200, "0001-12-31T00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zt::format_rfc3339_seconds(c.secs).value(), c.text) << c.secs;
    EXPECT_EQ(zt::parse_rfc3339_seconds(c.text).value(), c.secs) << c.text;
  }
  EXPECT_EQ(zt::format_rfc3339_seconds(0, true).value(), "1970-01-01T00:00:00Z");
  // The first two values lie one second outside either end of the range. The int64 limits check
  // that extreme input gives an error too, where careless date arithmetic would overflow.
  for (std::int64_t out : {std::int64_t{-62135596801}, std::int64_t{253402300800}, INT64_MIN, INT64_MAX}) {
    auto r = zt::format_rfc3339_seconds(out);
    ASSERT_FALSE(r) << out;
    EXPECT_NE(r.error().message.find("outside the years 1 to 9999"), std::string::npos) << r.error().message;
  }

  // Every 397 days and a bit across the whole range, checked against gmtime_r.
  for (std::int64_t s = -62135596800; s <= 253402300799; s += 397 * 86400 + 3 * 3600 + 17) {
    std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&tt, &tm), nullptr);
    char buf[64];
    // The year is printed with %04d because strftime may write %Y without leading zeros, and year
    // 1 has to read 0001. tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    ASSERT_EQ(zt::format_rfc3339_seconds(s, true).value(), buf) << s;
    ASSERT_EQ(zt::parse_rfc3339_seconds(buf).value(), s) << buf;
  }
}

TEST(TimeSeconds, ParsingDropsTheFractionAndTakesAnyOffset) {
  struct Case {
    const char* text;
    std::int64_t secs;
  };
  // Parsing reaches a little further than formatting. 00:30 at +01:00 on the first day of year 1
  // is 1800 seconds before that year starts in UTC, and year 0000 is read as well, though
  // format_rfc3339_seconds would refuse both results.
  const Case cases[] = {
      {"2024-05-01T12:30:00Z", 1714566600},
      {"2024-05-01T08:30:00.999-04:00", 1714566600},
      {"1969-12-31T23:59:59.5Z", -1},  // the fraction counts forward from the second
      {"2016-12-31T23:59:60Z", 1483228800},
      {"0001-01-01T00:30:00+01:00", -62135596800 - 1800},  // before year 1 in UTC
      {"9999-12-31T23:59:59-01:00", 253402300799 + 3600},
      {"0000-01-01T00:00:00Z", -62167219200},
  };
  for (const Case& c : cases) {
    auto r = zt::parse_rfc3339_seconds(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.secs) << c.text;
  }
  for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "10000-01-01T00:00:00Z",
                          "2024-01-02T03:04:05", "2024-01-02T03:04:05Z "}) {
    auto r = zt::parse_rfc3339_seconds(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message.find("invalid RFC 3339 timestamp"), std::string::npos);
  }
}
