/*
 * Runs extract_scaffold over a table of inputs and compares the text it returns with the expected
 * scaffold, where the first occurrence of a body gives way to a placeholder comment naming its
 * function. The longest body goes first, and a body is looked up in the text as already changed,
 * so a nested one may be gone before its turn. The row's label is printed when a check fails.
 */
#include "zelk_merge/scaffold.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zelk_merge::extract_scaffold;
using zelk_merge::FunctionBody;

TEST(MergeScaffold, ReplacesBodiesLongestFirst) {
  struct Case {
    const char* what;
    std::string content;
    std::vector<FunctionBody> functions;
    std::string expected;
  };
  const Case cases[] = {
      {"no functions", "fn a() { 1 }", {}, "fn a() { 1 }"},
      {"one body", "fn a() { 1 }\n", {{"a", "{ 1 }"}}, "fn a() /* __ZELK_FN_PLACEHOLDER::a */\n"},
      {"first occurrence only", "f(){x} g(){x}", {{"f", "{x}"}}, "f()/* __ZELK_FN_PLACEHOLDER::f */ g(){x}"},
      {"body not in the text", "f(){x}", {{"f", "{y}"}}, "f(){x}"},
      {"equal bodies in the given order", "f(){x} g(){x}", {{"g", "{x}"}, {"f", "{x}"}},
       "f()/* __ZELK_FN_PLACEHOLDER::g */ g()/* __ZELK_FN_PLACEHOLDER::f */"},
      {"a nested body goes out with the outer one", "o(){ i(){y} }", {{"i", "{y}"}, {"o", "{ i(){y} }"}},
       "o()/* __ZELK_FN_PLACEHOLDER::o */"},
      {"a nested body also found elsewhere", "o(){ i(){y} } j(){y}", {{"i", "{y}"}, {"o", "{ i(){y} }"}},
       "o()/* __ZELK_FN_PLACEHOLDER::o */ j()/* __ZELK_FN_PLACEHOLDER::i */"},
      {"an empty body matches at the start", "abc", {{"e", ""}}, "/* __ZELK_FN_PLACEHOLDER::e */abc"},
      {"names as they are", "def f():\n    pass\n", {{"*/ \u00e9 ::", "    pass\n"}},
       "def f():\n/* __ZELK_FN_PLACEHOLDER::*/ \u00e9 :: */"},
      {"a later search sees earlier placeholders", "{abcd}", {{"z", "ZELK"}, {"x", "{abcd}"}},
       "/* __/* __ZELK_FN_PLACEHOLDER::z */_FN_PLACEHOLDER::x */"},
  };
  for (const auto& c : cases) {
    // The call works through the bodies by length, so this copy shows that the caller's list keeps
    // its own order and contents.
    const auto before = c.functions;
    EXPECT_EQ(extract_scaffold(c.content, c.functions), c.expected) << c.what;
    EXPECT_EQ(c.functions, before) << c.what;
  }
}

}  // namespace
