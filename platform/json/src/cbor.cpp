/*
 * Converts Json values to CBOR bytes and back. For decoding, the library's event reader calls a
 * builder that keeps the open containers on a stack and attaches a finished value to the innermost
 * one. The builder also stores the outcome, so from_cbor ignores the reader's return value and
 * asks the builder for the tree or the first error once reading has stopped.
 */
#include "zelk/cbor.hpp"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::json {

std::string to_cbor(const Json& value) {
  std::vector<std::uint8_t> out = Json::to_cbor(value);
  return std::string(out.begin(), out.end());
}

namespace {

// Builds the value as nlohmann's DOM reader does, keeping the keys of every
// open map to refuse a repeated one.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    // The key set belongs to one open map, so the same key may recur in a nested or sibling map.
    if (!frames_.back().keys.insert(k).second) return fail("duplicate field `" + k + "`");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

  // Moves the tree out, so call it once, after reading. An error wins over a tree that was already
  // built.
  Result<Json> result() {
    if (!error_.empty()) return zelk::fail(error_, Reason::invalid_data);
    if (!done_) return zelk::fail("unexpected end of input", Reason::invalid_data);
    return std::move(root_);
  }

 private:
  struct Frame {
    Json value;
    std::set<std::string> keys;
  };
  // Keeps the first message only. The false it returns travels back through the event method and
  // stops the reader.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      done_ = true;
      return true;
    }
    Json& top = frames_.back().value;
    if (top.is_object())
      top[pending_key_] = std::move(v);
    else
      top.push_back(std::move(v));
    return true;
  }
  bool open(Json v) {
    // Counts the containers already open: with max_depth 2, [[1]] is accepted and [[[1]]] fails at
    // its third opening.
    if (frames_.size() >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    // The key this container is stored under, kept until it closes.
    keys_.push_back(pending_key_);
    frames_.push_back({std::move(v), {}});
    return true;
  }
  bool close() {
    Json v = std::move(frames_.back().value);
    frames_.pop_back();
    // Keys read inside the container have overwritten pending_key_. For {"a":{"b":1}} it holds "b"
    // here and must be "a" again before put stores the inner map.
    pending_key_ = std::move(keys_.back());
    keys_.pop_back();
    return put(std::move(v));
  }

  std::size_t max_depth_;
  std::vector<Frame> frames_;
  std::vector<std::string> keys_;
  std::string pending_key_;
  Json root_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

Result<Json> from_cbor(std::string_view bytes, std::size_t max_depth) {
  Builder builder(max_depth);
  try {
    Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::detail::input_format_t::cbor, false);
  } catch (const std::exception& e) {
    return zelk::fail(e.what(), Reason::invalid_data);
  }
  return builder.result();
}

}  // namespace zelk::json
