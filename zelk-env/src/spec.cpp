/*
 * Defines how an EnvSpec and its parts are read from and written to JSON, and how a spec gets its
 * digest. Each struct has one record table that drives both directions, and the outer tables reach
 * the inner ones through the read_ functions and to_json. The digest is a hash over the canonical
 * form of that same JSON, so a change to what a table writes also changes the digests of the specs
 * it affects.
 */
#include "zelk_env/spec.hpp"

#include <fmt/format.h>

#include "zelk/crypto.hpp"
#include "zelk/json_record.hpp"
#include "zelk_blocks/canonicalization.hpp"

namespace zelk_env::spec {

using zelk::Json;
using zelk::Result;
using zelk::json::Node;

namespace {

namespace json = zelk::json;
using json::Absent;
using json::Need;

Result<std::string> text(const Node& n) { return json::as_text(n); }
Result<bool> boolean(const Node& n) { return json::as_bool(n); }
Result<std::uint32_t> u32(const Node& n) { return json::as_u32(n); }

// An optional text: null or absent leave it unset, unset is left out.
template <class R>
json::Member<R> opt_text(std::string_view key, std::optional<std::string> R::*member) {
  // Because unset is left out on writing, a spec read with `"check": null` and one read without
  // `check` give the same JSON and the same digest.
  return json::nullable(key, member, text, json::AsJson{}, Absent::omitted);
}

// A list of records, each read and written through its own table.
template <class R, class T, class Read, class Write>
json::Member<R> records(std::string_view key, std::vector<T> R::*member, Read read, Write write) {
  // The lambdas hold read and write by value, because the member they belong to lives on in a
  // static record long after this call has returned.
  return json::field(
      key, member, [read](const Node& n) { return json::as_list(n, read); }, Need::optional,
      [write](const std::vector<T>& items) {
        // Starting from an array, not from a default value, makes an empty vector an empty list.
        Json list = Json::array();
        for (const auto& item : items) list.push_back(write(item));
        return list;
      });
}

// The records are read as objects with members in any order (a member of the
// table given twice is refused, unknown ones skipped) or as an array of their
// values in table order, optional values at the end left off.
json::RecordShape shape(std::string_view type_name, std::size_t required) {
  // `required` must equal the number of required members, and these must stand first in the table,
  // because the array form goes by position: `["x", "20"]` is a Tool with name x and version 20,
  // check and install unset. Moving or inserting a member changes the meaning of arrays already
  // written.
  return {.type_name = type_name, .array_form = true, .min_values = required, .surplus_like_short = true};
}

// A static inside a function is built on first use, once even with several threads, so no table
// depends on the start-up order of another file. The reference stays valid until the program ends.
// The other record functions work the same way.
const json::Record<Tool>& tool_record() {
  static const json::Record<Tool> record{shape("struct Tool", 2),
                                         {
                                             json::field("name", &Tool::name, text, Need::required),
                                             json::field("version", &Tool::version, text, Need::required),
                                             opt_text("check", &Tool::check),
                                             opt_text("install", &Tool::install),
                                         }};
  return record;
}

// The writer for tools is a lambda because to_json is overloaded, and its bare name could not be
// passed to a template parameter.
const json::Record<Toolchain>& toolchain_record() {
  static const json::Record<Toolchain> record{
      shape("struct Toolchain", 0),
      {
          opt_text("derudur", &Toolchain::derudur),
          records("tools", &Toolchain::tools, read_tool, [](const Tool& t) { return to_json(t); }),
      }};
  return record;
}

const json::Record<Package>& package_record() {
  static const json::Record<Package> record{shape("struct Package", 2),
                                            {
                                                json::field("derudur", &Package::derudur, text, Need::required),
                                                json::field("name", &Package::name, text, Need::required),
                                                opt_text("version", &Package::version),
                                                json::field("global", &Package::global, boolean),
                                                opt_text("check", &Package::check),
                                                opt_text("install", &Package::install),
                                            }};
  return record;
}

// wait_secs is taken here as a plain u32. The limit of 3600 seconds belongs to the TOML reader in
// from_document and is not applied to a spec that comes in as JSON.
const json::Record<Service>& service_record() {
  static const json::Record<Service> record{shape("struct Service", 2),
                                            {
                                                json::field("name", &Service::name, text, Need::required),
                                                json::field("start", &Service::start, text, Need::required),
                                                opt_text("ready", &Service::ready),
                                                opt_text("stop", &Service::stop),
                                                json::field("wait_secs", &Service::wait_secs, u32),
                                            }};
  return record;
}

// No member is required, so an empty object reads as a lifecycle with no commands.
const json::Record<Lifecycle>& lifecycle_record() {
  static const json::Record<Lifecycle> record{shape("struct Lifecycle", 0),
                                              {
                                                  opt_text("setup", &Lifecycle::setup),
                                                  opt_text("run", &Lifecycle::run),
                                                  opt_text("archive", &Lifecycle::archive),
                                              }};
  return record;
}

// The allow list is left out when empty.
const json::Record<Network>& network_record() {
  static const json::Record<Network> record{
      shape("struct Network", 0),
      {
          json::Member<Network>{"allow", Need::optional,
                                [](const Node& n, Network& v) -> Result<void> {
                                  // The list is read into a local first, so an error leaves the
                                  // allow list of `v` as it was.
                                  auto allow = json::as_list(n, text);
                                  if (!allow) return std::unexpected(std::move(allow.error()));
                                  v.allow = std::move(*allow);
                                  return {};
                                },
                                [](const Network& v, Json& j) {
                                  // Whether the key appears depends on the value, so this member
                                  // has its own read and write functions instead of going through
                                  // records().
                                  if (!v.allow.empty()) j["allow"] = v.allow;
                                }},
      }};
  return record;
}

// A spec leaves out a network section with nothing allowed.
const json::Record<EnvSpec>& spec_record() {
  // The top-level table, which nests all the others. The array form follows this order too, with
  // network last, where it can be left off.
  static const json::Record<EnvSpec> record{
      shape("struct EnvSpec", 0),
      {
          json::field("version", &EnvSpec::version, u32),
          json::field("toolchain", &EnvSpec::toolchain, read_toolchain, Need::optional,
                      [](const Toolchain& t) { return to_json(t); }),
          records("packages", &EnvSpec::packages, read_package, [](const Package& p) { return to_json(p); }),
          records("services", &EnvSpec::services, read_service, [](const Service& v) { return to_json(v); }),
          json::field("lifecycle", &EnvSpec::lifecycle, read_lifecycle, Need::optional,
                      [](const Lifecycle& l) { return to_json(l); }),
          json::Member<EnvSpec>{"network", Need::optional,
                                [](const Node& n, EnvSpec& v) -> Result<void> {
                                  auto network = read_network(n);
                                  if (!network) return std::unexpected(std::move(network.error()));
                                  v.network = std::move(*network);
                                  return {};
                                },
                                [](const EnvSpec& v, Json& j) {
                                  // Tests the allow list itself, since network_record would still
                                  // write an object for an empty network. A spec with `allow = []`
                                  // and one without a network section therefore share one JSON
                                  // form and one digest.
                                  if (!v.network.allow.empty()) j["network"] = to_json(v.network);
                                }},
      }};
  return record;
}

}  // namespace

Json to_json(const Tool& v) { return tool_record().write(v); }
Json to_json(const Toolchain& v) { return toolchain_record().write(v); }
Json to_json(const Package& v) { return package_record().write(v); }
Json to_json(const Service& v) { return service_record().write(v); }
Json to_json(const Lifecycle& v) { return lifecycle_record().write(v); }
Json to_json(const Network& v) { return network_record().write(v); }
Json to_json(const EnvSpec& v) { return spec_record().write(v); }

// Appends to `out` and keeps what it already holds. The digest is not taken from this layout but
// from canonical_bytes.
void write_pretty(std::string& out, const EnvSpec& v) { out += json::dump_pretty(to_json(v)); }

Result<Tool> read_tool(const Node& node) { return tool_record().read(node); }
Result<Toolchain> read_toolchain(const Node& node) { return toolchain_record().read(node); }
Result<Package> read_package(const Node& node) { return package_record().read(node); }
Result<Service> read_service(const Node& node) { return service_record().read(node); }
Result<Lifecycle> read_lifecycle(const Node& node) { return lifecycle_record().read(node); }
Result<Network> read_network(const Node& node) { return network_record().read(node); }
Result<EnvSpec> read_spec(const Node& node) { return spec_record().read(node); }

// Text that is not valid JSON fails in parse_node, before the record tables see it; a wrong shape
// or a missing member fails afterwards in read_spec.
Result<EnvSpec> read_spec_text(std::string_view text) {
  Node node;
  ZELK_TAKE(node, zelk::json::parse_node(text));
  return read_spec(node);
}

// Canonicalization fixes a single byte form for a given JSON value, so the hash does not depend on
// how the writer happens to lay out the members. A failure is passed on with a prefix that names
// this step.
Result<std::string> EnvSpec::canonical_bytes() const {
  auto bytes = zelk_blocks::canonicalization::canonicalize(to_json(*this));
  if (!bytes) return zelk::fail("canonicalize spec: " + bytes.error().message());
  return zelk_blocks::canonicalization::to_string(*bytes);
}

// Gives `sha256:` followed by 64 hex digits, so the text names its own algorithm. The only failure
// comes from canonical_bytes, and plan() turns it into a PlanError.
Result<std::string> EnvSpec::digest() const {
  std::string bytes;
  ZELK_TAKE(bytes, canonical_bytes());
  return "sha256:" + zelk::crypto::sha256_hex(bytes);
}

}  // namespace zelk_env::spec
