/*
 * This is the launcher's main dialog. It lays out the skin controls, creates hidden pages and a
 * news view, runs update and download work on one worker thread at a time, and turns worker
 * messages into page changes, progress displays and questions. Start-up runs OnInitDialog, then a
 * posted kFinishStart, then FinishStart, and ends in StartCheckUpdate. Workers report through
 * Post, which does not wait, or through RunOnUi and Ask, which use SendMessage and block the
 * worker until the UI thread has handled the call. A start asked for while a worker runs waits in
 * m_pendingStart until kWorkerEnded arrives. m_bClosing stops new starts, and every exit path
 * stops and joins the workers before the windows they report to go away.
 */
#include "shell/YwSafeLoginDlg.h"

#include <algorithm>

#include "common/GameLoadInfo.h"
#include "common/Helpers.h"
#include "common/SkinSettings.h"
#include "download/DownBase.h"
#include "download/NnExports.h"
#include "download/P2PPipe.h"
#include "platform/Icon.h"
#include "platform/Message.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/ShellExecute.h"
#include "platform/Thread.h"
#include "report/StatReporter.h"
#include "shell/DesktopShortcut.h"
#include "shell/DlgResDownSetting.h"
#include "shell/LauncherRegistry.h"
#include "shell/NetBarFile.h"
#include "shell/ProgressDisplay.h"
#include "shell/UpdateThreads.h"
#include "ui/AfxMessageBox.h"
#include "platform/WindowBackend.h"
#include "ui/Compose.h"
#include "ui/UiNotifyMsg.h"
#include "update/MyUnrar.h"
#include "update/ResDownloadTask.h"

// AskWorkersToStop raises this flag and StartWorker lowers it. It is atomic because worker threads
// read it.
std::atomic<int> g_bStopDownload{0};
// Set only through kProgressBase for a valid game index and passed to ViewDownloadProgress with
// the weight.
int g_nProgressBase = 0;
int g_nProgressWeight = 0;
// Seconds left before an automatic retry. It goes down by one on each kRetryCountdown tick, and at
// 0 the dialog calls ContinueAfterCheck.
int g_nRetryCountdown = 0;
// Seconds left before the news view returns to the start page. It goes down on each kWebCountdown
// tick.
int g_nWebCountdown = 0;
// Read on each tick of the termination-watch timer. Any nonzero value closes the launcher through
// CloseForTermination.
std::atomic<int> g_bTerminationRequested{0};
// Filled once by FillTrayIconData and reused for every add and delete, so both always name the
// same window and id.
platform::NOTIFYICONDATA g_TrayIconData;

namespace {

using namespace LauncherMsg;
// Serves both as the fallback for a missing skin key and as the zero-size rectangle that parks
// unused controls out of sight.
constexpr platform::RECT kNone{0, 0, 0, 0};
// Clicks whose y is from 0 to 69 start a window drag; a click at 70 does not.
constexpr int kDragBandHeight = 70;
constexpr const char* kGuideUrl = "https://www.vantaris.example/guide/";
constexpr const char* kCheckFailedText = "\xCE\xC4\xBC\xFE\xD0\xA3\xD1\xE9\xB2\xBB\xCD\xA8\xB9\xFD\xA3\xAC\xD6\xD8\xCA\xD4\xD6\xD0...";

// The skin keys of link buttons 1 to 6.
constexpr const char* kLinkKeys[] = {"ButtonMainUrl", "ButtonSignUp", "ButtonNews", "ButtonGuide", "ButtonStore",
                                     "ButtonSupport"};

void MoveTo(platform::CWnd& w, const platform::RECT& r, platform::BOOL repaint) { w.MoveWindow(r, repaint); }

// The comparison is unsigned, so an index at or past the count is rejected, and with no records
// every index is rejected.
bool IndexIsAGame(platform::WPARAM index) { return index < g_GameLoadInfo.records.size(); }

// The member pointer picks which flag to set: a fresh record with only that one flag at 1 is
// added, for example lp at start or isCP on exit.
void AddFlagRecord(std::uint8_t StatRecord::*flag) {
    StatRecord record;
    record.*flag = 1;
    CStatReporter::GetInstance()->AddRecord(record);
}

}  // namespace

// Each page is given this dialog as its owner; its m_pMainDlg pointer is set later, in
// OnInitDialog.
CYwSafeLoginDlg::CYwSafeLoginDlg(platform::CWnd* parent)
    : CStandardDialog(IDD, 0, parent),
      m_dlgDownInfo(this),
      m_dlgStartGame(this),
      m_dlgChildLogin(this),
      m_dlgResDownInfo(this),
      m_hIcon(platform::LoadIcon(kTrayIconId)) {
    g_bDeleteAfterInstall = 1;
}

// The worker lambdas capture this, so they must end before any member is destroyed.
CYwSafeLoginDlg::~CYwSafeLoginDlg() { StopWorkers(); }

void CYwSafeLoginDlg::DoDataExchange() {
    DDX_Control(kHidden1009, m_btn1009);
    DDX_Control(kHidden1010, m_btn1010);
    DDX_Control(kExit, m_btnExit);
    DDX_Control(kMin, m_btnMin);
    DDX_Control(kHidden1021, m_btn1021);
    DDX_Control(kHidden1022, m_btn1022);
    DDX_Control(kHidden1023, m_btn1023);
    DDX_Control(kPackTool, m_btnPackTool);
    DDX_Control(kGuide, m_btnGuide);
    DDX_Control(kHidden1008, m_btn1008);
    DDX_Control(kWaiting, m_gifWaiting);
}

