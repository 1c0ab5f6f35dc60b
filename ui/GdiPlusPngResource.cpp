#include "ui/GdiPlusPngResource.h"

#include "platform/Resource.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

std::uint32_t Premultiplied(const guchar* p, bool hasAlpha) {
    const std::uint32_t a = hasAlpha ? p[3] : 255;
    auto scale = [a](guchar c) { return (static_cast<std::uint32_t>(c) * a + 127) / 255; };
    return (a << 24) | (scale(p[0]) << 16) | (scale(p[1]) << 8) | scale(p[2]);
}

std::unique_ptr<Bitmap> FromPixbuf(GdkPixbuf* pixbuf) {
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return nullptr;
    }
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = gdk_pixbuf_get_width(pixbuf);
    bitmap->height = gdk_pixbuf_get_height(pixbuf);
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* rows = gdk_pixbuf_read_pixels(pixbuf);
    bitmap->pixels.resize(static_cast<size_t>(bitmap->width) * bitmap->height);
    for (int y = 0; y < bitmap->height; ++y) {
        const guchar* row = rows + static_cast<size_t>(y) * stride;
        for (int x = 0; x < bitmap->width; ++x) {
            bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x] = Premultiplied(row + x * channels, hasAlpha);
        }
    }
    return bitmap;
}

// The pictures that holders hold, by resource: a skin picture that many controls draw (the background
// behind every skinned button) is decoded once, not once per control. The cache keeps no picture
// alive; one whose last holder let it go is decoded again when it is next asked for.
class SharedPictures {
public:
    std::shared_ptr<const Bitmap> Get(const char* type, unsigned id) {
        const Key key{platform::ResourceTableGeneration(), type, id};
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::shared_ptr<const Bitmap> held = pictures_[key].lock()) return held;
        std::shared_ptr<const Bitmap> decoded = DecodePicture(platform::FindResource(type, id));
        DropReleased();
        if (decoded) pictures_[key] = decoded;
        return decoded;
    }

private:
    using Key = std::tuple<std::uint64_t, std::string, unsigned>;  // resource table, type, id

    void DropReleased() { std::erase_if(pictures_, [](const auto& entry) { return entry.second.expired(); }); }

    std::mutex mutex_;
    std::map<Key, std::weak_ptr<const Bitmap>> pictures_;
};

SharedPictures& Pictures() {
    static SharedPictures pictures;
    return pictures;
}

}  // namespace

std::unique_ptr<Bitmap> BitmapFromPixbuf(GdkPixbuf* pixbuf) { return pixbuf ? FromPixbuf(pixbuf) : nullptr; }

std::unique_ptr<Bitmap> DecodePicture(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return nullptr;
    std::unique_ptr<GdkPixbufLoader, ObjectUnref> loader(gdk_pixbuf_loader_new());
    // The loader is closed exactly once, also after a failed write.
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    return pixbuf != nullptr ? FromPixbuf(pixbuf) : nullptr;
}

bool CGdiPlusPngResource::Load(unsigned id, const char* type) {
    m_pImage.reset();
    m_pImage = Pictures().Get(type, id);
    return m_pImage != nullptr;
}
