// The worker of the resource task: one run as far as it gets, then the installation.
#include "download/CurlDownloader.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/FolderWriter.h"
#include "platform/Path.h"
#include "report/DownInfo.h"
#include "update/ResDownloadTask.h"
#include "update/SevenZip.h"

namespace JxResDownloadTask {
namespace {

// Set by the first run of any task in the process: only it creates downinfo.ini and sends "Install".
std::atomic<bool> g_bFirstRunDone{false};

// Below the game folder. It is reached never through a link, and held from then on: the folder
// emptied, unpacked into and moved from is that one.
constexpr std::string_view kStagingFolder = "AutoPatch/update/my/PATCHDATE";

// The version files stay in the staging folder until everything else is in place.
bool IsVersionFile(std::string_view name) { return name == "version.dat" || name == "Version.dat"; }

// Moves the version file of the staged folder relative (below the staging folder) to the same
// folder below the game folder; false when it cannot.
bool InstallVersionFile(platform::FolderWriter& staged, platform::FolderWriter& game, const std::string& relative) {
    const platform::FolderRef from = staged.Reach(relative);
    const platform::FolderRef to = game.Reach(relative);
    return from && to && game.MoveFileInto(*from, "version.dat", to);
}

}  // namespace

void CResDownloadTask::Run() {
    const char* rootDir = GetRootDir();
    if (!rootDir) {
        m_nResult = kResNoGameFolder;
        OnThreadEnd();
        return;
    }
    const std::string root = rootDir;
    if (!g_bFirstRunDone.exchange(true)) {
        SetDownInfoPath(platform::AnsiToWide(root + "downinfo.ini"));
        CreateDownInfoIni();
        ReadNetBarData(root);
        SetDownInfoStartTick(platform::GetTickCount());
        StartEventThread(kEventInstall);
    } else {
        ReportEvent(kEventContinue, 0);
    }

    if (!PrepareCheckList()) {
        m_nResult = m_bStop ? kResStopped : kResDownloadFailed;
        OnThreadEnd();
        return;
    }

    auto steps = [&] {
        if (m_bMirelInstalled) {
            if (!m_bFullDownloading && !m_bFullDone) StartPackGroup(PackGroup::Full);
            if (!m_bIncDownloading && !m_bIncDone) StartPackGroup(PackGroup::Incremental);
            return;
        }
        std::string base, pack;
        GetBaseUrl(0, &base);
        int result = DownloadMirelPack(root, base, 0, &pack);
        if (result != kNnComplete && result != kNnStopped) {
            GetBaseUrl(1, &base);
            result = DownloadMirelPack(root, base, 0, &pack);
        }
        if (result == kNnStopped) {
            NoteStopped();
            return;
        }
        if (result != kNnComplete) {
            m_bMirelInstalled = false;
            ReportFailure(DownloadFailure(result), kErrMirelDownload);
            return;
        }
        if (!m_bFullDownloading) StartPackGroup(PackGroup::Full);

        m_bCheckingMirel = true;
        const bool verified = VerifyFileChecksum("mirel.7z", pack);
        m_bCheckingMirel = false;
        if (!verified) {
            m_bMirelInstalled = false;
            ForgetChecksum(pack);
            platform::DeleteFile(platform::NativePath(pack));
            m_dKeptMirel = 0;
            ReportFailure(kResVerifyFailed, kErrMirelVerify);
        }
        if (!m_bIncDownloading && !m_bIncDone) StartPackGroup(PackGroup::Incremental);
        if (!verified || m_bMirelExtracted) return;
        ExtractMirelPack(pack);
    };
    steps();

    while (!m_bFinished) {
        if (m_bExit) break;
        if (m_bStop) {
            NoteStopped();
            break;
        }
        if (IsFailedResult(m_nResult)) {
            m_bStop = true;
            break;
        }
        WaitForChange(ResDownloadTuning().waitPollMs, true);
    }
    OnThreadEnd();
}

bool CResDownloadTask::ExtractMirelPack(const std::string& packPath) {
    CDeCompressProgress progress;
    progress.task = this;
    m_bDecompressing = true;
    platform::FolderWriter game;
    // Emptied first: nothing of an earlier extraction may be installed with this one.
    const platform::FolderRef staging = game.Open(GetRootDir()) ? game.ReachEmpty(kStagingFolder) : nullptr;
    const int extracted = staging ? SevenZipExtractInto(staging, platform::NativePath(packPath).c_str(), &progress)
                                  : kSevenZipFailed;
    m_bDecompressing = false;
    bool installed = extracted == kSevenZipOk && MoveStagedTree(*staging, game);
    ForgetChecksum(packPath);
    platform::DeleteFile(platform::NativePath(packPath));
    if (!installed) {
        m_bMirelInstalled = false;
        m_bMirelExtracted = false;
        m_dKeptMirel = 0;
        ReportFailure(kResExtractFailed, kErrExtract);
        return false;
    }
    m_bMirelInstalled = true;
    m_bMirelExtracted = true;
    FinishUpdate();
    return true;
}

bool CResDownloadTask::InstallVersionFiles() {
    platform::FolderWriter game, staged;
    const platform::FolderRef staging = game.Open(GetRootDir()) ? game.Reach(kStagingFolder) : nullptr;
    if (!staged.Open(staging) || !InstallVersionFile(staged, game, "")) return false;
    const std::string skinFolder = "data2/platformskin";
    const platform::FolderRef skin = staged.Reach(skinFolder);
    if (skin && skin->WhatStands("version.dat") != platform::HeldFolder::Standing::kNothing &&
        !InstallVersionFile(staged, game, skinFolder))
        return false;
    if (const platform::FolderRef data2 = staged.Reach("data2")) data2->RemoveEmptyFolder("platformskin");
    staging->RemoveEmptyFolder("data2");
    return game.PlacedFoldersStand();
}

void CResDownloadTask::FinishUpdate() {
    const CurlTransferCtx none;
    ReportProgress(&none, 1);
    {
        std::lock_guard<std::mutex> hold(m_finishLock);
        if (!m_bMirelInstalled || !m_bMirelExtracted || !m_bFullDone || !m_bIncDone || m_finishClaimed) return;
        m_finishClaimed = true;
    }
    if (!InstallVersionFiles()) {
        // The next run fetches and installs mirel.7z, which carries the version files, again.
        m_bMirelInstalled = false;
        m_bMirelExtracted = false;
        {
            std::lock_guard<std::mutex> hold(m_finishLock);
            m_finishClaimed = false;
        }
        ReportFailure(kResExtractFailed, kErrExtract);
        return;
    }
    m_nResult = kResSuccess;
    ReportEvent(kEventCheckStatus, 100);
    ReportEvent(kEventFinish, 100);
    m_bFinished = true;
    Wake();
}

bool CResDownloadTask::MoveStagedTree(const platform::HeldFolder& staged, platform::FolderWriter& game) {
    return game.MoveTreeInto(staged, game.Reach(""), IsVersionFile);
}

void CResDownloadTask::NoteStopped() {
    int current = m_nResult;
    while (!IsFailedResult(current) && !m_nResult.compare_exchange_weak(current, kResStopped)) {
    }
}

void CResDownloadTask::ReportFailure(int result, const wchar_t* errorType) {
    ReportEvent(kEventError, 0, errorType);
    m_nResult = result;
    Wake();
}

}  // namespace JxResDownloadTask
