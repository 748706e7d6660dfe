/*
 * Turns a tool call, given as a name and a JSON input, into one canonical operation with a kind, a
 * path and, where they apply, command segments, patch paths or signals. normalize drives the work
 * and tests the kinds in a fixed order, so the first match wins. A command is cut into segments by
 * split_segments, and each goes through strip_into, which removes wrappers and feeds scripts
 * passed to a shell or to env back through the same two steps. Names that match no list fall
 * through to write_signals, which looks for hints of writing. No state is kept between calls.
 */
#include "guard/tool_normalize/tool_normalize.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "guard/shell_parse/shell_parse.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::tool_normalize {

using shell_parse::base_name;
using shell_parse::is_assignment;
using shell_parse::is_duration_number;

namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Returns a pointer into the given value, so it stays usable only while that value lives
// unchanged. A key whose value is JSON null is still found; null is returned just for a missing
// key or a value that is not an object.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Accepts the null pointer that member returns for a missing key, so callers can pass its result
// straight in.
bool non_empty_string(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

// The target path: the first usable key; a camel-case "filePath" counts as
// "file_path" (some agents spell it that way).
std::optional<std::string> find_path(const Json& input) {
  for (std::string_view key : {"file_path", "filePath", "path", "file", "notebook_path", "target"}) {
    const Json* v = member(input, key);
    if (non_empty_string(v)) return v->get<std::string>();
  }
  return std::nullopt;
}


// A null result means the name is no wrapper, while an empty list means a wrapper with no options
// that take a separate value. The caller depends on that difference. The lists are static, so the
// returned pointers stay valid. Names must arrive lower-cased and without a directory.
const std::vector<std::string_view>* wrapper_value_options(std::string_view name) {
  static const std::vector<std::string_view> sudo{"-u", "-g", "-p", "-h", "-U", "-R", "-D", "-T"};
  static const std::vector<std::string_view> env{"-u", "-C", "-S"};
  static const std::vector<std::string_view> nice{"-n", "-c", "-p"};
  static const std::vector<std::string_view> xargs{"-n", "-L", "-P", "-s", "-I", "-a", "-E", "-d"};
  static const std::vector<std::string_view> stdbuf{"-i", "-o", "-e"};
  static const std::vector<std::string_view> timeout{"-k", "-s", "--signal", "--kill-after"};
  static const std::vector<std::string_view> none{};
  if (name == "sudo" || name == "doas") return &sudo;
  if (name == "env") return &env;
  if (name == "nice" || name == "ionice") return &nice;
  if (name == "xargs") return &xargs;
  if (name == "stdbuf") return &stdbuf;
  if (name == "timeout") return &timeout;
  if (one_of(name, {"time", "nohup", "command", "builtin", "caffeinate"})) return &none;
  return nullptr;
}

// Shell options that take the following word as their value ("bash -o
// pipefail -c ..."): skipping them keeps the scan going to the "-c".
bool shell_option_with_value(std::string_view word) {
  return one_of(word, {"-o", "+o", "-O", "+O", "--rcfile", "--init-file"});
}

// The script that `env -S` / `env --split-string` would split and run.
std::optional<std::string> env_split_string(std::string_view option, const std::vector<std::string>& words,
                                            std::size_t& i) {
  // On entry i is already past the option. The separate form takes the next word and moves i
  // beyond it; the attached forms, such as "-Srm x" or "--split-string=rm x", carry the script
  // within the option and leave i alone. The offset 15 is the length of "--split-string=".
  if (option == "-S" || option == "--split-string") {
    if (i < words.size()) return words[i++];
    return std::nullopt;
  }
  if (option.size() > 2 && option.starts_with("-S")) return std::string(option.substr(2));
  if (option.starts_with("--split-string=")) return std::string(option.substr(15));
  return std::nullopt;
}

}  // namespace

std::string lowercase(std::string_view text) { return text::to_lower_keeping_bytes(text); }

std::string_view kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::Command: return "Command";
    case OperationKind::Delete: return "Delete";
    case OperationKind::ApplyPatch: return "ApplyPatch";
    case OperationKind::Write: return "Write";
    case OperationKind::Edit: return "Edit";
    case OperationKind::NotebookEdit: return "NotebookEdit";
    case OperationKind::ReadOnly: return "ReadOnly";
    case OperationKind::UnknownWithSignals: return "UnknownWithSignals";
    case OperationKind::Unknown: return "Unknown";
  }
  // Reached only for a value outside the enumerators, since each of them returns above.
  return "Unknown";
}

