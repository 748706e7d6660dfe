#include "code/worktree_scan/worktree_scan.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "code/parser/parse_arena.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"
#include "zelk/thread_apart.hpp"

namespace zelk::worktree_scan {

namespace {

struct Suffix {
  std::string_view suffix;
  std::string_view code;
};

// Longer suffixes of one family first, so ".tsx" is not taken for ".ts"
// (every suffix begins with a dot, so at most one can match).
constexpr std::array<Suffix, 24> kSuffixes = {{
    {".rs", "rs"},     {".py", "py"},     {".ts", "ts"},     {".mts", "ts"},    {".cts", "ts"},
    {".tsx", "tsx"},   {".js", "js"},     {".mjs", "js"},    {".cjs", "js"},    {".jsx", "jsx"},
    {".go", "go"},     {".java", "java"}, {".cs", "cs"},     {".rb", "rb"},     {".cc", "cpp"},
    {".cpp", "cpp"},   {".cxx", "cpp"},   {".hpp", "hpp"},   {".c", "c"},       {".h", "h"},
    {".php", "php"},   {".swift", "swift"}, {".kt", "kt"},   {".kts", "kt"},
}};

std::string path_text(const stdfs::path& p) { return json::utf8_lossy(p.native()); }

bool skipped_dir(std::string_view name, bool skip_build) {
  if (name.starts_with('.')) return true;
  if (name == "dist" || name == "target" || name == "node_modules") return true;
  return skip_build && name == "build";
}

// A link is read only when what it leads to lies inside the root.
bool link_stays_inside(const stdfs::path& canonical_root, const stdfs::path& link) {
  std::error_code ec;
  const stdfs::path target = stdfs::canonical(link, ec);
  if (ec) return false;
  auto [r, t] = std::mismatch(canonical_root.begin(), canonical_root.end(), target.begin(), target.end());
  return r == canonical_root.end();
}

}  // namespace

std::string detect_lang_ext(std::string_view path) {
  for (const Suffix& s : kSuffixes)
    if (path.ends_with(s.suffix)) return std::string(s.code);
  return {};
}

bool is_scanned_extension(std::string_view extension) { return text::is_source_extension(extension); }

std::string rel_path(const stdfs::path& root, const stdfs::path& path) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A trailing separator of the root gives an empty last component.
  if (r != root.end() && r->empty() && std::next(r) == root.end()) r = root.end();
  if (r != root.end()) return path_text(path);
  stdfs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  std::string out = path_text(rest);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string normalize_sep(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.starts_with("./")) out.erase(0, 2);
  return out;
}

namespace {

bool is_absolute_text(std::string_view p) { return !p.empty() && (p.front() == '/' || (p.size() > 1 && p[1] == ':')); }

// `longer` ends with `tail` and the character before that ending is "/".
bool ends_at_segment(std::string_view longer, std::string_view tail) {
  return longer.size() > tail.size() && longer.ends_with(tail) && longer[longer.size() - tail.size() - 1] == '/';
}

}  // namespace

bool same_file(const std::optional<std::string>& node_path, std::string_view file) {
  if (!node_path) return false;
  const std::string a = normalize_sep(*node_path);
  const std::string b = normalize_sep(file);
  if (a == b) return true;
  const bool a_abs = is_absolute_text(a);
  const bool b_abs = is_absolute_text(b);
  if (a_abs && !b_abs && !b.empty()) return ends_at_segment(a, b);
  if (!a_abs && !a.empty() && b_abs) return ends_at_segment(b, a);
  return false;
}

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

ScanResult scan(const stdfs::path& root, const ScanOptions& options) {
  std::vector<models::AstNode> nodes;
  ScanResult out = scan_files(root, options, [&](ScannedFile& file) {
    for (auto& n : file.nodes) nodes.push_back(std::move(n));
  });
  out.nodes = std::move(nodes);
  return out;
}

