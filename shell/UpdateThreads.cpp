/*
 * Runs the worker threads of the main window: the first version check, the game patch road, the
 * whole-client download road and the stop. The check sorts CheckUpdate's answer into a page, a
 * retry or a later continuation. Both update roads share a Road, which holds the window, its own
 * copy of the game record and a CGameUpdate bound to g_bStopDownload. OpenRoad shows the download
 * page and runs the first check. The road then patches, downloads the client through the window's
 * bridge, or ends plainly. Results reach the window only through Post, Ask and RunOnUi.
 */
#include "shell/UpdateThreads.h"

#include <algorithm>
#include <cstdint>

#include "common/GameLoadInfo.h"
#include "common/Helpers.h"
#include "download/DownBase.h"
#include "download/NnExports.h"
#include "platform/Clock.h"
#include "platform/Profile.h"
#include "report/StatReporter.h"
#include "shell/ProgressDisplay.h"
#include "shell/RunningClientCheck.h"
#include "shell/YwSafeLoginDlg.h"
#include "update/FastServerSelector.h"
#include "update/GameUpdate.h"

namespace {

using LauncherMsg::kProgressBase;
using LauncherMsg::kProgressWeight;
using LauncherMsg::kRetry;
using LauncherMsg::kStopped;

// Up to this many patch URLs are downloaded and applied in one go. More are taken one version per
// pass, each pass with its own title and bar base.
constexpr std::size_t kMostPatchesAtOnce = 5;
// Pause before the one retry of a failed apply in the version-by-version road; there is no retry
// once a stop is asked for.
constexpr std::uint32_t kApplyRetryPauseMs = 500;

// Versions in [0, v) whose last four digits are 4444.
std::int64_t SkippedBelow(std::int64_t v) {
    // C++ division truncates toward zero, so negatives are rounded down by hand. For example,
    // floorDiv(-3, 10000) = -((3 + 9999) / 10000) = -1.
    auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // Counts n >= 0 with n*10000 + 4444 < v, as ceil((v - 4444) / 10000). For v = 14445: 20000 /
    // 10000 = 2, which are 4444 and 14444. For v = 4444: 9999 / 10000 = 0.
    return floorDiv(v - 4444 + 9999, 10000);
}

void Record(std::int32_t id, std::int32_t mode, std::int32_t field, std::uint8_t flag, std::uint32_t ms = 0,
            std::int32_t stage = 0) {
    // The byte-size argument is always 0 here.
    CStatReporter::GetInstance()->UpdateRecord(id, mode, field, flag, 0, ms, stage);
}

// Unsigned subtraction keeps the result right across one wrap of the 32-bit millisecond tick
// counter.
std::uint32_t MillisecondsSince(std::uint32_t tick) { return platform::GetTickCount() - tick; }

bool StopRequested() { return g_bStopDownload.load() != 0; }

// What the workers of the game update and the client download share.
struct Road {
    // Binding update to g_bStopDownload lets StopDownloadThread reach this road's checks,
    // downloads and applies.
    Road(CYwSafeLoginDlg& window, std::shared_ptr<const GameRecord> record)
        : dlg(window), game(std::move(record)), update(&g_bStopDownload) {}

    CYwSafeLoginDlg& dlg;
    std::shared_ptr<const GameRecord> game;
    CGameUpdate update;
    std::string sender;
    int updateSwitch = 0;
    // Stays kUpdateNoServer until OpenRoad's check. PlainEnding then takes that value as a failure
    // and posts a retry.
    int check = kUpdateNoServer;

