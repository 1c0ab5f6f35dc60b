// The floor of any GTK launcher: a GTK 3 program that shows one window of the launcher's size and
// paints it. bench/startup.sh times the launcher's first painted window against this one's.
#include <gtk/gtk.h>

namespace {

constexpr int kSkinWidth = 1011;
constexpr int kSkinHeight = 726;

gboolean Paint(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 0.06, 0.13, 0.17);
    cairo_paint(cr);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), kSkinWidth, kSkinHeight);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(Paint), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
