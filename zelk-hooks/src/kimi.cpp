// Kimi: one PostToolUse entry in the `hooks` array of ~/.kimi/config.toml. The
// file is the user's, so the edit changes only the entries it must and keeps
// every other byte of the document as it was.

#include <set>
#include <system_error>

#include <toml++/toml.h>

#include "common.hpp"
#include "zelk/toml_layout.hpp"
#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks::kimi {

namespace toml_layout = zelk::toml_layout;

namespace {

using toml_layout::Document;

// The parser throws on malformed text. Turning that into an empty result lets callers refuse the
// edit, so a file with a syntax error stays as the user left it.
std::optional<toml::table> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> entry_command(const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return std::nullopt;
  const toml::node* command = table->get("command");
  if (!command || !command->is_string()) return std::nullopt;
  return command->value<std::string>();
}

// This form and `section_entry` must parse to the same three keys and values that `verify` builds;
// a change in one place makes `verify` refuse the edit.
std::string inline_entry(std::string_view command) {
  return "{ event = \"PostToolUse\", command = " + toml_layout::basic_string(command) + ", timeout = 10 }";
}

std::string section_entry(std::string_view command) {
  return "[[hooks]]\nevent = \"PostToolUse\"\ncommand = " + toml_layout::basic_string(command) + "\ntimeout = 10\n";
}

bool is_hooks_key(const std::vector<std::string>& key) { return key.size() == 1 && key[0] == "hooks"; }

// The new root table must differ from the old one only in `hooks`, which must
// hold the old entries less the removed ones, plus ours when it was missing.
bool verify(std::string_view new_text, const toml::table& old_doc, const std::set<std::size_t>& removed,
            bool append, std::string_view command) {
  auto new_doc = parse(new_text);
  if (!new_doc) return false;
  toml::table old_rest = old_doc;
  toml::table new_rest = *new_doc;
  old_rest.erase("hooks");
  new_rest.erase("hooks");
  if (!(old_rest == new_rest)) return false;
  const toml::array* got = new_doc->get_as<toml::array>("hooks");
  if (!got) return false;
  // Order counts in the comparison: the surviving entries keep theirs and ours stands last, which
  // is why both edit functions add at the end.
  toml::array want;
  if (const toml::array* old_hooks = old_doc.get_as<toml::array>("hooks")) {
    for (std::size_t i = 0; i < old_hooks->size(); ++i)
      if (!removed.contains(i)) want.push_back(*old_hooks->get(i));
  }
  if (append) {
    toml::table entry;
    entry.insert("event", "PostToolUse");
    entry.insert("command", std::string(command));
    entry.insert("timeout", 10);
    want.push_back(std::move(entry));
  }
  return *got == want;
}

// Inserts `hooks = [<entry>]` among the root keys: before the first table
// header, or at the end of a document without one.
std::string insert_root_array(std::string_view text, const Document& doc, std::string_view command) {
  const std::string line = "hooks = [" + inline_entry(command) + "]\n";
  std::string out(text);
  if (!doc.headers.empty()) {
    const std::size_t at = doc.headers.front().line_start;
    out.insert(at, line + "\n");
    return out;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += line;
  return out;
}

// Cuts entries out of `hooks = [...]` and adds ours last. With `[A, B]`, A removed and C added,
// `kept` holds index 1, `inner` becomes `B, C` and the result is `[B, C]`.
std::optional<std::string> edit_inline(std::string_view text, const toml_layout::KeyValue& kv,
                                       const std::set<std::size_t>& removed, bool append, std::string_view command) {
  auto array = toml_layout::scan_array(text, kv.value_start);
  if (!array) return std::nullopt;
  const auto& el = array->elements;
  auto slice = [&](std::size_t from, std::size_t to) { return std::string(text.substr(from, to - from)); };

  // The array is rebuilt from its own parts: the gap after '[', each element
  // with the separator that follows it (comma, comments, the next element's
  // indentation) and, for the last element, what stands before the ']'.
  std::string inner;
  std::string last_sep;
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < el.size(); ++k)
    if (!removed.contains(k)) kept.push_back(k);
  if (el.empty()) {
    last_sep = slice(array->open + 1, array->close);
  } else {
    inner = slice(array->open + 1, el.front().start);
    last_sep = slice(el.back().end, array->close);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const std::size_t k = kept[i];
      inner += slice(el[k].start, el[k].end);
      // A later kept element exists here, so `k + 1` is in range. The separator taken is the one
      // right behind element k; what follows a removed element goes with it.
      if (i + 1 < kept.size()) inner += slice(el[k].end, el[k + 1].start);
    }
    // With no element left, the old trailing comma would have nothing before it: for `[A,]` with A
    // removed it is erased, and adding C gives `[C]`.
    if (kept.empty()) {
      const auto comma = last_sep.find_first_not_of(" \t");
      if (comma != std::string::npos && last_sep[comma] == ',') last_sep.erase(comma, 1);
    }
  }

