/*
 * Shows a GIF or other picture resource in a static control and animates multi-frame GIFs. Load
 * first walks the GIF blocks to find the frame count and each frame's delay in hundredths of a
 * second. It then has gdk-pixbuf render that many composited frames; any other data decodes as one
 * still frame. Play and OnFrameTimer step through the frames with a one-shot timer armed with each
 * frame's delay, and DrawItem draws the active frame over the window's current pixels. After Load,
 * m_frames and m_delays always have the same length.
 */
#include "ui/GifControl.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/Resource.h"
#include "ui/Compose.h"
#include "ui/GdiPlusPngResource.h"

namespace {

// Id of the frame timer; WindowProc reacts only to this id.
constexpr platform::UINT_PTR kFrameTimer = 9988;

// Skips a run of GIF data sub-blocks starting at p; false when the data ends first.
bool SkipSubBlocks(const unsigned char* data, std::size_t size, std::size_t& p) {
    // Each sub-block is a length byte followed by that many bytes, and a zero length ends the run.
    // A length past the end leaves p beyond size, and the loop then reports the data as cut short.
    while (p < size) {
        unsigned n = data[p++];
        if (n == 0) return true;
        p += n;
    }
    return false;
}

// The composited frames of an animation, as many as delays says it has.
std::vector<std::unique_ptr<Bitmap>> DecodeFrames(const unsigned char* data, std::size_t size, std::size_t count) {
    std::vector<std::unique_ptr<Bitmap>> frames;
    // The loader is forced to GIF.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("gif", nullptr);
    if (loader == nullptr) return frames;
    bool ok = gdk_pixbuf_loader_write(loader, data, size, nullptr);
    // Close runs even after a failed write, and either failure yields no frames.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    GdkPixbufAnimation* animation = ok ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
    if (animation != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GTimeVal t{0, 0};
        // Time starts at 0 and each step advances it by exactly the shown frame's delay, so the
        // iterator moves one frame per step and the frames come out composited in order.
        GdkPixbufAnimationIter* iter = gdk_pixbuf_animation_get_iter(animation, &t);
        for (std::size_t i = 0; i < count; ++i) {
            auto frame = BitmapFromPixbuf(gdk_pixbuf_animation_iter_get_pixbuf(iter));
            // Stops at the first frame that BitmapFromPixbuf cannot take, so fewer frames than
            // count may come back.
            if (!frame) break;
            frames.push_back(std::move(frame));
            int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
            if (delay < 0) break;  // a still picture
            // The gdk-pixbuf delay is in milliseconds, while GTimeVal counts microseconds.
            g_time_val_add(&t, glong(delay) * 1000);
            gdk_pixbuf_animation_iter_advance(iter, &t);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_object_unref(iter);
    }
    g_object_unref(loader);
    return frames;
}

}  // namespace

std::vector<unsigned> GifFrameDelays(const unsigned char* data, std::size_t size) {
    std::vector<unsigned> delays;
    // Fewer than 13 bytes or no "GIF" signature gives no delays, and Load then decodes the data as
    // a still.
    if (size < 13 || std::string_view(reinterpret_cast<const char*>(data), 3) != "GIF") return {};
    std::size_t p = 13;
    // Bit 0x80 of the screen descriptor's packed byte marks a global colour table of 3 * 2^(n+1)
    // bytes, where n is its low three bits; n = 7 gives 768 bytes.
    if (data[10] & 0x80) p += 3u * (1u << ((data[10] & 7) + 1));
    unsigned pendingDelay = 0;
    while (p < size) {
        unsigned char block = data[p++];
        if (block == 0x3B) return delays;
        if (block == 0x21) {
            if (p >= size) return {};
            unsigned char label = data[p++];
            // A graphic control extension whose block is at least 4 bytes holds the next frame's
            // delay, little-endian, in the two bytes after the block's flags byte.
            if (label == 0xF9 && p + 4 < size && data[p] >= 4) pendingDelay = data[p + 2] | (data[p + 3] << 8);
            if (!SkipSubBlocks(data, size, p)) return {};
        } else if (block == 0x2C) {
            // The image descriptor's 9 bytes are position, size and a packed byte at offset 8
            // whose bits describe a local colour table, sized like the global one.
            if (p + 9 >= size) return {};
            unsigned char packed = data[p + 8];
            p += 9;
            if (packed & 0x80) p += 3u * (1u << ((packed & 7) + 1));
            ++p;  // LZW minimum code size
            if (!SkipSubBlocks(data, size, p)) return {};
            // Each image takes the delay of the control extension before it, and the delay is then
            // reset, so an image without one gets 0.
            delays.push_back(pendingDelay);
            pendingDelay = 0;
        } else {
            // Any other block byte gives an empty result, which sends Load to the still-picture
            // path.
            return {};
        }
    }
    return delays;  // no trailer: the frames read so far
}

CGifControl::~CGifControl() { DestroyWindow(); }

bool CGifControl::Load(platform::UINT id, const char* type) {
    // Stop comes first so no timer tick reaches the frames while they are cleared.
    Stop();
    m_frames.clear();
    m_delays.clear();
    auto bytes = platform::FindResource(type, id);
    if (bytes.empty()) return false;
    std::vector<unsigned> delays = GifFrameDelays(bytes.data(), bytes.size());
    std::vector<std::unique_ptr<Bitmap>> frames;
    // DecodeFrames is asked for as many frames as the block walk counted.
    if (!delays.empty()) {
        frames = DecodeFrames(bytes.data(), bytes.size(), delays.size());
    } else if (auto still = DecodePicture(bytes)) {
        frames.push_back(std::move(still));
        delays.push_back(0);
    }
    if (frames.empty()) return false;
    // Delays are cut to the number of decoded frames, so every frame has a delay and none is left
    // over.
    delays.resize(frames.size());
    m_frames = std::move(frames);
    m_delays = std::move(delays);
    m_nActiveFrame = 0;
    return true;
}

void CGifControl::SelectFrame(platform::UINT frame) {
    if (frame < m_frames.size()) m_nActiveFrame = frame;
}

void CGifControl::Play() {
    // A still picture has nothing to animate: it only shows.
    if (m_bPlaying) return;
    if (m_frames.size() < 2) {
        Invalidate(false);
        return;
    }
    m_nCurrentFrame = 0;
    SelectFrame(0);
    // GIF delays are in hundredths of a second and the timer counts milliseconds, so a delay of 5
    // arms it for 50 ms.
    SetTimer(kFrameTimer, m_delays[0] * 10);
    // m_nCurrentFrame names the frame to show on the next tick.
    m_nCurrentFrame = 1 % GetFrameCount();
    Invalidate(false);
    m_bPlaying = true;
}

void CGifControl::Stop() {
    if (!m_bPlaying) return;
    KillTimer(kFrameTimer);
    m_bPlaying = false;
}

void CGifControl::PreSubclassWindow() { ModifyStyle(0, platform::SS_OWNERDRAW | platform::SS_NOTIFY); }

void CGifControl::OnFrameTimer() {
    // Killing the timer first makes it one-shot; a tick after Stop, or with no frames, ends the
    // animation.
    KillTimer(kFrameTimer);
    if (!m_bPlaying || m_frames.empty()) return;
    SelectFrame(m_nCurrentFrame);
    // Every frame has its own delay: the timer is armed anew for each.
    SetTimer(kFrameTimer, m_delays[m_nCurrentFrame] * 10);
    // Example with three frames: Play shows frame 0 and sets the next to 1; the ticks then show 1,
    // 2, 0 and so on, each for its own delay.
    m_nCurrentFrame = (m_nCurrentFrame + 1) % GetFrameCount();
    Invalidate(false);
}

void CGifControl::DrawItem(platform::DRAWITEMSTRUCT* item) {
    const platform::RECT& client = item->rcItem;
    // The frame is drawn over what the window currently shows, so its transparent pixels let the
    // parent show through.
    platform::PixelBuffer mem = compose::ReadWindowPixels(m_hWnd, client);
    if (m_nActiveFrame < m_frames.size()) compose::DrawImage(mem, 0, 0, m_frames[m_nActiveFrame].get());
    compose::BlitToWindow(m_hWnd, mem);
}

platform::LRESULT CGifControl::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_TIMER:
            // Timer messages with other ids are swallowed, not passed on.
            if (wParam == kFrameTimer) OnFrameTimer();
            return 0;
        default:
            return CStatic::WindowProc(message, wParam, lParam);
    }
}
