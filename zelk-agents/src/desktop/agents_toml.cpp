// agents.toml as the settings page edits it.
#include "zelk_agents/agents_toml.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk/text.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk_agents::agents_toml {
namespace {

namespace stdfs = std::filesystem;

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would pass
    // the test for control characters below. As unsigned they are 0x80 or more and go out
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// A bare key when it is made of ASCII letters, digits, '_' and '-'; else quoted.
std::string key(std::string_view name) {
  // The empty name is tested apart, since all_of is true for it; TOML accepts it only in quotes. A
  // name such as "a.b" is quoted too, because a bare dot would split it into nested keys.
  const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return bare ? std::string(name) : toml_string(name);
}

// TOML spells the special values nan, inf and -inf, so they are handled before the number
// formatter. A whole number formatted as "3" becomes "3.0"; without that it would be read back as
// an integer.
std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = zelk::json::format_float(value);
  // A TOML float needs a fraction or an exponent.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// Zero or one item on one line; more, one indented item per line, each with a comma.
std::string text_array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return "[" + toml_string(items.front()) + "]";
  std::string out = "[\n";
  for (const auto& item : items) out += "    " + toml_string(item) + ",\n";
  out += "]";
  return out;
}

// Adds the text as it stands: the value must already be TOML, and a name that may need quotes must
// have gone through key first.
void plain(std::string& out, std::string_view name, const std::string& value) {
  out += fmt::format("{} = {}\n", name, value);
}

// The order of output matters. In TOML a key belongs to the last header above it, so the agent's
// own keys must all come before the classifier_prefs and env tables. A new scalar field goes above
// the loop over the preferences, or it would land in one of those tables.
void entry_table(std::string& out, const GenericProviderConfig& c) {
  out += "[[agent]]\n";
  plain(out, "id", toml_string(c.id));
  plain(out, "label", toml_string(c.label));
  plain(out, "bin", toml_string(c.bin));
  plain(out, "args", text_array(c.args));
  // An unset list is left out, while a set but empty one is written as []. The provider treats the
  // two differently: only the unset one falls back to args.
  if (c.args_oneshot) plain(out, "args_oneshot", text_array(*c.args_oneshot));
  if (c.args_stream) plain(out, "args_stream", text_array(*c.args_stream));
  if (c.args_pty) plain(out, "args_pty", text_array(*c.args_pty));
  // Only the empty list is written inline. With entries, the [[agent.classifier_prefs]] tables
  // below define the key, and defining it twice is an error in TOML.
  if (c.classifier_prefs.empty()) plain(out, "classifier_prefs", "[]");
  if (c.cost_per_1k_in) plain(out, "cost_per_1k_in", float_text(*c.cost_per_1k_in));
  if (c.cost_per_1k_out) plain(out, "cost_per_1k_out", float_text(*c.cost_per_1k_out));
  plain(out, "supports_stream", c.supports_stream ? "true" : "false");
  plain(out, "supports_pty", c.supports_pty ? "true" : "false");
  plain(out, "supports_resume", c.supports_resume ? "true" : "false");
  plain(out, "stdout_is_stream_json", c.stdout_is_stream_json ? "true" : "false");
  for (const auto& pref : c.classifier_prefs) {
    out += "\n[[agent.classifier_prefs]]\n";
    plain(out, "keyword", toml_string(pref.keyword));
    plain(out, "score", std::to_string(pref.score));
  }
  // The header attaches to the latest [[agent]], so it is written once for each entry, even with
  // no variables under it.
  out += "\n[agent.env]\n";
  for (const auto& [name, value] : c.env) plain(out, key(name), toml_string(value));
}

stdfs::path file_in(const stdfs::path& dir) { return dir / "agents.toml"; }

// The system's reason out of a file-layer message that leads with its own words.
std::string reason_of(const std::string& message, const std::string& lead) {
  // With the lead "failed to read /a/agents.toml", the message "failed to read /a/agents.toml:
  // Permission denied" gives "Permission denied". The callers put their own words in front, so the
  // path isn't named twice. A message with another start is kept whole.
  const std::string prefix = lead + ": ";
  return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

}  // namespace

// Returns the directory and creates it when it isn't there, so even a plain read of the list can
// create it. stat follows links, so a link to an existing directory counts as present.
zelk::Result<stdfs::path> zelk_dir(const std::optional<stdfs::path>& home) {
  if (!home) return zelk::fail("no HOME / USERPROFILE");
  stdfs::path dir = zelk::repo::HomeLayout(*home).dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return zelk::fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  }
  return dir;
}

// No entries still give a document with an explicit empty list. Otherwise each entry is a
// [[agent]] block, with a blank line between blocks.
zelk::Result<std::string> to_toml(const std::vector<GenericProviderConfig>& entries) {
  if (entries.empty()) return std::string("agent = []\n");
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "\n";
    // TOML text must be UTF-8; a value that is not would make the file unreadable.
    entry_table(out, entries[i]);
  }
  // One check of the finished text covers every string of every entry, because the escaping passes
  // bytes from 0x80 up through untouched.
  if (!zelk::json::is_valid_utf8(out)) return zelk::fail("a value is not valid UTF-8");
  return out;
}