// The rest of the start-up is deferred to FinishStart through a posted message, so the first frame
// paints before the slow parts run.
platform::BOOL CYwSafeLoginDlg::OnInitDialog() {
    CStandardDialog::OnInitDialog();
    // The picture window is the one the desktop shows: it carries the icon too.
    for (platform::HWND w : {m_hWnd, platform::GetParent(m_hWnd)}) {
        platform::SendMessage(w, platform::WM_SETICON, platform::ICON_BIG, platform::LPARAM(m_hIcon));
        platform::SendMessage(w, platform::WM_SETICON, platform::ICON_SMALL, platform::LPARAM(m_hIcon));
    }
    // Other code finds the main window through this global.
    g_hMainWnd = m_hWnd;
    SetWindowText("VantarisOnline");
    m_bPageBusy = 0;
    // This is null when no game record loaded. Every later use of m_pGame checks for that.
    m_pGame = g_GameLoadInfo.records.empty() ? nullptr : &g_GameLoadInfo.records.front();
    m_dlgStartGame.m_pMainDlg = this;
    m_dlgDownInfo.m_pMainDlg = this;
    m_dlgResDownInfo.m_pMainDlg = this;
    // The page of the first frame; the pages hidden at start follow it (FinishStart).
    CreatePages({&m_dlgDownInfo});
    CreateLinkButtons();
    FillTrayIconData();
    // The published value is twice the window handle plus 6: a handle of 100 publishes 206.
    const std::uint32_t published = std::uint32_t(m_hWnd) * 2 + 6;
    PublishLauncherWindow(published);
    // m_published is stopped in WM_DESTROY, so it lives exactly as long as the window.
    m_published.Start(m_hWnd, published, {std::begin(kOutsideCodes), std::end(kOutsideCodes)});
    if (CWnd* top = GetParent()) top->CenterWindow();
    ApplySkinLayout();
    AddFlagRecord(&StatRecord::lp);
    m_dlgDownInfo.ShowWindow(platform::SW_SHOW);
    // Cleared again after the page is shown, so a start request in the first frame is not refused
    // as busy.
    m_bPageBusy = 0;
    // This timer is the only place g_bTerminationRequested is acted on, so the request is handled
    // on the UI thread.
    SetTimer(LauncherTimer::kTerminationWatch, LauncherTimer::kTerminationWatchMs);
    Post(kFinishStart);
    return platform::TRUE;
}

// The window is up by now. Its first frame goes to the screen before anything it does not show is
// made: the pages hidden at start and the news view (a web engine of its own, the slowest part of
// the start), whose place the waiting animation holds until its page has loaded. The version check
// comes last, as its answer switches to those pages. Messages posted meanwhile wait behind this one.
void CYwSafeLoginDlg::FinishStart() {
    // Forces the pending paint now, before the slow creations below hold the thread.
    UpdateWindow();
    // Creating the pages after the first frame keeps their creation time out of the window's first
    // appearance.
    CreatePages({&m_dlgStartGame, &m_dlgChildLogin, &m_dlgResDownInfo});
    CreateNewsView();
    StartCheckUpdate();
}

// Each page hidden in the place of the pages.
void CYwSafeLoginDlg::CreatePages(std::initializer_list<platform::CDialog*> pages) {
    // Every page shares the skin's "DownInfo" rectangle. Without that key the pages stay at zero
    // size.
    const platform::RECT place = SkinGetRect("DownInfo", kNone);
    for (platform::CDialog* page : pages) {
        page->Create(page->m_nIDTemplate, this);
        page->ShowWindow(platform::SW_HIDE);
        MoveTo(*page, place, platform::FALSE);
    }
}

void CYwSafeLoginDlg::CreateLinkButtons() {
    // The template's placeholder shares the kLink id with the created buttons, so it is shrunk to
    // nothing to keep it from being seen or clicked.
    if (CWnd* placeholder = GetDlgItem(kLink)) placeholder->MoveWindow(kNone, platform::TRUE);
    for (CTButton& button : m_btnLinks) {
        // Each button is created hidden at zero size; ApplySkinLayout places it, gives it images
        // and shows it.
        button.Create("BUTTON", "123", platform::WS_CHILD | platform::WS_VISIBLE | platform::BS_OWNERDRAW, kNone, this,
                      kLink);
        button.ShowWindow(platform::SW_HIDE);
    }
}

// The ids kept in use get their skin rectangles, the hidden ones are parked at kNone, and the
// waiting animation starts in its own rectangle.
platform::BOOL CYwSafeLoginDlg::ApplySkinLayout() {
    platform::RECT min = SkinGetRect("ButtonMin", kNone);
    platform::RECT exit = SkinGetRect("ButtonExit", kNone);
    m_rcHtml = SkinGetRect("Html", kNone);
    platform::RECT waiting = SkinGetRect("MainBrowserWaitingRect", kNone);
    MoveTo(m_btnExit, exit, platform::FALSE);
    // These buttons stay in the template but are moved to zero size, so they are never seen.
    for (CTButton* hidden : {&m_btn1021, &m_btn1022, &m_btn1023, &m_btnGuide, &m_btnPackTool, &m_btn1009, &m_btn1010})
        MoveTo(*hidden, kNone, platform::TRUE);
    MoveTo(m_btnMin, min, platform::FALSE);
    MoveTo(m_btn1008, kNone, platform::TRUE);
    m_btnMin.SetImages(6064, 6065, 6066, 6001, platform::TRUE, 0, 0, 1);
    m_btnExit.SetImages(6059, 6060, 6061, 6001, platform::TRUE, 0, 0, 1);
    for (int k = 1; k <= 6; ++k) {
        CTButton& link = m_btnLinks[k - 1];
        MoveTo(link, SkinGetRect(kLinkKeys[k - 1], kNone), platform::TRUE);
        // Link k uses three consecutive images starting at 6008 plus 3k: k=1 gets 6011 to 6013,
        // and k=6 gets 6026 to 6028.
        platform::UINT first = 6008 + 3 * k;
        link.SetImages(first, first + 1, first + 2, 6001, platform::TRUE, 0, 0, 1);
        link.ShowWindow(platform::SW_SHOW);
    }
    // The animation stands in for the news view and runs until kPageLoaded hides and stops it.
    m_gifWaiting.Load(6151, "GIF");
    MoveTo(m_gifWaiting, waiting, platform::TRUE);
    m_gifWaiting.ShowWindow(platform::SW_SHOW);
    m_gifWaiting.Play();
    m_btnExit.SetTooltipText("Exit", platform::TRUE);
    m_btnMin.SetTooltipText("Min", platform::TRUE);
    // No erase is asked for: WM_ERASEBKGND does nothing here, and OnPaint fills the area.
    Invalidate(platform::FALSE);
    return platform::TRUE;
}

