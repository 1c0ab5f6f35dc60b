#pragma once
// The web engine behind CWebView: WebKitGTK, in a module of its own (vorn-webengine.so, built from
// webengine/) that the layer loads when the first web view is made. WebKit's libraries are many and
// take long to load, so the program does not load them at start.
//
// The module exports VornWebEngine(), the table below. Every call runs on the GTK back end's
// presentation thread, and so do the events.
#include <gtk/gtk.h>

extern "C" {

// What a view reports to its owner, with the data given when it was made.
struct VornWebEngineEvents {
    // A navigation of the page or a frame (linkClick: the user clicked a link, also one that opens a
    // new window) waits for AnswerNavigation(decision, ...).
    void (*navigation)(void* data, void* decision, const char* url, bool linkClick);
    // The page's load moved on (url: the address on display, never null): started, a new page
    // replaces the one on display (committed), or the page has loaded (finished).
    enum Load { kLoadStarted, kLoadRedirected, kLoadCommitted, kLoadFinished };
    void (*loadChanged)(void* data, const char* url, Load load);
    // Whether a right click shows the page's context menu.
    bool (*contextMenu)(void* data);
};

struct VornWebEngineTable {
    // A new view (a widget owned by the caller, released with g_object_unref) in the engine's context.
    GtkWidget* (*createView)(const VornWebEngineEvents* events, void* data);
    void (*load)(GtkWidget* view, const char* url);
    // Runs a script in the page (fire and forget).
    void (*runScript)(GtkWidget* view, const char* script);
    void (*answerNavigation)(void* decision, bool allow);
    // Releases what the views shared: the presentation thread ends after it; a later createView starts anew.
    void (*shutdown)();
};

const VornWebEngineTable* VornWebEngine();
}
