#include "ui/SkinText.h"

#include <pango/pangocairo.h>

#include "platform/CodePage.h"
#include "platform/Window.h"

namespace {

constexpr int kLogPixelsY = 96;

PangoFontDescription* MakeFont(const SkinFont& font) {
    PangoFontDescription* d = pango_font_description_new();
    std::string face = platform::AnsiToUtf8(font.face);
    pango_font_description_set_family(d, face.empty() ? "Sans" : face.c_str());
    int pixels = platform::MulDiv(font.points, kLogPixelsY, 72);
    pango_font_description_set_absolute_size(d, double(pixels > 0 ? pixels : 1) * PANGO_SCALE);
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return d;
}

}  // namespace

void DrawSkinText(platform::HWND hwnd, const std::string& text, const platform::RECT& r, const SkinFont& font,
                  platform::COLORREF colour, unsigned format) {
    if (text.empty() || r.IsEmpty()) return;
    std::string utf8 = platform::AnsiToUtf8(text);
    platform::WithSurface(hwnd, [&](platform::PixelBuffer& px, platform::POINT origin, platform::RECT visible) {
        platform::RECT box = r.Offset(origin.x, origin.y);
        platform::RECT clip = box.Intersect(visible);
        if (clip.IsEmpty()) return;
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(px.pixels.data()), CAIRO_FORMAT_ARGB32, px.width, px.height, px.width * 4);
        cairo_t* cr = cairo_create(surface);
        cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
        cairo_clip(cr);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* desc = MakeFont(font);
        pango_layout_set_font_description(layout, desc);
        pango_font_description_free(desc);
        pango_layout_set_text(layout, utf8.c_str(), -1);
        pango_layout_set_width(layout, box.Width() * PANGO_SCALE);
        pango_layout_set_alignment(layout, (format & DT_CENTER) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        if (format & DT_SINGLELINE) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            pango_layout_set_width(layout, (format & DT_CENTER) ? box.Width() * PANGO_SCALE : -1);
        } else if (format & DT_WORDBREAK) {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Vertical centring applies to single lines only, as DrawText does it.
        int y = box.top;
        if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = box.top + (box.Height() - h) / 2;
        cairo_set_source_rgb(cr, platform::GetRValue(colour) / 255.0, platform::GetGValue(colour) / 255.0,
                             platform::GetBValue(colour) / 255.0);
        cairo_move_to(cr, box.left, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
    });
}