// Made hidden: the window shows already, and a visible view would flash blank over the waiting
// animation. It shows once its page has loaded (kPageLoaded).
void CYwSafeLoginDlg::CreateNewsView() {
    // The view is created without WS_VISIBLE. If creation fails, no page is loaded.
    if (!m_html.CreateEx(0, "HTML1", "", platform::WS_CHILD, m_rcHtml, this, 0)) return;
    if (m_pGame) m_html.Navigate(m_pGame->StartUrl);
}

// ----- Workers -----

std::shared_ptr<GameRecord> CYwSafeLoginDlg::GameCopy() const {
    // Each worker gets its own copy of the game record, so it never reads m_pGame while the UI
    // thread changes it, as OnClientInstalled does with Located. With no game, the copy is a
    // default record.
    auto copy = std::make_shared<GameRecord>();
    if (m_pGame) CopyGameRecord(m_pGame, copy.get());
    return copy;
}

// The client download runs on the bridge's own thread once the worker has handed it over.
bool CYwSafeLoginDlg::WorkerRunning() const { return (m_worker && !m_worker->Ended()) || m_resDownload.IsRunning(); }

bool CYwSafeLoginDlg::StartWorker(std::function<void()> body) {
    // A start is refused outright while closing or while work runs; callers that want to wait call
    // WaitForRunningWorker first.
    if (m_bClosing || WorkerRunning()) return false;
    m_worker.reset();
    // A new start replaces any start that was still waiting.
    m_pendingStart.reset();
    // Lowered here, not on the worker: a stop asked before the worker's first step must hold.
    g_bStopDownload = 0;
    // Each worker takes the next serial and reports it when it ends. If worker 3's message arrives
    // after worker 4 has started, 3 no longer matches m_workerSerial, so worker 4 is not joined.
    m_worker = std::make_unique<platform::Thread>([this, body = std::move(body), serial = ++m_workerSerial] {
        body();
        Post(kWorkerEnded, serial);
    });
    return m_worker->Started();
}

// Only one start can wait. A check-update request followed by a full-download request, both while
// a worker runs, leaves only the full download to run.
bool CYwSafeLoginDlg::WaitForRunningWorker(Continuation start) {
    if (!WorkerRunning()) return false;
    m_pendingStart = start;
    return true;
}

void CYwSafeLoginDlg::OnWorkerEnded(platform::WPARAM serial) {
    // Its last step was this message: the join returns at once.
    if (m_worker && serial == m_workerSerial) m_worker->Join();
    // The waiting start runs only when nothing runs any more, so a resource download still going
    // holds it back.
    if (!m_pendingStart || WorkerRunning()) return;
    Continuation start = *m_pendingStart;
    m_pendingStart.reset();
    Continue(start);
}

// kAfterCheck, and any value that is not one of the two named cases, leads to ContinueAfterCheck.
void CYwSafeLoginDlg::Continue(Continuation next) {
    switch (next) {
        case Continuation::kCheckUpdate:
            StartCheckUpdate();
            break;
        case Continuation::kFullDownload:
            StartFullDownload();
            break;
        default:
            ContinueAfterCheck();
            break;
    }
}

void CYwSafeLoginDlg::JoinWorker() {
    // Both the worker and the stopper thread are waited for, because either may still be calling
    // into this dialog.
    for (platform::Thread* t : {m_worker.get(), m_stopper.get()}) {
        if (!t) continue;
        // The worker may be waiting in a send to this thread: it is served until the worker has ended.
        platform::WaitServingSends(*t, platform::INFINITE);
        t->Join();
    }
}

void CYwSafeLoginDlg::AskWorkersToStop() {
    // Setting m_bClosing first refuses every later start, RunOnUi and Ask.
    m_bClosing = true;
    g_bStopDownload = 1;
    // The download engine is told to stop only while a worker runs, but the resource download is
    // told to stop in every case.
    if (WorkerRunning()) NN_Stop(0);
    m_resDownload.ResDownloadStop();
}

// Threads are joined before the resource download is closed and before the thread objects are
// released.
void CYwSafeLoginDlg::StopWorkers() {
    AskWorkersToStop();
    JoinWorker();
    m_resDownload.Close();
    m_worker.reset();
    m_stopper.reset();
}

platform::BOOL CYwSafeLoginDlg::StartCheckUpdate() {
    if (m_bClosing) return platform::FALSE;
    if (WaitForRunningWorker(Continuation::kCheckUpdate)) return platform::TRUE;
    // The flow flag is read now, on the UI thread, and handed to the worker by value.
    bool flow = m_bFullDownloadFlow != 0;
    return StartWorker([this, game = GameCopy(), flow] { CheckUpdateThread(*this, game, flow); });
}

platform::BOOL CYwSafeLoginDlg::StartFullDownload() {
    if (m_bClosing) return platform::FALSE;
    if (WaitForRunningWorker(Continuation::kFullDownload)) return platform::TRUE;
    // The flag is set before the worker starts, so a later ContinueAfterCheck keeps to the
    // full-download path.
    m_bFullDownloadFlow = 1;
    if (m_pGame) {
        WriteNetBarFile(m_pGame->GamePath);
        // The id read back here is appended to the download-registration URL when kDownloadStarts
        // arrives.
        if (std::optional<std::string> id = ReadNetBarId(m_pGame->GamePath)) m_strNetBarId = *id;
    }
    return StartWorker([this, game = GameCopy()] { FullDownloadThread(*this, game); });
}

