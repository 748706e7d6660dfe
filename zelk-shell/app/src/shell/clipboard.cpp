/*
 * Lets the clip commands ask whether the desktop clipboard holds an image and put one there.
 * Encoded bytes are recognised by their signature, decoded by a GdkPixbuf loader and handed to GTK
 * as a pixbuf. An empty result means the image was set; otherwise it holds the error text.
 */
#include "shell/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

namespace zelk_shell::clipboard {

namespace {

class GtkClipboard final : public dispatch::Clipboard {
 public:
  bool has_image() override { return gtk_clipboard_wait_is_image_available(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); }

  std::optional<std::string> set_image(std::string_view b) override {
    // Only PNG and JPEG are taken, told by their content, whatever the name says.
    const char* type = nullptr;
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) type = "png";
    else if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") type = "jpeg";
    if (!type) return std::string("The image format could not be determined");
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
      std::string text = error ? error->message : "no image loader";
      if (error) g_error_free(error);
      return text;
    }
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(b.data()), b.size(), &error);
    // The loader is closed even after a failed write, as GdkPixbuf requires before it is released.
    // Close then gets no error slot, because a GError that is already set must not be written
    // over.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    // The pixbuf belongs to the loader, so the loader is released only after the clipboard has
    // been given the image.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<std::string> failed;
    if (!pixbuf) {
      failed = error ? std::string(error->message) : std::string("the image could not be decoded");
    } else {
      gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
    return failed;
  }
};

}  // namespace

std::shared_ptr<dispatch::Clipboard> make_gtk_clipboard() { return std::make_shared<GtkClipboard>(); }

}  // namespace zelk_shell::clipboard
