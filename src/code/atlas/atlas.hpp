#pragma once
// The code atlas: every symbol of a repository sorted into features (what a
// person can do with the project), components (the building blocks) and atoms
// (small leaf helpers), each with a readable title, a structural summary, its
// callers and callees, tags and a layer; the entries per layer; and the naming
// patterns the code keeps reusing. Built from a scan of the work tree, or from
// the newest checkpoint when the scan finds nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/worktree_scan/worktree_scan.hpp"
#include "zelk/error.hpp"

namespace zelk::atlas {

namespace stdfs = std::filesystem;

struct AtlasEntry {
  std::string key;
  std::string name;
  std::string title;
  std::string role;  // "feature", "component" or "atom"
  std::string kind;
  std::string layer;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> signature;
  std::string summary;
  std::string summarySource = "structural";
  std::optional<std::string> feature;
  std::optional<std::string> entryKind;
  std::uint64_t fanIn = 0;
  std::uint64_t confidentCallers = 0;
  std::uint64_t fanOut = 0;
  std::vector<std::string> callers;
  std::vector<std::string> calls;
  std::vector<std::string> tags;
  std::optional<std::string> doc;
};

// The entries of one list of an atlas, kept compact: the texts of the
// entries stand once each in a pool that the lists of one atlas share, an
// entry is a record of numbers there, and it is made whole only when read. A
// large tree gives hundreds of thousands of entries whose texts repeat
// (kinds, layers, roles, tags, the titles of callers), and whole entries
// would take several times the source's size.
class EntryList {
 public:
  class Pool;

  EntryList();
  ~EntryList();
  EntryList(const EntryList&);
  EntryList(EntryList&&) noexcept;
  EntryList& operator=(const EntryList&);
  EntryList& operator=(EntryList&&) noexcept;

  // The entries of `pool` at the given places, in that order.
  EntryList(std::shared_ptr<Pool> pool, std::vector<std::uint32_t> at);

  void push_back(const AtlasEntry& entry);
  // A copy of entry i, made whole.
  AtlasEntry operator[](std::size_t i) const;
  std::size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }
  // Replaces the summary of entry i and where it came from.
  void set_summary(std::size_t i, std::string summary, std::string source);

  class const_iterator {
   public:
    using value_type = AtlasEntry;
    using difference_type = std::ptrdiff_t;
    using reference = AtlasEntry;
    using pointer = void;
    using iterator_category = std::input_iterator_tag;
    const_iterator(const EntryList* list, std::size_t i) : list_(list), i_(i) {}
    AtlasEntry operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const EntryList* list_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, at_.size()}; }

 private:
  struct Summary {
    std::uint32_t i;
    std::string summary, source;
  };
  std::shared_ptr<Pool> pool_;
  std::vector<std::uint32_t> at_;
  std::vector<Summary> summaries_;  // the few replaced, by position in this list
};

struct LayerCount {
  std::string label;
  std::uint64_t count = 0;
};

struct Pattern {
  std::string label;
  std::string glyph;
  std::uint64_t count = 0;
  std::string description;
  std::vector<std::string> members;
};

struct AtlasCounts {
  std::uint64_t total = 0, features = 0, components = 0, atoms = 0, patterns = 0, files = 0;
};

struct Atlas {
  std::uint32_t version = 1;
  std::uint64_t generatedAt = 0;
  std::string repo;
  std::string graphSource = "none";
  std::optional<std::uint64_t> stalenessSecs;
  AtlasCounts counts;
  std::vector<LayerCount> layers;
  EntryList features, components, atoms;
  std::vector<Pattern> patterns;
  std::string summarySource = "structural";
};

// The scan options of an atlas: the tree scan's, its files parsed on up to
// eight threads.
worktree_scan::ScanOptions atlas_scan_options();

struct AtlasEnv {
  std::uint64_t now_ms = 0;  // wall clock
  worktree_scan::ScanOptions scan = atlas_scan_options();
};

bool is_type_kind(std::string_view kind);
bool is_container_kind(std::string_view kind);
std::string trim_doc(std::string_view doc);
std::string layer_for(const std::optional<std::string>& file);

// Never fails; an empty graph gives empty lists and zero counts.
Atlas build_atlas(const stdfs::path& root, const AtlasEnv& env);
// The atlas of given nodes (the graph choice already made).
Atlas atlas_from_nodes(const std::vector<models::AstNode>& nodes, const stdfs::path& root);

// The orderings of the lists (stable).
void sort_features(std::vector<AtlasEntry>& features);
void sort_components(std::vector<AtlasEntry>& entries);  // components and atoms alike
void sort_layers(std::vector<LayerCount>& layers);
void sort_patterns(std::vector<Pattern>& patterns);

// Entries in any order (what a pattern holds does not depend on it); only
// name and title are read, and an entry with neither is in no pattern.
std::vector<Pattern> detect_patterns(const std::vector<AtlasEntry>& entries);
// The same over `count` entries given by name and title.
std::vector<Pattern> detect_patterns_in(
    std::size_t count, const std::function<std::pair<std::string_view, std::string_view>(std::size_t)>& name_and_title);

// Outputs.
Json to_json(const AtlasEntry& entry);
Json to_json(const Atlas& atlas);
// json::dump_pretty (or json::dump) of to_json(atlas), made without the value
// tree of the whole atlas and handed to `put` in pieces of about a mebibyte, so a large atlas is written out without standing whole in
// memory; stops and returns false as soon as `put` does.
bool write_atlas_json(const Atlas& atlas, bool pretty, const std::function<bool(std::string_view)>& put);
std::string human_duration(std::uint64_t seconds);
std::string render_markdown(const Atlas& atlas, bool full);
std::string render_story(const Atlas& atlas, bool colour);

// The model call of the refinement; absent or failing, nothing is refined.
class ContentProvider {
 public:
  virtual ~ContentProvider() = default;
  virtual Result<std::string> generate_content(std::string_view system, std::string_view user, int role,
                                               double temperature) = 0;
};

extern const std::string_view kPolishSystem;
// Replaces summaries from one model request; returns how many it replaced.
std::size_t ai_polish(Atlas& atlas, ContentProvider* provider);

struct RunOptions {
  bool ai = false, json = false, full = false;
  bool colour_out = false, colour_err = false;
};

struct Sinks {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// `zelk atlas` from `cwd`: builds, optionally refines, writes .zelk/atlas.json
// and .zelk/atlas.md at the work-tree root and tells the story or prints the
// JSON; returns the exit status.
int run(const stdfs::path& cwd, const RunOptions& options, const AtlasEnv& env, ContentProvider* provider,
        const Sinks& sinks);

}  // namespace zelk::atlas
