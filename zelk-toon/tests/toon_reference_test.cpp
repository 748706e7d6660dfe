// The encoder's text read back by the reference TOON decoder (node and the
// pinned package that scripts/setup installs): a seeded corpus of nested
// values must decode to the values it was encoded from.

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk_toon {
namespace {

using zelk::Json;

// Values of every shape the encoder distinguishes: tables, scalar lists,
// lists of mixed items, arrays inside list items, empty containers, keys and
// texts that need quotes. Object keys never look like integers (a JavaScript
// object would reorder those) and numbers stay within what a double holds.
// One form is left out on purpose: a keyed or root array of empty objects,
// which this encoder writes with the header "[N]{}:" that the reference
// decoder refuses (an empty field list); that form is kept as it always was
// written, and the encoder's own tests pin it.
class Corpus {
 public:
  explicit Corpus(unsigned seed) : rng_(seed) {}

  Json value(int depth) {
    int pick = depth <= 0 ? 0 : below(10);
    if (pick < 3) return scalar();
    if (pick < 6) return object(depth - 1);
    if (pick < 8) return array(depth - 1);
    return table();
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Json scalar() {
    static const std::vector<std::string> texts = {"x", "hello world", "", " pad ", "true", "null", "-3", "007",
                                                   "1.5", "a,b", "k: v", "[x]", "{y}", "q\"uote", "back\\slash",
                                                   "line\nbreak", "tab\there", "- item", "caf\xc3\xa9", "#tag"};
    switch (below(7)) {
      case 0: return nullptr;
      case 1: return below(2) == 0;
      case 2: return below(2001) - 1000;
      case 3: return static_cast<double>(below(20000) - 10000) / 8.0;
      default: return texts[static_cast<std::size_t>(below(static_cast<int>(texts.size())))];
    }
  }

  std::string key() {
    static const std::vector<std::string> keys = {"id", "name", "a", "b_c", "x.y", "user-id", "has space", "",
                                                  "2fa", "q\"k", "items", "k:v"};
    return keys[static_cast<std::size_t>(below(static_cast<int>(keys.size())))];
  }

  Json object(int depth) {
    Json o = Json::object();
    int n = below(4);
    for (int i = 0; i < n; ++i) o[key()] = value(depth);
    return o;
  }

  Json array(int depth) {
    Json a = Json::array();
    int n = below(4);
    bool only_empty_objects = n > 0;
    for (int i = 0; i < n; ++i) {
      a.push_back(value(depth));
      only_empty_objects = only_empty_objects && a.back().is_object() && a.back().empty();
    }
    if (only_empty_objects) a.push_back(scalar());
    return a;
  }

  // A uniform array of flat objects (sometimes of empty objects).
  Json table() {
    Json a = Json::array();
    std::vector<std::string> fields;
    for (int i = 1 + below(3); i > 0; --i) fields.push_back("f" + std::to_string(i));
    for (int n = 1 + below(3); n > 0; --n) {
      Json row = Json::object();
      for (const auto& f : fields) row[f] = scalar();
      a.push_back(std::move(row));
    }
    return a;
  }

  std::mt19937 rng_;
};

TEST(ToonReference, DecoderReadsBackASeededCorpus) {
  const char* source = std::getenv("ZELK_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ZELK_SOURCE_DIR names the source tree (ctest sets it)";
  const std::filesystem::path root(source);
  const auto decoder = root / "third_party/npm-tools/node_modules/@toon-format/toon/dist/index.mjs";
  ASSERT_TRUE(std::filesystem::exists(decoder)) << decoder << " is missing: run scripts/setup";

  Json corpus = Json::array();
  Corpus gen(20240607);
  // Arrays inside list items, the shapes whose depths the notation fixes.
  for (const char* text : {R"([[{"x":1}],[{"y":[1,{"z":2}]}]])", R"({"a":[[{"x":1,"y":2}],[]]})", R"([[{},{}]])",
                           R"([[[{"x":1}]]])", R"([{"a":[[{"x":1}]],"b":[{"c":[1,[2,{"d":[]}]]}]}])",
                           R"({"items":[1,{"a":1},[{"q":1,"r":2}],[[1,2],[]]]})"}) {
    corpus.push_back(Json{{"json", text}, {"toon", encode(*zelk::json::parse(text))}});
  }
  for (int i = 0; i < 400; ++i) {
    Json v = gen.value(5);
    corpus.push_back(Json{{"json", zelk::json::dump(v)}, {"toon", encode(v)}});
  }
  zelk_test::TempDir dir("zelk-toon");
  zelk_test::write_text(dir / "corpus.json", zelk::json::dump(corpus));
  auto run = zelk_test::run("node", {(root / "zelk-toon/tests/decode_corpus.mjs").string(),
                                     (dir / "corpus.json").string(), decoder.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace zelk_toon
