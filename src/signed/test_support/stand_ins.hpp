/*
 * Runs two small HTTP servers inside the test process, each answering from a list of JSON records
 * it keeps in memory. A request reaches the private handler through the stub server, and the tests
 * look at the same list through the accessors. Both sides take the object's mutex, since a test
 * may look while a request is being answered.
 */
#pragma once
// Loopback stand-ins for the tests of this group: a Rekor log that keeps what
// it is sent, and the cloud service's rotation records.

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "zelk/crypto.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk_signed_test {

using zelk::Json;

// POST /api/v1/log/entries answers {"<uuid>": {"logIndex": n, "body": b64}};
// GET /api/v1/log/entries/<uuid> answers the same entry.
class RekorStandIn {
 public:
  // The handler holds `this`, so the object must stay where it was built; the mutex member already
  // rules out copies and moves.
  RekorStandIn()
      : server_([this](const zelk_test::StubRequest& r) { return handle(r); }) {}
  std::string origin() const { return server_.origin(); }
  std::vector<zelk_test::StubRequest> requests() const { return server_.requests(); }
  std::size_t entries() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  zelk_test::StubResponse handle(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex_);
    const std::string prefix = "/api/v1/log/entries";
    if (r.method == "POST" && r.target == prefix) {
      const std::size_t index = entries_.size();
      // The prefix and 48 padded hex digits of the position plus one make 64 characters, so each
      // entry gets its own id and the first ends in 1.
      const std::string uuid = fmt::format("24296fb24b8ad77a{:048x}", index + 1);
      Json entry = Json::object();
      // The id is the entry's only key, which is what the lookup below searches for. Log indexes
      // start at 1000, and the body is the request's raw bytes in base64, not checked as JSON.
      entry[uuid] = Json{{"logIndex", 1000 + index}, {"body", zelk::crypto::base64_encode(r.body)}};
      entries_.push_back(entry);
      return {201, zelk::json::dump(entry), {}};
    }
    if (r.method == "GET" && r.target.starts_with(prefix + "/")) {
      const std::string uuid = r.target.substr(prefix.size() + 1);
      for (const Json& e : entries_) {
        if (e.contains(uuid)) return {200, zelk::json::dump(e), {}};
      }
      return {404, "{\"code\":404}", {}};
    }
    return {400, "bad request", {}};
  }

  mutable std::mutex mutex_;
  std::vector<Json> entries_;
  // Declared last so that it is built after the mutex and the list its handler uses, and destroyed
  // before them.
  zelk_test::StubHttpServer server_;
};

// POST /api/v2/key-rotations keeps the record (201 {"id": n, "deduped": false});
// GET answers {"rotations": [...]} with every record kept.
class RotationCloud {
 public:
  RotationCloud() : server_([this](const zelk_test::StubRequest& r) { return handle(r); }) {}
  std::string origin() const { return server_.origin(); }
  std::vector<zelk_test::StubRequest> requests() const { return server_.requests(); }
  std::vector<Json> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Replaces all records at once; after setting two, the next one posted gets the id 3.
  void set_records(std::vector<Json> records) {
    std::lock_guard lock(mutex_);
    records_ = std::move(records);
  }

 private:
  zelk_test::StubResponse handle(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.method == "POST" && r.target == "/api/v2/key-rotations") {
      // A body that is not JSON is answered with 400 and leaves the records as they were.
      auto doc = zelk::json::parse(r.body);
      if (!doc) return {400, "{}", {}};
      records_.push_back(*doc);
      return {201, zelk::json::dump(Json{{"id", records_.size()}, {"deduped", false}}), {}};
    }
    // The question mark is required, so a GET without a query gets 404. What the query asks for is
    // not looked at: all records come back in the order kept.
    if (r.method == "GET" && r.target.starts_with("/api/v2/key-rotations?")) {
      Json rows = Json::array();
      for (const Json& rec : records_) rows.push_back(rec);
      return {200, zelk::json::dump(Json{{"rotations", rows}}), {}};
    }
    return {404, "{}", {}};
  }

  mutable std::mutex mutex_;
  std::vector<Json> records_;
  zelk_test::StubHttpServer server_;
};

}  // namespace zelk_signed_test
