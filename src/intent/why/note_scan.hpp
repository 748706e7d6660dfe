#pragma once
// The grammar check of a checkpoint note that the text answer reads in place
// of parsing it. Private to the module.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zelk::why::note_scan {

// Far below the parser's own limit, so that no nesting it refuses is taken.
inline constexpr std::size_t kMostDepth = 64;

// One piece of the text, checked on its own: the text is cut only at line
// feeds that follow a comma or an opening bracket (with nothing but white
// space between). A line feed stands outside every string in JSON (a string
// holds no raw control character), so each piece starts between two tokens
// once the pieces before it are sound, and the token before the cut tells
// what may come first. What a piece cannot tell alone, the brackets open at
// its start, it states as demands that the pieces are then put together by.
//
// The check takes a narrower grammar than json::parse does and gives up (not
// sound) on the rest, for parse to judge: numbers with an exponent or more
// integer digits than a double holds, \u escapes of surrogates, nesting past
// kMostDepth, and escapes in keys or in the values of `id` and
// `checkpoint_id` members. White space between tokens is the four JSON
// allows; every string must be well-formed UTF-8 without raw control
// characters.
struct Piece {
  enum class Start { document, after_comma, after_brace, after_bracket };
  struct Demand {
    bool pop;   // a closing bracket of a container open at the start; else a token inside it
    char kind;  // '{' or '['
  };
  struct Member {
    std::ptrdiff_t depth;  // containers open around it, counted from the piece's start
    int which;             // 1 `id`, 2 `checkpoint_id`
    std::optional<std::pair<std::size_t, std::size_t>> text;  // the value when it is a string: from the piece's start, its length
  };
  bool sound = false;
  bool ends_after_value = false;
  std::vector<Demand> demands;     // in the order met
  std::vector<char> open;          // brackets opened in it and still open at its end
  std::ptrdiff_t deepest = 0;      // the most containers open at once beyond those at its start
  std::vector<Member> members;     // every `id` and `checkpoint_id` member, in order
};

// The piece [begin, end) checked: with the vector scan where the processor has
// it, else a byte at a time. The two give the same piece for every input
// (what a piece that is not sound holds beside `sound` is not part of it).
Piece scan(const char* begin, const char* end, Piece::Start start);

// Each way on its own, for the tests that hold them to the same answers;
// `scan_vector` is nothing where the processor lacks the instructions.
Piece scan_bytes(const char* begin, const char* end, Piece::Start start);
std::optional<Piece> scan_vector(const char* begin, const char* end, Piece::Start start);

}  // namespace zelk::why::note_scan
