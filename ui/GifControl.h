#pragma once
// The waiting animation: an owner-drawn static control that plays an animated GIF of the
// program's resources frame by frame, each frame for its own stored delay.
#include <memory>
#include <vector>

#include "platform/WindowControls.h"
#include "ui/Bitmap.h"

class CGifControl : public platform::CStatic {
public:
    ~CGifControl() override;

    // Decodes resource (type, id); false, nothing loaded, when it is missing or not a picture.
    bool Load(platform::UINT id, const char* type);
    void Play();
    void Stop();
    bool IsPlaying() const { return m_bPlaying; }
    platform::UINT GetFrameCount() const { return static_cast<platform::UINT>(m_frames.size()); }
    // The frame DrawItem shows, and the next one the timer will select.
    platform::UINT GetActiveFrame() const { return m_nActiveFrame; }
    platform::UINT GetCurrentFrame() const { return m_nCurrentFrame; }
    // Frame delays in hundredths of a second, one per frame.
    const std::vector<unsigned>& GetFrameDelays() const { return m_delays; }

    void PreSubclassWindow() override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    void DrawItem(platform::DRAWITEMSTRUCT* item) override;

private:
    void SelectFrame(platform::UINT frame);
    void OnFrameTimer();

    std::vector<std::unique_ptr<Bitmap>> m_frames;
    std::vector<unsigned> m_delays;
    platform::UINT m_nCurrentFrame = 0;
    platform::UINT m_nActiveFrame = 0;
    bool m_bPlaying = false;
};

// The frame delays stored in a GIF (hundredths of a second, one per image); empty when the bytes
// are not a GIF.
std::vector<unsigned> GifFrameDelays(const unsigned char* data, std::size_t size);
