// stackwise artwork, drawn with cairo when the dialog opens: the background
// that fills the window, the banner under the style list and the program
// icon. Sizes are those of the dialog's picture controls in pixels.
//
// Thread safety: GTK main thread only (the pixbufs are GObjects).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "gobject_ref.h"

namespace stackwise::art {

inline constexpr int kBackgroundWidth = 479, kBackgroundHeight = 323;
inline constexpr int kBannerWidth = 320, kBannerHeight = 80;

platform::ui::GObjectRef<GdkPixbuf> background();
platform::ui::GObjectRef<GdkPixbuf> banner();
platform::ui::GObjectRef<GdkPixbuf> icon(int size);  // square, e.g. 16, 32 or 48

}  // namespace stackwise::art
