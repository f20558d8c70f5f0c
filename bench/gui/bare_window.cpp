// The yardstick for the time to the workspace: the engine as it comes, and
// nothing else. One GTK window of the program's size holding one web view on
// the default web context with default settings, loading the address it is
// given. No scheme, script, setting or process tuning of any kind: whatever
// the program does on its way to the same page shows against this.
//
//   bare_window TITLE URL
//
// SIGTERM and SIGINT end the loop as closing the window does, so that the
// engine's own processes wind down as they would for a user.

#include <csignal>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    g_printerr("usage: %s TITLE URL\n", argv[0]);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_main();
  return 0;
}