// No file yet and a file of nothing but whitespace both mean an empty list. Failures to read,
// decode or parse are returned as errors, which makes upsert and remove stop before they write
// over a file whose entries they don't have.
zelk::Result<std::vector<GenericProviderConfig>> read_agents_toml(const std::optional<stdfs::path>& home) {
  stdfs::path dir;
  ZELK_TAKE(dir, zelk_dir(home));
  const stdfs::path path = file_in(dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::vector<GenericProviderConfig>{};
  // The user's own directory: a link there (dotfiles kept elsewhere) is followed.
  auto text = zelk::fs::read_file(path, {.follow_links = true});
  if (!text) {
    return zelk::fail(fmt::format("read {}: {}", path.string(),
                                  reason_of(text.error().message, "failed to read " + path.string())));
  }
  if (!zelk::json::is_valid_utf8(*text)) {
    return zelk::fail(fmt::format("read {}: stream did not contain valid UTF-8", path.string()));
  }
  if (zelk::text::trim(*text).empty()) return std::vector<GenericProviderConfig>{};
  auto entries = toml_loader::parse_agents_toml(*text);
  if (!entries) return zelk::fail("parse agents.toml: " + entries.error().message);
  return std::move(*entries);
}

// Replaces the whole file with text made from the entries, so whatever they don't carry, such as
// TOML comments, is not kept. The text is built before the file is touched: an entry that can't be
// serialized leaves the old file in place.
zelk::Result<void> write_agents_toml(const std::optional<stdfs::path>& home,
                                     const std::vector<GenericProviderConfig>& entries) {
  stdfs::path dir;
  ZELK_TAKE(dir, zelk_dir(home));
  auto document = to_toml(entries);
  if (!document) return zelk::fail("serialize agents.toml: " + document.error().message);
  const stdfs::path path = file_in(dir);
  zelk::fs::WriteOptions options;
  options.follow_links = true;
  if (auto written = zelk::fs::write_bytes(path, *document, options); !written) {
    return zelk::fail(fmt::format("write {}: {}", path.string(),
                                  reason_of(written.error().message, "failed to write " + path.string())));
  }
  return {};
}

namespace {

// Every change of the file is read, made and written under its side lock:
// two settings windows (or a window and a command) never drop each other's entry.
zelk::Result<zelk::fs::FileLock> lock_agents_toml(const std::optional<stdfs::path>& home) {
  // Called for two effects: it rejects a missing home, which makes the *home below valid, and it
  // creates the directory the lock file lives in.
  if (auto dir = zelk_dir(home); !dir) return std::unexpected(dir.error());
  auto lock = zelk::fs::FileLock::acquire(zelk::repo::HomeLayout(*home).agents_toml_lock(),
                                          zelk::fs::FileLock::Mode::exclusive, true);
  if (!lock) return zelk::fail("lock agents.toml: " + lock.error().message);
  return std::move(*lock);
}

}  // namespace

// Takes no lock, as it changes nothing. The entries keep the order of the file.
zelk::Result<zelk::Json> settings_agents_toml_list(const std::optional<stdfs::path>& home) {
  auto entries = read_agents_toml(home);
  if (!entries) return std::unexpected(entries.error());
  zelk::Json out = zelk::Json::array();
  for (const auto& e : *entries) out.push_back(to_json(e));
  return out;
}

// The read comes after the lock and the write before its release; reading earlier could bring back
// a list that another window has since changed. The id and bin are trimmed only for the test and
// stored as given, so "x" and "x " are two different agents.
zelk::Result<void> settings_agents_toml_upsert(const std::optional<stdfs::path>& home,
                                               const GenericProviderConfig& entry) {
  if (zelk::text::trim(entry.id).empty()) return zelk::fail("id is required");
  if (zelk::text::trim(entry.bin).empty()) return zelk::fail("bin is required");
  auto lock = lock_agents_toml(home);
  if (!lock) return std::unexpected(lock.error());
  auto entries = read_agents_toml(home);
  if (!entries) return std::unexpected(entries.error());
  auto same = std::find_if(entries->begin(), entries->end(),
                           [&](const GenericProviderConfig& e) { return e.id == entry.id; });
  // An existing entry is replaced in its place, so editing doesn't reorder the file; a new one
  // goes to the end.
  if (same != entries->end()) {
    *same = entry;
  } else {
    entries->push_back(entry);
  }
  return write_agents_toml(home, *entries);
}

// Removes each entry with this id, under the same lock and read order as an upsert. An unknown id
// is no error: the file is written again with the same entries. Removing the last entry leaves
// "agent = []".
zelk::Result<void> settings_agents_toml_remove(const std::optional<stdfs::path>& home, std::string_view id) {
  auto lock = lock_agents_toml(home);
  if (!lock) return std::unexpected(lock.error());
  auto entries = read_agents_toml(home);
  if (!entries) return std::unexpected(entries.error());
  std::erase_if(*entries, [&](const GenericProviderConfig& e) { return e.id == id; });
  return write_agents_toml(home, *entries);
}

}  // namespace zelk_agents::agents_toml
