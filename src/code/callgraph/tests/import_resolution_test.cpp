// The text routines behind the call graph: import statements, call names,
// call qualifiers and how file paths fit module paths.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "code/callgraph/callgraph.hpp"
#include "print.hpp"

namespace zelk::callgraph {
namespace {

struct ImportCase {
  std::string text;
  std::optional<ImportRef> expected;
};

ImportRef ref(std::string name, std::string module) {
  ImportRef r;
  r.name = std::move(name);
  r.module = std::move(module);
  return r;
}

TEST(CallgraphImportParse, RecognisesTheFormsOfEachLanguage) {
  const std::vector<ImportCase> cases = {
      // Rust
      {"use std::collections::HashMap;", ref("HashMap", "std/collections")},
      {"use foo;", ref("foo", "")},
      {"use foo::bar as baz;", ref("bar", "foo")},
      {"use std::{fs, io};", ref("fsio", "std")},
      {"  use crate::util::load_config;;  ", ref("load_config", "crate/util")},
      {"USE a::b", ref("b", "a")},
      {"use foo::*;", std::nullopt},  // binds no name and no JavaScript form applies
      {"use\tfoo::bar;", std::nullopt},
      // "import {" opens the gate; the Rust form then takes the whole rest as one path piece.
      {"use\timport { a } from 'b'", ref("importafromb", "")},
      // Python
      {"from pkg.sub import a, b as c", ref("a", "pkg/sub")},
      {"from . import x", ref("x", "/")},
      {"from .models import (\n    Alpha,\n    Beta,\n)", ref("Alpha", "/models")},
      {"from pkg import thing as alias", ref("thing", "pkg")},
      {"import os", ref("os", "")},
      {"import os.path as osp", ref("osp", "")},
      {"from pkg import *", std::nullopt},
      {"from pkg", std::nullopt},
      // JavaScript and TypeScript
      {"import { readFile as rf, stat } from 'fs/promises';", ref("rf", "fs/promises")},
      {"import * as path from 'path'", ref("path", "path")},
      {"import React from 'react'", ref("React", "react")},
      {"import { loadConfig } from \"./lib/config.ts\";", ref("loadConfig", "lib/config")},
      {"import type { Props } from '../../shared/types'", ref("Props", "shared/types")},
      {"export { a } from './x.js'", ref("a", "x")},
      {"export * from './all'", std::nullopt},  // no "} from", no leading import
      {"import {} from './empty.js'", ref("", "empty")},
      {"import './styles.css'", ref("stylescss", "styles")},
      {"import java.util.List;", ref("javautilList", "")},
      // CommonJS
      {"require('fs')", ref("", "fs")},
      {"require(\"./lib/db.js\")", ref("", "lib/db")},
      {"require(x)", std::nullopt},
      {"const fs = require('fs');", std::nullopt},
      // Not imports at all
      {"#include <stdio.h>", std::nullopt},
      {"load_config", std::nullopt},
      {"useState", std::nullopt},
      {"importer.run", std::nullopt},
      {"", std::nullopt},
  };
  for (const ImportCase& c : cases) {
    EXPECT_EQ(parse_import(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(CallgraphImportText, ExtractQuotedPrefersDoubleQuotes) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"import x from \"a\"", "a"},
      {"say 'it' and \"that\"", "that"},
      {"one \" only, then 'single'", "single"},
      {"\"\"", ""},
      {"`template`", std::nullopt},
      {"no quotes", std::nullopt},
      {"'unclosed", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(extract_quoted(text), expected) << text;
}

TEST(CallgraphImportText, NormalizeJsPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'./lib/util.js'", "lib/util"},
      {"../../shared/api", "shared/api"},
      {"./a.b/c", "a.b/c"},
      {"index.d.ts", "index.d"},
      {" \"././x//y/./z.tsx\" ", "x/y/z"},
      {".hidden", ".hidden"},
      {"lib/file.", "lib/file"},
      {"lib/file.min-js", "lib/file.min-js"},
      {"''", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize_js_path(text), expected) << text;
}

TEST(CallgraphImportText, SanitizeKeepsUnicodeLettersAndNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{a, b}", "ab"},
      {"'./x'", "x"},
      {"$el_2", "$el_2"},
      {"größe", "größe"},
      {"名前()", "名前"},
      {"x\u0663\u00BD", "x\u0663\u00BD"},  // Arabic-Indic digit three, vulgar half
      {"a\u2014b\U0001F600c", "abc"},     // em dash and emoji are no identifier characters
      {std::string("a\xFF\xC3") + "b", "ab"},  // invalid UTF-8 bytes are dropped
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sanitize_symbol(text), expected) << text;
}

TEST(CallgraphCallText, BareName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self.store.load(x)", "load"},
      {"Vec::new", "new"},
      {"Foo::<T>::bar()", "Foo"},
      {"a::b::", "b"},
      {"a.b.", "b"},
      {"  load_config  ", "load_config"},
      {"\u00A0os.path.join\u3000", "join"},  // Unicode blanks trimmed
      {"", ""},
      {"   ", ""},
      {"()", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bare_name(text), expected) << text;
}

TEST(CallgraphCallText, QualifiedModule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"util::load_config", "util"},
      {"app::store::db::open", "app/store/db"},
      {"os.path.join", "os/path"},
      {"Config::load(path)", "Config"},
      {"Vec::<u8>::new", "Vec"},  // cut at "<" leaves "Vec::", a qualifier without a name
      {"this.render", std::nullopt},
      {"self.load", std::nullopt},
      {"Self::new", std::nullopt},
      {"load", std::nullopt},
      {"::load", std::nullopt},
      {"a.(b)", "a"},  // cut before "(" leaves "a.", split at "." into "a" and ""
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(qualified_module(text), expected) << text;
}

TEST(CallgraphModuleMatch, PathSegments) {
  EXPECT_EQ(path_segments("src/Store/DB/mod.rs"), (std::vector<std::string>{"store", "db", "mod.rs"}));
  EXPECT_EQ(path_segments("C:\\proj\\SRC\\a.ts"), (std::vector<std::string>{"c:", "proj", "a.ts"}));
  EXPECT_EQ(path_segments("//x/ src /y/"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(path_segments("").empty());
}

TEST(CallgraphModuleMatch, ScoresTheLongestMatchingModuleTail) {
  struct Case {
    std::string file;
    std::string module;
    std::size_t score;
  };
  const std::vector<Case> cases = {
      {"src/util.rs", "self::util", 1},
      {"src/store/db/mod.rs", "store::db", 2},
      {"lib/Utils.ts", "utils", 1},
      {"src/other.rs", "util", 0},
      {"src/util.rs", "SRC/util", 1},  // "SRC" is not a dropped word; only "util" matches
      {"app/store/db.rs", "crate::app::store::db", 3},
      {"a/x/b/c.py", "pkg/b/c", 2},   // the tail "b/c" occurs, the whole module does not
      {"a/b/x/c.py", "b/c", 1},       // pieces must be consecutive segments
      {"pkg/util.py", "pkg.util", 2},
      {"util.rs", "", 0},
      {"util.rs", "self::super::crate", 0},
      {"", "util", 0},
      {"src/", "util", 0},
      {"lib/.env", ".env", 0},  // a leading dot is no extension: the segment stays ".env"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_module_match(c.file, c.module), c.score) << c.file << " vs " << c.module;
  }
}

}  // namespace
}  // namespace zelk::callgraph