platform::BOOL CYwSafeLoginDlg::StopDownload() {
    // Only one stopper runs at a time; a second stop asked while it still runs is refused.
    if (m_bClosing || (m_stopper && !m_stopper->Ended())) return platform::FALSE;
    // Stopped means stopped: a start that waited for the worker does not follow.
    m_pendingStart.reset();
    // The earlier stopper has ended, so joining it here returns at once before its object is
    // replaced.
    if (m_stopper) m_stopper->Join();
    bool flow = m_bFullDownloadFlow != 0;
    m_stopper = std::make_unique<platform::Thread>([this, flow] { StopDownloadThread(*this, flow); });
    return platform::TRUE;
}

// SendMessage blocks the worker until the UI thread has run fn, which is why passing the address
// of fn is enough. The result is true only when the handler returned 1, meaning the tag matched
// and fn ran; while closing, fn is not run and false comes back.
bool CYwSafeLoginDlg::RunOnUi(const std::function<void()>& fn) {
    if (m_bClosing) return false;
    return platform::SendMessage(m_hWnd, kWorkerCall, reinterpret_cast<platform::WPARAM>(&fn), kWorkerCallTag) == 1;
}

// The question lives on the worker's stack and the UI thread fills in its answer during the send.
// An answer that stays kNone becomes kDeclined, as happens for kUnpackFailed, unknown codes and
// questions sent while closing.
int CYwSafeLoginDlg::Ask(std::uint16_t code) {
    UpdateQuestion question;
    question.code = code;
    if (m_bClosing) return UpdateQuestion::kDeclined;
    platform::SendMessage(m_hWnd, kQuestion, reinterpret_cast<platform::WPARAM>(&question), 0);
    return question.answer == UpdateQuestion::kNone ? int(UpdateQuestion::kDeclined) : int(question.answer);
}

void CYwSafeLoginDlg::Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    platform::PostMessage(m_hWnd, message, wParam, lParam);
}

// The kContinue handler joins the workers before going on, so the next step starts only after the
// worker that posted this message has ended.
void CYwSafeLoginDlg::ContinueLater(Continuation next) { Post(kContinue, static_cast<platform::WPARAM>(next), 0); }

// ----- Pages -----

platform::BOOL CYwSafeLoginDlg::ShowPage(int page) {
    switch (page) {
        case 1:
            m_dlgDownInfo.ShowWindow(platform::SW_SHOW);
            m_dlgStartGame.ShowWindow(platform::SW_HIDE);
            m_dlgResDownInfo.ShowWindow(platform::SW_HIDE);
            break;
        case 2: {
            // Never a game start without a login: the client would start with an empty token.
            std::string token = m_dlgStartGame.LoginToken();
            // The busy flag that StartGameOnce set stays raised while the game start is under way.
            // It falls only when there is no token or when StartGame returns 0, so a second start
            // click is refused meanwhile.
            if (token.empty() || m_dlgChildLogin.StartGame(token) == 0) m_bPageBusy = 0;
            return platform::TRUE;
        }
        // Page 3 changes nothing on screen; it only clears the busy flag.
        case 3:
            break;
        case 4:
            // The client-download page too: one page at a time.
            m_dlgResDownInfo.ShowWindow(platform::SW_HIDE);
            if (!m_dlgStartGame.IsWindowVisible()) {
                m_dlgDownInfo.MoveWindow(kNone, platform::FALSE);
                m_dlgDownInfo.ShowWindow(platform::SW_HIDE);
                m_dlgStartGame.ShowWindow(platform::SW_SHOW);
                // The dialog first: its own fill still waiting (READY right after start) would
                // otherwise cover the page painted before it.
                UpdateWindow();
            }
            break;
        case 5:
            m_dlgStartGame.ShowWindow(platform::SW_HIDE);
            m_dlgDownInfo.ShowWindow(platform::SW_HIDE);
            m_dlgResDownInfo.ShowWindow(platform::SW_SHOW);
            break;
        // Every other number, including 6 and negative values, shows the start-game page with its
        // layout applied again.
        default:
            m_dlgStartGame.ApplySkinLayout();
            m_dlgStartGame.ShowWindow(platform::SW_SHOW);
            m_dlgDownInfo.ShowWindow(platform::SW_HIDE);
            m_dlgResDownInfo.ShowWindow(platform::SW_HIDE);
            break;
    }
    m_bPageBusy = 0;
    return platform::TRUE;
}

platform::BOOL CYwSafeLoginDlg::StartGameOnce() {
    if (m_dlgStartGame.LoginToken().empty()) return platform::FALSE;
    int expected = 0;
    // The flag goes from 0 to 1 only once: a second call while the first start is busy returns
    // FALSE.
    if (!m_bPageBusy.compare_exchange_strong(expected, 1)) return platform::FALSE;
    ShowPage(2);
    return platform::TRUE;
}

platform::BOOL CYwSafeLoginDlg::ContinueAfterCheck() {
    // There are three outcomes. A located game runs the update worker. In a full-download flow,
    // the download starts again unless it is done. Otherwise, a game marked for the web opens its
    // page. Any other case does nothing.
    if (m_pGame && m_pGame->Located) {
        if (WaitForRunningWorker(Continuation::kAfterCheck)) return platform::TRUE;
        // A located game always goes through the update path, so the full-download flag is
        // dropped.
        m_bFullDownloadFlow = 0;
        StartWorker([this, game = GameCopy()] { GameUpdateThread(*this, game); });
    } else if (m_bFullDownloadFlow) {
        if (!m_bFullDownloadDone) StartFullDownload();
    } else if (m_pGame && m_pGame->OpenWebInstead) {
        platform::ShellOpenUrl(m_pGame->GameUrl);
    }
    return platform::TRUE;
}

