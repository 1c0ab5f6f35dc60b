/*
 * Runs the two-layer window. The translucent dialog composes the skin background and the optional
 * skin layer into one picture and shows it with UpdateLayeredWindow. A colour-keyed standard
 * dialog, supplied by the derived class, is kept over it. OnInitDialog fixes the order: the
 * derived children first, then the first render, then the control layer is created, shown and
 * fitted. After that, WindowProc carries moves, sizes, showing and enabling over to the control
 * layer, and handles the toolkit's redraw, minimise and restore messages.
 */
#include "ui/TranslucentDialog.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"

#include <utility>

namespace {

// Gives the size of the loaded skin background, or 0 by 0 when none is loaded; callers treat a
// zero size as nothing to draw.
platform::SIZE SkinSize() {
    const Bitmap* skin = g_pSkinBackground ? g_pSkinBackground->m_pImage.get() : nullptr;
    return skin ? platform::SIZE{skin->width, skin->height} : platform::SIZE{};
}

}  // namespace

// ----- CStandardDialog -----

CStandardDialog::CStandardDialog(platform::UINT idd, platform::COLORREF key, platform::CWnd* parent)
    : CDialog(idd, parent), m_crKey(key) {}

CStandardDialog::~CStandardDialog() { DestroyWindow(); }

platform::BOOL CStandardDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // The dialog starts with no size; FollowWithControlLayer in the translucent dialog later gives
    // it its place and size.
    MoveWindow(0, 0, 0, 0, platform::TRUE);
    platform::SetExStyle(m_hWnd, platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW);
    // With LWA_COLORKEY alone the 0 alpha argument plays no part; only pixels in m_crKey are
    // affected.
    platform::SetLayeredWindowAttributes(m_hWnd, m_crKey, 0, platform::LWA_COLORKEY);
    return platform::TRUE;
}

void CStandardDialog::OnOK() {
    if (platform::HWND parent = platform::GetParent(m_hWnd)) platform::SendMessage(parent, platform::WM_CLOSE, 0, 0);
    CDialog::OnOK();
}

void CStandardDialog::OnCancel() {
    if (platform::HWND parent = platform::GetParent(m_hWnd)) platform::SendMessage(parent, platform::WM_CLOSE, 0, 0);
    CDialog::OnCancel();
}

// Nothing is erased: the layer's pixels stay in the key colour, see-through but for its controls.
platform::LRESULT CStandardDialog::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (message == platform::WM_ERASEBKGND) return platform::FALSE;
    return CDialog::WindowProc(message, wParam, lParam);
}

// ----- CTranslucentDialog -----

CTranslucentDialog::CTranslucentDialog(platform::UINT idd, platform::CWnd* parent) : CDialog(idd, parent) {}

CTranslucentDialog::~CTranslucentDialog() {
    // The control layer is released first, so its destructor destroys its own window while the
    // picture's window still exists.
    m_pStandardDlg.reset();
    DestroyWindow();
}

platform::BOOL CTranslucentDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    ModifyStyleEx(0, platform::WS_EX_LAYERED);
    m_blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // This runs before the first render and before the control layer exists, so it must not touch
    // m_pStandardDlg.
    InitChildren();
    RenderLayered();
    m_pStandardDlg.reset(CreateStandardDialog());
    if (m_pStandardDlg) {
        // The template id and parent are the ones the derived class gave the control layer's
        // constructor.
        m_pStandardDlg->Create(m_pStandardDlg->m_nIDTemplate, m_pStandardDlg->m_pParentWnd);
        m_pStandardDlg->ShowWindow(platform::SW_SHOW);
        // The layer sits exactly over the picture from the start, not only after the next move.
        FollowWithControlLayer();
    }
    return platform::TRUE;
}

void CTranslucentDialog::FollowWithControlLayer() {
    if (!m_pStandardDlg || !m_pStandardDlg->m_hWnd) return;
    platform::RECT client;
    GetClientRect(&client);
    // The layer takes the client area's size at the client origin's screen position.
    platform::POINT origin = platform::ClientToScreen(m_hWnd, platform::POINT{0, 0});
    m_pStandardDlg->SetWindowPos(0, origin.x, origin.y, client.Width(), client.Height(), platform::SWP_NOZORDER);
}

void CTranslucentDialog::RenderLayered() {
    platform::SIZE size = SkinSize();
    // With no skin loaded nothing is drawn, and the window keeps whatever it showed last.
    if (size.cx <= 0 || size.cy <= 0) return;
    // The layered style is set again in case it was removed, because UpdateLayeredWindow works
    // only on layered windows.
    if (!(GetExStyle() & platform::WS_EX_LAYERED)) ModifyStyleEx(0, platform::WS_EX_LAYERED);
    platform::RECT window;
    GetWindowRect(&window);
    platform::PixelBuffer picture(size.cx, size.cy, 0);  // fully transparent
    compose::DrawImage(picture, 0, 0, g_pSkinBackground->m_pImage.get());
    platform::RECT layerAt = SkinGetRect("CopyRightInfo", {0, 0, 0, 0});
    if (g_pSkinLayer) compose::DrawImage(picture, layerAt.left, layerAt.top, g_pSkinLayer->m_pImage.get());
    // The window keeps its screen position; the layer's size comes from the picture, not from the
    // window.
    platform::POINT position{window.left, window.top};
    platform::UpdateLayeredWindow(m_hWnd, &position, &size, std::move(picture), platform::ULW_ALPHA);
}

