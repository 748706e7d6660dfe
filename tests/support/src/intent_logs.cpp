#include "zelk_test/intent_logs.hpp"

namespace zelk_test {

namespace {

const char* const kTypes[] = {"BugFix", "Docs", "Refactor", "FeatureAdd"};
const char* const kFiles[] = {"src/a.py", "src/lib/b.rs", "./src/a.py", "docs/Guide.md", "lib/b.rs"};
const char* const kAgents[] = {"claude", "codex", "gemini"};
const char* const kIntents[] = {"tune parse_line for the cache", "Edit", "explain why b.rs keeps its order",
                                "retry uploads when the link drops", "make Guide.md say how to build"};

std::string writer_row(std::uint64_t ts, std::size_t i) {
  std::string row = "{\"agent_id\":\"" + std::string(kAgents[i % 3]) + "\",\"intent\":\"" + kIntents[i % 5] +
                    " step " + std::to_string(i) + "\",\"timestamp\":" + std::to_string(ts);
  if (i % 4 != 3) row += ",\"intent_type\":\"" + std::string(kTypes[i % 4]) + "\"";
  if (i % 6 != 5) row += ",\"file\":\"" + std::string(kFiles[i % 5]) + "\"";
  row += ",\"session_id\":\"s-" + std::to_string(i % 2 + 1) + "\"";
  row += ",\"scope\":{\"scope_version\":1,\"session_id\":\"s-" + std::to_string(i % 2 + 1) + "\"}}";
  return row + "\n";
}

}  // namespace

std::vector<IntentLogCase> intent_log_cases(std::uint64_t now) {
  const std::string n = std::to_string(now);
  auto at = [&](std::uint64_t back) { return std::to_string(now > back ? now - back : 0); };
  std::vector<IntentLogCase> out;

  {  // More than one block of the readers, pairs of rows on one second.
    std::string t;
    for (std::size_t i = 0; i < 3000; ++i) t += writer_row(now - 3000 + i / 2, i);
    out.push_back({"writers", std::move(t)});
  }
  {  // Out of order, many rows on one second, newer rows early in the file.
    std::string t;
    for (std::size_t i = 0; i < 400; ++i) t += writer_row(now - (i * 7919) % 500, i);
    out.push_back({"shuffled", std::move(t)});
  }
  {
    std::string t;
    for (std::size_t i = 0; i < 40; ++i) {
      const std::string ts = at(i * 37 % 200);
      switch (i % 8) {
        case 0:  // slashes as "\/"
          t += R"({"agent_id":"codex","intent":"move src\/a.py parsing","timestamp":)" + ts +
               R"(,"intent_type":"BugFix","file":"src\/a.py","session_id":"s-1"})" "\n";
          break;
        case 1:  // both spellings in one value, and an escaped backslash before a slash
          t += R"({"intent":"order of src\/lib/b.rs","timestamp":)" + ts +
               R"(,"file":"src\/lib/b.rs","tool":"Edit","change":"a\\/b"})" "\n";
          break;
        case 2:  // \u escapes in values and in a key
          t += R"({"intent":"Explain the \u0063ache","time\u0073tamp":)" + ts +
               R"(,"intent_type":"\u0042ugFix","file":"src\u002fa.py","session_id":"s\u002d2"})" "\n";
          break;
        case 3:  // text beyond ASCII: a Kelvin sign lowers to an ASCII k
          t += "{\"intent\":\"caf\xC3\xA9 \xE2\x84\xAA" "nobs keep the Guide.md order\",\"timestamp\":" + ts +
               ",\"agent_id\":\"gemini\",\"file\":\"docs/Guide.md\",\"intent_type\":\"Docs\"}\n";
          break;
        case 4:  // quotes inside the intent, a backslash in a file name
          t += R"({"intent":"why \"parse_line\" splits on commas","timestamp":)" + ts +
               R"(,"file":"src\\win\\a.py","intent_type":"Refactor"})" "\n";
          break;
        case 5:  // upper case, for the readers that ignore it
          t += R"({"intent":"RETRY UPLOADS in SRC/A.PY","timestamp":)" + ts + R"(,"file":"SRC/A.PY","agent_id":"claude"})" "\n";
          break;
        case 6:  // a changeset's source and a stated-at time
          t += R"({"intent":"keep the cache","timestamp":)" + ts +
               R"(,"source":"hook","changeset":{"source":"cli"},"why_stated_at":)" + ts + R"(,"file":"lib/b.rs"})" "\n";
          break;
        default:  // white space around the members
          t += R"({ "intent" : "spaced out parse_line" , "timestamp" : )" + ts + R"( , "file" : "src/a.py" })" "\n";
      }
    }
    out.push_back({"escapes", std::move(t)});
  }
  {  // Timestamps that the bytes alone cannot settle.
    std::string t;
    t += R"({"intent":"nested only","scope":{"timestamp":)" + n + R"(},"file":"src/a.py"})" "\n";
    t += R"({"intent":"nested newer","timestamp":)" + at(5000) + R"(,"scope":{"timestamp":)" + n + "}}\n";
    t += R"({"intent":"repeated, later wins","timestamp":1,"timestamp":)" + at(10) + R"(,"file":"src/a.py"})" "\n";
    t += R"({"intent":"repeated, older wins","timestamp":)" + n + R"(,"timestamp":7})" "\n";
    t += R"({"intent":"fraction","timestamp":)" + n + R"(.5,"file":"src/a.py"})" "\n";
    t += R"({"intent":"exponent","timestamp":1.7e9})" "\n";
    t += R"({"intent":"negative","timestamp":-5,"intent_type":"Docs"})" "\n";
    t += R"({"intent":"as text","timestamp":")" + n + R"(","intent_type":"Docs"})" "\n";
    t += R"({"intent":"past 64 bits","timestamp":99999999999999999999999})" "\n";
    t += R"({"x\"timestamp":)" + n + R"(,"intent":"key inside a key","timestamp":3})" "\n";
    t += R"({"intent":"the word \"timestamp\": )" + n + R"( in the text"})" "\n";
    t += R"({"intent":"zero","timestamp":0,"intent_type":"BugFix"})" "\n";
    t += R"({"intent":"leading zero","timestamp":0)" + n + "}\n";
    t += R"({"intent":"none at all","file":"src/a.py","intent_type":"BugFix"})" "\n";
    t += R"({"intent":"plain","timestamp":)" + at(1) + R"(,"intent_type":"BugFix","file":"src/a.py"})" "\n";
    out.push_back({"stamps", std::move(t)});
  }
  {  // Blank and broken lines, CRLF, and a torn last line.
    std::string t;
    t += "\n   \n\t\n";
    t += R"({"intent":"crlf","timestamp":)" + at(30) + R"(,"file":"src/a.py","intent_type":"BugFix"})" "\r\n";
    t += "{\"intent\":\"broken\",\"timestamp\":" + at(20) + ",\"file\":\"src/a.py\"\n";
    t += "[1,2]\n\"just text\"\n{\"timestamp\":" + at(5) + "}\n{\"intent\":42,\"timestamp\":" + at(5) + "}\n";
    t += "{\"intent\":\"bad \xFF byte\",\"timestamp\":" + at(4) + "}\n";
    t += "  " + writer_row(now - 3, 7);
    t += writer_row(now - 2, 8);
    t += "{\"intent\":\"torn in half\",\"timestamp\":" + n + ",\"fi";
    out.push_back({"torn", std::move(t)});
  }
  {  // The last row has no newline.
    std::string t;
    for (std::size_t i = 0; i < 20; ++i) t += writer_row(now - 100 + i, i);
    t += R"({"intent":"last, without newline","timestamp":)" + n + R"(,"intent_type":"Docs","file":"src/a.py"})";
    out.push_back({"no-final-newline", std::move(t)});
  }
  {  // A line past the cap between ordinary rows.
    std::string t;
    for (std::size_t i = 0; i < 30; ++i) t += writer_row(now - 200 + i, i);
    t += R"({"intent":")" + std::string((1u << 20) + 4096, 'x') + R"(","timestamp":)" + n + "}\n";
    for (std::size_t i = 30; i < 60; ++i) t += writer_row(now - 200 + i, i);
    out.push_back({"overlong", std::move(t)});
  }
  out.push_back({"empty", ""});
  out.push_back({"blank", "\n\n \n"});
  return out;
}

}  // namespace zelk_test
