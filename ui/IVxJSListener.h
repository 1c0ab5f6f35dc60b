#pragma once
// The browser library's listener interface: the library calls it, the program implements it.
// The library is built separately (peers/zezoruvid stands in for it), so the order of these
// virtual operations is a binary contract and must not change.

// What a log line is about: OnLog's first argument.
enum BrowserLogKind : int {
    kBrowserLogLoadFailed = 0,  // a page did not load
    kBrowserLogConsole = 1,     // a page wrote to its console (log, info, debug)
    kBrowserLogConsoleWarning = 2,
    kBrowserLogConsoleError = 3,
};

class IVxJSListener {
public:
    // A log line of the browser, of a BrowserLogKind.
    virtual void OnLog(int kind, int, const char* text) = 0;
    // The page finished loading when ready is true.
    virtual void OnLoadEnd(int, bool ready) = 0;
    virtual bool OnQuery(int, int) = 0;
    // A text that the page hands to the program.
    virtual bool OnPageText(int, const char* text) = 0;
    virtual ~IVxJSListener() = default;
};
