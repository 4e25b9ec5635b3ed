// icon_export DIR: writes the program's own window icon (its artwork, drawn
// with cairo) as DIR/SIZE.png for the desktop's icon theme, so that menus
// show the icon the window shows. ICON_NAMESPACE names the program's
// artwork (stackwise::art or framepin::art).
#include <cstdio>
#include <string>

#include "artwork.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const std::string path = std::string(argv[1]) + "/" + std::to_string(size) + ".png";
    auto pixbuf = ICON_NAMESPACE::icon(size);
    GError* error = nullptr;
    if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "icon_export: cannot write %s: %s\n", path.c_str(), error ? error->message : "no icon");
      if (error) g_error_free(error);
      return 1;
    }
  }
  return 0;
}
