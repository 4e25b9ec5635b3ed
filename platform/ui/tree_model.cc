/*
 * Copies a string column of a model's top-level rows into a vector, without descending into child
 * rows.
 */
#include "tree_model.h"

namespace platform::ui {

std::vector<std::string> columnTexts(GtkTreeModel* model, int column) {
  std::vector<std::string> out;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, column, &text, -1);
    out.emplace_back(text ? text : "");
    // The get above returned a newly allocated copy.
    g_free(text);
  }
  return out;
}

}  // namespace platform::ui