// Takes the first key holding a non-empty string or an array with some text in it. Array items are
// joined by spaces without quoting, so word boundaries inside an item are lost: ["bash", "-lc",
// "rm -rf build"] becomes "bash -lc rm -rf build".
std::optional<std::string> command_field(const Json& input) {
  for (std::string_view key : {"command", "cmd", "script", "command_line"}) {
    const Json* v = member(input, key);
    if (!v) continue;
    if (v->is_string()) {
      if (!v->get_ref<const std::string&>().empty()) return v->get<std::string>();
      continue;
    }
    if (v->is_array() && !v->empty()) {
      std::string joined;
      bool first = true;
      for (const Json& item : *v) {
        if (!item.is_string()) continue;
        if (!first) joined += ' ';
        joined += item.get_ref<const std::string&>();
        first = false;
      }
      if (!joined.empty()) return joined;
    }
  }
  return std::nullopt;
}

// Expects a lower-cased name, because the search is case-sensitive. The words are matched anywhere
// in the name, and stems such as "creat" cover "create" and "creating" alike. Each loop stops at
// its first hit, so the order of the lists decides which reason is reported and the result holds
// two entries at most.
std::vector<std::string> write_signals(std::string_view lower_name, const Json& input, bool has_path) {
  std::vector<std::string> out;
  for (std::string_view word : {"write", "edit", "patch", "creat", "delet", "remov", "move", "copy", "mkdir", "upload",
                                "install", "apply", "save", "format", "migrate", "chmod", "rename"}) {
    if (lower_name.find(word) != std::string_view::npos) {
      out.push_back("name contains \"" + std::string(word) + "\"");
      break;
    }
  }
  if (has_path) {
    for (std::string_view key :
         {"content", "contents", "new_string", "new_str", "edits", "text", "data", "body", "diff", "patch"}) {
      if (member(input, key)) {
        out.push_back("payload has path + `" + std::string(key) + "`");
        break;
      }
    }
  }
  return out;
}

// Walks the text once with a state for plain, single-quoted and double-quoted input. Quotes only
// change the state and do not end a word, so a"b"c gives "abc". Words gather in the current
// segment, which a newline, ";", "|", "||", "&" or "&&" closes. Redirects become words of their
// own within the segment.
std::vector<std::vector<std::string>> split_segments(std::string_view cmd) {
  enum class State { Plain, Single, Double };
  State state = State::Plain;
  std::string word;
  std::vector<std::string> segment;
  std::vector<std::vector<std::string>> result;
  auto end_word = [&] {
    // Empty words are dropped, so '' leaves no trace. The clear afterwards is needed because a
    // moved-from string has no specified content.
    if (!word.empty()) segment.push_back(std::move(word));
    word.clear();
  };
  auto end_segment = [&] {
    end_word();
    if (!segment.empty()) result.push_back(std::move(segment));
    segment.clear();
  };
  // The input is UTF-8; every character with a meaning here is ASCII, and the
  // bytes of other characters are only ever appended, so walking bytes splits
  // exactly as walking characters would.
  const std::size_t n = cmd.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = cmd[i];
    bool has_next = i + 1 < n;
    char next = has_next ? cmd[i + 1] : '\0';
    switch (state) {
      case State::Plain:
        if (c == ' ' || c == '\t') {
          end_word();
        } else if (c == '\n' || c == ';') {
          end_segment();
        } else if (c == '|') {
          if (has_next && next == '|') ++i;
          end_segment();
        } else if (c == '&') {
          // Three meanings share this character: "&&" and a single "&" end the segment, while "&>"
          // is a redirect and keeps it open. The second character is consumed here so that it is
          // not read again.
          if (has_next && next == '&') {
            ++i;
            end_segment();
          } else if (has_next && next == '>') {
            ++i;
            end_word();
            segment.emplace_back("&>");
          } else {
            end_segment();
          }
        } else if (c == '>') {
          std::string op;
          // A digit counts as a file descriptor only when it is the whole word so far. "2>>err"
          // gives "2>>" and "err", whereas "ab2>x" gives "ab2", ">" and "x".
          if (word == "1" || word == "2") {
            op = word + ">";
            word.clear();
          } else {
            end_word();
            op = ">";
          }
          if (has_next && next == '>') {
            ++i;
            op += '>';
          }
          segment.push_back(std::move(op));
        } else if (c == '\\') {
          // The next byte is taken literally, whatever it is, so an escaped space or separator
          // stays in the word. A backslash at the very end is dropped.
          if (has_next) word += cmd[++i];
        } else if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else {
          word += c;
        }
        break;
      case State::Single:
        if (c == '\'') {
          state = State::Plain;
        } else {
          word += c;
        }
        break;
      case State::Double:
        if (c == '"') {
          state = State::Plain;
        } else if (c == '\\') {
          // Inside double quotes a backslash likewise keeps the following byte and disappears
          // itself, so \n yields the letter "n" and not a newline.
          if (has_next) word += cmd[++i];
        } else {
          word += c;
        }
        break;
    }
  }
  // Closes the last segment, which has no separator after it. An unterminated quote ends here too,
  // with what it gathered kept.
  end_segment();
  return result;
}

