// What the window test needs that xdotool does not do without a window manager:
//   x_helper close WINDOW_ID   asks the window to close (WM_DELETE_WINDOW), as a window manager's close button
//   x_helper shot FILE.png     writes a picture of the whole screen
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int closeWindow(const char* id) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Window w = static_cast<Window>(std::strtoul(id, nullptr, 0));
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const Status ok = XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return ok ? 0 : 1;
}

int screenshot(const char* file) {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!shot) return 1;
  const gboolean saved = gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return closeWindow(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "shot") == 0) return screenshot(argv[2]);
  std::fprintf(stderr, "usage: x_helper close WINDOW_ID | shot FILE.png\n");
  return 2;
}
