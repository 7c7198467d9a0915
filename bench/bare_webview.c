/* The yardstick for the start-up benchmark: a bare WebKitGTK window with the
 * pill's shape showing the same page, and nothing else (no bridge, no tray).
 * Prints "bare: page loaded at <unix microseconds>" on standard error.
 *   bare_webview PAGE.html */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) fprintf(stderr, "bare: page loaded at %lld\n", (long long)g_get_real_time());
}

int main(int argc, char **argv) {
  gchar *page = NULL;
  if (argc != 2 || !g_file_get_contents(argv[1], &page, NULL, NULL)) {
    fprintf(stderr, "usage: bare_webview PAGE.html\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_widget_set_size_request(window, 360, 76);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (rgba) gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *view = webkit_web_view_new();
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(page);
  return 0;
}