    const std::string& folder() const { return game->GamePath; }
    // Runs on the UI thread, so the login page gets the record there.
    void HandOverRecord() { dlg.RunOnUi([this] { dlg.m_dlgChildLogin.SetGameRecord(game); }); }
};

// The opening of both update roads; false when the check has passed already and this run started
// the game instead.
bool OpenRoad(Road& road) {
    CYwSafeLoginDlg& dlg = road.dlg;
    road.sender = CStatReporter::GetInstance()->GetSenderName();
    // A check already passed means this run only starts the game; nothing is checked again.
    if (dlg.m_dlgStartGame.m_bCheckedOk) {
        road.HandOverRecord();
        dlg.RunOnUi([&dlg] { dlg.StartGameOnce(); });
        return false;
    }
    dlg.RunOnUi([&dlg] {
        CDlgDownInfo& page = dlg.m_dlgDownInfo;
        page.m_btnStop.EnableWindow(platform::TRUE);
        page.m_btnRetry.EnableWindow(platform::TRUE);
        page.m_progDownload.SetText(CheckText, 0);
        page.m_btnStop.ShowWindow(platform::SW_SHOW);
        page.m_btnRetry.ShowWindow(platform::SW_HIDE);
        page.m_btnStop.Invalidate(platform::FALSE);
        page.m_progDownload.SetCancelState(0);
        page.m_bDownloadBusy = 1;
        dlg.ShowPage(1);
    });
    // An Update value of 1 in Testini.ini makes both roads end plainly and post their passed
    // message.
    road.updateSwitch = platform::GetPrivateProfileInt("Test", "Update", 0, "./Testini.ini");
    // The Log value is read and discarded.
    platform::GetPrivateProfileInt("Test", "Log", 0, "./Testini.ini");
    // This first check picks the road in GameUpdateThread and FullDownloadThread.
    road.check = road.update.CheckUpdate(road.folder(), 1);
    return true;
}

// False when the road ends here (reported already, or silently when no process list can be read).
bool ClientsClosed(Road& road) {
    ClientCheckResult result = RunningClientCheck(road.game->GameProcess, road.sender,
                                                  [&road](int code) { return road.dlg.Ask(std::uint16_t(code)); },
                                                  &g_bStopDownload);
    // kNoSnapshot posts nothing, so that road ends silently.
    if (result == ClientCheckResult::kDeclined) road.dlg.Post(kStopped);
    return result == ClientCheckResult::kClear;
}

void ShowVersionTitle(Road& road) {
    // When VersionTitleText does not fit two int arguments, the title is empty.
    std::string title = FormatUiText(VersionTitleText, int(road.update.m_localVersion), int(road.update.m_targetVersion));
    // title is captured by value because it is a local of this function.
    road.dlg.RunOnUi([&road, title] { road.dlg.m_dlgDownInfo.m_stStatus.SetText(title); });
}

// A download that did not complete: its time, then the report of its result.
void ReportDownloadFailure(Road& road, int result, std::int32_t id, std::int32_t mode, std::uint32_t ms) {
    Record(id, mode, kStatSpeed, 0, ms);
    // A stop posts kStopped and a temp-file failure posts kUpdateStarted. Any other result also
    // records stage 2 and posts a retry.
    if (result == kNnStopped) {
        road.dlg.Post(kStopped);
    } else if (result == kNnTempFileFailed) {
        road.dlg.Post(LauncherMsg::kUpdateStarted);
    } else {
        Record(id, mode, kStatStage, 0, 0, 2);
        road.dlg.Post(kRetry);
    }
}

// An unpack the player stopped ends quietly: the archive stays and is applied at the next start.
void UnpackFailed(Road& road, std::int32_t id, std::int32_t mode) {
    if (StopRequested()) return road.dlg.Post(kStopped);
    Record(id, mode, kStatStage, 0, 0, 4);
    road.dlg.Ask(UpdateQuestion::kUnpackFailed);
}

void Complete(Road& road) {
    // The bar's base goes to 100 before the final check.
    road.dlg.Post(kProgressBase, 0, 100);
    road.HandOverRecord();
    // A fresh check confirms the target was reached. Only kUpdateReady lets the window go on;
    // otherwise a stop or a retry is posted.
    int final = road.update.CheckUpdate(road.folder(), 1);
    if (final == kUpdateReady) road.dlg.Post(LauncherMsg::kReady);
    else road.dlg.Post(StopRequested() ? kStopped : kRetry);
}

void PatchAllAtOnce(Road& road) {
    // Base -1 and weight 0 are posted for the single download of all patches, where the
    // version-by-version road posts 0 and 100 / passes.
    road.dlg.Post(kProgressBase, 0, -1);
    road.dlg.Post(kProgressWeight, 0, 0);
    int before = road.update.ReadLocalVersion(road.folder());
    std::uint32_t tick = platform::GetTickCount();
    int result = road.update.DownloadPatches(road.folder(), road.dlg.m_hWnd, 0);
    if (result != kNnComplete) return ReportDownloadFailure(road, result, 0, kStatAllPatches, MillisecondsSince(tick));
    Record(0, kStatAllPatches, kStatIsD, 1);
    Record(0, kStatAllPatches, kStatSpeed, 0, MillisecondsSince(tick));
    // Unlike the version-by-version road, a failed apply here is not tried again.
    if (road.update.ApplyPatches(road.folder(), road.dlg.m_hWnd, 0) == 0) return UnpackFailed(road, 0, kStatAllPatches);
    Record(0, kStatAllPatches, kStatIsE, 1);
    // If a successful apply leaves the version unchanged, a retry is posted instead of the final
    // check.
    if (road.update.ReadLocalVersion(road.folder()) == before) return road.dlg.Post(kRetry);
    Complete(road);
}

// One patch per pass; every pass must raise the local version, and there are at most as many
// passes as versions to cross.
void PatchVersionByVersion(Road& road, int passes) {
    road.dlg.Post(kProgressBase, 0, 0);
    // For example, passes 3 gives weight 33, and each pass fills up to 33 on top of its base.
    road.dlg.Post(kProgressWeight, 0, 100 / passes);
    const int target = road.update.m_targetVersion;
    for (int pass = 0; pass < passes; ++pass) {
        // Each pass checks again, which refreshes the patch list. Any answer other than
        // kUpdateAvailable ends the loop, and Complete decides.
        if (road.update.CheckUpdate(road.folder(), 1) != kUpdateAvailable) break;
        // The first URL's version labels this pass's statistics; an empty list parses "".
        int version = ParseVersionFromUrl(road.update.m_patchUrls.empty() ? "" : road.update.m_patchUrls.front());
        if (StopRequested()) return road.dlg.Post(kStopped);
        ShowVersionTitle(road);
        int current = road.update.ReadLocalVersion(road.folder());
        // left is clamped to passes so the base never goes below 0. For example, passes 4 with 3
        // left gives base (4 - 3) * 100 / 4 = 25.
        int left = std::min(CountPatchPasses(current, target), passes);
        road.dlg.Post(kProgressBase, 0, (passes - left) * 100 / passes);
        std::uint32_t tick = platform::GetTickCount();
        int result = road.update.DownloadPatches(road.folder(), road.dlg.m_hWnd, 0);
        if (result != kNnComplete)
            return ReportDownloadFailure(road, result, version, kStatOneVersion, MillisecondsSince(tick));
        Record(version, kStatOneVersion, kStatIsD, 1);
        Record(version, kStatOneVersion, kStatSpeed, 0, MillisecondsSince(tick));
        bool applied = road.update.ApplyPatches(road.folder(), road.dlg.m_hWnd, 0) != 0;
        // One retry after a pause, skipped when a stop is pending; an apply that fails twice ends
        // the road.
        if (!applied && !StopRequested()) {
            platform::Sleep(kApplyRetryPauseMs);
            applied = road.update.ApplyPatches(road.folder(), road.dlg.m_hWnd, 0) != 0;
        }
        if (!applied) return UnpackFailed(road, version, kStatOneVersion);
        Record(version, kStatOneVersion, kStatIsE, 1);
        // A pass that did not raise the version would repeat the same patch, so the road posts a
        // retry instead.
        if (road.update.ReadLocalVersion(road.folder()) <= current) return road.dlg.Post(kRetry);
    }
    Complete(road);
}

void PatchGame(Road& road) {
    if (!ClientsClosed(road)) return;
    // Refreshes m_localVersion and m_targetVersion, which the title and the pass count read.
    road.update.RecheckUpdate(road.folder());
    road.update.ReadLocalVersion(road.folder());
    ShowVersionTitle(road);
    int passes = CountPatchPasses(road.update.m_localVersion, road.update.m_targetVersion);
    if (StopRequested()) return road.dlg.Post(kStopped);
    if (road.update.m_patchUrls.size() <= kMostPatchesAtOnce) PatchAllAtOnce(road);
    else PatchVersionByVersion(road, passes);
}

void DownloadClient(Road& road) {
    if (!ClientsClosed(road)) return;
    road.update.ReadLocalVersion(road.folder());
    if (StopRequested()) return road.dlg.Post(kStopped);
    // The bridge posts its result messages to the window set here.
    road.dlg.m_resDownload.SetNotifyWindow(road.dlg.m_hWnd);
    road.dlg.Post(LauncherMsg::kDownloadStarts);
    // The bridge reports the outcome itself (installed, stopped, a failed check or another failure).
    road.dlg.m_resDownload.ResDownloadStart(g_pCaBundleText, road.folder().c_str(), g_strDomainUrl.c_str(),
                                            g_strSourceIp.c_str());
    // Posted right after the start, which returns at once, not when the download ends.
    road.dlg.Post(kProgressBase, 0, 100);
}

// Reports for a road that changed nothing; found: a client is there, the check counts as passed.
void PlainEnding(Road& road, bool found, platform::UINT passedMessage) {
    road.HandOverRecord();
    // The passed message comes first; a stop or a failed first check can add a second message.
    if (road.updateSwitch == 1 || found) road.dlg.Post(passedMessage);
    if (StopRequested()) road.dlg.Post(kStopped);
    else if (road.check == kUpdateNoServer || road.check == kUpdateFail) road.dlg.Post(kRetry);
}

}  // namespace

