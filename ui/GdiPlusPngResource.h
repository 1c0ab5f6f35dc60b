#pragma once
// Holders of one picture decoded from a program resource (type "PNG" or "GIF", by numeric id).
// Owners draw m_pImage and draw nothing while it is null. Holders of the same resource share one
// decoded picture: it is decoded for the first of them and released with the last.
#include "ui/Bitmap.h"

#include <memory>
#include <span>

class CGdiPlusPng {
public:
    CGdiPlusPng() = default;
    virtual ~CGdiPlusPng() = default;
    CGdiPlusPng(const CGdiPlusPng&) = delete;
    CGdiPlusPng& operator=(const CGdiPlusPng&) = delete;

    std::shared_ptr<const Bitmap> m_pImage;
};

class CGdiPlusPngResource : public CGdiPlusPng {
public:
    // Drops what is held, then decodes resource (type, id) of the program. False, holder empty,
    // when the resource is missing, empty or not a picture.
    bool Load(unsigned id, const char* type);
};

typedef struct _GdkPixbuf GdkPixbuf;
// A gdk-pixbuf picture as a Bitmap (frames of animations); null for a layout it cannot take.
std::unique_ptr<Bitmap> BitmapFromPixbuf(GdkPixbuf* pixbuf);

// Decodes an encoded picture: PNG with libpng, the others (GIF's first frame, JPEG, BMP) with gdk-pixbuf.
std::unique_ptr<Bitmap> DecodePicture(std::span<const unsigned char> bytes);
