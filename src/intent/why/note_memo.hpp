#pragma once
// The checkpoint `id` of a commit's note, remembered per note blob in the
// repository's cache. The text report shows only that id, and finding it
// reads the whole note (megabytes in a large repository) to be sure it is a
// checkpoint record; what a blob holds never changes under its id, so a note
// read once is not read again. Private to the module.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::why::note_memo {

// The id remembered for the note blob (40 hex digits), if any.
std::optional<std::string> recall(const std::string& workdir, std::string_view blob);
// Remembers it when the repository has its `.zelk` folder (none is created).
// Without `wait`, a memory another process is writing is left to it, and
// nothing is remembered.
void remember(const std::string& workdir, std::string_view blob, std::string_view id, bool wait = true);

// The same in two steps, for a reader that knows the blob before its id: the
// memory's lock taken, the memory read and its new file made here, while the
// note is still being read; `finish` writes it with the id and puts it in
// place. Let go unfinished, it leaves the memory as it was.
class Remembering {
 public:
  Remembering(const std::string& workdir, std::string_view blob, bool wait = true);
  Remembering(const Remembering&) = delete;
  Remembering& operator=(const Remembering&) = delete;
  ~Remembering();
  // Once.
  void finish(std::string_view id);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace zelk::why::note_memo
