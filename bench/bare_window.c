/* The peer of the launcher in page_bench: a bare WebKitGTK window of the
 * launcher's size showing one static page. It prints "ready" on stdout once
 * the page has loaded and a frame has been drawn, the same point the
 * launcher reports for its own page. With --no-compositing it paints straight
 * into the window, as the launcher does on a machine without a GPU. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{margin:0;background:#0b0c10;color:#e8e8ee;font:15px sans-serif}"
    "header{height:48px;display:flex;align-items:center;padding:0 16px;background:#12141b}"
    "main{padding:24px}</style></head><body>"
    "<header><strong>BARE</strong></header>"
    "<main><h1>A static page</h1><p>One view, no scripts of its own.</p></main>"
    "</body></html>";

static void on_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != NULL) {
    printf("ready\n");
    g_object_unref(value);
  } else {
    printf("not ready: %s\n", error != NULL ? error->message : "unknown");
    g_clear_error(&error);
  }
  fflush(stdout);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, (gpointer)on_load, NULL);
  static const char kDrawn[] = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";
  webkit_web_view_call_async_javascript_function(view, kDrawn, -1, NULL, NULL, NULL, NULL, on_drawn, NULL);
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "bare_window: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 780);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (argc > 1 && g_strcmp0(argv[1], "--no-compositing") == 0)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const GdkRGBA background = {11 / 255.0, 12 / 255.0, 16 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
