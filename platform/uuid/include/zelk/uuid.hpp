#pragma once
// UUIDs in their hyphenated lower-case text form.

#include <string>
#include <string_view>

namespace zelk::uuid {

std::string v4();  // random
std::string v7();  // Unix-millisecond time ordered, random tail
bool is_valid(std::string_view text);

}  // namespace zelk::uuid
