/*
 * Chooses where the game client is installed. Free functions measure whole free gigabytes on the
 * drive that would hold a folder, and pick the fixed drive with the most room for the default
 * folder. The dialog shows the game record's folder and lets the user browse for another,
 * refreshing the free-space text after each choice. It writes the folder back and ends with IDOK
 * only when the drive has kRequiredFreeGB. The delete choice lives in g_bDeleteAfterInstall, which
 * the check box mirrors.
 */
#include "shell/DlgResDownSetting.h"

#include "common/GameLoadInfo.h"
#include "common/SkinSettings.h"
#include "platform/BrowseFolder.h"
#include "platform/Path.h"
#include "platform/Volume.h"
#include "platform/window/DefaultLook.h"
#include "shell/ProgressDisplay.h"
#include "ui/BitmapToRegion.h"
#include "ui/Compose.h"
#include "ui/SkinText.h"

using namespace platform;

// Outlives each dialog: InitLayout reads it into the check box and OnToggleDelete writes it.
int g_bDeleteAfterInstall = 0;

namespace {

// The path itself when it exists, else the nearest parent that does ("" when none).
std::string NearestExisting(std::string_view given) {
    std::string path = NativePath(given);
    // Climbs one parent at a time until a folder exists; when a path has no parent, the result is
    // the root or the current folder, chosen by its leading slash.
    while (!path.empty() && !PathExists(path)) {
        std::string parent = ParentPath(path);
        if (parent.empty()) return path.front() == '/' ? "/" : ".";
        path = parent;
    }
    return path;
}

// Whole gigabytes as the free megabytes (cut to 32 bits) give them.
std::uint64_t WholeGBFromMegabytes(std::uint64_t bytes) {
    // Shifting and dividing leave whole gigabytes: 5368709120 bytes are 5120 megabytes, which give
    // 5.
    return static_cast<std::uint32_t>(bytes >> 20) / 1024u;
}

}  // namespace

std::uint64_t GetDiskFreeGB(const char* path) {
    if (!path) return 0;
    const std::string folder = NearestExisting(path);
    if (folder.empty()) return 0;
    std::uint64_t bytes = 0;
    if (GetDiskFreeSpaceEx(folder, &bytes)) return bytes >> 30;
    if (GetDiskFreeSpaceEx(folder, &bytes)) return WholeGBFromMegabytes(bytes);
    return 0;
}

std::string FindLargestFixedDrive() {
    std::string best, firstFixed;
    std::uint64_t bestGB = 0;
    for (const std::string& root : GetLogicalDriveStrings()) {
        if (GetDriveType(root) != DRIVE_FIXED) continue;
        // Recorded before the space query, so a fixed drive whose free space can't be read can
        // still be the fallback.
        if (firstFixed.empty()) firstFixed = root;
        std::uint64_t bytes = 0;
        if (!GetDiskFreeSpaceEx(root, &bytes)) continue;
        const std::uint64_t gb = WholeGBFromMegabytes(bytes);
        // Comparing strictly against a start of 0 is how ties keep the earlier drive and how
        // drives under a gigabyte are passed over.
        if (gb > bestGB) {
            bestGB = gb;
            best = root;
        }
    }
    // With under 1 GB free everywhere the folder still needs a drive: without one it would be relative
    // to wherever the launcher was started, and the client would be installed and registered there.
    return best.empty() ? firstFixed : best;
}

namespace {

constexpr platform::RECT kNone{0, 0, 0, 0};
constexpr unsigned kBackground = 6100;
constexpr platform::COLORREF kCutAway = 0x00FF00;  // pure green around the panel is not part of the window
constexpr const char* kTextControls[] = {"StaticDownResTitle", "StaticDownResSubTitle", "StaticDownResInstall",
                                         "StaticDownResDisk"};

}  // namespace

// Loaded before the window exists, so InitLayout can size the window to the picture.
CDlgResDownSetting::CDlgResDownSetting(CWnd* parent) : CDialog(IDD, parent) { m_background.Load(kBackground, "PNG"); }

CDlgResDownSetting::~CDlgResDownSetting() { DestroyWindow(); }

