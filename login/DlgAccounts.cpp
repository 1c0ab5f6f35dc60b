/*
 * Keeps the list of remembered account names in a map from user name to password and time stamp.
 * The map is loaded once from a scrambled XML file under the game's AutoPatch folder and saved
 * back whole. Entries are added and removed here, and the six newest are shown as owner-drawn row
 * buttons, each paired with a delete button. Hover and leave notifications from a row show or hide
 * its delete button. Clicks and tip notifications are passed on to the notify window. Deleting
 * saves the file at once and reopens the list with the remaining entries.
 */
#include "login/DlgAccounts.h"

#include <tinyxml.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/GameLoadInfo.h"
#include "common/ScrambledFile.h"
#include "common/SkinSettings.h"
#include "common/XmlAccess.h"
#include "login/LoginHost.h"
#include "platform/Path.h"
#include "login/PaintUpdate.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"

namespace {

constexpr const char* kDefaultAccountFile = "rememberaccount.dat";
// Longer texts read from the file are cut to this many bytes.
constexpr std::size_t kValueLimit = 255;

// An empty or non-numeric time stamp is the oldest.
std::int64_t TimeStampValue(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// A missing element gives an empty text.
std::string ElementText(TiXmlElement* account, const char* name) {
    const char* text = XmlText(XmlChild(account, name));
    std::string value = text != nullptr ? text : "";
    if (value.size() > kValueLimit) value.resize(kValueLimit);
    return value;
}

// "Account" followed by a decimal number.
bool IsAccountElementName(const std::string& name) {
    const std::string prefix = "Account";
    // "Account" alone and "Account1a" are rejected; "Account12" is accepted.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The element is built on the stack and inserted into the parent.
void AddTextElement(TiXmlElement* parent, const char* name, const std::string& text) {
    TiXmlElement element(name);
    TiXmlText value(text.c_str());
    element.InsertEndChild(value);
    parent->InsertEndChild(element);
}

}  // namespace

CDlgAccounts::CDlgAccounts(platform::CWnd* parent) : CDialog(IDD, parent), m_pImgBack(new CGdiPlusPngResource) {
    m_pImgBack->Load(6140, "PNG");
}

CDlgAccounts::~CDlgAccounts() { DestroyWindow(); }

platform::BOOL CDlgAccounts::AddAccount(std::string userName) {
    // The time stamp is the current time in seconds, so the account sorts as the newest.
    return AddAccountAt(std::move(userName), static_cast<std::int64_t>(std::time(nullptr)));
}

platform::BOOL CDlgAccounts::AddAccountAt(std::string userName, std::int64_t timeStamp) {
    m_accounts.erase(userName);
    // Adding an existing name replaces its entry, so its password becomes empty and its time stamp
    // is the new one.
    m_accounts[userName] = AccountInfo{"", std::to_string(timeStamp)};
    return platform::TRUE;
}

bool CDlgAccounts::RemoveAccount(std::string userName) { return m_accounts.erase(userName) > 0; }

std::string CDlgAccounts::GetAccountName(int i) const {
    // Out-of-range rows give an empty name rather than touching the array.
    if (i < 0 || i >= kRows) return {};
    return m_btnAccounts[i].GetAccountName();
}

// An empty game folder is no folder: the file then lies beside the launcher, as without a record.
std::string CDlgAccounts::AutoPatchFolder() const {
    GameRecord* game = m_pMainDlg != nullptr ? m_pMainDlg->CurrentGame() : nullptr;
    if (game == nullptr || game->GamePath.empty()) return "AutoPatch";
    return platform::JoinPath(game->GamePath, "AutoPatch");
}

// The configured name must be a plain file name; anything else falls back to the usual name.
std::string CDlgAccounts::AccountFilePath() const {
    GameRecord* game = m_pMainDlg != nullptr ? m_pMainDlg->CurrentGame() : nullptr;
    // The configured name is used only when the record has a game folder.
    std::string name = game != nullptr && !game->GamePath.empty() ? game->RememberAccountLoc : kDefaultAccountFile;
    if (!platform::IsPlainFileName(name)) name = kDefaultAccountFile;
    return platform::JoinPath(AutoPatchFolder(), name);
}

bool CDlgAccounts::LoadAccounts() {
    // After one successful load the file is not read again, so the result reflects this run's
    // changes to the table.
    if (m_bLoaded) return !m_accounts.empty();
    char* text = nullptr;
    if (!ReadScrambledFile(AccountFilePath(), &text)) return false;
    // The text returned by ReadScrambledFile is owned from here and released with delete[].
    std::unique_ptr<char[]> owned(text);
    TiXmlDocument doc;
    doc.Parse(owned.get());
    // A parse error leaves m_bLoaded false, so a later call reads the file again.
    if (doc.Error()) return false;
    // Every account element is read, so that a later save keeps them all.
    for (TiXmlElement* e = doc.RootElement() != nullptr ? doc.RootElement()->FirstChildElement() : nullptr;
         e != nullptr; e = e->NextSiblingElement()) {
        if (!IsAccountElementName(e->ValueStr())) continue;
        std::string name = ElementText(e, "UserName");
        if (name.empty()) continue;
        // emplace keeps an existing entry, so the first element of a duplicated name wins and
        // accounts added before the load keep their values.
        m_accounts.emplace(name, AccountInfo{ElementText(e, "Password"), ElementText(e, "TimeStamp")});
    }
    m_bLoaded = true;
    return !m_accounts.empty();
}

bool CDlgAccounts::SaveAccountsXml(const std::string& xmlPath) const {
    TiXmlDocument doc;
    doc.InsertEndChild(TiXmlDeclaration("1.0", "GB2312", "yes"));
    TiXmlElement* root = doc.InsertEndChild(TiXmlElement("Config"))->ToElement();
    // Elements are numbered Account1, Account2, and so on in map order, which IsAccountElementName
    // accepts on the next load.
    int n = 0;
    for (const auto& [name, info] : m_accounts) {
        TiXmlElement account(("Account" + std::to_string(++n)).c_str());
        AddTextElement(&account, "UserName", name);
        // Passwords are never kept on disk.
        AddTextElement(&account, "Password", "");
        AddTextElement(&account, "TimeStamp", info.timeStamp);
        root->InsertEndChild(account);
    }
    return doc.SaveFile(platform::NativePath(xmlPath).c_str());
}

bool CDlgAccounts::SaveAccounts() {
    std::string folder = AutoPatchFolder();
    // The folder is created if missing; a failure here shows up as a failed save.
    if (!platform::IsDirectory(folder)) platform::CreateDirectory(folder);
    std::string path = AccountFilePath();
    std::string xmlPath = path + ".xml";
    // The XML is written to a temporary file beside the target and then scrambled into the target.
    // The scramble step runs only if the XML was written.
    bool written = SaveAccountsXml(xmlPath) && WriteScrambledFile(xmlPath, path);
    // The temporary file is removed whether or not the save succeeded.
    platform::DeleteFile(xmlPath);
    return written;
}

void CDlgAccounts::FillButtons() {
    // The selection works on a copy, so removing each chosen entry leaves the table intact.
    std::map<std::string, AccountInfo> left = m_accounts;
    for (int row = 0; row < kRows && !left.empty(); ++row) {
        auto newest = left.begin();
        for (auto it = left.begin(); it != left.end(); ++it)
            if (TimeStampValue(it->second.timeStamp) > TimeStampValue(newest->second.timeStamp)) newest = it;
        m_btnAccounts[row].SetAccountName(newest->first);
        // A button without a window yet only takes the name.
        if (m_btnAccounts[row].m_hWnd != 0) {
            m_btnAccounts[row].ShowWindow(platform::SW_SHOW);
            m_btnAccounts[row].Invalidate(platform::FALSE);
        }
        left.erase(newest);
    }
}

// Without a readable file the list still shows the accounts of this run.
void CDlgAccounts::Refresh() {
    // The load result is ignored; rows are filled from whatever the table holds.
    LoadAccounts();
    if (!m_accounts.empty()) FillButtons();
}

void CDlgAccounts::HideButtons() {
    for (int i = 0; i < kRows; ++i) {
        m_btnAccounts[i].ShowWindow(platform::SW_HIDE);
        m_btnDelete[i].ShowWindow(platform::SW_HIDE);
    }
}

void CDlgAccounts::CloseList() {
    SaveAccounts();
    HideButtons();
    OnOK();
}

platform::BOOL CDlgAccounts::OnInitDialog() {
    CDialog::OnInitDialog();
    CreateButtons();
    LayoutButtons();
    return platform::FALSE;
}

void CDlgAccounts::CreateButtons() {
    using namespace platform;
    // Template controls that carry the shared ids are shrunk to nothing, so only the buttons
    // created below are seen.
    for (int id : {kAccountId, kDeleteId})
        if (HWND item = ::platform::GetDlgItem(m_hWnd, id)) ::platform::MoveWindow(item, 0, 0, 0, 0, FALSE);
    for (int i = 0; i < kRows; ++i) {
        // Every row button uses kAccountId and every delete button uses kDeleteId. Rows are told
        // apart by SetIndex and, for deletes, by window handle.
        m_btnAccounts[i].Create("BUTTON", "123", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, {0, 0, 0, 0}, this, kAccountId);
        m_btnAccounts[i].ShowWindow(SW_HIDE);
        m_btnAccounts[i].SetIndex(i);
        m_btnAccounts[i].SetNotifyWnd(m_hWnd);
        m_btnDelete[i].Create("BUTTON", "123", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, {0, 0, 0, 0}, this, kDeleteId);
        m_btnDelete[i].ShowWindow(SW_HIDE);
        m_btnDelete[i].SetNotifyWnd(m_hWnd);
        m_btnDelete[i].SetIndex(i);
    }
}

void CDlgAccounts::LayoutButtons() {
    for (int k = 1; k <= kRows; ++k) {
        // Skin keys are numbered from 1, so key k positions row k-1; a missing key gives an empty
        // rectangle.
        platform::RECT row = SkinGetRect("AccountButtonRect" + std::to_string(k), {0, 0, 0, 0});
        platform::RECT del = SkinGetRect("AccountButtonDeleteRect" + std::to_string(k), {0, 0, 0, 0});
        m_btnAccounts[k - 1].MoveWindow(row, platform::FALSE);
        // The row's hover area also reaches over its delete button.
        m_btnAccounts[k - 1].SetHoverExtraWidth(del.Width());
        m_btnDelete[k - 1].MoveWindow(del, platform::FALSE);
    }
    for (int i = 0; i < kRows; ++i) {
        m_btnAccounts[i].SetImages(6141, 6142, 6143, 6140, platform::TRUE, 0, 0, 0);
        m_btnDelete[i].SetImages(6144, 6145, 6146, 6140, platform::TRUE, 0, 0, 0);
    }
}

platform::BOOL CDlgAccounts::PreTranslateMessage(platform::MSG* msg) {
    // Enter and Escape are swallowed, so they never close the list.
    if (msg->message == platform::WM_KEYDOWN && (msg->wParam == platform::VK_RETURN || msg->wParam == platform::VK_ESCAPE))
        return platform::TRUE;
    return CDialog::PreTranslateMessage(msg);
}

platform::LRESULT CDlgAccounts::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    // For the notify messages below, lParam carries the row index; indexes outside 0..kRows-1 are
    // ignored.
    int i = static_cast<int>(lParam);
    bool row = i >= 0 && i < kRows;
    switch (message) {
        case UiNotifyMsg::kAccountHover:
            if (row) m_btnDelete[i].ShowWindow(platform::SW_SHOW);
            break;
        case UiNotifyMsg::kAccountLeave:
            if (row) m_btnDelete[i].ShowWindow(platform::SW_HIDE);
            break;
        case UiNotifyMsg::kAccountClick:
        case UiNotifyMsg::kTipHover:
        case UiNotifyMsg::kTipLeave:
            if (row && m_hNotifyWnd != 0) platform::PostMessage(m_hNotifyWnd, message, wParam, lParam);
            break;
        default:
            break;
    }
    // Every message still reaches the base dialog after the cases above.
    return CDialog::WindowProc(message, wParam, lParam);
}

platform::BOOL CDlgAccounts::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    switch (platform::LOWORD(wParam)) {
        case kAccountId:
            // Choosing a row closes the list without saving.
            OnOK();
            return platform::TRUE;
        case kDeleteId:
            // lParam is the handle of the delete button that sent the click.
            OnDeleteAccount(static_cast<platform::HWND>(lParam));
            return platform::TRUE;
        default:
            return CDialog::OnCommand(wParam, lParam);
    }
}

// The delete buttons share one id: the pressed one is the control that sent the click.
void CDlgAccounts::OnDeleteAccount(platform::HWND pressed) {
    int index = -1;
    for (int i = 0; i < kRows && index < 0; ++i)
        if (m_btnDelete[i].m_hWnd == pressed) index = i;
    if (index < 0) return;
    RemoveAccount(m_btnAccounts[index].GetAccountName());
    SaveAccounts();
    HideButtons();
    OnOK();
    // HideButtons hid every row, so the refresh shows only as many rows as there are remaining
    // entries.
    Refresh();
    ShowWindow(platform::SW_SHOW);
}

void CDlgAccounts::OnPaint() {
    platform::RECT client;
    GetClientRect(&client);
    platform::PixelBuffer mem(client.Width(), client.Height(), 0xFF000000u);
    compose::DrawImage(mem, 0, 0, m_pImgBack->m_pImage.get());
    BlitUpdateArea(m_hWnd, mem);
}

// The picture covers the whole window: nothing to erase.
platform::BOOL CDlgAccounts::OnEraseBkgnd(platform::HDC) { return platform::FALSE; }
