#pragma once
// Inside a function returning a Result: declares `name` as the value of the
// Result expression, or returns its error at once.

#include <utility>

#define TASTE_LET_CAT2(a, b) a##b
#define TASTE_LET_CAT(a, b) TASTE_LET_CAT2(a, b)
#define TASTE_LET(name, expr)                                              \
  auto TASTE_LET_CAT(taste_let_, __LINE__) = (expr);                      \
  if (!TASTE_LET_CAT(taste_let_, __LINE__))                               \
    return std::unexpected(std::move(TASTE_LET_CAT(taste_let_, __LINE__).error())); \
  auto name = std::move(*TASTE_LET_CAT(taste_let_, __LINE__))