void CDlgResDownSetting::DoDataExchange() {
    DDX_Control(kHidden1038, m_btnHidden);
    DDX_Control(kInstallTo, m_btnInstallTo);
    DDX_Control(kBeginInstall, m_btnBeginInstall);
    DDX_Control(kClose, m_btnClose);
    DDX_Control(kHidden1042, m_editHidden);
    DDX_Control(kInstallPath, m_editInstallPath);
    DDX_Control(kDeleteAfterInstall, m_chkDeleteAfterInstall);
    // The four labels take consecutive ids from kFirstLabel, 1045 to 1048, in Text order.
    for (int i = 0; i < kTextCount; ++i) DDX_Control(kFirstLabel + i, m_labels[i]);
}

BOOL CDlgResDownSetting::OnInitDialog() {
    CDialog::OnInitDialog();
    InitLayout();
    ShowGamePath();
    return TRUE;
}

void CDlgResDownSetting::InitLayout() {
    const Bitmap* picture = m_background.m_pImage.get();
    if (picture) {
        // The window takes the picture's size first, so the region cut from the same picture lines
        // up with it.
        platform::SetWindowPos(m_hWnd, 0, 0, 0, picture->width, picture->height, SWP_NOMOVE | SWP_NOZORDER);
        Bitmap shape;
        if (LoadResourceBitmap(0, &shape, kBackground, "PNG")) {
            if (std::optional<Region> region = BitmapToRegion(&shape, kCutAway, 0))
                SetWindowRgn(m_hWnd, region->Rects(), TRUE);
        }
    }
    CenterWindow();
    m_btnHidden.ShowWindow(SW_HIDE);
    m_editHidden.ShowWindow(SW_HIDE);
    struct Placed {
        CTButton& button;
        const char* key;
        unsigned normal;
    } buttons[] = {{m_btnInstallTo, "ButtonDownResInstallTo", 6101},
                   {m_btnBeginInstall, "ButtonDownResBeginInstall", 6104},
                   {m_btnClose, "ButtonDownResClose", 6059}};
    for (const Placed& b : buttons) {
        b.button.MoveWindow(SkinGetRect(b.key, kNone), TRUE);
        // Each button uses three consecutive pictures from its base, such as 6101, 6102 and 6103
        // for the install-to button, with the dialog's background picture as the fourth.
        b.button.SetImages(b.normal, b.normal + 1, b.normal + 2, kBackground, TRUE, 0, 0, 0);
    }
    m_chkDeleteAfterInstall.MoveWindow(SkinGetRect("CheckDownResDelete", kNone), TRUE);
    m_editInstallPath.MoveWindow(SkinGetRect("EditDownResInstall", kNone), TRUE);
    m_chkDeleteAfterInstall.SetWindowText("Delete After installed");
    m_chkDeleteAfterInstall.SetTextColor(0xFFFFFF);
    for (int i = 0; i < kTextCount; ++i) {
        // The label controls get an empty rectangle; OnPaint draws their texts in m_rcTexts with
        // the styles read here.
        m_labels[i].MoveWindow(kNone, TRUE);
        m_rcTexts[i] = SkinGetRect(kTextControls[i], kNone);
        SkinGetFontFace(kTextControls[i], &m_styles[i].face);
        m_styles[i].size = SkinGetFontSize(kTextControls[i], "TextFont");
        m_styles[i].colour = COLORREF(SkinGetInt(kTextControls[i], "TextColor", 0xFFFFFF));
        m_styles[i].bold = SkinGetBool(kTextControls[i], "TextBold");
    }
    if (g_bDeleteAfterInstall) m_chkDeleteAfterInstall.SetCheck(1);
}

void CDlgResDownSetting::ShowGamePath() {
    // Without a game or a folder, the edit keeps its initial text and the free space stays 0.
    if (!m_pGame || m_pGame->GamePath.empty()) return;
    m_editInstallPath.SetWindowText(m_pGame->GamePath);
    m_nFreeGB = GetDiskFreeGB(m_pGame->GamePath.c_str());
}

