#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "continuity/carryover/render.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::continuity::render {

namespace {

namespace stdfs = std::filesystem;

struct AgentFile {
  std::string_view file;
  std::string_view agent;
};
constexpr AgentFile kFound[] = {{"CLAUDE.md", "claude"}, {"GEMINI.md", "gemini"}, {"AGENTS.md", "codex"},
                                {"KIMI.md", "kimi"}, {".cursorrules", "cursor"}};

// An instruction file may be written by anyone who can push: 32 MiB is far
// beyond any real one.
constexpr std::size_t kInstructionFileLimit = 32u << 20;

std::string normalise(std::string_view agent) { return text::to_lower_ascii(text::trim(agent)); }

std::string_view file_for(const std::string& a) {
  if (a == "claude" || a == "claude_code" || a == "claude-code") return "CLAUDE.md";
  if (a == "gemini" || a == "gemini_cli" || a == "gemini-cli") return "GEMINI.md";
  if (a == "cursor") return ".cursorrules";
  return "AGENTS.md";
}

struct Hints {
  std::string launch, program, auth;
};

Hints hints_for(const std::string& a) {
  if (a == "claude" || a == "claude_code" || a == "claude-code") {
    return {"claude", "claude", "sign in with `claude` (Anthropic account) if not already"};
  }
  if (a == "gemini" || a == "gemini_cli" || a == "gemini-cli") {
    return {"gemini", "gemini", "run `gemini` once for Google OAuth, or export GEMINI_API_KEY"};
  }
  if (a == "codex") return {"codex", "codex", "run `codex login` and ensure the OpenAI workspace is active (billing)"};
  if (a == "kimi") return {"kimi", "kimi", "set the provider key kimi is configured for (e.g. MOONSHOT_API_KEY)"};
  if (a == "cursor") return {"cursor .", "cursor", "open Cursor and sign in"};
  return {a, a, "ensure the target agent CLI is installed and signed in"};
}

bool regular_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool on_search_path(const std::string& program, const std::optional<std::string>& path_env) {
  if (!path_env || program.empty()) return false;
  std::string_view rest = *path_env;
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      stdfs::path base = stdfs::path(std::string(dir)) / program;
      if (regular_file(base)) return true;
      for (const char* ext : {".exe", ".cmd"}) {
        stdfs::path with = base;
        with.replace_extension(ext);
        if (regular_file(with)) return true;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool inside(const stdfs::path& root, const stdfs::path& p) {
  auto m = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return m.first == root.end();
}

// Where an instruction file of `dir` really is: the path itself, or, for a
// symbolic link, its target while that stays inside the repository. The block
// carries intents anyone with push access wrote, so a link out of the
// repository is never written through.
Result<stdfs::path> real_location(const stdfs::path& file, const stdfs::path& dir) {
  std::error_code ec;
  const auto st = stdfs::symlink_status(file, ec);
  if (ec || st.type() != stdfs::file_type::symlink) return file;
  const stdfs::path root = stdfs::weakly_canonical(dir, ec);
  if (ec) return fail(fmt::format("{}: {}", dir.string(), ec.message()));
  const stdfs::path target = stdfs::weakly_canonical(file, ec);
  if (ec || !inside(root, target)) {
    return fail(fmt::format("{}: it is a symbolic link that leads out of the repository, which is not followed; "
                            "nothing was written",
                            file.string()));
  }
  return target;
}

// The file's text: empty when it does not exist; an error when it exists but
// cannot be read as UTF-8 text.
Result<std::optional<std::string>> read_instruction_file(const stdfs::path& file) {
  fs::ReadOptions opts;
  opts.max_bytes = kInstructionFileLimit;
  opts.follow_links = true;  // the caller has resolved and checked any link
  auto text = fs::read_file(file, opts);
  if (!text) {
    if (text.error().reason == Reason::not_found) return std::optional<std::string>();
    return fail(fmt::format("read {}: {}", file.string(), text.error().message));
  }
  if (!text::is_utf8(*text)) {
    return fail(fmt::format("read {}: it is not UTF-8 text; it was left as it was", file.string()));
  }
  return std::optional<std::string>(std::move(*text));
}

std::string trim_end(std::string_view s) { return std::string(text::trim_end(s)); }

// The block is one part of a file its user and other sessions edit too: it
// is read, changed and written under the side lock beside the file, so two
// zelk processes never write over each other's change.
Result<fs::FileLock> lock_instruction_file(const stdfs::path& real) {
  auto lock = fs::FileLock::acquire(fs::side_lock_file(real), fs::FileLock::Mode::exclusive, true);
  if (!lock) return fail(fmt::format("lock {}: {}", real.string(), lock.error().message));
  return std::move(*lock);
}

}  // namespace

std::optional<std::string> extract_marker_body(std::string_view text) {
  const std::size_t start = text.find(kStartMarker);
  const std::size_t end = text.find(kEndMarker);
  // An end marker before the start marker hides any later block.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return std::nullopt;
  const std::size_t from = start + kStartMarker.size();
  if (end < from) return std::nullopt;
  return std::string(text::trim(text.substr(from, end - from)));
}

Result<void> write_atomic(const stdfs::path& path, std::string_view contents) {
  fs::WriteOptions opts;
  opts.create_dirs = false;
  opts.follow_links = true;
  auto r = fs::write_bytes(path, contents, opts);
  if (!r) return fail(fmt::format("write {}: {}", path.string(), r.error().message));
  return {};
}

Result<InjectResult> inject(const model::ZelkCarryover& record, std::string_view agent, const stdfs::path& dir,
                            const std::optional<std::string>& path_env) {
  const std::string a = normalise(agent);
  const stdfs::path file = dir / std::string(file_for(a));
  stdfs::path real;
  ZELK_TAKE(real, real_location(file, dir));
  auto lock = lock_instruction_file(real);
  if (!lock) return std::unexpected(lock.error());
  std::optional<std::string> existing_read;
  ZELK_TAKE(existing_read, read_instruction_file(real));
  const std::string existing = existing_read.value_or("");

  const std::string block =
      std::string(kStartMarker) + "\n" + trim_end(to_markdown(record)) + "\n" + std::string(kEndMarker);
  const std::size_t start = existing.find(kStartMarker);
  const std::size_t end = existing.find(kEndMarker);
  std::string next;
  if (start != std::string::npos && end != std::string::npos && end >= start) {
    next = existing.substr(0, start) + block + existing.substr(end + kEndMarker.size());
  } else if (!text::trim(existing).empty()) {
    next = trim_end(existing) + "\n\n" + block + "\n";
  } else {
    next = block + "\n";
  }
  if (auto w = write_atomic(real, next); !w) return std::unexpected(w.error());

  const Hints h = hints_for(a);
  InjectResult out;
  out.path = json::utf8_lossy(file.string());
  out.created = existing.empty();
  out.launch = h.launch;
  out.auth = h.auth;
  out.on_path = on_search_path(h.program, path_env);
  return out;
}

std::vector<ResumeBlock> find_resume_blocks(const stdfs::path& dir) {
  std::vector<ResumeBlock> out;
  for (const AgentFile& f : kFound) {
    const stdfs::path file = dir / std::string(f.file);
    auto real = real_location(file, dir);
    if (!real) continue;
    auto text = read_instruction_file(*real);
    if (!text || !*text) continue;
    auto body = extract_marker_body(**text);
    if (!body) continue;
    ResumeBlock b;
    b.path = json::utf8_lossy(file.string());
    b.agent = std::string(f.agent);
    b.body = std::move(*body);
    struct stat st {};
    if (::stat(real->c_str(), &st) == 0 && st.st_mtime > 0) b.modified = static_cast<std::uint64_t>(st.st_mtime);
    out.push_back(std::move(b));
  }
  std::stable_sort(out.begin(), out.end(), [](const ResumeBlock& x, const ResumeBlock& y) { return x.modified > y.modified; });
  return out;
}

Result<std::string> consume(const stdfs::path& file, const stdfs::path& dir) {
  stdfs::path real;
  ZELK_TAKE(real, real_location(file, dir));
  auto lock = lock_instruction_file(real);
  if (!lock) return std::unexpected(lock.error());
  std::optional<std::string> read;
  ZELK_TAKE(read, read_instruction_file(real));
  if (!read) return fail(fmt::format("read {}: No such file or directory", file.string()));
  const std::string& text = *read;
  auto body = extract_marker_body(text);
  if (!body) return fail(fmt::format("no ZELK:RESUME block in {}", file.string()));
  const std::size_t start = text.find(kStartMarker);
  const std::size_t end = text.find(kEndMarker);
  std::string before(text::trim_end(std::string_view(text).substr(0, start)));
  std::string after(text::trim_start(std::string_view(text).substr(end + kEndMarker.size())));
  std::string next = before;
  if (!after.empty()) {
    if (!next.empty()) next += "\n\n";
    next += after;
  }
  if (!next.empty() && !next.ends_with('\n')) next += '\n';
  if (auto w = write_atomic(real, next); !w) return std::unexpected(w.error());
  return *body;
}

}  // namespace zelk::continuity::render
