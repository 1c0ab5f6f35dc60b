// Default painting of dialogs and the built-in controls.
#include "platform/window/DefaultLook.h"

#include <pango/pangocairo.h>

#include "platform/CodePage.h"
#include "platform/WindowInternal.h"

namespace platform {

namespace {

// kFace is the background for erased dialogs, statics and buttons and for disabled edits. kFrame
// draws borders and disabled text.
constexpr COLORREF kFace = RGB(0xF0, 0xF0, 0xF0);  // dialog and button face
constexpr COLORREF kFrame = RGB(0x7A, 0x7A, 0x7A);
constexpr COLORREF kSelection = RGB(0x33, 0x99, 0xFF);

// Both negative and positive heights are read as pixels, and zero gives 12, so -12, 12 and 0 all
// give 12 px. An empty face becomes "Sans". The caller frees the description.
PangoFontDescription* Font(const LOGFONT& f) {
    PangoFontDescription* d = pango_font_description_new();
    std::string face = AnsiToUtf8(f.lfFaceName);
    pango_font_description_set_family(d, face.empty() ? "Sans" : face.c_str());
    int pixels = f.lfHeight < 0 ? -f.lfHeight : (f.lfHeight > 0 ? f.lfHeight : 12);
    pango_font_description_set_absolute_size(d, double(pixels) * PANGO_SCALE);
    pango_font_description_set_weight(d, f.lfWeight >= 700 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return d;
}

void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Runs draw with a cairo context on hwnd's client area (origin at its top-left, clipped).
template <class F>
void OnWindow(HWND hwnd, F draw) {
    // The cairo surface wraps the window's pixel buffer without copying, so drawing lands in the
    // surface directly. It is clipped to the visible part before moving to the client origin, and
    // flushed before it is destroyed. draw is not called when nothing is visible.
    WithSurface(hwnd, [&](PixelBuffer& px, POINT origin, RECT visible) {
        if (visible.IsEmpty()) return;
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(px.pixels.data()), CAIRO_FORMAT_ARGB32, px.width, px.height, px.width * 4);
        cairo_t* cr = cairo_create(s);
        cairo_rectangle(cr, visible.left, visible.top, visible.Width(), visible.Height());
        cairo_clip(cr);
        cairo_translate(cr, origin.x, origin.y);
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        cairo_surface_destroy(s);
    });
}

// The caller owns the returned layout and must unref it.
PangoLayout* Layout(cairo_t* cr, const std::string& gbk, const LOGFONT& font) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = Font(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    std::string utf8 = AnsiToUtf8(gbk);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    return layout;
}

void Fill(cairo_t* cr, const RECT& r, COLORREF c) {
    SetColor(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    cairo_fill(cr);
}

// The byte offset in the GBK text that a UTF-8 byte offset of its conversion stands for.
int GbkIndexOfUtf8(const std::string& gbk, int utf8Index) {
    // Walks whole GBK characters, two bytes for a lead byte that is not last and one otherwise,
    // adding each one's UTF-8 length until utf8Index is reached. An index that falls inside a
    // character's UTF-8 bytes therefore returns the GBK offset after that character.
    std::size_t g = 0;
    int u = 0;
    while (g < gbk.size() && u < utf8Index) {
        std::size_t len = IsGbkLeadByte(static_cast<unsigned char>(gbk[g])) && g + 1 < gbk.size() ? 2 : 1;
        u += int(AnsiToUtf8(gbk.substr(g, len)).size());
        g += len;
    }
    return int(g);
}

int Utf8IndexOfGbk(const std::string& gbk, int gbkIndex) {
    // A negative index counts as 0.
    return int(AnsiToUtf8(gbk.substr(0, std::size_t(std::max(0, gbkIndex)))).size());
}

constexpr int kEditMargin = 2;

void PaintEdit(CEdit& edit) {
    HWND h = edit.m_hWnd;
    RECT client = GetClientRect(h);
    CTLCOLORINFO colors;
    // The parent fills colors through WM_CTLCOLOREDIT. Without a parent the defaults of
    // CTLCOLORINFO stay.
    if (HWND parent = GetParent(h)) SendMessage(parent, WM_CTLCOLOREDIT, WPARAM(&colors), LPARAM(h));
    bool enabled = IsWindowEnabled(h);
    bool focused = GetFocus() == h;
    std::string shown = edit.DisplayText();
    std::string text = edit.GetWindowText();
    int s, e;
    edit.GetSel(&s, &e);
    // Selection and caret positions are bytes of the window text; in password mode each
    // character is one password byte.
    auto shownIndex = [&](int i) {
        // For text "a" followed by one two-byte character, byte index 3 counts as 2 password
        // characters.
        if (!edit.GetPasswordChar()) return i;
        int n = 0;
        for (int k = 0; k < i; k += IsGbkLeadByte(static_cast<unsigned char>(text[std::size_t(k)])) ? 2 : 1) ++n;
        return n;
    };
    OnWindow(h, [&](cairo_t* cr) {
        // A disabled edit gets kFace behind kFrame-coloured text instead of the parent's colours.
        if (colors.fillBackground && !colors.transparent) Fill(cr, client, enabled ? colors.backColor : kFace);
        PangoLayout* layout = Layout(cr, shown, edit.GetFont());
        int tw = 0, th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        int y = (client.Height() - th) / 2;
        auto xOf = [&](int gbkIndex) {
            PangoRectangle pos;
            pango_layout_index_to_pos(layout, Utf8IndexOfGbk(shown, shownIndex(gbkIndex)), &pos);
            return kEditMargin + pos.x / PANGO_SCALE;
        };
        // The selection is filled before the text so the text draws over it, and only while the
        // edit has the focus.
        if (focused && s != e) Fill(cr, RECT{xOf(s), y, xOf(e), y + th}, kSelection);
        SetColor(cr, enabled ? colors.textColor : kFrame);
        cairo_move_to(cr, kEditMargin, y);
        pango_cairo_show_layout(cr, layout);
        // The caret is a 1-pixel bar at the caret's byte index, as tall as the text.
        if (focused) {
            int x = xOf(edit.CaretIndex());
            SetColor(cr, colors.textColor);
            cairo_rectangle(cr, x, y, 1, th);
            cairo_fill(cr);
        }
        g_object_unref(layout);
    });
}

void PaintButton(CWnd& w) {
    HWND h = w.m_hWnd;
    RECT client = GetClientRect(h);
    // BM_GETSTATE decides the pushed colour. The label is drawn after OnWindow returns, since
    // DrawWindowText opens its own context, with a fixed 12-pixel normal font.
    bool pushed = SendMessage(h, BM_GETSTATE, 0, 0) & BST_PUSHED;
    std::string text = w.GetWindowText();
    OnWindow(h, [&](cairo_t* cr) {
        Fill(cr, client, pushed ? RGB(0xCC, 0xE4, 0xF7) : RGB(0xE1, 0xE1, 0xE1));
        SetColor(cr, kFrame);
        cairo_rectangle(cr, 0.5, 0.5, client.Width() - 1, client.Height() - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
    DrawWindowText(h, text, client, LOGFONT{-12, 400, ""}, IsWindowEnabled(h) ? 0 : kFrame,
                   DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void PaintStatic(CWnd& w) {
    HWND h = w.m_hWnd;
    RECT client = GetClientRect(h);
    CTLCOLORINFO colors;
    colors.backColor = kFace;
    if (HWND parent = GetParent(h)) SendMessage(parent, WM_CTLCOLORSTATIC, WPARAM(&colors), LPARAM(h));
    // The background is filled only when the parent's reply keeps fillBackground on and does not
    // ask for transparency. The default background is kFace.
    if (colors.fillBackground && !colors.transparent) OnWindow(h, [&](cairo_t* cr) { Fill(cr, client, colors.backColor); });
    DrawWindowText(h, w.GetWindowText(), client, LOGFONT{-12, 400, ""}, colors.textColor, DT_WORDBREAK);
}

void PaintToolTip(CWnd& w) {
    HWND h = w.m_hWnd;
    RECT client = GetClientRect(h);
    OnWindow(h, [&](cairo_t* cr) {
        Fill(cr, client, RGB(0xFF, 0xFF, 0xE1));
        SetColor(cr, kFrame);
        cairo_rectangle(cr, 0.5, 0.5, client.Width() - 1, client.Height() - 1);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
    // The text is inset 4 pixels from the left edge by shifting the box.
    DrawWindowText(h, w.GetWindowText(), client.Offset(4, 0), LOGFONT{-12, 400, ""}, 0, DT_VCENTER | DT_SINGLELINE);
}

void Paint(CWnd* w) {
    HWND h = w->m_hWnd;
    bool erase = false;
    // The erase flag is read and the whole window validated before painting, so WM_ERASEBKGND is
    // sent only when the update asked for it.
    GetUpdateRect(h, &erase);
    ValidateRect(h, nullptr);
    if (erase) SendMessage(h, WM_ERASEBKGND, 0, 0);
    std::string cls = GetClassName(h);
    // The dynamic_cast is checked before the class name, so any CEdit gets edit painting. Classes
    // not listed here are only validated and, if needed, erased.
    if (auto* edit = dynamic_cast<CEdit*>(w)) {
        PaintEdit(*edit);
    } else if (cls == "BUTTON") {
        PaintButton(*w);
    } else if (cls == "STATIC") {
        PaintStatic(*w);
    } else if (cls == "tooltips_class32") {
        PaintToolTip(*w);
    }
}

BOOL Erase(CWnd* w, HDC) {
    std::string cls = GetClassName(w->m_hWnd);
    // Other classes return FALSE and keep their pixels.
    if (cls != "#dialog" && cls != "STATIC" && cls != "BUTTON") return FALSE;
    RECT client = GetClientRect(w->m_hWnd);
    OnWindow(w->m_hWnd, [&](cairo_t* cr) { Fill(cr, client, kFace); });
    return TRUE;
}

// Maps a click's x to a caret byte index in the window text. Only layout metrics are needed, so a
// 1×1 scratch surface stands in for the window.
int EditIndexFromX(CEdit& edit, int x) {
    std::string shown = edit.DisplayText();
    std::string text = edit.GetWindowText();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = Layout(cr, shown, edit.GetFont());
    int index = 0, trailing = 0;
    // y is 0, so only x matters. A nonzero trailing means the point lies past the middle of that
    // character.
    pango_layout_xy_to_index(layout, (x - kEditMargin) * PANGO_SCALE, 0, &index, &trailing);
    int shownChars = GbkIndexOfUtf8(shown, index);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    // Back from shown bytes to text bytes (password characters are one byte each).
    int result = edit.GetPasswordChar() ? 0 : shownChars;
    // shownChars counts password characters, one byte each. The loop walks the same number of real
    // characters, two bytes for a lead byte.
    if (edit.GetPasswordChar()) {
        for (int n = 0; n < shownChars && std::size_t(result) < text.size(); ++n) {
            result += IsGbkLeadByte(static_cast<unsigned char>(text[std::size_t(result)])) ? 2 : 1;
        }
    }
    if (trailing) {
        std::size_t r = std::size_t(result);
        // The caret moves past the clicked character, by its whole byte width, but never beyond
        // the end of the text.
        result += r < text.size() && IsGbkLeadByte(static_cast<unsigned char>(text[r])) ? 2 : (r < text.size() ? 1 : 0);
    }
    return std::min<int>(result, int(text.size()));
}

}  // namespace

// Registers Paint and Erase as DefWindowProc's hooks and EditIndexFromX as the edit's click
// mapping.
void InstallDefaultLook() {
    wincore::PaintHooks hooks;
    hooks.paint = &Paint;
    hooks.erase = &Erase;
    wincore::SetPaintHooks(hooks);
    CEdit::SetIndexFromX(&EditIndexFromX);
}

void DrawWindowText(HWND hwnd, const std::string& gbk, const RECT& box, const LOGFONT& font, COLORREF color,
                    UINT format) {
    // Nothing is drawn for empty text or an empty box.
    if (gbk.empty() || box.IsEmpty()) return;
    OnWindow(hwnd, [&](cairo_t* cr) {
        cairo_rectangle(cr, box.left, box.top, box.Width(), box.Height());
        cairo_clip(cr);
        PangoLayout* layout = Layout(cr, gbk, font);
        pango_layout_set_alignment(layout, (format & DT_CENTER) ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
        if (format & DT_SINGLELINE) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            // A centred single line gets the box width so Pango can centre it. A left-aligned one
            // gets -1, meaning no width limit.
            pango_layout_set_width(layout, (format & DT_CENTER) ? box.Width() * PANGO_SCALE : -1);
        } else {
            pango_layout_set_width(layout, box.Width() * PANGO_SCALE);
            // Multi-line text is laid out at the box width. DT_WORDBREAK wraps at words, falling
            // back to characters.
            if (format & DT_WORDBREAK) pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        }
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        int y = box.top;
        // Vertical centring applies only to single lines; other text starts at the box top.
        if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = box.top + (box.Height() - h) / 2;
        SetColor(cr, color);
        cairo_move_to(cr, box.left, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    });
}

// Measures on a 1×1 scratch surface, and only the width is returned.
int TextWidth(const std::string& gbk, const LOGFONT& font) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = Layout(cr, gbk, font);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return w;
}

}  // namespace platform
