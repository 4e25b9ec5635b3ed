/*
 * Builds the message, question and about boxes in two styles. The ask functions block in
 * gtk_dialog_run, which keeps the main loop turning, and return the answer. The show functions
 * return the box at once, and it destroys itself on its first response, so a caller must not use
 * the pointer after that.
 */
#include "message_box.h"

#include "dialog_units.h"
#include "widget_font.h"

namespace platform::ui {

bool askYesNo(GtkWindow* owner, const std::string& text) {
  // The text goes through "%s" because the argument is a printf format: a '%' in it would
  // otherwise be read as a conversion.
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                          "%s", text.c_str());
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box gives a different response and so counts as No.
  return response == GTK_RESPONSE_YES;
}

bool askReplace(GtkWindow* owner, const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "%s already exists. Replace it?", name);
  // GTK has already formatted the name into its own label text, so the copy can go.
  g_free(name);
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(box), GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), kReplaceButton, GTK_RESPONSE_ACCEPT);
  // Cancel is both the default and the focused button, so a stray Enter keeps the existing file.
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(cancel);
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response == GTK_RESPONSE_ACCEPT;
}

// The name is converted for display because file names need not be UTF-8, which GTK text must be.
// "/tmp/a.ass" with ENOENT reads "/tmp/a.ass: No such file or directory" in English.
std::string describeFileError(const std::string& path, int errorNumber) {
  gchar* name = g_filename_display_name(path.c_str());
  std::string text = std::string(name) + ": " + g_strerror(errorNumber);
  g_free(name);
  return text;
}

GtkWidget* showMessageBox(GtkWindow* owner, GtkMessageType type, const std::string& title,
                          const std::string& text) {
  // Replaces invalid bytes, so text from elsewhere cannot break the label.
  gchar* shown = g_utf8_make_valid(text.c_str(), -1);
  GtkWidget* box = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", shown);
  g_free(shown);
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(box);
  return box;
}

GtkWidget* showFileError(GtkWindow* owner, const std::string& title, const std::string& action,
                         const std::string& path, int errorNumber) {
  return showMessageBox(owner, GTK_MESSAGE_ERROR, title, action + " " + describeFileError(path, errorNumber));
}

GtkWidget* showAboutBox(GtkWindow* owner, const AboutBox& about) {
  GtkWidget* box = gtk_dialog_new_with_buttons(about.title.c_str(), owner, GTK_DIALOG_MODAL, "OK",
                                               GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  // The size is applied only when both units are positive; otherwise the box fits its content.
  if (about.widthUnits > 0 && about.heightUnits > 0) setDialogSize(box, about.widthUnits, about.heightUnits);
  GtkWidget* row = gtk_hbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 8);
  // The image takes its own reference to the pixbuf, so the caller keeps the one it holds.
  if (about.icon) gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(about.icon), FALSE, FALSE, 0);
  GtkWidget* texts = gtk_vbox_new(FALSE, 4);
  for (const std::string& line : about.lines) {
    GtkWidget* label = gtk_label_new(line.c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5f);
    gtk_box_pack_start(GTK_BOX(texts), label, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE, 0);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  if (about.font) setFontRecursive(box, about.font);
  gtk_widget_show_all(box);
  return box;
}

}  // namespace platform::ui
