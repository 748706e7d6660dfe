/*
 * Turns a dialog request from the page into a GTK file chooser or message box and sends back what
 * the user did. The request is parsed first, then shown, and the dialog is kept in one global slot
 * until its response signal arrives. The response handler builds the value, and a common last step
 * empties the slot, destroys the dialog and calls the answer. Nothing blocks while the user
 * decides: the call returns as soon as the dialog is on screen.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "cmd_dialog/cmd_dialog.hpp"

namespace zelk_shell::dialogs {

namespace {

namespace cd = cmd_dialog;

// The dialog that is open, and how it answers.
struct Open {
  // Which of the two it is decides how finish() disposes of it, so native must match the object
  // stored here.
  GObject* object = nullptr;  // a GtkFileChooserNative or a GtkMessageDialog
  bool native = false;
  cd::FileDialog file;
  Answer done;
};
// Empty means no dialog is open. It is read and changed without a lock, which relies on everything
// here running on the main loop.
std::unique_ptr<Open> g_open;

// Moves the dialog out of the slot before destroying it and before answering. A response raised
// during the destruction then finds no open dialog and is ignored, and the answer's receiver may
// ask for another dialog without being told that one is open.
void finish(bool ok, const zelk::Json& value) {
  if (!g_open) return;
  std::unique_ptr<Open> open = std::move(g_open);
  if (open->native) {
    // Destroying a native dialog does not drop the reference its creator got, so that is released
    // separately. A message dialog is a toplevel widget, and gtk_widget_destroy is enough for it.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->object));
    g_object_unref(open->object);
  } else {
    gtk_widget_destroy(GTK_WIDGET(open->object));
  }
  open->done(ok, value);
}

// Cancelling or closing leaves the list empty, and file_reply turns that and the request's own
// options into the value. The reply is built while the slot is still filled, since finish()
// empties it.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer) {
  if (!g_open || G_OBJECT(dialog) != g_open->object) return;
  std::vector<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      picked.emplace_back(static_cast<const char*>(n->data));
      // GTK hands over both the list and each name in it, so the names are freed here and the list
      // nodes after the loop.
      g_free(n->data);
    }
    g_slist_free(names);
  }
  finish(true, cd::file_reply(g_open->file, picked));
}

// The response code is not looked at: pressing the button and closing the window both answer null.
void on_message_response(GtkDialog* dialog, gint, gpointer) {
  if (!g_open || G_OBJECT(dialog) != g_open->object) return;
  finish(true, nullptr);
}

void show_file(cd::FileDialog d, const Answer& done) {
  const GtkFileChooserAction action = d.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback = d.save ? "Save File" : d.directory ? "Open Folder" : "Open File";
  GtkFileChooserNative* n = gtk_file_chooser_native_new(d.title ? d.title->c_str() : fallback, nullptr, action,
                                                        d.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(n);
  gtk_file_chooser_set_select_multiple(chooser, d.multiple);
  gtk_file_chooser_set_create_folders(chooser, d.can_create_directories);
  if (d.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // An existing folder is opened as it is. For a save, "/tmp/out/report.txt" opens "/tmp/out" if
  // that folder exists and proposes the name "report.txt"; a missing folder still leaves the name
  // proposed. For an open, the path is preselected as a file.
  if (d.default_path && !d.default_path->empty()) {
    if (g_file_test(d.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, d.default_path->c_str());
    } else if (d.save) {
      gchar* dir = g_path_get_dirname(d.default_path->c_str());
      gchar* base = g_path_get_basename(d.default_path->c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, d.default_path->c_str());
    }
  }
  for (const cd::Filter& f : d.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // The slot is filled before the signal is connected and the dialog shown, because the handler
  // compares its sender with the stored object. The request is moved away here and must not be
  // read below.
  g_open = std::make_unique<Open>(Open{G_OBJECT(n), true, std::move(d), done});
  g_signal_connect(n, "response", G_CALLBACK(on_file_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(n));
}

void show_message(const cd::MessageDialog& m, const Answer& done) {
  const GtkMessageType type = m.kind == cd::MessageDialog::Kind::warning ? GTK_MESSAGE_WARNING
                              : m.kind == cd::MessageDialog::Kind::error  ? GTK_MESSAGE_ERROR
                                                                          : GTK_MESSAGE_INFO;
  // The text is shown as text: "%s" keeps markup and format characters inert.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", m.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), m.ok_label ? m.ok_label->c_str() : "OK", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), m.title ? m.title->c_str() : "Zelk");
  g_open = std::make_unique<Open>(Open{G_OBJECT(dialog), false, {}, done});
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace

// Arguments are checked before the slot, so a malformed request gets its own error even while a
// dialog is open. True means the command was recognised and is answered through done, now or
// later; false means done was not called.
bool answer(const std::string& command, const zelk::Json& args, const Answer& done) {
  if (command != "open" && command != "save" && command != "message") return false;
  if (command == "message") {
    auto m = cd::read_message_dialog(args);
    if (!m) return done(false, zelk::Json(m.error().message)), true;
    if (g_open) return done(false, zelk::Json(kBusy)), true;
    show_message(*m, done);
    return true;
  }
  auto d = cd::read_file_dialog(command, args);
  if (!d) return done(false, zelk::Json(d.error().message)), true;
  if (g_open) return done(false, zelk::Json(kBusy)), true;
  show_file(std::move(*d), done);
  return true;
}

}  // namespace zelk_shell::dialogs