// ----- Displays -----

void CYwSafeLoginDlg::ShowRetryDisplay() {
    m_dlgDownInfo.m_btnStop.ShowWindow(platform::SW_HIDE);
    m_dlgDownInfo.m_btnRetry.ShowWindow(platform::SW_SHOW);
    m_dlgDownInfo.m_btnRetry.EnableWindow(platform::TRUE);
    // Painted after the page has filled the place that the stop button left.
    m_dlgDownInfo.m_btnRetry.Invalidate(platform::FALSE);
    // With the busy flag down, OnExit no longer asks before leaving.
    m_dlgDownInfo.m_bDownloadBusy = 0;
}

void CYwSafeLoginDlg::ShowStoppedDisplay() {
    ShowRetryDisplay();
    m_dlgDownInfo.m_progDownload.SetCancelState(1);
}

void CYwSafeLoginDlg::StartRetryCountdown() {
    // The first tick shows the starting value and each later tick one less. With a start of 3, the
    // texts read 3, 2 and 1, and the fourth tick continues.
    g_nRetryCountdown = LauncherTimer::kRetrySeconds;
    SetTimer(LauncherTimer::kRetryCountdown, LauncherTimer::kPeriodMs);
    ShowRetryDisplay();
}

void CYwSafeLoginDlg::OnReady() {
    // The start-game page is shown only if it was hidden; the flags are cleared in every case.
    m_dlgStartGame.m_bCheckedOk = 1;
    if (!m_dlgStartGame.IsWindowVisible()) {
        m_dlgDownInfo.MoveWindow(kNone, platform::FALSE);
        m_dlgDownInfo.ShowWindow(platform::SW_HIDE);
        m_dlgStartGame.ShowWindow(platform::SW_SHOW);
        m_dlgStartGame.Invalidate(platform::TRUE);
    }
    m_bPageBusy = 0;
    m_dlgDownInfo.m_bDownloadBusy = 0;
}

void CYwSafeLoginDlg::OnQuestion(UpdateQuestion* question) {
    // Once the launcher leaves, every question is declined unasked.
    if (m_bClosing) return;
    switch (question->code) {
        case UpdateQuestion::kClientRunning:
            question->answer = AfxMessageBox(ExclusiveText, platform::MB_OKCANCEL) == platform::IDOK
                                   ? UpdateQuestion::kOk
                                   : UpdateQuestion::kDeclined;
            break;
        case UpdateQuestion::kCloseFailed: {
            // With no game, the process name is empty.
            std::string text = FormatUiText(ExclusiveFailText, m_pGame ? m_pGame->GameProcess.c_str() : "");
            question->answer = AfxMessageBox(text, platform::MB_OKCANCEL) == platform::IDOK ? UpdateQuestion::kOk
                                                                                           : UpdateQuestion::kDeclined;
            break;
        }
        // The answer stays unset, so the asking worker receives kDeclined.
        case UpdateQuestion::kUnpackFailed:
            AfxMessageBox(UnrarFailText, platform::MB_OKCANCEL);
            ShowStoppedDisplay();
            break;
        default:
            break;
    }
}

// Until the first lParam of 1, every call is ignored. That first 1 switches the view to the second
// page exactly once. After it, 2 starts the return countdown and 1 cancels it.
void CYwSafeLoginDlg::OnWebPage(platform::LPARAM lParam) {
    if (!m_bWebPageShown && lParam == 1 && m_pGame) {
        m_bWebPageShown = true;
        m_html.Navigate(m_pGame->WeiXinUrl);
    }
    if (!m_bWebPageShown) return;
    if (lParam == 2) {
        g_nWebCountdown = LauncherTimer::kWebSeconds;
        SetTimer(LauncherTimer::kWebCountdown, LauncherTimer::kPeriodMs);
    } else if (lParam == 1) {
        KillTimer(LauncherTimer::kWebCountdown);
    }
}

void CYwSafeLoginDlg::OnClientInstalled() {
    // Setting Located makes the ContinueAfterCheck at the end take the update-worker path.
    m_bFullDownloadDone = 1;
    m_dlgDownInfo.m_bDownloadBusy = 0;
    if (m_pGame) m_pGame->Located = 1;
    m_dlgDownInfo.m_stStatus.SetText(ResDowning);
    // The bar is filled to 100 while its text reads 99%, because resources still follow.
    m_dlgDownInfo.m_progDownload.SetPos(100, "99%");
    m_dlgDownInfo.EnableStopButton();
    if (m_pGame) {
        CreateGameShortcut(m_pGame->GamePath);
        WriteGamePathToRegistry(m_pGame->GameReg, m_pGame->GamePath);
        m_html.Navigate(m_pGame->StartUrl);
    }
    ContinueAfterCheck();
}

void CYwSafeLoginDlg::OnDownloadProgress(platform::WPARAM wParam) {
    const auto* record = reinterpret_cast<const NnProgress*>(wParam);
    // Once the game is located, the view combines the download with the base and weight that the
    // worker set.
    bool overall = m_pGame && m_pGame->Located == 1;
    std::optional<DownloadView> view = ViewDownloadProgress(*record, overall, g_nProgressBase, g_nProgressWeight);
    // When no view comes back, the display keeps its last state.
    if (!view) return;
    m_dlgDownInfo.m_progDownload.SetPos(view->bar.pos, view->bar.text);
    m_dlgDownInfo.m_stTime.SetText(view->time);
}

void CYwSafeLoginDlg::OnResDownloadProgress(platform::WPARAM wParam) {
    const auto* record = reinterpret_cast<const ResProgressMessage*>(wParam);
    // Any nonzero kind disables the stop button, and it stays disabled after the message.
    if (record->kind != 0) m_dlgDownInfo.DisableStopButton();
    std::optional<BarView> view = ViewResDownloadProgress(*record);
    if (!view) return;
    m_dlgDownInfo.m_stStatus.SetText(ResDowning);
    m_dlgDownInfo.m_progDownload.SetPos(view->pos, view->text);
}