  if (append) {
    const std::string entry = inline_entry(command);
    if (kept.empty()) {
      inner += entry;
    } else {
      const std::size_t nl = last_sep.rfind('\n');
      const bool bracket_on_own_line =
          nl != std::string::npos && last_sep.find_first_not_of(" \t", nl + 1) == std::string::npos;
      // A closing bracket on its own line is taken to mean one entry per line: `[`, `  A,`, `]`
      // becomes `[`, `  A,`, `  C,`, `]`. The indentation is copied from the last kept element, or
      // left empty when other text stands before it on its line.
      if (bracket_on_own_line) {
        const std::size_t first = el[kept.back()].start;
        std::size_t line_start = first;
        while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
        std::string indent = slice(line_start, first);
        if (indent.find_first_not_of(" \t") != std::string::npos) indent.clear();
        const auto comma = last_sep.find_first_not_of(" \t");
        // The comma goes to the front of the separator, so it stands before a comment that follows
        // the element and does not become part of it.
        if (comma == std::string::npos || last_sep[comma] != ',') last_sep.insert(0, ",");
        last_sep.insert(last_sep.rfind('\n') + 1, indent + entry + ",\n");
      } else {
        inner += ", " + entry;
      }
    }
  }

  std::string out = slice(0, array->open + 1);
  out += inner;
  out += last_sep;
  out.append(text.substr(array->close));
  return out;
}

// Copies the document piece by piece and passes over the removed entries. `entry_headers` must be
// in file order and match the array's indices, since `removed` counts entries while `doc.headers`
// holds other tables too.
std::optional<std::string> edit_sections(std::string_view text, const Document& doc,
                                         const std::vector<std::size_t>& entry_headers,
                                         const std::set<std::size_t>& removed, bool append,
                                         std::string_view command) {
  // Entry k spans from its header to the next header that is not one of its
  // own sub-tables.
  auto section_end = [&](std::size_t header_index) {
    for (std::size_t h = header_index + 1; h < doc.headers.size(); ++h) {
      const auto& key = doc.headers[h].key;
      // A table such as `[hooks.env]` belongs to the entry above it, so it is kept or cut with it.
      if (key.size() > 1 && key[0] == "hooks") continue;
      return doc.headers[h].line_start;
    }
    return text.size();
  };
  std::string out;
  std::size_t cursor = 0;
  std::optional<std::size_t> insert_at;  // offset in `out`
  for (std::size_t k = 0; k < entry_headers.size(); ++k) {
    const std::size_t start = doc.headers[entry_headers[k]].line_start;
    const std::size_t end = section_end(entry_headers[k]);
    out.append(text.substr(cursor, start - cursor));
    if (!removed.contains(k)) out.append(text.substr(start, end - start));
    cursor = end;
    // Recorded for removed entries too, so a replacement lands where the last entry stood.
    insert_at = out.size();
  }
  out.append(text.substr(cursor));
  if (append) {
    // Our section goes right after the last entry's last line, one blank line
    // apart; the blank lines that followed the entry now follow ours.
    std::size_t at = insert_at.value_or(out.size());
    while (at >= 2 && out[at - 1] == '\n' && out[at - 2] == '\n') --at;
    std::string section = section_entry(command);
    // One line feed gives the blank line when the text before ends its line; a file that stops
    // mid-line needs a second.
    if (at > 0) section.insert(0, out[at - 1] == '\n' ? "\n" : "\n\n");
    out.insert(at, section);
  }
  return out;
}

}  // namespace

