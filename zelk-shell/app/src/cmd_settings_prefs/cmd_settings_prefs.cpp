/*
 * Converts the desktop settings between TOML text, JSON values and the AppSettings structs, and
 * keeps them in settings.toml. For reading, a node of either format is wrapped in a Value, and
 * read_record walks a list of Field entries over it, starting from a default-built struct: a
 * missing optional member keeps its default, and the first bad one ends the whole read with a
 * message naming its key path. Writing is spelled out by hand in to_toml and to_json, whose keys
 * must match the Field names. update_app_settings joins load, change and write under one mutex of
 * this process.
 */
#include "cmd_settings_prefs/cmd_settings_prefs.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "fs_atomic/fs_atomic.hpp"
#include "zelk/fs.hpp"

namespace zelk_shell::cmd_settings_prefs {

namespace stdfs = std::filesystem;
using zelk::Json;

namespace {

// ---- one reader over TOML and JSON values ---------------------------------

// A value of either document, with the place it came from for messages.
struct Value {
  // Exactly one of the two pointers is set, and kind() goes to `j` unchecked when `t` is null.
  // Both are borrowed from the parsed document, which must outlive the Value and those made from
  // it by member() and items().
  const toml::node* t = nullptr;
  const Json* j = nullptr;

  // The common set of types that the readers test against. Null arises only from JSON; a TOML date
  // or time falls under `other`.
  enum class Kind { table, array, string, integer, floating, boolean, null, other };
  Kind kind() const {
    if (t) {
      if (t->is_table()) return Kind::table;
      if (t->is_array()) return Kind::array;
      if (t->is_string()) return Kind::string;
      if (t->is_integer()) return Kind::integer;
      if (t->is_floating_point()) return Kind::floating;
      if (t->is_boolean()) return Kind::boolean;
      return Kind::other;
    }
    if (j->is_object()) return Kind::table;
    if (j->is_array()) return Kind::array;
    if (j->is_string()) return Kind::string;
    if (j->is_number_integer() || j->is_number_unsigned()) return Kind::integer;
    if (j->is_number_float()) return Kind::floating;
    if (j->is_boolean()) return Kind::boolean;
    if (j->is_null()) return Kind::null;
    return Kind::other;
  }
  std::string where() const {
    // Only TOML nodes know their position, so messages about JSON end without one. Source lines
    // count from 1, and a line of 0 means the node has no recorded place.
    if (!t) return "";
    const auto& src = t->source();
    if (src.begin.line == 0) return "";
    return fmt::format(" at line {} column {}", src.begin.line, src.begin.column);
  }
  std::string described() const {
    switch (kind()) {
      case Kind::table:
        return "map";
      case Kind::array:
        return "sequence";
      case Kind::string:
        return fmt::format("string {}", zelk::json::quote(str()));
      case Kind::integer:
        // JSON can hold unsigned values above the signed 64-bit range; 18446744073709551615 read
        // through int64() would be shown as -1.
        if (j && j->is_number_unsigned()) return fmt::format("integer `{}`", j->get<std::uint64_t>());
        return fmt::format("integer `{}`", int64());
      case Kind::floating:
        return fmt::format("floating point `{}`", zelk::json::format_float(float64()));
      case Kind::boolean:
        return fmt::format("boolean `{}`", boolean() ? "true" : "false");
      case Kind::null:
        return "null";
      case Kind::other:
        break;
    }
    return "a date or time";
  }
  // These four accessors do not check the type: the caller must have matched kind() first, since a
  // mismatch dereferences an empty optional on the TOML side.
  std::string str() const { return t ? *t->value<std::string>() : j->get<std::string>(); }
  std::int64_t int64() const { return t ? *t->value<std::int64_t>() : j->get<std::int64_t>(); }
  double float64() const { return t ? *t->value<double>() : j->get<double>(); }
  bool boolean() const { return t ? *t->value<bool>() : j->get<bool>(); }
  // Members of a table by key; nullopt when missing (a JSON null counts as missing
  // only where the reader says so).
  std::optional<Value> member(std::string_view key) const {
    // Valid only for a table, as the result of as_table() is used without a test. The returned
    // Value points into the parent's storage, so nothing is copied.
    if (t) {
      const toml::node* n = t->as_table()->get(key);
      if (!n) return std::nullopt;
      return Value{n, nullptr};
    }
    auto it = j->find(std::string(key));
    if (it == j->end()) return std::nullopt;
    return Value{nullptr, &*it};
  }
  // Valid only for an array. Elements keep their order, which the positional form in read_record
  // relies on.
  std::vector<Value> items() const {
    std::vector<Value> out;
    if (t) {
      for (const toml::node& n : *t->as_array()) out.push_back(Value{&n, nullptr});
    } else {
      for (const Json& e : *j) out.push_back(Value{nullptr, &e});
    }
    return out;
  }
};

using Err = std::string;
// The readers pass plain message strings; from_toml and from_json turn them into the library's
// error at the outer edge.
template <class T>
using R = std::expected<T, Err>;

// For the JSON {"editor": {"vim": 1}} the text is "editor.vim: invalid type: integer `1`, expected
// a boolean"; for TOML the position follows.
std::unexpected<Err> mismatch(const Value& v, std::string_view key, std::string_view expected) {
  return std::unexpected(fmt::format("{}: invalid type: {}, expected {}{}", key, v.described(), expected, v.where()));
}

R<std::string> read_string(const Value& v, std::string_view key) {
  if (v.kind() != Value::Kind::string) return mismatch(v, key, "a string");
  return v.str();
}
R<bool> read_bool(const Value& v, std::string_view key) {
  if (v.kind() != Value::Kind::boolean) return mismatch(v, key, "a boolean");
  return v.boolean();
}
// Rejects what does not fit in U instead of cutting it: a font size of 70000 read as 16 bits
// fails, where a bare cast would give 4464. A floating value such as 14.0 is a type error, not a
// number to round.
template <class U>
R<U> read_unsigned(const Value& v, std::string_view key, std::string_view name) {
  if (v.kind() != Value::Kind::integer) return mismatch(v, key, name);
  // Unsigned JSON numbers are compared in their own type, because a large one would wrap to a
  // negative on its way through int64().
  if (v.j && v.j->is_number_unsigned()) {
    const auto n = v.j->get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      return std::unexpected(fmt::format("{}: invalid value: integer `{}`, expected {}", key, n, name));
    return static_cast<U>(n);
  }
  const std::int64_t n = v.int64();
  // The sign is tested before the cast: -1 as an unsigned 64-bit number is the largest one and
  // would pass the limit of a 64-bit U.
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
    return std::unexpected(fmt::format("{}: invalid value: integer `{}`, expected {}{}", key, n, name, v.where()));
  return static_cast<U>(n);
}
// Integers are accepted as well, so `opacity = 1` reads as 1.0. Those above 2^24 may be rounded to
// the nearest float.
R<float> read_f32(const Value& v, std::string_view key) {
  switch (v.kind()) {
    case Value::Kind::integer:
      if (v.j && v.j->is_number_unsigned()) return static_cast<float>(v.j->get<std::uint64_t>());
      return static_cast<float>(v.int64());
    case Value::Kind::floating:
      return static_cast<float>(v.float64());
    default:
      return mismatch(v, key, "f32");
  }
}

// A record's fields in order: each reads the member of that name, or the
// value at that position of an array form.
template <class T>
struct Field {
  std::string_view name;
  // Returns the error message, so nullopt means success; a present value must end the read.
  std::function<std::optional<Err>(const Value&, T&, const std::string& key)> read;
  bool required = false;
};

// Accepts a record in two forms. In a table, members are looked up by name and names that are not
// listed are ignored. In an array, values are matched by position, so the order of `fields` is
// part of the format: ["a", "b", 14] as an Appearance sets theme, variant and font_size, and ["a"]
// sets theme alone.
template <class T>
R<T> read_record(const Value& v, const std::string& prefix, std::string_view what, const std::vector<Field<T>>& fields,
                 T out = {}) {
  // Builds the path shown in messages: "vim" under the prefix "editor" becomes "editor.vim", while
  // at the top level, with an empty prefix, the name stands alone.
  auto key_of = [&](std::string_view name) { return prefix.empty() ? std::string(name) : prefix + "." + std::string(name); };
  if (v.kind() == Value::Kind::table) {
    for (const Field<T>& f : fields) {
      auto m = v.member(f.name);
      if (!m) {
        if (f.required)
          return std::unexpected(fmt::format("{}missing field `{}`{}", prefix.empty() ? "" : prefix + ": ", f.name, v.where()));
        continue;
      }
      // On an error the partly filled `out` is dropped, so callers get a complete record or none.
      if (auto e = f.read(*m, out, key_of(f.name))) return std::unexpected(*e);
    }
    return out;
  }
  if (v.kind() == Value::Kind::array) {
    const auto items = v.items();
    // Surplus values are refused because there is no field to give them to, unlike unknown names
    // in a table.
    if (items.size() > fields.size())
      return std::unexpected(fmt::format("{}invalid length {}, expected {} with {} elements{}",
                                         prefix.empty() ? "" : prefix + ": ", items.size(), what, fields.size(), v.where()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A short array leaves the remaining optional fields at their defaults. A required one
      // fails: a TerminalProfile of two values stops at index 2, `path`, and reports "at least 3
      // elements".
      if (i >= items.size()) {
        if (fields[i].required)
          return std::unexpected(fmt::format("{}invalid length {}, expected {} with at least {} elements{}",
                                             prefix.empty() ? "" : prefix + ": ", items.size(), what, i + 1, v.where()));
        continue;
      }
      if (auto e = fields[i].read(items[i], out, key_of(fields[i].name))) return std::unexpected(*e);
    }
    return out;
  }
  // Neither a table nor an array. The top level has no key of its own, so "settings" stands in for
  // it.
  return mismatch(v, prefix.empty() ? "settings" : prefix, what);
}

// Field makers: a member of type X stored through a pointer to member.
template <class T, class M>
Field<T> text(std::string_view name, M T::*member, bool required = false) {
  // The lambda captures only the pointer to member, not an object, so one static list of fields
  // can serve every record of that type. The target is assigned only once the value has been read.
  return {name, [member](const Value& v, T& out, const std::string& key) -> std::optional<Err> {
            auto s = read_string(v, key);
            if (!s) return s.error();
            out.*member = std::move(*s);
            return std::nullopt;
          },
          required};
}
// Takes no `required` argument, so the field stays optional. A JSON null is not taken as missing
// here: it fails as a type mismatch.
template <class T>
Field<T> flag(std::string_view name, bool T::*member) {
  return {name, [member](const Value& v, T& out, const std::string& key) -> std::optional<Err> {
            auto b = read_bool(v, key);
            if (!b) return b.error();
            out.*member = *b;
            return std::nullopt;
          }};
}
template <class T>
Field<T> real(std::string_view name, float T::*member) {
  return {name, [member](const Value& v, T& out, const std::string& key) -> std::optional<Err> {
            auto f = read_f32(v, key);
            if (!f) return f.error();
            out.*member = *f;
            return std::nullopt;
          }};
}
// A null in the page's JSON is an absent optional value.
template <class T>
Field<T> opt_text(std::string_view name, std::optional<std::string> T::*member) {
  return {name, [member](const Value& v, T& out, const std::string& key) -> std::optional<Err> {
            // An explicit null clears the value, while a member that is missing altogether keeps
            // what the struct started with.
            if (v.kind() == Value::Kind::null) {
              out.*member = std::nullopt;
              return std::nullopt;
            }
            auto s = read_string(v, key);
            if (!s) return s.error();
            out.*member = std::move(*s);
            return std::nullopt;
          }};
}
// Reads a nested record and replaces the member as a whole. The key is handed on as the nested
// prefix, which is how messages come to hold the full path.
template <class T, class Sub>
Field<T> group(std::string_view name, Sub T::*member, R<Sub> (*reader)(const Value&, const std::string&)) {
  return {name, [member, reader](const Value& v, T& out, const std::string& key) -> std::optional<Err> {
            auto sub = reader(v, key);
            if (!sub) return sub.error();
            out.*member = std::move(*sub);
            return std::nullopt;
          }};
}

// One element that is not a string fails the whole list; the message names the list's key without
// the element's index.
R<std::vector<std::string>> read_strings(const Value& v, const std::string& key) {
  if (v.kind() != Value::Kind::array) return mismatch(v, key, "a sequence");
  std::vector<std::string> out;
  for (const Value& e : v.items()) {
    auto s = read_string(e, key);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Pairs come as an array of two-element arrays, such as [["A", "1"], ["B", "2"]]; a table of names
// to values is refused. The vector keeps order and repeated names, which a map would not.
R<std::vector<std::pair<std::string, std::string>>> read_pairs(const Value& v, const std::string& key) {
  if (v.kind() != Value::Kind::array) return mismatch(v, key, "a sequence");
  std::vector<std::pair<std::string, std::string>> out;
  for (const Value& e : v.items()) {
    if (e.kind() != Value::Kind::array) return mismatch(e, key, "a tuple of size 2");
    auto both = e.items();
    // Must come before the indexing below, which does not check bounds.
    if (both.size() != 2)
      return std::unexpected(fmt::format("{}: invalid length {}, expected a tuple of size 2{}", key, both.size(), e.where()));
    auto name = read_string(both[0], key);
    if (!name) return std::unexpected(name.error());
    auto value = read_string(both[1], key);
    if (!value) return std::unexpected(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Only id, name and path are required. The key already holds the profile's index, so a missing
// path in the second profile is reported under "terminal.profiles[1]".
R<TerminalProfile> read_profile(const Value& v, const std::string& key) {
  static const std::vector<Field<TerminalProfile>> fields = {
      text("id", &TerminalProfile::id, true),
      text("name", &TerminalProfile::name, true),
      text("path", &TerminalProfile::path, true),
      {"args",
       [](const Value& e, TerminalProfile& p, const std::string& k) -> std::optional<Err> {
         auto a = read_strings(e, k);
         if (!a) return a.error();
         p.args = std::move(*a);
         return std::nullopt;
       }},
      {"env",
       [](const Value& e, TerminalProfile& p, const std::string& k) -> std::optional<Err> {
         auto a = read_pairs(e, k);
         if (!a) return a.error();
         p.env = std::move(*a);
         return std::nullopt;
       }},
      opt_text("icon", &TerminalProfile::icon),
      flag("use_shell_integration", &TerminalProfile::use_shell_integration),
  };
  return read_record(v, key, "struct TerminalProfile", fields);
}

R<Appearance> read_appearance(const Value& v, const std::string& key) {
  static const std::vector<Field<Appearance>> fields = {
      text("theme", &Appearance::theme),
      text("variant", &Appearance::variant),
      {"font_size",
       [](const Value& e, Appearance& a, const std::string& k) -> std::optional<Err> {
         // The width is given twice, as the type and as the "u16" shown in messages; change both
         // together.
         auto n = read_unsigned<std::uint16_t>(e, k, "u16");
         if (!n) return n.error();
         a.font_size = *n;
         return std::nullopt;
       }},
  };
  return read_record(v, key, "struct Appearance", fields);
}

R<EditorPrefs> read_editor(const Value& v, const std::string& key) {
  // The four switches are matched in this order when the record comes as an array, so a new one
  // goes at the end.
  static const std::vector<Field<EditorPrefs>> fields = {
      flag("vim", &EditorPrefs::vim), flag("minimap", &EditorPrefs::minimap),
      flag("sticky_scroll", &EditorPrefs::sticky_scroll), flag("indent_guides", &EditorPrefs::indent_guides)};
  return read_record(v, key, "struct EditorPrefs", fields);
}

R<TerminalPrefs> read_terminal(const Value& v, const std::string& key) {
  static const std::vector<Field<TerminalPrefs>> fields = {
      flag("bell", &TerminalPrefs::bell),
      flag("cursor_blink", &TerminalPrefs::cursor_blink),
      {"scrollback",
       [](const Value& e, TerminalPrefs& t, const std::string& k) -> std::optional<Err> {
         auto n = read_unsigned<std::uint32_t>(e, k, "u32");
         if (!n) return n.error();
         t.scrollback = *n;
         return std::nullopt;
       }},
      {"font_size",
       [](const Value& e, TerminalPrefs& t, const std::string& k) -> std::optional<Err> {
         // to_json sends null for an unset size, so the page can hand the same value back;
         // read_unsigned alone would refuse it.
         if (e.kind() == Value::Kind::null) {
           t.font_size = std::nullopt;
           return std::nullopt;
         }
         auto n = read_unsigned<std::uint32_t>(e, k, "u32");
         if (!n) return n.error();
         t.font_size = *n;
         return std::nullopt;
       }},
      opt_text("default_profile", &TerminalPrefs::default_profile),
      flag("shell_integration", &TerminalPrefs::shell_integration),
      {"profiles",
       [](const Value& e, TerminalPrefs& t, const std::string& k) -> std::optional<Err> {
         // mismatch() returns an unexpected, while a field reader returns the bare message, hence
         // the .error().
         if (e.kind() != Value::Kind::array) return mismatch(e, k, "a sequence").error();
         // The list in the document replaces whatever the struct started with; it is not appended
         // to it.
         t.profiles.clear();
         std::size_t i = 0;
         for (const Value& p : e.items()) {
           auto profile = read_profile(p, fmt::format("{}[{}]", k, i++));
           if (!profile) return profile.error();
           t.profiles.push_back(std::move(*profile));
         }
         return std::nullopt;
       }},
  };
  return read_record(v, key, "struct TerminalPrefs", fields);
}

R<FlagPrefs> read_flags(const Value& v, const std::string& key) {
  static const std::vector<Field<FlagPrefs>> fields = {
      flag("intent_inspector", &FlagPrefs::intent_inspector), flag("provenance_replay", &FlagPrefs::provenance_replay),
      flag("derudur_worktrees", &FlagPrefs::derudur_worktrees),
      flag("show_token_savings", &FlagPrefs::show_token_savings),
      flag("show_message_tokens", &FlagPrefs::show_message_tokens)};
  return read_record(v, key, "struct FlagPrefs", fields);
}

R<HudPrefs> read_hud(const Value& v, const std::string& key) {
  // `opacity` and the sidebar sizes pass through read_f32, which checks the type only and sets no
  // limits on the range.
  static const std::vector<Field<HudPrefs>> fields = {
      flag("enabled", &HudPrefs::enabled),        text("mode", &HudPrefs::mode),
      real("opacity", &HudPrefs::opacity),        real("sidebar_width", &HudPrefs::sidebar_width),
      real("sidebar_height", &HudPrefs::sidebar_height), flag("pet", &HudPrefs::pet)};
  return read_record(v, key, "struct HudPrefs", fields);
}

R<WorkspacePrefs> read_workspace(const Value& v, const std::string& key) {
  static const std::vector<Field<WorkspacePrefs>> fields = {text("open_in", &WorkspacePrefs::open_in)};
  return read_record(v, key, "struct WorkspacePrefs", fields);
}

// The empty prefix marks the top level, so group keys appear bare in messages. A group given as
// null is an error, "appearance: invalid type: null, expected struct Appearance"; one left out
// keeps its defaults.
R<AppSettings> read_settings(const Value& v) {
  static const std::vector<Field<AppSettings>> fields = {
      group("appearance", &AppSettings::appearance, &read_appearance),
      group("editor", &AppSettings::editor, &read_editor),
      group("terminal", &AppSettings::terminal, &read_terminal),
      group("flags", &AppSettings::flags, &read_flags),
      group("hud", &AppSettings::hud, &read_hud),
      group("workspace", &AppSettings::workspace, &read_workspace),
  };
  return read_record(v, "", "struct AppSettings", fields);
}

// ---- TOML writing -----------------------------------------------------------

std::string toml_string(std::string_view s) {
  // Writes a TOML basic string, in which quotes, backslashes and most control characters may not
  // stand as they are.
  std::string out = "\"";
  for (char ch : s) {
    // With a signed char the bytes of non-ASCII letters would be negative and pass the test for
    // control characters below; as unsigned they are 0x80 or more and are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{:04X}", c);
        else
          out.push_back(ch);
    }
  }
  return out + "\"";
}

// The shortest text that reads back as the same 32-bit float, as a double
// for JSON ("0.85", not 0.8500000238418579).
double float_value(float f) {
  if (!std::isfinite(f)) return static_cast<double>(f);
  char buf[64];
  // Prints the float with the fewest digits that identify it, then parses those digits as a
  // double. A direct cast would keep the float's rounding error and show it in the output.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}
std::string toml_float(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  std::string text = zelk::json::format_float(float_value(f));
  // A bare 1 would be an integer in TOML, so it is written as 1.0. Text that already has a point
  // or an exponent is a float as it stands.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}
std::string toml_bool(bool b) { return b ? "true" : "false"; }

// One item to a line, each with a comma after it; TOML allows the trailing comma in an array, so
// the last item needs no special case.
std::string toml_strings(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& s : items) out += "    " + toml_string(s) + ",\n";
  return out + "]";
}
std::string toml_pairs(const std::vector<std::pair<std::string, std::string>>& items) {
  if (items.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& [k, v] : items) out += "    [" + toml_string(k) + ", " + toml_string(v) + "],\n";
  return out + "]";
}

}  // namespace

// Text without any keys parses to an empty table and gives the defaults. `table` must stay alive
// until read_settings returns, since the Values point into it; the result holds copies.
zelk::Result<AppSettings> from_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return zelk::fail(fmt::format("{} at line {} column {}", e.description(), e.source().begin.line, e.source().begin.column));
  }
  auto read = read_settings(Value{&table, nullptr});
  if (!read) return zelk::fail(read.error());
  return std::move(*read);
}

zelk::Result<AppSettings> from_json(const Json& value) {
  // Caught here so that the message has no "settings: " in front, which read_record would add for
  // any other wrong type.
  if (value.is_null()) return zelk::fail("invalid type: null, expected struct AppSettings");
  auto read = read_settings(Value{nullptr, &value});
  if (!read) return zelk::fail(read.error());
  return std::move(*read);
}

// The keys must be spelled as in the Field lists. A differing name would raise no error on
// reading: it would be ignored as unknown and the member would fall back to its default. Order
// matters too, since in TOML a key belongs to the last header above it.
std::string to_toml(const AppSettings& s) {
  std::string out;
  out += "[appearance]\n";
  out += "theme = " + toml_string(s.appearance.theme) + "\n";
  out += "variant = " + toml_string(s.appearance.variant) + "\n";
  out += fmt::format("font_size = {}\n", s.appearance.font_size);
  out += "\n[editor]\n";
  out += "vim = " + toml_bool(s.editor.vim) + "\n";
  out += "minimap = " + toml_bool(s.editor.minimap) + "\n";
  out += "sticky_scroll = " + toml_bool(s.editor.sticky_scroll) + "\n";
  out += "indent_guides = " + toml_bool(s.editor.indent_guides) + "\n";
  const TerminalPrefs& t = s.terminal;
  out += "\n[terminal]\n";
  out += "bell = " + toml_bool(t.bell) + "\n";
  out += "cursor_blink = " + toml_bool(t.cursor_blink) + "\n";
  out += fmt::format("scrollback = {}\n", t.scrollback);
  // TOML has no null, so an unset optional value is left out instead of written.
  if (t.font_size) out += fmt::format("font_size = {}\n", *t.font_size);
  if (t.default_profile) out += "default_profile = " + toml_string(*t.default_profile) + "\n";
  out += "shell_integration = " + toml_bool(t.shell_integration) + "\n";
  // An empty list stays a key of the table; entries are an array of tables.
  if (t.profiles.empty()) out += "profiles = []\n";
  // Must follow the plain terminal keys: after the first [[terminal.profiles]] header, a key such
  // as `bell` would belong to that profile. Each header opens a new entry, and [flags] below ends
  // the last one.
  for (const TerminalProfile& p : t.profiles) {
    out += "\n[[terminal.profiles]]\n";
    out += "id = " + toml_string(p.id) + "\n";
    out += "name = " + toml_string(p.name) + "\n";
    out += "path = " + toml_string(p.path) + "\n";
    out += "args = " + toml_strings(p.args) + "\n";
    out += "env = " + toml_pairs(p.env) + "\n";
    if (p.icon) out += "icon = " + toml_string(*p.icon) + "\n";
    out += "use_shell_integration = " + toml_bool(p.use_shell_integration) + "\n";
  }
  out += "\n[flags]\n";
  out += "intent_inspector = " + toml_bool(s.flags.intent_inspector) + "\n";
  out += "provenance_replay = " + toml_bool(s.flags.provenance_replay) + "\n";
  out += "derudur_worktrees = " + toml_bool(s.flags.derudur_worktrees) + "\n";
  out += "show_token_savings = " + toml_bool(s.flags.show_token_savings) + "\n";
  out += "show_message_tokens = " + toml_bool(s.flags.show_message_tokens) + "\n";
  out += "\n[hud]\n";
  out += "enabled = " + toml_bool(s.hud.enabled) + "\n";
  out += "mode = " + toml_string(s.hud.mode) + "\n";
  // The floats go through toml_float and not through fmt directly, so that they stay TOML floats
  // and use its spellings for infinity and NaN.
  out += "opacity = " + toml_float(s.hud.opacity) + "\n";
  out += "sidebar_width = " + toml_float(s.hud.sidebar_width) + "\n";
  out += "sidebar_height = " + toml_float(s.hud.sidebar_height) + "\n";
  out += "pet = " + toml_bool(s.hud.pet) + "\n";
  out += "\n[workspace]\n";
  out += "open_in = " + toml_string(s.workspace.open_in) + "\n";
  return out;
}

// The shape is the one read_profile accepts: env as two-element arrays, and an unset icon as null,
// which opt_text reads back as unset.
Json to_json(const TerminalProfile& p) {
  Json env = Json::array();
  for (const auto& [k, v] : p.env) env.push_back(Json::array({k, v}));
  Json out = Json::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["path"] = p.path;
  out["args"] = p.args;
  out["env"] = std::move(env);
  out["icon"] = p.icon ? Json(*p.icon) : Json(nullptr);
  out["use_shell_integration"] = p.use_shell_integration;
  return out;
}

Json to_json(const AppSettings& s) {
  Json out = Json::object();
  out["appearance"] = {{"theme", s.appearance.theme}, {"variant", s.appearance.variant}, {"font_size", s.appearance.font_size}};
  out["editor"] = {{"vim", s.editor.vim},
                   {"minimap", s.editor.minimap},
                   {"sticky_scroll", s.editor.sticky_scroll},
                   {"indent_guides", s.editor.indent_guides}};
  const TerminalPrefs& t = s.terminal;
  Json profiles = Json::array();
  for (const auto& p : t.profiles) profiles.push_back(to_json(p));
  Json term = Json::object();
  term["bell"] = t.bell;
  term["cursor_blink"] = t.cursor_blink;
  term["scrollback"] = t.scrollback;
  // Unlike in the TOML, unset values stay in the object as null, so the page finds the same
  // members each time.
  term["font_size"] = t.font_size ? Json(*t.font_size) : Json(nullptr);
  term["default_profile"] = t.default_profile ? Json(*t.default_profile) : Json(nullptr);
  term["shell_integration"] = t.shell_integration;
  term["profiles"] = std::move(profiles);
  out["terminal"] = std::move(term);
  out["flags"] = {{"intent_inspector", s.flags.intent_inspector},
                  {"provenance_replay", s.flags.provenance_replay},
                  {"derudur_worktrees", s.flags.derudur_worktrees},
                  {"show_token_savings", s.flags.show_token_savings},
                  {"show_message_tokens", s.flags.show_message_tokens}};
  out["hud"] = {{"enabled", s.hud.enabled},
                {"mode", s.hud.mode},
                {"opacity", float_value(s.hud.opacity)},
                {"sidebar_width", float_value(s.hud.sidebar_width)},
                {"sidebar_height", float_value(s.hud.sidebar_height)},
                {"pet", s.hud.pet}};
  out["workspace"] = {{"open_in", s.workspace.open_in}};
  return out;
}

// ZELK_HOME names the directory itself: with the value /x the file is /x/settings.toml, with no
// ".zelk" in between, and the home directory is then not needed.
zelk::Result<stdfs::path> settings_path(const zelk::repo::Context& context) {
  if (auto dir = context.var("ZELK_HOME")) return stdfs::path(*dir) / "settings.toml";
  if (!context.home) return zelk::fail("no HOME / USERPROFILE");
  return *context.home / ".zelk" / "settings.toml";
}

// Tells three cases apart: an error when the file is there but cannot be read or parsed, an empty
// optional when there is none, and the settings otherwise. Callers that mean to write must keep
// the first two separate.
zelk::Result<std::optional<AppSettings>> load_stored(const zelk::repo::Context& context) {
  auto path = settings_path(context);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // stat follows links, so a link to a missing target counts as no stored settings.
  if (::stat(path->c_str(), &st) != 0) return std::optional<AppSettings>{};
  auto text = zelk::fs::read_file(*path, {.max_bytes = std::size_t{16} << 20, .follow_links = true});
  if (!text) return zelk::fail(fmt::format("read {}: {}", path->string(), text.error().message));
  auto settings = from_toml(*text);
  if (!settings) return zelk::fail(fmt::format("parse {}: {}", path->string(), settings.error().message));
  return std::optional<AppSettings>(std::move(*settings));
}

// Errors give the defaults as well, which suits display only. Saving this result could replace a
// file that merely failed to parse with defaults; update_app_settings goes through load_stored and
// stops on the error.
AppSettings load_app_settings(const zelk::repo::Context& context) {
  auto stored = load_stored(context);
  if (!stored || !*stored) return AppSettings{};
  return std::move(**stored);
}

zelk::Result<void> write_settings_atomic(const zelk::repo::Context& context, const AppSettings& settings) {
  auto path = settings_path(context);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // The directory may not exist before the first save; one that is already there is no error.
  stdfs::create_directories(path->parent_path(), ec);
  if (ec) return zelk::fail(fmt::format("mkdir {}: {}", path->parent_path().string(), ec.message()));
  // A temporary file of its own per write (not one shared name), so two
  // processes saving at once never rename a half-written file into place.
  auto done = fs_atomic::replace(*path, to_toml(settings), 0644);
  if (done) return {};
  const auto& f = done.error();
  // The failing step picks the wording: a failed rename names the final file, while the other
  // steps name the path reported by the replace itself.
  if (f.step == fs_atomic::Step::persist) return zelk::fail(fmt::format("rename into {}: {}", path->string(), f.detail));
  if (f.step == fs_atomic::Step::mkdir) return zelk::fail(fmt::format("mkdir {}: {}", f.path, f.detail));
  return zelk::fail(fmt::format("write {}: {}", f.path, f.detail));
}

// A function-local static, built on first use with the initialization guarded by the language. It
// orders threads of this process only; another process is not held back by it.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

// Holds the mutex from load to write, so two changes in this process cannot both start from the
// same old settings. It is not recursive: `change` must not call this function or take
// settings_lock() itself.
zelk::Result<void> update_app_settings(const zelk::repo::Context& context,
                                       const std::function<zelk::Result<void>(AppSettings&)>& change) {
  std::lock_guard hold(settings_lock());
  auto stored = load_stored(context);
  if (!stored) return std::unexpected(stored.error());
  // With nothing stored yet the change is applied to the defaults, and the write then creates the
  // file.
  AppSettings settings = stored->value_or(AppSettings{});
  // A change that fails returns before the write, so the stored file stays as it was.
  if (auto changed = change(settings); !changed) return changed;
  return write_settings_atomic(context, settings);
}

// Takes everything from `incoming` except three terminal members, which keep their stored values:
// profiles, default_profile and shell_integration. If two profiles are stored and `incoming` has
// none but turns the bell off, the result has the bell off and still both profiles.
void merge_for_save(AppSettings& stored, const AppSettings& incoming) {
  // Must be moved out first, as the assignment on the next line overwrites the stored terminal
  // settings.
  TerminalPrefs kept = std::move(stored.terminal);
  stored = incoming;
  stored.terminal.profiles = std::move(kept.profiles);
  stored.terminal.default_profile = std::move(kept.default_profile);
  stored.terminal.shell_integration = kept.shell_integration;
}

}  // namespace zelk_shell::cmd_settings_prefs