// The window takes exactly the picture's size, centred in the work area, without a caption.
platform::LRESULT CTranslucentDialog::OnCreateWindow(platform::UINT message, platform::WPARAM wParam,
                                                     platform::LPARAM lParam) {
    platform::SIZE size = SkinSize();
    platform::RECT adjusted{0, 0, size.cx, size.cy};
    platform::AdjustWindowRect(&adjusted, GetStyle(), platform::FALSE);
    platform::RECT work = platform::GetWorkArea();
    // This centres the outer rectangle the picture needs under the current style. For example, a
    // 400-wide picture in a work area 1920 wide starting at 0 gets x = (1920 - 400) / 2 = 760, if
    // the style adds nothing.
    int x = work.left + (work.Width() - adjusted.Width()) / 2;
    int y = work.top + (work.Height() - adjusted.Height()) / 2;
    // The position is worked out before default creation. A failed creation (-1) is passed back
    // unchanged, so the window is not made.
    if (CDialog::WindowProc(message, wParam, lParam) == -1) return -1;
    // The caption is swapped for the popup style, and the window then takes exactly the picture's
    // size.
    ModifyStyle(platform::WS_CAPTION, platform::WS_POPUP);
    MoveWindow(x, y, size.cx, size.cy, platform::TRUE);
    return 0;
}

platform::LRESULT CTranslucentDialog::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    using namespace platform;
    switch (message) {
        case WM_CREATE:
            return OnCreateWindow(message, wParam, lParam);
        case WM_ERASEBKGND:
            return TRUE;
        case WM_MOVE: {
            // Default handling runs first. For WM_MOVE, lParam holds the client area's new screen
            // origin, and the control layer moves there with its size unchanged.
            LRESULT r = CDialog::WindowProc(message, wParam, lParam);
            if (m_pStandardDlg && m_pStandardDlg->m_hWnd) {
                POINT p = PointFromParam(lParam);
                m_pStandardDlg->SetWindowPos(0, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            }
            return r;
        }
        case WM_SIZE: {
            LRESULT r = CDialog::WindowProc(message, wParam, lParam);
            // Minimising reports no size: the control layer keeps the picture's for the restore.
            if (wParam != SIZE_MINIMIZED && m_pStandardDlg && m_pStandardDlg->m_hWnd)
                m_pStandardDlg->SetWindowPos(0, 0, 0, LOWORD(std::uintptr_t(lParam)), HIWORD(std::uintptr_t(lParam)),
                                             SWP_NOMOVE | SWP_NOZORDER);
            return r;
        }
        case WM_SHOWWINDOW: {
            // The control layer stays over the picture whenever the picture comes up.
            LRESULT r = CDialog::WindowProc(message, wParam, lParam);
            // A nonzero wParam means the window is being shown; hiding leaves the control layer's
            // order alone.
            if (wParam && m_pStandardDlg && m_pStandardDlg->m_hWnd) BringWindowToTop(m_pStandardDlg->m_hWnd);
            return r;
        }
        case WM_ENABLE:
            // The two layers are one window: a modal dialog or message box that disables the picture
            // (its owner) disables the controls too.
            if (m_pStandardDlg && m_pStandardDlg->m_hWnd) m_pStandardDlg->EnableWindow(BOOL(wParam));
            return CDialog::WindowProc(message, wParam, lParam);
        case WM_LBUTTONDOWN:
            // A press anywhere on the picture drags the window.
            RenderLayered();
            CWnd::SendMessage(WM_SYSCOMMAND, SC_DRAGMOVE, 0);
            return CDialog::WindowProc(message, wParam, lParam);
        case UiNotifyMsg::kRedraw:
            // A wParam of 1 is acknowledged without drawing.
            if (wParam == 1) return 1;
            RenderLayered();
            // This also sets layering when RenderLayered returned early because no skin was
            // loaded.
            if (!(GetExStyle() & WS_EX_LAYERED)) ModifyStyleEx(0, WS_EX_LAYERED);
            return 1;
        case UiNotifyMsg::kMinimize:
            ShowWindow(SW_SHOWMINIMIZED);
            return 1;
        case UiNotifyMsg::kRestore: {
            // Showing normal and then showing brings the window back from minimised. Setting
            // topmost and then not-topmost lifts it above other windows without leaving it
            // topmost.
            ShowWindow(SW_SHOWNORMAL);
            ShowWindow(SW_SHOW);
            RECT r;
            GetWindowRect(&r);
            SetWindowPos(HWND_TOPMOST, r.left, r.top, r.Width(), r.Height(), SWP_NOSIZE);
            SetWindowPos(HWND_NOTOPMOST, r.left, r.top, r.Width(), r.Height(), SWP_NOSIZE);
            return 1;
        }
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}
