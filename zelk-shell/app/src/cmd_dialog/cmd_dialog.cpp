/*
 * Decodes the JSON arguments of dialog commands into plain structs and turns picked paths back
 * into a JSON reply. The readers check types strictly and return at the first bad value, so a
 * caller gets either a complete struct or an error. Small helpers decode single values and word
 * the type errors, and invalid() adds the argument and command to the message. Nothing here keeps
 * state between calls.
 */
#include "cmd_dialog/cmd_dialog.hpp"

#include <fmt/format.h>

namespace zelk_shell::cmd_dialog {

using zelk::Json;

namespace {

// Names the offending value for an error message. Scalars are shown with their value, so 3 gives
// "integer `3`" and 3.5 gives "floating point `3.5`", while arrays and objects are named by kind
// only, which keeps large input out of the message.
std::string described(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
  if (v.is_number_integer() || v.is_number_unsigned()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

zelk::Error type_error(const Json& v, std::string_view expected) {
  return zelk::Error{fmt::format("invalid type: {}, expected {}", described(v), expected)};
}

// No conversion takes place: 1, "true" and null are all refused. A caller that lets null mean the
// default has to test for it first.
zelk::Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
  return v.get<bool>();
}
// A null is none.
zelk::Result<std::optional<std::string>> opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

// With key "options" and command "open", the message starts "invalid args `options` for command
// `plugin:dialog|open`: " and ends with the detail in e.
zelk::Error invalid(std::string_view key, std::string_view command, const zelk::Error& e) {
  return zelk::Error{fmt::format("invalid args `{}` for command `plugin:dialog|{}`: {}", key, command, e.message)};
}

}  // namespace

// Both accepted shapes go through the same field() by position, so they obey the same type rules.
// Its errors are the bare type errors, without the prefix invalid() adds.
zelk::Result<PickArgs> read_pick_args(const Json& value) {
  PickArgs out;
  auto field = [&](std::size_t index, const Json& v) -> zelk::Result<void> {
    switch (index) {
      case 0: {
        auto b = boolean(v);
        if (!b) return std::unexpected(b.error());
        out.directory = *b;
        return {};
      }
      case 1: {
        auto b = boolean(v);
        if (!b) return std::unexpected(b.error());
        out.multiple = *b;
        return {};
      }
      case 2: {
        auto t = opt_text(v);
        if (!t) return std::unexpected(t.error());
        out.title = *t;
        return {};
      }
      // Stands for index 3, the default path. The loops below never pass a higher index.
      default: {
        auto t = opt_text(v);
        if (!t) return std::unexpected(t.error());
        out.default_path = *t;
        return {};
      }
    }
  };
  // The order ties names to the case numbers above and to the positions of the array form; a new
  // field has to be added in step in all three.
  constexpr const char* kKeys[] = {"directory", "multiple", "title", "defaultPath"};
  if (value.is_object()) {
    // Absent keys keep the struct's defaults and unknown keys are ignored. A null is accepted for
    // the title and the path, but not for the two booleans.
    for (std::size_t i = 0; i < 4; ++i)
      if (auto it = value.find(kKeys[i]); it != value.end())
        if (auto r = field(i, *it); !r) return std::unexpected(r.error());
    return out;
  }
  if (value.is_array()) {
    if (value.size() > 4)
      return zelk::fail(fmt::format("invalid length {}, expected struct PickArgs with 4 elements", value.size()));
    // A shorter array is fine: [true] sets directory and leaves the other three at their defaults.
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto r = field(i, value[i]); !r) return std::unexpected(r.error());
    return out;
  }
  return std::unexpected(type_error(value, "struct PickArgs"));
}

zelk::Result<FileDialog> read_file_dialog(std::string_view command, const Json& args) {
  FileDialog d;
  d.save = command == "save";
  // Points into args and copies nothing, so it is valid only as long as args is.
  const Json* options = nullptr;
  if (args.is_object())
    if (auto it = args.find("options"); it != args.end()) options = &*it;
  if (!options) return std::unexpected(invalid("options", command, zelk::Error{fmt::format("command plugin:dialog|{} missing required key options", command)}));
  // An options value of null gets past the missing-key test and is refused here, as "invalid type:
  // null, expected struct DialogOptions".
  if (!options->is_object()) return std::unexpected(invalid("options", command, type_error(*options, "struct DialogOptions")));
  auto fail = [&](const zelk::Error& e) { return std::unexpected(invalid("options", command, e)); };
  for (auto [key, target] : {std::pair{"title", &d.title}, std::pair{"defaultPath", &d.default_path}}) {
    if (auto it = options->find(key); it != options->end()) {
      auto t = opt_text(*it);
      if (!t) return fail(t.error());
      *target = *t;
    }
  }
  for (auto [key, target] : {std::pair{"multiple", &d.multiple}, std::pair{"directory", &d.directory},
                             std::pair{"canCreateDirectories", &d.can_create_directories}}) {
    // Unlike in read_pick_args, a null counts as not given, so canCreateDirectories stays true
    // when it is null.
    if (auto it = options->find(key); it != options->end() && !it->is_null()) {
      auto b = boolean(*it);
      if (!b) return fail(b.error());
      *target = *b;
    }
  }
  // Done after decoding, so a save request with a wrongly typed "multiple" is still refused, while
  // a valid true is simply cleared. file_reply relies on this to answer a save with a single path.
  if (d.save) d.multiple = d.directory = false;
  if (auto it = options->find("filters"); it != options->end() && !it->is_null()) {
    if (!it->is_array()) return fail(type_error(*it, "a sequence"));
    // One bad filter or extension refuses the whole request; nothing is skipped quietly.
    for (const Json& f : *it) {
      if (!f.is_object()) return fail(type_error(f, "struct DialogFilter"));
      Filter filter;
      auto name = f.find("name");
      if (name == f.end() || !name->is_string()) return fail(zelk::Error{"a filter needs a `name` string"});
      filter.name = name->get<std::string>();
      auto ext = f.find("extensions");
      if (ext == f.end() || !ext->is_array()) return fail(zelk::Error{"a filter needs an `extensions` list"});
      for (const Json& e : *ext) {
        if (!e.is_string()) return fail(type_error(e, "a string"));
        // The test below refuses the empty text, a slash and the wildcard characters: "*" and
        // "p?g" fail, while "tar.gz" passes.
        std::string text = e.get<std::string>();
        // A pattern of the file chooser: only a plain extension is taken.
        if (text.empty() || text.find_first_of("/*?[]") != std::string::npos)
          return fail(zelk::Error{fmt::format("not a file extension: {}", text)});
        filter.extensions.push_back(std::move(text));
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

// Here title, kind and label are arguments of their own and not members of "options", so an error
// names the one that failed.
zelk::Result<MessageDialog> read_message_dialog(const Json& args) {
  MessageDialog m;
  auto fail = [](std::string_view key, const zelk::Error& e) { return std::unexpected(invalid(key, "message", e)); };
  auto message = args.is_object() ? args.find("message") : args.end();
  // Arguments that are not an object are reported as a missing message, the same as an object
  // without that key. Past this point args is known to be an object, which the lookups below rely
  // on.
  if (!args.is_object() || message == args.end())
    return fail("message", zelk::Error{"command plugin:dialog|message missing required key message"});
  if (!message->is_string()) return fail("message", type_error(*message, "a string"));
  m.message = message->get<std::string>();
  for (auto [key, target] : {std::pair{"title", &m.title}, std::pair{"okButtonLabel", &m.ok_label}}) {
    if (auto it = args.find(key); it != args.end()) {
      auto t = opt_text(*it);
      if (!t) return fail(key, t.error());
      *target = *t;
    }
  }
  // Absent or null keeps the default kind, info. The names are matched exactly, so "Warning" is an
  // error.
  if (auto it = args.find("kind"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return fail("kind", type_error(*it, "a string"));
    const std::string k = it->get<std::string>();
    if (k == "info")
      m.kind = MessageDialog::Kind::info;
    else if (k == "warning")
      m.kind = MessageDialog::Kind::warning;
    else if (k == "error")
      m.kind = MessageDialog::Kind::error;
    else
      return fail("kind", zelk::Error{fmt::format("unknown variant `{}`, expected one of `info`, `warning`, `error`", k)});
  }
  return m;
}

// The shape follows what was asked and not how much was picked: with multiple set, one path still
// comes back as a list of one. An empty pick is null in either mode, and that test also guards
// front().
Json file_reply(const FileDialog& dialog, const std::vector<std::string>& picked) {
  if (picked.empty()) return nullptr;
  if (dialog.multiple) return Json(picked);
  return Json(picked.front());
}

}  // namespace zelk_shell::cmd_dialog