namespace {

// One source file on its way from the walk to the sink.
struct Job {
  stdfs::path full;
  std::string ext;
  std::string path;
  std::size_t size = 0;  // as found, for the bound on bytes in flight
  std::optional<std::string> text;
  std::vector<models::AstNode> nodes;
  bool parsed = false;
  bool done = false;
  std::size_t worker = 0;  // the pool thread that parsed it
};

// Hands the memory freed in every thread's heap back to the system.
void give_back() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Reads and parses one file, as the walk would itself.
void run_job(parser::SemanticParser& parser, Job& job) {
  fs::ReadOptions how;
  how.follow_links = true;  // a link was checked by the walk
  auto text = fs::read_file(job.full, how);
  if (!text || !json::is_valid_utf8(*text)) return;
  job.text = std::move(*text);
  auto nodes = parser.parse_file_with_path(*job.text, job.ext, job.path);
  if (!nodes) return;
  job.nodes = std::move(*nodes);
  job.parsed = true;
}

// The files the walk finds, parsed by a pool of threads and handed to the
// sink in the order they were found. At most `bytes` of them are being read
// and parsed at any time, unless one file alone is larger, and at most
// `window` files are between the walk and the sink, so a large tree is never
// held whole. The bytes bound the memory the parses take, many times a
// file's size; a file parsed leaves that bound at once, and waits for its
// turn holding only its text and nodes, which kHeldPerParsed times the bound
// limits. The window only keeps the list short, and is wide: the walk waits
// for the first file once the window is full, and while one slow file holds
// the front, the other threads go on only with the files behind it that the
// window lets in. A file's bytes counted until it was handed over left the
// parse threads of a tree of 10,000 files idle a fifth of the scan while a
// large file parsed ahead waited behind a slow one; a window of 32 files a
// thread left them idle 2.5% of it behind slow files, one of 96 under 1%.
class ParsePool {
 public:
  ParsePool(std::vector<parser::SemanticParser>& parsers, const std::function<void(ScannedFile&)>& sink,
            std::size_t bytes)
      : sink_(sink),
        window_(parsers.size() * kWindowPerThread),
        bytes_(bytes == 0 ? SIZE_MAX : bytes),
        held_(bytes == 0 || bytes > SIZE_MAX / kHeldPerParsed ? SIZE_MAX : bytes * kHeldPerParsed),
        trim_from_(bytes == 0 ? SIZE_MAX : std::max<std::size_t>(bytes / 8, 1)) {
    spent_.resize(parsers.size());
    try {
      for (std::size_t i = 0; i < parsers.size(); ++i)
        zelk::threads::apart_into(workers_, [this, &p = parsers[i], i] { work(p, i); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for; with none the caller's thread parses.
    }
    inline_parser_ = &parsers.front();
  }
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;
  ~ParsePool() { finish(); }

  void submit(std::unique_ptr<Job> job) {
    if (workers_.empty()) {
      run_job(*inline_parser_, *job);
      hand_over(*job);
      return;
    }
    // The files before it are handed over, in order, until it fits beside
    // those held, then it waits for parses to end until it fits beside those
    // being parsed.
    for (;;) {
      deliver(false);
      if (!order_.empty() && job->size > held_ - std::min(held_, in_flight_)) {
        deliver(true);
        continue;
      }
      std::unique_lock lock(mutex_);
      if (parsing_ == 0 || job->size <= bytes_ - std::min(bytes_, parsing_)) break;
      const std::size_t was = parsing_;
      done_cv_.wait(lock, [&] { return parsing_ != was; });
    }
    in_flight_ += job->size;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(job.get());
      parsing_ += job->size;
      order_.push_back(std::move(job));
    }
    work_cv_.notify_one();
    deliver(order_.size() >= window_);
  }

  // Hands every file over and stops the threads.
  void finish() {
    while (!order_.empty()) deliver(true);
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

 private:
  void work(parser::SemanticParser& parser, std::size_t me) {
    struct CloseArena {
      ~CloseArena() { parser::parse_arena::close(); }
    } close_arena;
    std::vector<std::unique_ptr<Job>> spent;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_cv_.wait(lock, [&] { return closing_ || !pending_.empty(); });
        spent.swap(spent_[me]);
        if (!pending_.empty()) {
          job = pending_.front();
          pending_.pop_front();
        }
      }
      // The files this thread parsed and the sink has had are freed here,
      // into the heap they came from, where the next parse reuses them. Freed
      // by the walk's thread, the blocks went back to this heap under its
      // lock while this thread allocated from it, in a tenth of the walk's
      // time.
      spent.clear();
      if (!job) return;
      job->worker = me;
      // A large parse takes many times the file's size and frees it all once
      // the nodes are made. Its tree lies in this thread's arena, whose pages
      // go back as the walk frees it and whole right after; the walk's
      // buffers keep the room they took in the heap until they are dropped,
      // and the trim hands that back.
      const bool large = job->size >= trim_from_;
      parser.parse_in_arena(large);
      run_job(parser, *job);
      if (large) {
        parser.drop_scratch();
        parser.give_back_arena();
        give_back();
      }
      {
        std::lock_guard lock(mutex_);
        job->done = true;
        parsing_ -= job->size;
      }
      done_cv_.notify_all();
    }
  }

