/*
 * Runs a skinned modal message box. OnInitDialog either falls back to the platform message box and
 * ends at once, or sizes the dialog to the skin picture and centres it. It then gives the three
 * buttons their pictures, places them from the skin, and reads the text rectangle, font and
 * colour. Paint draws the picture and the message, and OnCommand turns OK into OnOK and both
 * Cancel and close into OnCancel. m_nType and m_strText must be set before OnInitDialog runs,
 * which reads both.
 */
#include "ui/DlgMessageBox.h"

#include "common/SkinSettings.h"
#include "ui/Compose.h"

namespace {
constexpr platform::UINT kUnusedNotice = platform::WM_USER + 117;

// Moves and repaints the control in its parent's client coordinates.
void MoveTo(platform::CWnd& w, const platform::RECT& r) { w.MoveWindow(r.left, r.top, r.Width(), r.Height(), platform::TRUE); }
}  // namespace

CDlgMessageBox::CDlgMessageBox(platform::CWnd* parent)
    : CDialog(159, parent), m_pBackground(g_pMsgBoxImage.get()) {}

CDlgMessageBox::~CDlgMessageBox() { DestroyWindow(); }

void CDlgMessageBox::DoDataExchange() {
    DDX_Control(kOk, m_btnOK);
    DDX_Control(kCancel, m_btnCancel);
    DDX_Control(kClose, m_btnClose);
}

// Callers pass the Windows button set, so that no question appears without its Cancel.
bool CDlgMessageBox::IsQuestion() const { return (m_nType & 0xF) == platform::MB_OKCANCEL; }

platform::BOOL CDlgMessageBox::OnInitDialog() {
    CDialog::OnInitDialog();
    // Without the skin flag or a loaded picture, the plain box shows the same text.
    if (!g_bMsgBoxSkinned || m_pBackground == nullptr || !m_pBackground->m_pImage) {
        int answer = platform::MessageBox(0, m_strText, "tip", IsQuestion() ? platform::MB_OKCANCEL : platform::MB_OK);
        // An information box always ends with IDOK; a question ends with IDCANCEL unless OK was
        // chosen.
        EndDialog(IsQuestion() && answer != platform::IDOK ? platform::IDCANCEL : platform::IDOK);
        // Returning FALSE after EndDialog skips the skinned setup below.
        return platform::FALSE;
    }
    Place();
    m_btnCancel.SetImages(6082, 6083, 6084, 6075, platform::TRUE, 0, 0, 0);
    m_btnOK.SetImages(6076, 6077, 6078, 6075, platform::TRUE, 0, 0, 0);
    m_btnClose.SetImages(6079, 6080, 6081, 6075, platform::TRUE, 0, 0, 0);
    // Missing skin rectangles default to empty ones, so such text or buttons take no space.
    m_rcText = SkinGetRect("TextBox", {0, 0, 0, 0});
    SkinGetFontFace("TextBox", &m_font.face);
    m_crText = platform::COLORREF(SkinGetInt("TextBox", "TextColor", 0xFFFFFF));
    m_font.points = SkinGetFontSize("TextBox", "TextFont");
    m_font.bold = SkinGetBool("TextBox", "TextBold");
    if (IsQuestion()) {
        MoveTo(m_btnOK, SkinGetRect("ButtonBoxOK", {0, 0, 0, 0}));
        MoveTo(m_btnCancel, SkinGetRect("ButtonBoxCancel", {0, 0, 0, 0}));
    } else {
        // An information box hides Cancel and puts OK at its own skin place, "ButtonBoxOK1".
        m_btnCancel.ShowWindow(platform::SW_HIDE);
        MoveTo(m_btnOK, SkinGetRect("ButtonBoxOK1", {0, 0, 0, 0}));
    }
    MoveTo(m_btnClose, SkinGetRect("ButtonBoxClose", {0, 0, 0, 0}));
    return platform::TRUE;
}

// The picture's size, centred in the work area and kept inside it.
void CDlgMessageBox::Place() {
    const Bitmap& picture = *m_pBackground->m_pImage;
    int w = picture.width, h = picture.height;
    platform::RECT work = platform::GetWorkArea();
    // Example: a 400 by 300 picture on a 1920 by 1040 work area at 0, 0 gives left 760 and top
    // 370.
    int left = (work.left + work.right) / 2 - w / 2;
    int top = (work.top + work.bottom) / 2 - h / 2;
    // The clamps keep the box inside the work area; a picture wider than the area is pinned to its
    // left edge, since the max is applied last.
    left = std::max(work.left, std::min(left, work.right - w));
    top = std::max(work.top, std::min(top, work.bottom - h));
    MoveWindow(left, top, w, h, platform::TRUE);
}

platform::BOOL CDlgMessageBox::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (platform::LOWORD(wParam)) {
        case kOk:
            OnOK();
            return platform::TRUE;
        case kCancel:
        // Close answers the same way as Cancel.
        case kClose:
            OnCancel();
            return platform::TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

platform::LRESULT CDlgMessageBox::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (message) {
        case platform::WM_PAINT:
            Paint();
            return 0;
        // Passed to the dialog's default handling, then answered with 1 whatever that returned.
        case kUnusedNotice:
            CDialog::WindowProc(message, wParam, lParam);
            return 1;
        default:
            return CDialog::WindowProc(message, wParam, lParam);
    }
}

void CDlgMessageBox::Paint() {
    platform::RECT client;
    GetClientRect(&client);
    // The buffer starts as opaque black, so any part the picture does not cover shows black.
    platform::PixelBuffer mem(client.Width(), client.Height(), 0xFF000000u);
    if (m_pBackground) compose::DrawImage(mem, 0, 0, m_pBackground->m_pImage.get());
    compose::BlitToWindow(m_hWnd, mem);
    // The message wraps at word breaks within the text rectangle and is drawn straight onto the
    // window after the blit.
    DrawSkinText(m_hWnd, m_strText, m_rcText, m_font, m_crText, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    platform::ValidateRect(m_hWnd, nullptr);
}