void CYwSafeLoginDlg::OnUnpackProgress(platform::WPARAM wParam) {
    const auto* record = reinterpret_cast<const UnpackProgressRecord*>(wParam);
    std::string text = ViewUnpackProgress(record->path);
    DebugPrintf("%s", text.c_str());
    m_dlgDownInfo.m_progDownload.SetText(text, 0);
}

// ----- Window and tray -----

void CYwSafeLoginDlg::ShowMain() {
    // Making the window topmost and then not topmost brings it to the front without leaving it
    // topmost.
    if (CWnd* top = GetParent()) top->PostMessage(UiNotifyMsg::kRestore);
    ShowWindow(platform::SW_SHOWNORMAL);
    ShowWindow(platform::SW_SHOW);
    platform::RECT r;
    GetWindowRect(&r);
    SetWindowPos(platform::HWND_TOPMOST, r.left, r.top, 0, 0, platform::SWP_NOSIZE);
    SetWindowPos(platform::HWND_NOTOPMOST, r.left, r.top, 0, 0, platform::SWP_NOSIZE);
}

void CYwSafeLoginDlg::ShowNews(bool show) { m_html.ShowWindow(show ? platform::SW_SHOW : platform::SW_HIDE); }

void CYwSafeLoginDlg::FillTrayIconData() {
    g_TrayIconData = {};
    g_TrayIconData.cbSize = 508;
    g_TrayIconData.hWnd = m_hWnd;
    g_TrayIconData.uID = kTrayIconId;
    g_TrayIconData.uFlags = platform::NIF_MESSAGE | platform::NIF_ICON | platform::NIF_INFO;
    g_TrayIconData.uCallbackMessage = kTrayNotify;
    g_TrayIconData.hIcon = m_hIcon;
    g_TrayIconData.szTip = "Vantaris online";
    g_TrayIconData.szInfoTitle = "QuellSafeLogin";
    g_TrayIconData.szInfo = "Downloading";
    g_TrayIconData.dwInfoFlags = platform::NIIF_INFO;
}

// The window hides only into a tray that really holds the icon: without one it would be lost.
void CYwSafeLoginDlg::HideToTray() {
    // The icon is added at once, but the window is hidden only after OnTrayWait sees that the icon
    // is embedded.
    platform::Shell_NotifyIcon(platform::NIM_ADD, &g_TrayIconData);
    m_nTrayWaitTicks = LauncherTimer::kTrayWaitTicks;
    m_nTrayOfferTicks = LauncherTimer::kTrayOfferTicks;
    OnTrayWait();
}

void CYwSafeLoginDlg::OnTrayWait() {
    // There are three outcomes. Once the icon is embedded, both windows hide. While the tray has
    // not refused it and time is left, the timer is armed again. Otherwise the attempt ends, the
    // icon is removed and the window stays visible.
    if (platform::IsNotifyIconEmbedded(m_hWnd, kTrayIconId)) {
        KillTimer(LauncherTimer::kTrayWait);
        if (CWnd* top = GetParent()) top->ShowWindow(platform::SW_HIDE);
        ShowWindow(platform::SW_HIDE);
    } else if (!platform::IsNotifyIconRefused(m_hWnd, kTrayIconId) && TrayTimeLeft()) {
        SetTimer(LauncherTimer::kTrayWait, LauncherTimer::kTrayWaitMs);
    } else {
        KillTimer(LauncherTimer::kTrayWait);
        platform::Shell_NotifyIcon(platform::NIM_DELETE, &g_TrayIconData);
    }
}

// The tray's time counts from when the desktop side put the icon up: a presentation thread still busy
// with other work must not use it up.
bool CYwSafeLoginDlg::TrayTimeLeft() {
    // The test decrements after reading, so a count of 3 allows three more waits. Each counter
    // goes down only during its own phase.
    if (platform::IsNotifyIconOffered(m_hWnd, kTrayIconId)) return m_nTrayWaitTicks-- > 0;
    return m_nTrayOfferTicks-- > 0;
}

// A tray that quits takes the icon with it: a window hidden behind that icon would have no way back,
// so it comes back as a click on the icon brings it.
platform::LRESULT CYwSafeLoginDlg::OnTrayNotify(platform::WPARAM, platform::LPARAM lParam) {
    const bool lostWhileHidden = lParam == platform::NIN_TRAYLOST && !IsWindowVisible();
    // A left click and a lost tray lead to the same result: the icon is removed and the window is
    // shown again through a posted kShow.
    if (lParam == platform::WM_LBUTTONDOWN || lostWhileHidden) {
        platform::Shell_NotifyIcon(platform::NIM_DELETE, &g_TrayIconData);
        Post(kShow);
    }
    return 0;
}

void CYwSafeLoginDlg::Leave() {
    // Work is stopped and the peer-to-peer side is shut down before the process ends.
    StopWorkers();
    StopP2P();
    KillP2PProcess();
    platform::TerminateSelf(0);
}

// ----- Messages -----