BOOL CDlgResDownSetting::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case kInstallTo:
            OnInstallTo();
            return TRUE;
        case kBeginInstall:
            OnBeginInstall();
            return TRUE;
        case kClose:
            OnCancel();
            return TRUE;
        case kDeleteAfterInstall:
            OnToggleDelete();
            return TRUE;
        case kHidden1038:
            return TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

LRESULT CDlgResDownSetting::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        OnPaint();
        return 0;
    }
    if (message == WM_ERASEBKGND) return TRUE;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgResDownSetting::OnOK() { OnBeginInstall(); }

// The picture, then the four texts, each in its skin rectangle with the size as the font's height.
void CDlgResDownSetting::OnPaint() {
    RECT client;
    GetClientRect(&client);
    // The background reaches the window before the texts are drawn over it; the other order would
    // let the picture cover them.
    PixelBuffer mem(client.Width(), client.Height(), 0xFF000000u);
    compose::DrawImage(mem, 0, 0, m_background.m_pImage.get());
    compose::BlitToWindow(m_hWnd, mem);
    const std::string texts[kTextCount] = {ResDownTitle, ResDownSubTitle, ResDownInstall,
                                           FormatUiText(ResDownDisk, m_nFreeGB)};
    for (int i = 0; i < kTextCount; ++i) {
        LOGFONT font;
        font.lfHeight = m_styles[i].size;
        font.lfWeight = m_styles[i].bold ? 700 : 400;
        font.lfFaceName = m_styles[i].face.substr(0, 31);
        DrawWindowText(m_hWnd, texts[i], m_rcTexts[i], font, m_styles[i].colour, ::DT_SINGLELINE | ::DT_VCENTER);
    }
    ValidateRect(m_hWnd, nullptr);
}

std::string CDlgResDownSetting::InstallPath() { return m_editInstallPath.GetWindowText(); }

int BrowseFolderCallback(FolderChooserSetup& chooser, UINT message, LPARAM path) {
    // path is the address of OnInstallTo's local string, which lives until BrowseForFolder
    // returns.
    if (message == BFFM_INITIALIZED) chooser.SetSelection(*reinterpret_cast<const std::string*>(path));
    return 0;
}

void CDlgResDownSetting::OnInstallTo() {
    std::string path = InstallPath();
    if (std::optional<std::string> chosen = BrowseForFolder("Install To", BrowseFolderCallback, LPARAM(&path))) {
        path = *chosen;
        // The chosen folder always ends in a slash: D:/Games becomes D:/Games/.
        if (path.empty() || path.back() != '/') path += '/';
        m_editInstallPath.SetWindowText(path);
    }
    // Measured even when the browser is cancelled, then on the edit's current text.
    m_nFreeGB = GetDiskFreeGB(path.c_str());
    platform::InvalidateRect(m_hWnd, nullptr, FALSE);
}

void CDlgResDownSetting::OnBeginInstall() {
    const std::string path = InstallPath();
    m_nFreeGB = GetDiskFreeGB(path.c_str());
    // With 4 GB free, 4 < 5 refuses: the dialog repaints to show that figure, warns and stays
    // open.
    if (m_nFreeGB < kRequiredFreeGB) {
        platform::InvalidateRect(m_hWnd, nullptr, FALSE);
        MessageBox(m_hWnd, kNoRoomText, "tips", MB_OK);
        return;
    }
    // The folder reaches the game record only here, after the room check.
    if (m_pGame) m_pGame->GamePath = path;
    EndDialog(IDOK);
}

void CDlgResDownSetting::OnToggleDelete() {
    // The new state is the inverse of what the box shows, and both the box and the global are set
    // from it.
    const bool tick = !m_chkDeleteAfterInstall.GetCheck();
    m_chkDeleteAfterInstall.SetCheck(tick ? 1 : 0);
    g_bDeleteAfterInstall = tick ? 1 : 0;
}

int ApplyDefaultInstallPath(CDlgResDownSetting& dialog) {
    if (dialog.m_pGame) dialog.m_pGame->GamePath = FindLargestFixedDrive() + kDefaultInstallFolder;
    return 0;
}
