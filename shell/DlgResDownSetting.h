#pragma once
// The install-location dialog: the install folder with a folder browser, the free space of its
// drive, the 5 GB a client needs, and the choice to delete the packs after installing; with the
// default folder on the fixed drive with the most free space.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/BrowseFolder.h"
#include "platform/WindowControls.h"
#include "platform/WindowDialog.h"
#include "ui/CheckButton.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/TButton.h"
#include "ui/XStatic.h"

struct GameRecord;

// The folder every fresh installation goes to, below a drive root.
inline constexpr const char* kDefaultInstallFolder = "Program Files (x86)\\Korvath\\Vantaris Online\\";
// The space a whole client needs, in whole gigabytes.
inline constexpr std::uint64_t kRequiredFreeGB = 5;

// Free whole gigabytes on the file system that would hold path: the path itself when it exists,
// else its nearest existing parent (a folder that is still to be made lies where that parent lies).
// 0 when nothing can be measured.
std::uint64_t GetDiskFreeGB(const char* path);

// The root ("C:\\") of the fixed drive with the most free whole gigabytes; the first listed wins a
// tie. With less than 1 GB free on every fixed drive, the first fixed drive listed; empty without one.
std::string FindLargestFixedDrive();

// The folder browser's callback: the browser opens on the path its data points at (a std::string).
int BrowseFolderCallback(platform::FolderChooserSetup& chooser, platform::UINT message, platform::LPARAM path);

// Whether the packs go once installed: set by the main window, shown and toggled by the dialog.
extern int g_bDeleteAfterInstall;

// The text shown when the chosen drive has too little room.
inline constexpr const char* kNoRoomText =
    "The installation of Vantaris Online requires 5GB of storage space.\r\nThere is not enough storage space in "
    "the current disk.\r\nPlease select another disk to install.";

class CDlgResDownSetting : public platform::CDialog {
public:
    enum { IDD = 103 };
    enum : int {
        kHidden1038 = 1038, kInstallTo = 1039, kBeginInstall = 1040, kClose = 1041, kHidden1042 = 1042,
        kInstallPath = 1043, kDeleteAfterInstall = 1044, kFirstLabel = 1045,
    };
    // The four texts the dialog draws itself, in their skin controls' order.
    enum Text { kTitle, kSubTitle, kInstall, kDisk, kTextCount };
    struct TextStyle {
        std::string face;
        platform::COLORREF colour = 0xFFFFFF;
        int size = 0;  // the font's height in pixels
        bool bold = false;
    };

    explicit CDlgResDownSetting(platform::CWnd* parent);
    ~CDlgResDownSetting() override;

    platform::BOOL OnInitDialog() override;
    void DoDataExchange() override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    // Enter asks as the install button does: the folder shown is checked for room before it is taken.
    void OnOK() override;

    void InitLayout();
    void ShowGamePath();

    // The main window's current game: the folder shown, and where the choice goes.
    GameRecord* m_pGame = nullptr;
    CGdiPlusPngResource m_background;
    CTButton m_btnHidden, m_btnInstallTo, m_btnBeginInstall, m_btnClose;
    platform::CEdit m_editHidden, m_editInstallPath;
    CCheckButton m_chkDeleteAfterInstall;
    std::array<CXStatic, kTextCount> m_labels;
    std::array<platform::RECT, kTextCount> m_rcTexts{};
    std::array<TextStyle, kTextCount> m_styles;
    std::uint64_t m_nFreeGB = 0;

private:
    void OnPaint();
    void OnInstallTo();
    void OnBeginInstall();
    void OnToggleDelete();
    std::string InstallPath();
};

// The game folder := the default folder on the fixed drive with the most free space.
int ApplyDefaultInstallPath(CDlgResDownSetting& dialog);