int CountPatchPasses(int localVersion, int targetVersion) {
    // Computed in 64 bits so that target minus local cannot overflow int.
    std::int64_t span = std::int64_t(targetVersion) - localVersion;
    // A target at or below local still gives 1 pass.
    if (span <= 0) return 1;
    std::int64_t skipped = SkippedBelow(targetVersion) - SkippedBelow(localVersion);
    // For example, local 4443 and target 14446: span 10003 minus 2 skipped (4444 and 14444) gives
    // 10001.
    return int(std::max<std::int64_t>(1, span - skipped));
}

void CheckUpdateThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game, bool fullDownloadFlow) {
    CGameUpdate update(&g_bStopDownload);
    int result = update.CheckUpdate(game->GamePath, 1);
    // The play key is loaded even when a stop follows.
    CStatReporter::GetInstance()->LoadPlayKey(game->GamePath);
    // A stop ends the check unanswered: that says nothing of the servers, and a countdown would ask again.
    if (StopRequested()) return dlg.Post(kStopped);
    switch (result) {
        case kUpdateReady:
            // The flag lets a later road's OpenRoad go straight to the game start.
            dlg.m_dlgStartGame.m_bCheckedOk = 1;
            dlg.RunOnUi([&dlg] {
                dlg.m_dlgStartGame.Invalidate(platform::FALSE);
                dlg.ShowPage(4);
            });
            CFastServerSelector::GetInstance()->Reset();
            break;
        case kUpdateNoServer: {
            StatRecord record;
            record.pe = 1;
            CStatReporter::GetInstance()->AddRecord(record);
            dlg.Post(kRetry);
            break;
        }
        case kUpdateNoVersionFile:
            // Without a version file, the full-download flow continues to the download; otherwise
            // the window shows page 5.
            if (fullDownloadFlow) dlg.ContinueLater(CYwSafeLoginDlg::Continuation::kFullDownload);
            else dlg.RunOnUi([&dlg] { dlg.ShowPage(5); });
            CFastServerSelector::GetInstance()->Reset();
            break;
        // A version below the forced one always continues to the full download, whatever the flow.
        case kUpdateBelowForced:
            dlg.ContinueLater(CYwSafeLoginDlg::Continuation::kFullDownload);
            break;
        default:
            // Any other answer, such as an available update, continues after the check.
            dlg.ContinueLater(CYwSafeLoginDlg::Continuation::kAfterCheck);
            break;
    }
}

void GameUpdateThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game) {
    Road road(dlg, std::move(game));
    if (!OpenRoad(road)) return;
    // Patching runs only with the test switch off and an update available; a ready or failed check
    // ends plainly.
    if (road.updateSwitch == 0 && road.check == kUpdateAvailable) PatchGame(road);
    else PlainEnding(road, road.check == kUpdateReady, LauncherMsg::kReady);
}

void FullDownloadThread(CYwSafeLoginDlg& dlg, std::shared_ptr<const GameRecord> game) {
    Road road(dlg, std::move(game));
    if (!OpenRoad(road)) return;
    // The client is downloaded only when the version file is missing or the version is below the
    // forced one.
    if (road.updateSwitch == 0 && (road.check == kUpdateNoVersionFile || road.check == kUpdateBelowForced))
        DownloadClient(road);
    else
        PlainEnding(road, road.check == kUpdateAvailable || road.check == kUpdateReady, LauncherMsg::kClientInstalled);
}

void StopDownloadThread(CYwSafeLoginDlg& dlg, bool fullDownloadFlow) {
    // The flag is raised first so that the road's checks and applies see it. Then the active
    // downloader is stopped: NN_Stop for patches, the bridge for the client.
    g_bStopDownload = 1;
    if (!fullDownloadFlow) NN_Stop(0);
    else dlg.m_resDownload.ResDownloadStop();
}
