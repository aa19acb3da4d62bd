// The baseline of the window benchmark: the least a WebKitGTK window can do,
// a hidden window whose view loads a blank page and is shown once it has
// ("blank window"); with --at-once, shown at once while the page loads
// ("blank window at once").
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool at_once = argc > 1 && std::strcmp(argv[1], "--at-once") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), at_once ? "blank window at once" : "blank window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 720);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  if (at_once) {
    gtk_widget_show(window);
  } else {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer w) {
                       if (e == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(w));
                     }),
                     window);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  gtk_main();
  return 0;
}
