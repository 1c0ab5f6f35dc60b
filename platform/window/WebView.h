#pragma once
// The HTML view's host: a child window that shows web pages through WebKitGTK. The page is a
// native widget that the GTK back end keeps over the window's client area (following its place,
// size and visibility); without the GTK back end the view shows nothing and Navigate fails.
//
// Navigation decisions and load ends reach the window's own thread as virtual calls:
// OnBeforeNavigate for every navigation the page or one of its frames asks for (linkClick when the
// user clicked a link, also one that opens a new window), whose false cancels it;
// OnNavigateComplete when a new page starts replacing the one on display (frames not included);
// and OnDocumentComplete once that page has loaded.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Window.h"

namespace platform {

class CWebView : public CWnd {
public:
    ~CWebView() override;
    // Loads an address (any scheme WebKit knows). False without a view.
    bool Navigate(const std::string& url);
    // The address of the page on display (UTF-8 as WebKit gives it), empty before the first load.
    std::string GetLocationURL() const;
    // Runs a script in the page (fire and forget).
    void RunScript(const std::string& script);

    virtual bool OnBeforeNavigate(const std::string& url, bool linkClick);
    virtual void OnNavigateComplete(const std::string& url);
    virtual void OnDocumentComplete(const std::string& url);
    // Whether a right click shows the page's context menu (default: yes).
    void EnableContextMenu(bool enable);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    struct Event;
    struct View;

private:
    void CreateView();
    void DestroyView();

    std::shared_ptr<View> view_;  // shared with the presentation thread's work for the page
};

}  // namespace platform
