#include "mcp/line_reader.hpp"

namespace zelk::mcp {

namespace {

// A held line buffer larger than this is given back once its line has ended,
// so one big request does not keep the memory for the rest of the session.
constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

}  // namespace

void LineReader::end_line(std::string_view tail, const Sink& sink) {
  if (discarding_ || partial_.size() + tail.size() > max_) {
    sink({}, true);
  } else if (partial_.empty()) {
    sink(tail, false);  // a whole line inside one read: no copy
  } else {
    partial_.append(tail);
    sink(partial_, false);
  }
  discarding_ = false;
  partial_.clear();
  if (partial_.capacity() > kKeptCapacity) std::string().swap(partial_);
}

void LineReader::feed(std::string_view bytes, const Sink& sink) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      if (discarding_) return;
      if (partial_.size() + bytes.size() > max_) {
        // Over the cap before its end: drop what is held and skip the rest.
        discarding_ = true;
        std::string().swap(partial_);
        return;
      }
      partial_.append(bytes);
      return;
    }
    end_line(bytes.substr(0, nl), sink);
    bytes.remove_prefix(nl + 1);
  }
}

void LineReader::finish(const Sink& sink) {
  if (discarding_ || !partial_.empty()) end_line({}, sink);
}

}  // namespace zelk::mcp
