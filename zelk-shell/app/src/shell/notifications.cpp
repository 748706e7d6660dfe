/*
 * Answers the page's notification commands: the two permission questions at once, and a
 * notification after checking its title and body. Valid texts are copied into a task for the
 * caller's spawner, which shows them through libnotify and then answers. Malformed calls are
 * answered directly and start no task.
 */
#include "shell/notifications.hpp"

#include <mutex>

#include <fmt/format.h>
#include <libnotify/notify.h>

namespace zelk_shell::notifications {

namespace {

constexpr const char* kApp = "Zelk";

// The title and body of a "notify" call: {"options": {"title", "body"?}}.
std::optional<std::string> text_of(const zelk::Json& options, const char* key, bool required, std::string* error) {
  auto it = options.find(key);
  // A missing or null optional key is simply absent and leaves the error empty. A null required
  // key passes on to the type check below and is refused as not being a string.
  if (it == options.end() || (!required && it->is_null())) {
    if (required) *error = fmt::format("missing required key {}", key);
    return std::nullopt;
  }
  if (!it->is_string()) {
    *error = fmt::format("invalid type for {}: expected a string", key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::string invalid(const std::string& what) {
  return fmt::format("invalid args `options` for command `plugin:notification|notify`: {}", what);
}

// Calls done once on each path. libnotify is initialised by the first notification, and a failed
// attempt is tried again by the next one.
void show(const std::string& title, const std::string& body, const Answer& done) {
  static std::mutex mutex;  // libnotify keeps one process-wide connection
  std::lock_guard lock(mutex);
  if (!notify_is_initted() && !notify_init(kApp)) return done(false, zelk::Json("notifications are unavailable"));
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  // The message is copied out here because the GError that owns it is freed on the next line.
  std::string why = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  g_object_unref(n);
  if (!shown) return done(false, zelk::Json(fmt::format("the notification was not shown: {}", why)));
  done(true, zelk::Json(nullptr));
}

}  // namespace

bool answer(const std::string& command, const zelk::Json& args, const Spawn& spawn, const Answer& done) {
  // The program may always notify: there is no per-site permission here.
  if (command == "is_permission_granted") {
    done(true, zelk::Json(true));
    return true;
  }
  if (command == "request_permission") {
    done(true, zelk::Json("granted"));
    return true;
  }
  if (command != "notify") return false;
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) {
    done(false, zelk::Json(invalid("expected an object")));
    return true;
  }
  const auto& options = args["options"];
  std::string error;
  auto title = text_of(options, "title", true, &error);
  if (!title) {
    done(false, zelk::Json(invalid(error)));
    return true;
  }
  auto body = text_of(options, "body", false, &error);
  // An absent body and a body of the wrong type both come back as no value; only the error text
  // tells them apart.
  if (!error.empty()) {
    done(false, zelk::Json(invalid(error)));
    return true;
  }
  // The texts are captured by value, since the call's arguments may be gone when the task runs. An
  // absent body becomes an empty one, which show() passes to libnotify as null.
  spawn([title = *title, body = body.value_or(""), done] { show(title, body, done); });
  return true;
}

}  // namespace zelk_shell::notifications
