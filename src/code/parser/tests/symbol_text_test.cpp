/*
 * Checks two text-level helpers, one that decides whether a single line defines a name and one
 * that cuts a definition out of a whole source. Each test walks a table of inputs and expected
 * results, so a new rule is pinned by adding a row.
 */
#include <gtest/gtest.h>

#include "code/parser/symbol_text.hpp"

namespace zelk::parser {
namespace {

TEST(ParserDefinesSymbol, KeywordBlankNameWithWordBoundaries) {
  struct Case {
    const char* line;
    const char* name;
    bool defines;
  };
  // A match needs a known keyword, exactly one blank, then the name, with no letter, digit or
  // underscore touching either end: `fn x2()` does not define `x`. A comment marker rules a line
  // out only at its start, so `y = 1  # def x` still counts.
  const Case cases[] = {
      {"pub fn x(", "x", true},
      {"fn x2()", "x", false},
      {"my_fn x()", "x", false},
      {"fn x_y()", "x", false},
      {"fn  x()", "x", false},
      {"export async function load() {", "load", true},
      {"def load(self):", "load", true},
      {"class Foo:", "Foo", true},
      {"impl Foo {", "Foo", true},
      {"impl<T> Foo<T> {", "Foo", false},
      {"func main() {", "main", false},
      {"const x = 1;", "x", true},
      {"let x = 2;", "x", true},
      {"enum Color {", "Color", true},
      {"struct Point {", "Point", true},
      {"// fn x()", "x", false},
      {"# def x():", "x", false},
      {"#[derive] struct x", "x", false},
      {"* fn x", "x", false},
      {"y = 1  # def x", "x", true},
      {"fn xé()", "x", false},
      {"«fn x»", "x", true},
      {"áfn x()", "x", false},
      {"fn x→", "x", true},
      // Letters and numbers by their Unicode properties: a combining accent
      // or a no-break space ends the name, a Roman numeral or a superscript
      // digit continues it.
      {"fn x\u0301()", "x", true},
      {"fn x\u00a0{", "x", true},
      {"fn x\u2163()", "x", false},
      {"fn x\u00b2()", "x", false},
      {"\u2115fn x()", "x", false},
      {"function x", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(defines_symbol(c.line, c.name), c.defines) << c.line;
}

TEST(ParserExtractFunctionBody, BraceAndIndentationRules) {
  struct Case {
    std::string text;
    std::string name;
    // Empty when no line defines the name, as for a definition that is commented out.
    std::optional<std::string> body;
  };
  // Indentation before the definition is kept, text after the closing brace is dropped, and CRLF
  // comes back as LF. Without braces the body runs to the next line indented no deeper; a blank
  // line before that line stays as a trailing newline.
  const Case cases[] = {
      {"fn a() { 1 } // trailing\nfn b() {}\n", "a", "fn a() { 1 }"},
      {"use x;\n\n  pub fn run() {\n    if y {\n      z();\n    }\n  }\nfn other() {}\n", "run",
       "  pub fn run() {\n    if y {\n      z();\n    }\n  }"},
      {"def f():\n    d = {1: 2}\n    return d\n", "f", "def f():\n    d = {1: 2}"},
      {"def f():\n    x = 1\n\n    return x\ny = 2\n", "f", "def f():\n    x = 1\n\n    return x"},
      {"def f():\r\n    return 1\r\n", "f", "def f():\n    return 1"},
      // A function without braces does not run into the braces of a later one.
      {"def f():\n    return 1\n\ndef g():\n    return {1: 2}\n", "f", "def f():\n    return 1\n"},
      {"fn x() {}\n", "y", std::nullopt},
      {"# def f():\nx = 1\n", "f", std::nullopt},
  };
  // The source is printed on failure, since rows have no labels.
  for (const auto& c : cases) EXPECT_EQ(extract_function_body(c.text, c.name), c.body) << c.text;
}

}  // namespace
}  // namespace zelk::parser