// An empty result means the edit is refused and there is nothing to write; `changed` false means
// the text is already right. An empty text yields a document with just our `hooks` line.
std::optional<Edit> ensure_hook_entry(std::string_view text, std::string_view command) {
  auto doc_toml = parse(text);
  if (!doc_toml) return std::nullopt;
  auto layout = toml_layout::scan(text);
  if (!layout) return std::nullopt;

  const toml::node* hooks = doc_toml->get("hooks");
  if (!hooks) {
    std::string out = insert_root_array(text, *layout, command);
    if (!verify(out, *doc_toml, {}, true, command)) return std::nullopt;
    return Edit{std::move(out), true};
  }
  const toml::array* array = hooks->as_array();
  if (!array) return std::nullopt;

  const toml_layout::KeyValue* inline_kv = nullptr;
  for (const auto& kv : layout->values)
    if (kv.table == -1 && is_hooks_key(kv.key)) inline_kv = &kv;
  std::vector<std::size_t> entry_headers;
  for (std::size_t h = 0; h < layout->headers.size(); ++h)
    if (layout->headers[h].array && is_hooks_key(layout->headers[h].key)) entry_headers.push_back(h);

  const bool is_inline = inline_kv != nullptr && text[inline_kv->value_start] == '[';
  // Section entries are removed by index, so the header count must match the parsed array;
  // otherwise index i could name the wrong section.
  if (!is_inline && entry_headers.size() != array->size()) return std::nullopt;
  if (!is_inline && entry_headers.empty()) return std::nullopt;

  bool found = false;
  std::set<std::size_t> removed;
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& entry = *array->get(i);
    // Only tables of the array's own form are entries we judge.
    if (is_inline ? !entry.is_table() || !entry.as_table()->is_inline() : !entry.is_table()) continue;
    auto cmd = entry_command(entry);
    if (!cmd) continue;
    // The first entry with the exact command is kept. Other copies and entries with an outdated
    // command are removed if they carry the marker; the remaining entries are the user's and stay.
    if (!found && *cmd == command) {
      found = true;
    } else if (cmd->find(shared::kMarker) != std::string::npos) {
      removed.insert(i);
    }
  }
  if (found && removed.empty()) return Edit{std::string(text), false};

  std::optional<std::string> out = is_inline
                                       ? edit_inline(text, *inline_kv, removed, !found, command)
                                       : edit_sections(text, *layout, entry_headers, removed, !found, command);
  // The edit worked on raw text, so its result is parsed again and compared with what was meant
  // before it is handed out.
  if (!out || !verify(*out, *doc_toml, removed, !found, command)) return std::nullopt;
  return Edit{std::move(*out), true};
}

// The `.kimi` directory is looked for first, and without it the function returns before it stages
// scripts. A missing config file counts as empty text.
bool stamp_kimi_hooks(const zelk::repo::Context& context) {
  auto kimi_dir = shared::existing_agent_dir(context, ".kimi");
  if (!kimi_dir) return false;
  auto scripts = shared::stage_shared_scripts(context);
  if (!scripts) return false;
  const std::string command = shared::hook_command(*scripts, "Kimi");
  return detail::update_text(*kimi_dir / "config.toml", [&](const std::optional<std::string>& current) {
    auto edit = ensure_hook_entry(current.value_or(""), command);
    if (!edit) return detail::TextEdit{false, std::nullopt};
    if (!edit->changed) return detail::TextEdit{true, std::nullopt};
    return detail::TextEdit{true, std::move(edit->text)};
  });
}

}  // namespace zelk_hooks::kimi
