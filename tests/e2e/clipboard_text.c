/* Prints the text on the clipboard, as a program pasting it would get it,
 * or exits with 1 when the clipboard holds no text.
 * Usage: clipboard_text */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (!text) return 1;
  fputs(text, stdout);
  g_free(text);
  return 0;
}
