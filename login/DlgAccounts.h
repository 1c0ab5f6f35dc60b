#pragma once
// The remembered-accounts list: a child dialog (template 106) under the account box with six rows
// and their delete buttons, the table of remembered account names and the scrambled file that
// keeps them between runs.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/WindowDialog.h"
#include "ui/AccountButton.h"
#include "ui/GdiPlusPngResource.h"
#include "ui/TButton.h"

class ILoginHost;

struct AccountInfo {
    std::string password;   // kept as read; written empty for accounts the launcher adds
    std::string timeStamp;  // seconds since 1970 of the last login, decimal
};

class CDlgAccounts : public platform::CDialog {
public:
    enum { IDD = 106 };
    static constexpr int kRows = 6;
    static constexpr int kAccountId = 1062;
    static constexpr int kDeleteId = 1063;

    explicit CDlgAccounts(platform::CWnd* parent = nullptr);
    ~CDlgAccounts() override;

    // The table: one entry per user name, in byte order of the names.
    platform::BOOL AddAccount(std::string userName);
    platform::BOOL AddAccountAt(std::string userName, std::int64_t timeStamp);
    bool RemoveAccount(std::string userName);
    std::string GetAccountName(int i) const;
    const std::map<std::string, AccountInfo>& Accounts() const { return m_accounts; }

    // Reads the file once (until a read succeeds); true when the table is not empty.
    bool LoadAccounts();
    // Writes every entry to the file, which is replaced as a whole; true when it was written.
    bool SaveAccounts();
    bool SaveAccountsXml(const std::string& xmlPath) const;
    // The file's path: AutoPatch of the game folder, named by the game record.
    std::string AccountFilePath() const;

    void Refresh();
    void CloseList();
    // The rows show the newest six entries, newest first.
    void FillButtons();

    platform::BOOL OnInitDialog() override;
    platform::BOOL PreTranslateMessage(platform::MSG* msg) override;
    platform::LRESULT WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) override;
    platform::BOOL OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) override;
    void OnPaint() override;
    platform::BOOL OnEraseBkgnd(platform::HDC dc) override;

    void SetNotifyWnd(platform::HWND wnd) { m_hNotifyWnd = wnd; }
    CAccountButton& Row(int i) { return m_btnAccounts[i]; }
    CTipButton& DeleteButton(int i) { return m_btnDelete[i]; }

    ILoginHost* m_pMainDlg = nullptr;

private:
    void CreateButtons();
    void LayoutButtons();
    void HideButtons();
    void OnDeleteAccount(platform::HWND pressed);
    std::string AutoPatchFolder() const;

    std::array<CAccountButton, kRows> m_btnAccounts;
    std::array<CTipButton, kRows> m_btnDelete;
    std::unique_ptr<CGdiPlusPngResource> m_pImgBack;
    std::map<std::string, AccountInfo> m_accounts;
    bool m_bLoaded = false;
    platform::HWND m_hNotifyWnd = 0;
};