  // The files at the front that are parsed; with `wait`, at least the first.
  // Only the walk's thread touches order_ outside the lock.
  void deliver(bool wait) {
    while (!order_.empty()) {
      {
        std::unique_lock lock(mutex_);
        Job* front = order_.front().get();
        if (wait)
          done_cv_.wait(lock, [&] { return front->done; });
        else if (!front->done)
          return;
      }
      std::unique_ptr<Job> job = std::move(order_.front());
      order_.pop_front();
      hand_over(*job);
      in_flight_ -= job->size;
      wait = false;
      {
        std::lock_guard lock(mutex_);
        spent_[job->worker].push_back(std::move(job));
      }
    }
  }

  void hand_over(Job& job) {
    if (!job.parsed) return;
    ScannedFile file{job.path, *job.text, job.nodes};
    sink_(file);
  }

  static constexpr std::size_t kWindowPerThread = 96;
  static constexpr std::size_t kHeldPerParsed = 8;
  const std::function<void(ScannedFile&)>& sink_;
  const std::size_t window_;
  const std::size_t bytes_;
  const std::size_t held_;  // bytes of the files in order_, parsed or not
  const std::size_t trim_from_;  // a file at least this large is followed by give_back()
  std::size_t in_flight_ = 0;  // bytes of the files in order_; the walk's thread only
  parser::SemanticParser* inline_parser_ = nullptr;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job*> pending_;                 // not yet taken by a thread
  std::deque<std::unique_ptr<Job>> order_;   // every file not yet handed over, in walk order
  std::vector<std::vector<std::unique_ptr<Job>>> spent_;  // by thread: its files handed over, to free
  std::size_t parsing_ = 0;                  // bytes of the files not yet parsed
  bool closing_ = false;
};

}  // namespace

ScanResult scan_files(const stdfs::path& root, const ScanOptions& options,
                      const std::function<void(ScannedFile&)>& sink) {
  ScanResult out;
  const Clock clock = options.clock ? options.clock : Clock(steady_ms);
  const std::uint64_t start = clock();
  std::vector<parser::SemanticParser> parsers;
  for (std::size_t i = 0; i < std::max<std::size_t>(options.parse_threads, 1); ++i) {
    auto parser = parser::SemanticParser::create(options.ecosystem, options.working_directory, options.secret_allowlist);
    if (!parser) {
      if (parsers.empty()) return out;
      break;
    }
    parsers.push_back(std::move(*parser));
  }
  std::optional<ParsePool> pool;
  if (parsers.size() > 1) pool.emplace(parsers, sink, options.parse_bytes_in_flight);

  std::error_code ec;
  const stdfs::path canonical_root = stdfs::canonical(root, ec);
  const ScanLimits& lim = options.limits;
  auto limit_hit = [&] {
    if (out.files >= lim.max_files || clock() - start > lim.max_ms) {
      out.stopped = true;
      return true;
    }
    return false;
  };

  std::vector<stdfs::path> stack{root};
  while (!stack.empty()) {
    if (limit_hit()) break;
    const stdfs::path dir = std::move(stack.back());
    stack.pop_back();
    stdfs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec || limit_hit()) break;
      const stdfs::directory_entry& entry = *it;
      const stdfs::path& full = entry.path();
      std::error_code type_ec;
      const auto status = entry.symlink_status(type_ec);
      if (!type_ec && stdfs::is_directory(status)) {
        if (!skipped_dir(path_text(full.filename()), lim.skip_build)) stack.push_back(full);
        continue;
      }
      const std::string name = path_text(full.filename());
      const std::size_t dot = name.rfind('.');
      if (dot == std::string::npos) continue;
      const std::string ext = name.substr(dot + 1);
      if (!is_scanned_extension(ext)) continue;
      ++out.files;
      if (!type_ec && stdfs::is_symlink(status) && (ec || !link_stays_inside(canonical_root, full))) continue;
      auto job = std::make_unique<Job>();
      job->full = full;
      job->ext = ext;
      job->path = rel_path(root, full);
      if (pool) {
        std::error_code size_ec;
        const std::uintmax_t size = entry.file_size(size_ec);
        job->size = size_ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, SIZE_MAX / 2));
        pool->submit(std::move(job));
        continue;
      }
      run_job(parsers.front(), *job);
      if (!job->parsed) continue;
      ScannedFile file{job->path, *job->text, job->nodes};
      sink(file);
    }
    ec.clear();
    if (out.stopped) break;
  }
  if (pool) pool->finish();
  return out;
}

std::vector<models::AstNode> scan_worktree(const stdfs::path& root, const ScanOptions& options) {
  return scan(root, options).nodes;
}

}  // namespace zelk::worktree_scan