namespace {

// Appends a segment of these words unless there are none.
void push_segment(std::vector<std::string> words, std::vector<CommandSegment>& out) {
  // The joined text is built before the words are moved into the segment; after the move they
  // could no longer be read.
  if (words.empty()) return;
  CommandSegment seg;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) seg.text += ' ';
    seg.text += words[i];
  }
  seg.words = std::move(words);
  out.push_back(std::move(seg));
}

// Appends the command left after removing assignments and wrapper programs;
// for a shell given a script, the script's own commands (up to depth 8).
void strip_into(std::vector<std::string> words, std::vector<CommandSegment>& out, std::uint8_t depth) {
  // Every recursive call adds one to the depth, so this bound ends the recursion however deeply
  // scripts are nested. Beyond it the words are kept as they are, with assignments and wrappers
  // still in front.
  if (depth > 8) {
    push_segment(std::move(words), out);
    return;
  }
  std::size_t i = 0;
  // Each pass looks at the word now in command position. Assignments and wrappers move i forward
  // and loop again; anything else ends the function. If i reaches the end first, as for "A=1" or
  // "sudo" alone, nothing is appended.
  while (i < words.size()) {
    const std::string& w = words[i];
    if (is_assignment(w)) {
      ++i;
      continue;
    }
    const std::string name = lowercase(base_name(w));
    if (const auto* value_options = wrapper_value_options(name)) {
      ++i;
      while (i < words.size() && !words[i].empty() && words[i][0] == '-') {
        const std::string option = words[i++];
        if (name == "env") {
          // `env -S 'rm -rf x'` runs the split string as the command, ahead of
          // whatever words follow.
          if (auto script = env_split_string(option, words, i)) {
            auto segments = split_segments(*script);
            // Words after the option belong to the last command of the script only. With "env
            // -S'rm -f a' b" the result is "rm -f a b"; in a script of several commands the
            // earlier ones are stripped by themselves first, which keeps the segments in order.
            std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
            // A script with no words leaves the remaining words as the command. Returning here
            // also keeps segments.back() below from being called on an empty vector.
            if (segments.empty()) {
              strip_into(std::move(rest), out, static_cast<std::uint8_t>(depth + 1));
              return;
            }
            for (std::size_t k = 0; k + 1 < segments.size(); ++k) {
              strip_into(std::move(segments[k]), out, static_cast<std::uint8_t>(depth + 1));
            }
            auto last = std::move(segments.back());
            last.insert(last.end(), rest.begin(), rest.end());
            strip_into(std::move(last), out, static_cast<std::uint8_t>(depth + 1));
            return;
          }
        }
        // An option listed for this wrapper takes the next word with it, so in "sudo -u bob rm"
        // the name "bob" is not mistaken for the command. "--user=bob" is one word, matches no
        // entry and skips nothing more.
        if (std::find(value_options->begin(), value_options->end(), option) != value_options->end() &&
            i < words.size()) {
          ++i;
        }
      }
      // Skips a leading number such as the "5" in "timeout 5 make". In "timeout s make" the "s" is
      // no duration, so it becomes the command word.
      if ((name == "nice" || name == "timeout") && i < words.size() && is_duration_number(words[i])) ++i;
      continue;
    }
    if (one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "fish"}) && i + 1 < words.size()) {
      for (std::size_t k = i + 1; k < words.size(); ++k) {
        const std::string& opt = words[k];
        // The first word that is not an option would be a script file, so the search for "-c"
        // stops. "bash script.sh" then falls through and is kept as an ordinary command.
        if (opt.empty() || (opt[0] != '-' && opt[0] != '+')) break;
        if (shell_option_with_value(opt)) {
          ++k;  // the option's value
          continue;
        }
        // Short options may be bundled, so "-lc" and "-ec" count through their last letter. Long
        // options are excluded because "--norc" ends in "c" as well.
        bool is_c = opt == "-c" || (opt[0] == '-' && !opt.starts_with("--") && opt.back() == 'c');
        if (is_c && k + 1 < words.size()) {
          // The script word is split afresh and each of its commands stripped one level deeper.
          // Words after the script are arguments to it and are left out, as in "sh -c 'ls'
          // ignored".
          for (auto& seg : split_segments(words[k + 1])) {
            strip_into(std::move(seg), out, static_cast<std::uint8_t>(depth + 1));
          }
          return;
        }
      }
    }
    // Only the directory is removed and the case is kept: "/usr/bin/RM" becomes "RM". The
    // lower-cased name above serves for comparison alone.
    words[i] = base_name(words[i]);
    push_segment(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(i), words.end()), out);
    return;
  }
}

}  // namespace

