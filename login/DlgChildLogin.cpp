#include "login/DlgChildLogin.h"

#include "common/GameLoadInfo.h"
#include "login/FastLogin.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "report/StatReporter.h"
#include "ui/HtmlCtrl.h"

namespace {
constexpr int kButtonIds[] = {1009, 1013, 1012, 1015, 1016, 1014};
constexpr int kEditIds[] = {1010, 1011};
constexpr platform::COLORREF kEditTextColor = 0x744F33;
}  // namespace

CDlgChildLogin::CDlgChildLogin(platform::CWnd* parent) : CDialog(IDD, parent) {}

CDlgChildLogin::~CDlgChildLogin() { DestroyWindow(); }

void CDlgChildLogin::DoDataExchange() {
    for (std::size_t i = 0; i < m_buttons.size(); ++i) DDX_Control(kButtonIds[i], m_buttons[i]);
    for (std::size_t i = 0; i < m_edits.size(); ++i) DDX_Control(kEditIds[i], m_edits[i]);
}

// Edit boxes draw their text on a transparent background in the page's colour.
platform::LRESULT CDlgChildLogin::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (message == platform::WM_CTLCOLOREDIT && wParam != 0) {
        auto* colours = reinterpret_cast<platform::CTLCOLORINFO*>(wParam);
        colours->transparent = true;
        colours->textColor = kEditTextColor;
        return 0;
    }
    if (message == platform::WM_ERASEBKGND) return 0;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CDlgChildLogin::SetGameRecord(std::shared_ptr<const GameRecord> record) {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_pGameRecord = std::move(record);
}

std::shared_ptr<const GameRecord> CDlgChildLogin::GameRecordCopy() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_pGameRecord;
}

// The client gets the argument vector {program, "-quickloginstring", token}: no shell, no quoting,
// the token exactly as the login library gave it. Names from the configuration must be plain
// names, and an empty game folder is no folder.
int CDlgChildLogin::StartGame(std::string token) {
    CStatReporter::GetInstance()->WriteToLocalFile();
    CStatReporter::DestroyInstance();
    std::shared_ptr<const GameRecord> game = GameRecordCopy();
    if (game == nullptr || game->StartBlocked != 0) return 0;
    g_pFastLoginSelection.reset();
    std::string program = platform::ProgramFileName(game->GameProcess);
    if (game->GamePath.empty() || !platform::IsPlainFileName(program)) return 0;
    std::string folder = platform::NativePath(game->GamePath);
    platform::ProcessStart start(platform::JoinPath(folder, program), {"-quickloginstring", std::move(token)}, folder);
    start.ownSession = true;  // the launcher leaves once the game runs
    std::unique_ptr<platform::Process> process = platform::Process::Start(start);
    if (!process) return 0;
    platform::PostMessage(g_hMainWnd, GameStartMsg::kGameStarted, GameStartMsg::kTag, process->Pid());
    platform::PostMessage(g_hMainWnd, GameStartMsg::kShowPage, GameStartMsg::kTag, GameStartMsg::kLoginPage);
    return 1;
}
