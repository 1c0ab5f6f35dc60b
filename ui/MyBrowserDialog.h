#pragma once
// One off-screen browser of the browser library for one owner window: creates and destroys it,
// fetches its pixels and dirty rectangle, forwards the owner's input to it and turns its listener
// callbacks into UiNotifyMsg messages to the owner. Not a window itself. User-interface thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "ui/IVxJSListener.h"

class CMyBrowserDialog : public IVxJSListener {
public:
    CMyBrowserDialog() = default;
    ~CMyBrowserDialog() override;
    CMyBrowserDialog(const CMyBrowserDialog&) = delete;
    CMyBrowserDialog& operator=(const CMyBrowserDialog&) = delete;

    // Binds the library in dir (the game folder) and prepares its runtime under dir\Chrome.
    static void Setup(const std::string& dir);
    // Lets the library do its work; its listener callbacks arrive during this call.
    static void MessageProcess();

    void SetUrl(const std::string& url);  // an empty url keeps the old one
    void SetRect(const platform::RECT& rect);
    void SetZoom(double zoom);  // takes effect once, while the zoom is unset
    bool Create(platform::CWnd* owner);
    // Fetches the browser's pixels; true when the dirty rectangle covers the whole placement.
    bool UpdateOffscreen();
    void* GetBuffer();
    // The buffer's real extent: width x height 32-bit pixels, GetBufferSize() bytes.
    std::uint32_t GetBufferSize() const { return static_cast<std::uint32_t>(m_pixels.size()); }
    int GetBufferWidth() const { return m_bufferWidth; }
    int GetBufferHeight() const { return m_bufferHeight; }
    double GetZoom() const { return m_zoom; }
    const platform::RECT& GetDirtyRect() const { return m_dirty; }
    bool HasBrowser() const { return m_browser != nullptr; }
    // Draws the buffer onto the owner's memory bitmap (its client area), scaled back by 1 / zoom at
    // the placement. Nothing for a zoom of 0 or below or an empty buffer, and never more than the
    // buffer holds.
    void Draw(platform::PixelBuffer& ownerBitmap) const;
    void Destroy();

    void OnLog(int kind, int, const char* text) override;
    void OnLoadEnd(int, bool ready) override;
    bool OnQuery(int, int) override;
    bool OnPageText(int, const char* text) override;

    virtual int ForwardMouseMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    virtual int ForwardKeyMessage(const platform::MSG* msg);

private:
    double EffectiveZoom() const { return m_zoom < 0 ? 1.0 : m_zoom; }

    std::string m_url;
    platform::RECT m_rect{};
    void* m_browser = nullptr;
    platform::CWnd* m_owner = nullptr;
    std::vector<std::uint8_t> m_pixels;
    int m_bufferWidth = 0;
    int m_bufferHeight = 0;
    platform::RECT m_dirty{};
    bool m_zoomSet = false;
    double m_zoom = -1.0;
};