// The path is looked up before any kind is decided, so every kind carries it. The order of the
// tests below matters: a command field overrides the name, and the lists of exact names come
// before the search for signals.
CanonicalOperation normalize(std::string_view tool_name, const Json& input) {
  CanonicalOperation op;
  const std::string name = lowercase(tool_name);
  op.path = find_path(input);

  static constexpr std::array<std::string_view, 14> kCommandNames{"run",
                                                                  "cmd",
                                                                  "bash",
                                                                  "exec",
                                                                  "shell",
                                                                  "terminal",
                                                                  "run_command",
                                                                  "exec_command",
                                                                  "execute_bash",
                                                                  "shell_command",
                                                                  "execute_command",
                                                                  "run_in_terminal",
                                                                  "run_terminal_cmd",
                                                                  "run_shell_command"};
  // Either condition is enough. A command tool without a usable field still gets the command kind,
  // with no command and no segments.
  bool is_command = std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
  std::optional<std::string> command = command_field(input);
  if (is_command || command) {
    op.kind = OperationKind::Command;
    op.command = std::move(command);
    if (op.command) {
      for (auto& words : split_segments(*op.command)) strip_into(std::move(words), op.segments, 0);
    }
    return op;
  }

  // "delete" matches anywhere in the name, which catches "mcp__fs__delete_entry", while the other
  // names must match in full.
  if (one_of(name, {"rm", "remove", "remove_file"}) || name.find("delete") != std::string::npos) {
    op.kind = OperationKind::Delete;
    return op;
  }
  if (name == "apply_patch" || name == "applypatch") {
    op.kind = OperationKind::ApplyPatch;
    // Points into the input instead of copying the patch, which is sound because the input
    // outlives this call. It stays null when no key holds the begin marker, and both path lists
    // then remain empty.
    const std::string* patch = nullptr;
    for (std::string_view key : {"input", "patch", "content"}) {
      const Json* v = member(input, key);
      if (v && v->is_string() && v->get_ref<const std::string&>().find("*** Begin Patch") != std::string::npos) {
        patch = &v->get_ref<const std::string&>();
        break;
      }
    }
    if (patch) {
      std::string_view rest = *patch;
      while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        // The last line may lack a newline; the rest then becomes empty, which ends the loop.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string_view line = text::trim_ascii(raw);
        // The offsets are the lengths of the headers, 17 for "*** Delete File: " and "*** Update
        // File: ", 14 for "*** Add File: ". The line is trimmed first, so a header without a path
        // loses its final space, fails to match and adds no empty path.
        if (line.starts_with("*** Delete File: ")) {
          op.deleted_paths.emplace_back(text::trim_ascii(line.substr(17)));
        } else if (line.starts_with("*** Update File: ")) {
          op.written_paths.emplace_back(text::trim_ascii(line.substr(17)));
        } else if (line.starts_with("*** Add File: ")) {
          op.written_paths.emplace_back(text::trim_ascii(line.substr(14)));
        }
      }
    }
    return op;
  }
  if (one_of(name, {"write", "create", "save_file", "write_file", "write_to_file", "create_file"})) {
    op.kind = OperationKind::Write;
    return op;
  }
  if (one_of(name, {"edit", "replace", "multiedit", "edit_file", "multi_edit", "str_replace_editor"})) {
    op.kind = OperationKind::Edit;
    return op;
  }
  if (one_of(name, {"notebookedit", "notebook_edit"})) {
    op.kind = OperationKind::NotebookEdit;
    return op;
  }
  if (one_of(name, {"ls",
                    "cat",
                    "lsp",
                    "read",
                    "grep",
                    "glob",
                    "list",
                    "task",
                    "fetch",
                    "agent",
                    "search",
                    "list_dir",
                    "webfetch",
                    "todoread",
                    "todowrite",
                    "read_file",
                    "websearch",
                    "web_fetch",
                    "web_search",
                    "toolsearch",
                    "notebookread",
                    "list_directory",
                    "read_many_files",
                    "codebase_search",
                    "google_web_search",
                    "file_search"})) {
    op.kind = OperationKind::ReadOnly;
    return op;
  }
  // Only names that no list above knows get here. The kind depends on whether any signal was
  // found, so "frobnicate" with a content key but no path remains unknown.
  op.signals = write_signals(name, input, op.path.has_value());
  op.kind = op.signals.empty() ? OperationKind::Unknown : OperationKind::UnknownWithSignals;
  return op;
}

}  // namespace zelk::tool_normalize
