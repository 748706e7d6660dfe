/*
 * Turns change sets into JSON and back. Reading runs on three static tables that nest: the change
 * set's table reads its files through file_list, and the file's table reads its symbols through
 * symbol_list, so an error in a symbol fails the whole change set. Writing does not use the
 * tables; the to_json overloads nest in the same way and put the keys down by hand. A field added
 * to a struct therefore needs a line in its table and one in its to_json.
 */
#include "cmd_intents/changeset.hpp"

#include "zelk/json_record.hpp"

namespace zelk_shell::intents {
namespace {

namespace json = zelk::json;

// The records are written by to_json, field by field; the tables only read.
struct Unwritten {
  // The call takes a field of any type, so this one type can fill the writer's place in all three
  // tables.
  template <class T>
  zelk::Json operator()(const T&) const {
    return nullptr;
  }
};
constexpr auto opt_need = json::Need::optional;

template <class T, class F>
auto nullable_of(F read) {
  // Null becomes an unset optional, and another value goes to the wrapped reader, whose error is
  // handed on. So `null` additions stay unknown while `0` is a count of zero.
  return [read](const json::Node& n) -> zelk::Result<std::optional<T>> {
    if (n.kind == json::Node::Kind::Null) return std::optional<T>{};
    auto v = read(n);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  };
}

zelk::Result<std::vector<ChangesetSymbol>> symbol_list(const json::Node& n) { return json::as_list(n, read_symbol); }
zelk::Result<std::vector<ChangesetFile>> file_list(const json::Node& n) { return json::as_list(n, read_file); }

const json::Record<ChangesetSymbol>& symbol_record() {
  // Built on the first call and shared after that. The order of the fields is also their place in
  // the array form, so moving one changes what arrays already written mean.
  static const json::Record<ChangesetSymbol> record{
      {.type_name = "struct ChangesetSymbol", .array_form = true, .min_values = 1},
      {json::field("identifier", &ChangesetSymbol::identifier, json::as_text, json::Need::required, Unwritten{}),
       json::field("kind", &ChangesetSymbol::kind, json::as_text, opt_need, Unwritten{}),
       json::field("change", &ChangesetSymbol::change, json::as_text, opt_need, Unwritten{})}};
  return record;
}

const json::Record<ChangesetFile>& file_record() {
  // One value is enough in array form: `["a.c"]` is a file with only a path, and `["a.c", "M"]`
  // adds the status.
  static const json::Record<ChangesetFile> record{
      {.type_name = "struct IntentChangesetFile", .array_form = true, .min_values = 1},
      {json::field("path", &ChangesetFile::path, json::as_text, json::Need::required, Unwritten{}),
       json::field("status", &ChangesetFile::status, json::as_text, opt_need, Unwritten{}),
       json::field("additions", &ChangesetFile::additions, nullable_of<std::uint64_t>(json::as_u64), opt_need, Unwritten{}),
       json::field("deletions", &ChangesetFile::deletions, nullable_of<std::uint64_t>(json::as_u64), opt_need, Unwritten{}),
       json::field("symbols", &ChangesetFile::symbols, symbol_list, opt_need, Unwritten{}),
       json::field("commit", &ChangesetFile::commit, nullable_of<std::string>(json::as_text), opt_need, Unwritten{}),
       json::field("base", &ChangesetFile::base, nullable_of<std::string>(json::as_text), opt_need, Unwritten{}),
       json::field("remote_only", &ChangesetFile::remote_only, json::as_bool, opt_need, Unwritten{})}};
  return record;
}

const json::Record<Changeset>& changeset_record() {
  // No field is required, so an empty object or an empty array reads as a change set without
  // files.
  static const json::Record<Changeset> record{
      {.type_name = "struct IntentChangeset", .array_form = true, .min_values = 0},
      {json::field("files", &Changeset::files, file_list, opt_need, Unwritten{}),
       json::field("block_id", &Changeset::block_id, nullable_of<std::string>(json::as_text), opt_need, Unwritten{}),
       json::field("source", &Changeset::source, nullable_of<std::string>(json::as_text), opt_need, Unwritten{}),
       json::field("captured_at", &Changeset::captured_at, nullable_of<std::uint64_t>(json::as_u64), opt_need, Unwritten{})}};
  return record;
}

template <class T>
zelk::Json opt(const std::optional<T>& v) {
  return v ? zelk::Json(*v) : zelk::Json(nullptr);
}

}  // namespace

zelk::Result<ChangesetSymbol> read_symbol(const json::Node& node) { return symbol_record().read(node); }
zelk::Result<ChangesetFile> read_file(const json::Node& node) { return file_record().read(node); }
zelk::Result<Changeset> read_changeset(const json::Node& node) { return changeset_record().read(node); }
zelk::Result<Changeset> read_changeset(const zelk::Json& value) { return read_changeset(json::from_json(value)); }

zelk::Json to_json(const ChangesetSymbol& s) {
  zelk::Json j = zelk::Json::object();
  j["identifier"] = s.identifier;
  j["kind"] = s.kind;
  j["change"] = s.change;
  return j;
}

zelk::Json to_json(const ChangesetFile& f) {
  zelk::Json j = zelk::Json::object();
  j["path"] = f.path;
  j["status"] = f.status;
  // Unset counts are written as null so that their keys stay, unlike the optional keys further
  // down, which are left out.
  j["additions"] = opt(f.additions);
  j["deletions"] = opt(f.deletions);
  if (!f.symbols.empty()) {
    zelk::Json list = zelk::Json::array();
    for (const auto& s : f.symbols) list.push_back(to_json(s));
    j["symbols"] = std::move(list);
  }
  if (f.commit) j["commit"] = *f.commit;
  if (f.base) j["base"] = *f.base;
  if (f.remote_only) j["remote_only"] = true;
  return j;
}

zelk::Json to_json(const Changeset& c) {
  zelk::Json j = zelk::Json::object();
  zelk::Json files = zelk::Json::array();
  for (const auto& f : c.files) files.push_back(to_json(f));
  j["files"] = std::move(files);
  j["block_id"] = opt(c.block_id);
  j["source"] = opt(c.source);
  j["captured_at"] = opt(c.captured_at);
  return j;
}

}  // namespace zelk_shell::intents
