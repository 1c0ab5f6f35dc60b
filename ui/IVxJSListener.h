#pragma once
// The browser library's listener interface: the library calls it, the program implements it.
// The library is built separately (peers/zezoruvid stands in for it), so the order of these
// virtual operations is a binary contract and must not change.

class IVxJSListener {
public:
    // A log line of the browser.
    virtual void OnLog(int, int, const char* text) = 0;
    // The page finished loading when ready is true.
    virtual void OnLoadEnd(int, bool ready) = 0;
    virtual bool OnQuery(int, int) = 0;
    // A text that the page hands to the program.
    virtual bool OnPageText(int, const char* text) = 0;
    virtual ~IVxJSListener() = default;
};
