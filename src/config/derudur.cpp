#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/internal.hpp"
#include "zelk/crypto.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::config {

namespace stdfs = std::filesystem;

namespace {

constexpr mode_t kPrivateMode = 0600;

// A variable that is set, even to an empty value, as long as it is UTF-8.
std::optional<std::string> env_set(const repo::Context& context, std::string_view name) {
  auto v = context.var(name);
  if (!v || !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

// A variable that names a directory: set, not empty and UTF-8. An empty HOME
// would otherwise put keys and tokens under the working directory.
std::optional<std::string> env_dir(const repo::Context& context, std::string_view name) {
  auto v = context.var(name);
  if (!v || v->empty() || !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

constexpr const char* kAgentVariables[] = {"CLAUDE_VERSION", "CLAUDE_CONFIG_DIR", "GEMINI_CLI",
                                           "VSCODE_INJECTION", "AIDER_MODEL", "ZELK_AGENT"};

// The API key variable of a provider; gemini for unknown names.
const char* key_variable(std::string_view provider) {
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "mercury") return "MERCURY_API_KEY";
  if (provider == "linear") return "LINEAR_API_KEY";
  return "GEMINI_API_KEY";
}

// This process's home and the variables the door reads, for the forms
// without a context. Only those few variables are copied.
repo::Context process_context() {
  repo::Context context;
  context.home = fs::home_dir();
  auto take = [&](const char* name) {
    if (auto v = fs::env_raw(name)) context.env.emplace(name, std::move(*v));
  };
  take("XDG_CONFIG_HOME");
  for (const char* provider : {"gemini", "anthropic", "openai", "mercury", "linear"}) take(key_variable(provider));
  for (const char* v : kAgentVariables) take(v);
  return context;
}

bool exists_at(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found && !ec;
}

// credentials.json in the per-user configuration directory of older versions.
stdfs::path legacy_path(const stdfs::path& home_dir, const repo::Context& context) {
  if (auto xdg = env_dir(context, "XDG_CONFIG_HOME")) {
    stdfs::path base(*xdg);
    if (base.is_absolute()) return base / "zelk" / "credentials.json";
  }
  return home_dir / ".config" / "zelk" / "credentials.json";
}

// Keeps the content of a file that is about to be replaced although it could
// not be read as a record: the first free name of credentials.json.bak,
// credentials.json.bak.1, ...; an identical earlier copy is reused.
Result<void> keep_copy(const stdfs::path& path, std::string_view text) {
  const std::string base = path.filename().string() + ".bak";
  for (unsigned n = 0;; ++n) {
    stdfs::path copy = path.parent_path() / (n == 0 ? base : fmt::format("{}.{}", base, n));
    if (exists_at(copy)) {
      auto earlier = fs::read_file(copy);
      if (earlier && *earlier == text) return {};
      continue;
    }
    fs::WriteOptions options;
    options.mode = kPrivateMode;
    if (auto r = fs::write_bytes(copy, text, options); !r) {
      return fail(fmt::format("kept the unreadable {} as is: {}", path.string(), r.error().message));
    }
    return {};
  }
}

Result<void> set_private(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail(fmt::format("failed to read the metadata of {}: {}", path.string(),
                            fs::errno_text(errno)));
  }
  if ((st.st_mode & 07777) != kPrivateMode && ::chmod(path.c_str(), kPrivateMode) != 0) {
    return fail(fmt::format("failed to set the permissions of {}: {}", path.string(),
                            fs::errno_text(errno)));
  }
  return {};
}

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<stdfs::path> ConfigDerudur::get_config_path() { return get_config_path(process_context()); }

std::optional<stdfs::path> ConfigDerudur::get_config_path(const repo::Context& context) {
  const auto& h = context.home;
  if (!h || h->empty()) return std::nullopt;
  const repo::HomeLayout layout(*h);
  stdfs::path dir = layout.dir();
  if (!exists_at(dir)) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);  // a failure shows up when the file is used
  }
  stdfs::path file = layout.credentials();
  if (!exists_at(file)) {
    stdfs::path legacy = legacy_path(*h, context);
    if (exists_at(legacy)) {
      if (auto content = fs::read_file(legacy)) {
        fs::WriteOptions options;
        options.mode = kPrivateMode;
        options.create_dirs = false;
        // Never over a file: another process may have saved its first record
        // since the look above, and the copy must not undo it.
        options.no_replace = true;
        // Ignored: without the copy the legacy file is simply not used, and
        // the next save writes the record in its place.
        [[maybe_unused]] const auto copied = fs::write_bytes(file, *content, options);
      }
    }
  }
  return file;
}

ZelkConfig ConfigDerudur::load() { return load(process_context()); }

namespace {

// The start-up, the update check and the command each ask for the configuration in one run;
// the file is read every time, so a change is always seen, but text already parsed is not
// parsed again.
std::optional<ZelkConfig> parse_once(const std::string& text) {
  static std::mutex mutex;
  static std::string last_text;
  static ZelkConfig last;
  std::lock_guard lock(mutex);
  if (!last_text.empty() && text == last_text) return last;
  auto config = parse_config(text);
  if (!config) return std::nullopt;
  last_text = text;
  last = *config;
  return std::move(*config);
}

}  // namespace

ZelkConfig ConfigDerudur::load(const repo::Context& context) {
  auto path = get_config_path(context);
  if (!path) return ZelkConfig{};
  auto text = fs::read_file(*path);
  if (!text) return ZelkConfig{};
  return parse_once(*text).value_or(ZelkConfig{});
}

Result<void> ConfigDerudur::save(const ZelkConfig& config) { return save(config, process_context()); }

namespace {

// The lock every writer of the credentials file takes: a stable side file,
// since each save renames a new file over the record itself.
Result<fs::FileLock> lock_config(const repo::Context& context) {
  return fs::FileLock::acquire(repo::HomeLayout(*context.home).credentials_lock());
}

}  // namespace

Result<void> ConfigDerudur::save(const ZelkConfig& config, const repo::Context& context) {
  auto path = get_config_path(context);
  if (!path) return {};
  auto lock = lock_config(context);
  if (!lock) return std::unexpected(lock.error());
  return save_locked(config, *path);
}

Result<ZelkConfig> ConfigDerudur::update(const repo::Context& context,
                                         const std::function<void(ZelkConfig&)>& change) {
  auto done = update_if(context, [&](ZelkConfig& c) {
    change(c);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return done->value_or(ZelkConfig{});
}

Result<std::optional<ZelkConfig>> ConfigDerudur::update_if(const repo::Context& context,
                                                          const std::function<bool(ZelkConfig&)>& change,
                                                          Unparsed unparsed, const Json& members) {
  auto path = get_config_path(context);
  if (!path) return std::optional<ZelkConfig>(ZelkConfig{});
  auto lock = lock_config(context);
  if (!lock) return std::unexpected(lock.error());
  ZelkConfig config;
  auto text = fs::read_file(*path);
  if (text) {
    if (auto parsed = parse_config(*text)) {
      config = std::move(*parsed);
    } else if (unparsed == Unparsed::LeaveAlone) {
      return std::optional<ZelkConfig>();
    }
  } else if (text.error().reason != Reason::not_found && unparsed == Unparsed::LeaveAlone) {
    return std::optional<ZelkConfig>();
  }
  if (!change(config)) return std::optional<ZelkConfig>();
  if (auto r = save_locked(config, *path, members); !r) return std::unexpected(r.error());
  return std::optional<ZelkConfig>(std::move(config));
}

Result<void> ConfigDerudur::set_linear_api_key(const repo::Context& context, const std::string& key) {
  auto done = update_if(
      context, [](ZelkConfig&) { return true; }, Unparsed::StartFromDefaults, Json{{"linear_api_key", key}});
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<void> ConfigDerudur::save_locked(const ZelkConfig& config, const stdfs::path& path, const Json& members) {
  Json document = to_json(config);
  // The desktop program keeps keys of its own in the same file; they stay.
  if (exists_at(path)) {
    auto existing = fs::read_file(path);
    if (!existing && existing.error().reason != Reason::not_found) {
      // A file that cannot even be read cannot be kept aside either; it stays.
      return fail(fmt::format("kept {} as is: {}", path.string(), existing.error().message));
    }
    if (existing) {
      if (!parse_config(*existing)) {
        if (auto r = keep_copy(path, *existing); !r) return r;
      }
      if (auto untyped = json::parse(*existing); untyped && untyped->is_object()) {
        for (auto it = untyped->begin(); it != untyped->end(); ++it) {
          if (!document.contains(it.key())) document[it.key()] = it.value();
        }
      }
    }
  }

  for (auto it = members.begin(); it != members.end(); ++it) document[it.key()] = it.value();

  auto text = detail::render(document);
  if (!text) return std::unexpected(text.error());
  fs::WriteOptions options;
  options.mode = kPrivateMode;
  if (auto r = fs::write_bytes(path, *text, options); !r) return r;
  return set_private(path);
}

std::optional<std::string> ConfigDerudur::get_api_key(std::string_view provider) {
  return get_api_key(provider, process_context());
}

std::optional<std::string> ConfigDerudur::get_api_key(std::string_view provider, const repo::Context& context) {
  if (provider == "linear") {
    // The issue tracker's key is not a model provider's: it is never looked for in another
    // provider's field, and the record has no field of its own for it, so it is the file's
    // "linear_api_key" member, which saves keep as a member the record does not know.
    if (auto v = env_set(context, key_variable(provider))) return v;
    auto path = get_config_path(context);
    if (!path) return std::nullopt;
    auto text = fs::read_file(*path);
    if (!text) return std::nullopt;
    auto value = json::parse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto it = value->find("linear_api_key");
    if (it == value->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  ZelkConfig config = load(context);
  const std::optional<std::string>* stored = &config.gemini_api_key;
  bool gemini = false;
  if (provider == "anthropic") {
    stored = &config.anthropic_api_key;
  } else if (provider == "openai") {
    stored = &config.openai_api_key;
  } else if (provider == "mercury") {
    stored = &config.mercury_api_key;
  } else {
    gemini = true;
  }
  if (auto v = env_set(context, key_variable(provider))) return v;
  if (*stored) return *stored;
  if (!gemini) return std::nullopt;

  // The Gemini command-line tool's own settings.
  const auto& base = context.home;
  if (!base || base->empty()) return std::nullopt;
  auto text = fs::read_file(*base / ".gemini" / "settings.json");
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("api_key");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string ConfigDerudur::get_active_provider() { return get_active_provider(process_context()); }

std::string ConfigDerudur::get_active_provider(const repo::Context& context) {
  ZelkConfig config = load(context);
  return config.ai_provider.value_or("gemini");
}

bool ConfigDerudur::is_ai_agent() { return is_ai_agent(process_context()); }

bool ConfigDerudur::is_ai_agent(const repo::Context& context) {
  for (const char* v : kAgentVariables) {
    if (env_set(context, v)) return true;
  }
  return false;
}

bool ConfigDerudur::is_interactive_tty() { return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDIN_FILENO) == 1; }

std::string ConfigDerudur::generate_salt() { return crypto::hex_encode(crypto::random_bytes(16)); }

std::string ConfigDerudur::hash_passcode(std::string_view passcode, std::string_view salt) {
  std::string joined;
  joined.reserve(salt.size() + passcode.size());
  joined.append(salt);
  joined.append(passcode);
  return crypto::sha256_hex(joined);
}

bool ConfigDerudur::verify_passcode(const ZelkConfig& config, std::string_view typed) {
  if (!config.strict_mode_passcode_hash || !config.strict_mode_passcode_salt) return false;
  return same_bytes(hash_passcode(typed, *config.strict_mode_passcode_salt), *config.strict_mode_passcode_hash);
}

}  // namespace zelk::config
