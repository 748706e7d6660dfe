#pragma once
// What command bodies reach besides their arguments: the caller's context,
// the runtime, the windows, the page's events and the state objects that the
// program registers at start-up. Every member that a test does not set has a
// working default or is checked before use.

#include <any>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/runtime.hpp"
#include "zelk_agents/events.hpp"

namespace zelk_shell::dispatch {

// The program's windows as the window commands see them.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool has_window(const std::string& label) = 0;
  // Asks the event loop to move the window with the pointer; false when the
  // request cannot be handed to the loop.
  virtual bool start_drag(const std::string& label) = 0;
  virtual bool show_window(const std::string&) { return false; }
  virtual bool hide_window(const std::string&) { return false; }
  virtual bool window_visible(const std::string&) { return false; }
};

// The desktop's clipboard as the clip commands use it, on the event loop.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual bool has_image() = 0;
  // Decodes the image (PNG or JPEG, by its content) and puts it on the
  // clipboard; the decoder's text on failure.
  virtual std::optional<std::string> set_image(std::string_view bytes) = 0;
};

// The HUD's process-wide settings: whether it may show, and the page's mode
// (0 none, 1 sidebar, 2 minimal, 3 ambient).
struct HudState {
  std::atomic<bool> enabled{true};
  std::atomic<int> mode{0};
};

// The state objects of the program, one per type.
class StateRegistry {
 public:
  template <class T>
  void put(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> objects_;
};

struct Services {
  zelk::repo::Context context;
  zelk::runtime::Runtime* runtime = nullptr;  // nullptr: the shared runtime
  std::shared_ptr<WindowHost> windows;
  std::shared_ptr<zelk_agents::EventSink> events;
  std::shared_ptr<Clipboard> clipboard;  // none without a display
  StateRegistry state;
  // Told of every fault (an exception reaching a body's edge) before the call
  // fails; the crash reporter records it.
  std::function<void(const std::string& command, const std::string& what)> on_fault;

  zelk::runtime::Runtime& rt() const { return runtime ? *runtime : zelk::runtime::Runtime::shared(); }
};

}  // namespace zelk_shell::dispatch
