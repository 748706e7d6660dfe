// The yardstick of the desktop program's measurements: a bare WebKitGTK
// window with one script-message handler that answers every message at once.
// It loads a page of the same shape as the program's console from memory and
// prints "loaded" when the load has finished; with --roundtrips N the page
// sends N messages one after the other and prints the mean time of one.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "\"/home\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("loaded\n");
    std::fflush(stdout);
  }
}

void on_console(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  int roundtrips = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--roundtrips") == 0) roundtrips = std::atoi(argv[i + 1]);
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message_with_reply), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-received::log", G_CALLBACK(on_console), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "log");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  std::string page =
      "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head><body>"
      "<form><input name=n><textarea name=a>{}</textarea><button>Invoke</button></form><pre id=out></pre><script>";
  if (roundtrips > 0)
    page += "(async () => { const n = " + std::to_string(roundtrips) +
            "; const t0 = performance.now(); for (let i = 0; i < n; i++) await "
            "window.webkit.messageHandlers.bare.postMessage(JSON.stringify({name: 'home_dir', args: {}})); "
            "window.webkit.messageHandlers.log.postMessage('roundtrip-ms ' + ((performance.now() - t0) / n)); })();";
  page += "</script></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "file:///bare/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
