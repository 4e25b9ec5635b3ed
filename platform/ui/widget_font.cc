/*
 * Sets a font on a widget, then recursively on its container children.
 */
#include "widget_font.h"

namespace platform::ui {

void setFontRecursive(GtkWidget* widget, const char* font) {
  PangoFontDescription* desc = pango_font_description_from_string(font);
  gtk_widget_modify_font(widget, desc);
  // The widget's style keeps its own copy.
  pango_font_description_free(desc);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) setFontRecursive(GTK_WIDGET(c->data), font);
    // Frees the list only; the children stay with their container.
    g_list_free(children);
  }
}

}  // namespace platform::ui