bool CYwSafeLoginDlg::HandleLauncherMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam,
                                            platform::LRESULT* result) {
    *result = 0;
    // Tagged messages whose tag does not match, or whose pointer is null, return false and fall
    // through to the base window procedure. The handlers that callers check set the result to 1.
    switch (message) {
        case kTrayNotify:
            *result = OnTrayNotify(wParam, lParam);
            return true;
        case kCentre:
            // The picture window: the main window follows it.
            if (CWnd* top = GetParent()) top->CenterWindow();
            return true;
        case kHideToTray:
            HideToTray();
            return true;
        case kShow:
            ShowMain();
            return true;
        case kLeave:
            Leave();
            return true;
        case kShowPage:
            // A zero page number is refused as well as a wrong tag.
            if (wParam != kShowPageTag || lParam == 0) return false;
            ShowPage(int(lParam));
            return true;
        case kMinimise:
            if (CWnd* top = GetParent()) top->PostMessage(UiNotifyMsg::kMinimize);
            return true;
        case kShowGame:
            if (lParam != kShowGameTag) return false;
            // The window is shown only for an index that names a loaded game.
            if (IndexIsAGame(wParam)) Post(kShow);
            return true;
        case kRetry:
            // Disk-full failures get their own status text; after that, both kinds of failure
            // count down in the same way.
            if (wParam == kRetryDiskFull) m_dlgDownInfo.m_stStatus.SetText(kDiskFullText);
            StartRetryCountdown();
            return true;
        case kProgressBase:
            if (IndexIsAGame(wParam)) g_nProgressBase = int(lParam);
            return true;
        case kProgressWeight:
            if (IndexIsAGame(wParam)) g_nProgressWeight = int(lParam);
            return true;
        case kStopped:
            ShowStoppedDisplay();
            return true;
        case kReady:
            OnReady();
            return true;
        case kQuestion:
            // A null question pointer is rejected, so OnQuestion never gets null.
            if (wParam == 0) return false;
            OnQuestion(reinterpret_cast<UpdateQuestion*>(wParam));
            return true;
        case kWebPage:
            OnWebPage(lParam);
            return true;
        case kUpdateStarted:
            AfxMessageBox(UpdateStartedText, platform::MB_OKCANCEL);
            ShowStoppedDisplay();
            return true;
        case kTileLogin:
            ContinueAfterCheck();
            return true;
        case kResProgress:
            if (lParam != kResProgressTag || wParam == 0) return false;
            OnResDownloadProgress(wParam);
            *result = 1;
            return true;
        case kClientInstalled:
            OnClientInstalled();
            return true;
        case kCheckFailed:
            // This follows the same countdown as kRetry, with the check-failure status text
            // instead.
            g_nRetryCountdown = LauncherTimer::kRetrySeconds;
            m_dlgDownInfo.m_stStatus.SetText(kCheckFailedText);
            SetTimer(LauncherTimer::kRetryCountdown, LauncherTimer::kPeriodMs);
            ShowRetryDisplay();
            return true;
        case kDownloadStarts:
            m_gifWaiting.ShowWindow(platform::SW_SHOW);
            m_gifWaiting.Play();
            ShowNews(false);
            // The net-bar id read in StartFullDownload is appended as a query. With no id the URL
            // ends in "?id=".
            if (m_pGame) m_html.Navigate(m_pGame->DownRegisterUrl + "?id=" + m_strNetBarId);
            return true;
        case kPageLoaded:
            m_gifWaiting.ShowWindow(platform::SW_HIDE);
            m_gifWaiting.Stop();
            ShowNews(true);
            return true;
        case kNnProgress:
            if (lParam != LauncherMsg::kNnProgressTag || wParam == 0) return false;
            OnDownloadProgress(wParam);
            *result = 1;
            return true;
        case kUnpackProgress:
            if (lParam != LauncherMsg::kUnpackProgressTag || wParam == 0) return false;
            OnUnpackProgress(wParam);
            *result = 1;
            return true;
        case kWorkerCall:
            if (lParam != kWorkerCallTag || wParam == 0) return false;
            (*reinterpret_cast<const std::function<void()>*>(wParam))();
            *result = 1;
            return true;
        case kFinishStart:
            FinishStart();
            return true;
        case kContinue:
            // The join comes first; once closing, nothing more is started.
            JoinWorker();
            if (m_bClosing) return true;
            Continue(static_cast<Continuation>(wParam));
            return true;
        case kWorkerEnded:
            OnWorkerEnded(wParam);
            return true;
        default:
            return false;
    }
}

platform::LRESULT CYwSafeLoginDlg::WindowProc(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    platform::LRESULT result = 0;
    // Launcher messages are handled before the standard ones, so their ids cannot reach the base
    // procedure by mistake.
    if (HandleLauncherMessage(message, wParam, lParam, &result)) return result;
    switch (message) {
        case platform::WM_QUERYDRAGICON:
            return platform::LRESULT(m_hIcon);
        case platform::WM_ERASEBKGND:
            // The background is not erased, because OnPaint fills every invalid area itself.
            return platform::FALSE;
        case platform::WM_DESTROY:
            // Every way out: the workers end before the windows they report to.
            StopWorkers();
            m_published.Stop();
            // The icon is removed here, so a window that closes from the tray leaves no icon
            // behind.
            platform::Shell_NotifyIcon(platform::NIM_DELETE, &g_TrayIconData);
            return CStandardDialog::WindowProc(message, wParam, lParam);
        default:
            return CStandardDialog::WindowProc(message, wParam, lParam);
    }
}

platform::BOOL CYwSafeLoginDlg::OnCommand(platform::WPARAM wParam, platform::LPARAM lParam) {
    // LOWORD holds the control id. All link buttons share kLink, and the sender's window handle
    // tells them apart.
    switch (platform::LOWORD(wParam)) {
        case kExit:
            OnExit();
            return platform::TRUE;
        case kMin:
            OnMinimize();
            return platform::TRUE;
        case kPackTool:
            OnPackTool();
            return platform::TRUE;
        case kGuide:
            OnGuide();
            return platform::TRUE;
        case kLink:
            OnLinkButton(platform::HWND(lParam));
            return platform::TRUE;
        // The hidden buttons are swallowed so they run nothing.
        case kHidden1021:
        case kHidden1022:
        case kHidden1023:
            return platform::TRUE;
        default:
            return CStandardDialog::OnCommand(wParam, lParam);
    }
}

