#include "ui/GdiPlusPngResource.h"

#include "platform/Resource.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <bit>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

std::uint32_t Premultiplied(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
}

std::uint32_t Premultiplied(const guchar* p, bool hasAlpha) {
    return Premultiplied(hasAlpha ? p[3] : 255, p[0], p[1], p[2]);
}

std::uint32_t Premultiplied(std::uint32_t argb) {
    return Premultiplied(argb >> 24, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// A pixel's bytes in memory are B, G, R, A: libpng writes the rows straight into the bitmap.
static_assert(std::endian::native == std::endian::little);

// A PNG decoded into the bitmap's own pixels and premultiplied in place: one picture-sized buffer,
// where a gdk-pixbuf loader fills a picture of its own first (the skin background is a large one,
// decoded before the first frame). libpng checks every chunk's CRC as it reads.
std::unique_ptr<Bitmap> DecodePng(std::span<const unsigned char> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
    image.format = PNG_FORMAT_BGRA;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = static_cast<int>(image.width);
    bitmap->height = static_cast<int>(image.height);
    try {
        bitmap->pixels.resize(static_cast<size_t>(image.width) * image.height);
    } catch (const std::exception&) {  // a size no memory holds is no picture, as with gdk-pixbuf
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, bitmap->pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    for (std::uint32_t& pixel : bitmap->pixels) pixel = Premultiplied(pixel);
    return bitmap;
}

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Whether libpng gives this PNG's samples as they are, as gdk-pixbuf does: at most 8 bits a sample
// and sRGB's gamma or none stated. Otherwise libpng converts them to sRGB (16-bit samples without a
// stated gamma count as linear), where gdk-pixbuf leaves them alone.
bool SamplesReadAsTheyAre(std::span<const unsigned char> bytes) {
    constexpr std::size_t kBitDepthAt = 24;       // signature, IHDR's length and type, width, height
    constexpr std::uint32_t kSrgbGamma = 45455;   // gAMA's 1/2.2, in hundred-thousandths
    if (bytes.size() <= kBitDepthAt || bytes[kBitDepthAt] > 8) return false;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = BigEndian32(&bytes[at]);
        const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (type == "IDAT") return true;
        if (type == "gAMA" && (length != 4 || at + 12 + length > bytes.size() ||
                               BigEndian32(&bytes[at + 8]) / 10 != kSrgbGamma / 10))
            return false;
        at += 12 + std::size_t(length);
    }
    return true;
}

bool IsPng(std::span<const unsigned char> bytes) {
    return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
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
    if (IsPng(bytes) && SamplesReadAsTheyAre(bytes)) return DecodePng(bytes);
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
