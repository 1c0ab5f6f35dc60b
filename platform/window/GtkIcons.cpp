#include "platform/window/GtkIcons.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <string>

#include "platform/CodePage.h"
#include "platform/Icon.h"
#include "platform/Message.h"

// GtkStatusIcon is the way GTK 3 puts an icon into an XEmbed tray; it is marked deprecated only
// because GTK 4 drops trays altogether.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform {

namespace {

struct IconKey {
    HWND hWnd;
    UINT uID;
};

UINT MouseMessage(const GdkEventButton* event) {
    bool down = event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS;
    bool twice = event->type == GDK_2BUTTON_PRESS;
    switch (event->button) {
    case 1:
        return twice ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case 3:
        return twice ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case 2:
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
        return 0;
    }
}

gboolean OnButton(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* key = static_cast<const IconKey*>(data);
    if (UINT message = MouseMessage(event)) DeliverNotifyIconClick(key->hWnd, key->uID, message);
    return TRUE;
}

void OnEmbedded(GtkStatusIcon* icon, GParamSpec*, gpointer data) {
    auto* key = static_cast<const IconKey*>(data);
    DeliverNotifyIconEmbedded(key->hWnd, key->uID, gtk_status_icon_is_embedded(icon));
}

void FreeKey(gpointer data, GClosure*) { delete static_cast<IconKey*>(data); }

// Whether an XEmbed tray host runs on the screen (it owns the screen's tray selection). False also
// where that cannot be known (not X11).
bool TrayHostRuns() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    Display* x = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
#else
    return false;
#endif
}

}  // namespace

GdkPixbuf* IconPixbuf(HICON icon) {
    auto bytes = IconImage(icon);
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

GtkTrayIcons::~GtkTrayIcons() {
    for (auto& [key, icon] : icons_) {
        gtk_status_icon_set_visible(icon, FALSE);
        g_object_unref(icon);
    }
}

void GtkTrayIcons::Apply(const NotifyIconState& state) {
    const NOTIFYICONDATA& d = state.data;
    GtkStatusIcon*& icon = icons_[{d.hWnd, d.uID}];
    const bool added = icon == nullptr;
    if (added) {
        icon = gtk_status_icon_new();
        for (const char* signal : {"button-press-event", "button-release-event"}) {
            g_signal_connect_data(icon, signal, G_CALLBACK(OnButton), new IconKey{d.hWnd, d.uID}, FreeKey,
                                  GConnectFlags(0));
        }
        g_signal_connect_data(icon, "notify::embedded", G_CALLBACK(OnEmbedded), new IconKey{d.hWnd, d.uID}, FreeKey,
                              GConnectFlags(0));
        // Without a tray host the icon waits for one; those who wait for the embedding learn it now.
        if (!TrayHostRuns()) DeliverNotifyIconEmbedded(d.hWnd, d.uID, false);
    }
    if (GdkPixbuf* pixbuf = IconPixbuf(d.hIcon)) {
        gtk_status_icon_set_from_pixbuf(icon, pixbuf);
        g_object_unref(pixbuf);
    } else {
        gtk_status_icon_set_from_icon_name(icon, "application-x-executable");
    }
    // The balloon has no place in an XEmbed tray: its title and text become the tooltip when there is
    // no tip of its own.
    std::string tip = d.szTip.empty() ? d.szInfoTitle + (d.szInfo.empty() ? "" : "\n" + d.szInfo) : d.szTip;
    gtk_status_icon_set_tooltip_text(icon, AnsiToUtf8(tip).c_str());
    gtk_status_icon_set_visible(icon, TRUE);
    if (added) DeliverNotifyIconOffered(d.hWnd, d.uID);
}

void GtkTrayIcons::Remove(HWND hWnd, UINT uID) {
    auto it = icons_.find({hWnd, uID});
    if (it == icons_.end()) return;
    gtk_status_icon_set_visible(it->second, FALSE);
    g_object_unref(it->second);
    icons_.erase(it);
}

}  // namespace platform

G_GNUC_END_IGNORE_DEPRECATIONS