void CYwSafeLoginDlg::OnTimer(platform::UINT_PTR id) {
    if (id == LauncherTimer::kTrayWait) {
        OnTrayWait();
    } else if (id == LauncherTimer::kTerminationWatch) {
        if (g_bTerminationRequested) CloseForTermination();
    } else if (id == LauncherTimer::kRetryCountdown) {
        // At 0 the timer stops, the text is cleared and the post-check step runs again.
        if (g_nRetryCountdown == 0) {
            KillTimer(LauncherTimer::kRetryCountdown);
            m_dlgDownInfo.m_progDownload.SetText("", 0);
            ContinueAfterCheck();
        } else {
            // The text shows the seconds left before the count goes down.
            m_dlgDownInfo.m_progDownload.SetText(FormatUiText(DownFailRetryText, g_nRetryCountdown), 2);
            --g_nRetryCountdown;
        }
    } else if (id == LauncherTimer::kWebCountdown) {
        if (g_nWebCountdown == 0) {
            KillTimer(LauncherTimer::kWebCountdown);
            // Clearing the flag lets the next lParam of 1 switch to the second page again.
            m_bWebPageShown = false;
            if (m_pGame) m_html.Navigate(m_pGame->StartUrl);
        } else {
            --g_nWebCountdown;
        }
    }
    CStandardDialog::OnTimer(id);
}

// The colour key where nothing else is, so that the picture below shows. Only the invalid part is
// filled: the children elsewhere keep their pixels.
void CYwSafeLoginDlg::OnPaint() {
    platform::RECT dirty = platform::GetUpdateRect(m_hWnd);
    // Only an area of positive size is painted, and the pixels are opaque black.
    if (dirty.Width() > 0 && dirty.Height() > 0)
        compose::BlitToWindow(m_hWnd, platform::PixelBuffer(dirty.Width(), dirty.Height(), 0xFF000000u), dirty.left,
                              dirty.top);
    // The whole window is validated, so an empty update area does not make the paint repeat.
    platform::ValidateRect(m_hWnd, nullptr);
}

void CYwSafeLoginDlg::OnLButtonDown(platform::UINT flags, platform::POINT point) {
    if (point.y >= 0 && point.y < kDragBandHeight) SendMessage(platform::WM_SYSCOMMAND, platform::SC_DRAGMOVE, 0);
    CStandardDialog::OnLButtonDown(flags, point);
}

void CYwSafeLoginDlg::CloseForTermination() {
    // The timer is stopped first, so the watch does not cancel a second time.
    KillTimer(LauncherTimer::kTerminationWatch);
    OnCancel();
}

// Enter ends the launcher just as Escape does.
void CYwSafeLoginDlg::OnOK() { OnCancel(); }

// Enter, Escape, the window manager's close and a termination signal end the launcher from wherever
// they arrive, also from inside a message box, a dialog or a worker's question (of any thread): the
// workers are asked to stop and every message loop ends, each open box and dialog as cancelled. The
// workers are joined here only from the top window's own loop; from a loop nested in it, a worker
// may be waiting for an answer lower on this stack, so they are joined once the top window's loop
// has returned (WM_DESTROY).
void CYwSafeLoginDlg::OnCancel() {
    // A second cancel, from any loop, returns here.
    if (m_bClosing) return;
    AskWorkersToStop();
    // A depth of 1 or less means only the top window's loop is running, so no worker can be
    // waiting on this stack.
    if (platform::ModalLoopDepth() <= 1) StopWorkers();
    platform::PostQuitMessageToAllThreads(0);
    CStandardDialog::OnCancel();
}

void CYwSafeLoginDlg::OnExit() {
    AddFlagRecord(&StatRecord::isCP);
    CStatReporter::GetInstance()->WriteToLocalFile();
    CStatReporter::DestroyInstance();
    // Confirmation is asked only while a download is busy; declining leaves the launcher running.
    if (m_dlgDownInfo.m_bDownloadBusy && AfxMessageBox(ExitText, platform::MB_OKCANCEL) != platform::IDOK) return;
    // The exit button is disabled so it cannot be clicked a second time during the shutdown below.
    m_btnExit.EnableWindow(platform::FALSE);
    ShowWindow(platform::SW_HIDE);
    if (CWnd* top = GetParent()) top->ShowWindow(platform::SW_HIDE);
    if (m_pGame) platform::ShellOpenUrl(m_pGame->ExitUrl);
    StopWorkers();
    StopP2P();
    KillP2PProcess();
    // The dialog ends as confirmed, and then the process ends.
    CStandardDialog::OnOK();
    platform::TerminateSelf(0);
}

void CYwSafeLoginDlg::OnMinimize() {
    // The button is disabled only around the posted minimise request.
    m_btnMin.EnableWindow(platform::FALSE);
    if (CWnd* top = GetParent()) top->PostMessage(UiNotifyMsg::kMinimize);
    m_btnMin.EnableWindow(platform::TRUE);
}

void CYwSafeLoginDlg::OnPackTool() {
    if (m_pGame) {
        // The program is started in the game folder with that folder as its working directory.
        platform::ProcessStart start(platform::JoinPath(m_pGame->GamePath, "ZoVazo"), {}, m_pGame->GamePath);
        start.ownSession = true;  // the launcher leaves right after
        platform::Process::Start(start);
    }
    // The launcher leaves whether or not a game exists.
    Post(kLeave);
}

void CYwSafeLoginDlg::OnGuide() { platform::ShellOpenUrl(kGuideUrl); }

// The button that sent the command names itself: the link buttons share one id.
void CYwSafeLoginDlg::OnLinkButton(platform::HWND button) {
    // A handle that matches no link button opens nothing.
    for (int k = 0; k < 6; ++k) {
        if (m_btnLinks[k].m_hWnd != button) continue;
        platform::ShellOpenUrl(SkinGetClickUrl(kLinkKeys[k]));
        return;
    }
}
