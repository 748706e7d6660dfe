// A stand-in for the desktop's notification server on the session bus: it
// takes the server's name, answers the calls a client makes, and prints each
// notification it is given ("notify <summary>|<body>"), one line each.

#include <cstdio>
#include <string>

#include <gio/gio.h>

namespace {

// GDBus checks incoming calls against this description, so a call whose argument types differ from
// it gets an error and never reaches `on_call`. The types here and the replies built below must
// therefore change together.
const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Incremented before use, so the first notification gets id 1 and 0 is never handed out first. The
// id a client asks to replace is not looked at: a replacement gets a fresh id too.
guint32 next_id = 0;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  if (m == "Notify") {
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Children 3 and 4 follow the application name, the replaced id and the icon. "&s" borrows the
    // text from `params`, so nothing is freed here and the pointers must not outlive the call.
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    std::printf("notify %s|%s\n", summary ? summary : "", body ? body : "");
    // Piped output is block buffered, so without the flush a reader would wait for a line that is
    // still in memory. Flushing before the reply means the line is out once the client has its id.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++next_id));
  } else if (m == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "zelk", "1", "1.2"));
  } else {
    // CloseNotification lands here and gets an empty reply; no NotificationClosed signal is
    // emitted.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main() {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, gpointer data) {
        auto* node = static_cast<GDBusNodeInfo*>(data);
        // Done once the bus is connected but before the name is requested, so a client that sees
        // the name finds the object already there.
        g_dbus_connection_register_object(c, "/org/freedesktop/Notifications", node->interfaces[0], &kVtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        // Printed once the name is owned, so a parent process can wait for this line before it
        // sends anything.
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("lost the name\n");
        std::fflush(stdout);
      },
      info, nullptr);
  g_main_loop_run(loop);
  return 0;
}
