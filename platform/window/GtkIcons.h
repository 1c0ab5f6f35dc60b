#pragma once
// Icons on the GTK presentation thread: the pictures of icon handles, and the tray icons, shown
// in the desktop's XEmbed tray (a status icon per icon of platform/ShellNotifyIcon.h).
#include <map>
#include <utility>

#include "platform/ShellNotifyIcon.h"

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace platform {

// The picture of an icon (a new reference), nullptr for no icon or an undecodable one.
GdkPixbuf* IconPixbuf(HICON icon);

// Presentation thread only.
class GtkTrayIcons {
public:
    GtkTrayIcons() = default;
    ~GtkTrayIcons();  // removes every icon from the tray
    GtkTrayIcons(const GtkTrayIcons&) = delete;
    GtkTrayIcons& operator=(const GtkTrayIcons&) = delete;

    void Apply(const NotifyIconState& state);
    void Remove(HWND hWnd, UINT uID);

private:
    std::map<std::pair<HWND, UINT>, GtkStatusIcon*> icons_;
};

}  // namespace platform
