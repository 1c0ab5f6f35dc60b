#pragma once
// The version check against the version servers (a plain TCP text protocol), the search for the
// newest version when the client is far behind, and the download and application of the patches
// that the servers named.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

// Result of a version check.
enum GameUpdateResult : int {
    kUpdateReady = 2,          // the version sent is the newest (fewer than five patches queued)
    kUpdateAvailable = 1,      // single-query mode: the first answer was UPDATE
    kUpdateManyPatches = 3,    // five or more patch URLs are queued
    kUpdateFail = 0,           // the last answer was FAIL
    kUpdateNoServer = -1,      // no server could be used, or the reply held none of the three words
    kUpdateNoVersionFile = -2, // version.dat cannot be opened
    kUpdateBelowForced = -3,   // the local version is below FocusVersion
};

class CGameUpdate {
public:
    // Loads the server list beside the launcher (when not loaded yet) and runs a first probe cycle.
    // A raised stop flag (may be null) ends every version query at once with -1.
    explicit CGameUpdate(const std::atomic<int>* stop = nullptr);
    virtual ~CGameUpdate() = default;

    int CheckUpdate(const std::string& gameDir, int singleQuery);
    int RecheckUpdate(const std::string& gameDir);
    // version.dat's version, also kept in m_localVersion; 1000 when it cannot be read.
    int ReadLocalVersion(const std::string& gameDir);

    int FindNewestVersion(const std::string& gameDir, int version, int singleQuery);
    // One query: UPDATE (1) sets *newVersion from the patch URL and *url; READY (2) sets *newVersion
    // to version; FAIL (0) and -1 leave both alone.
    int CheckVersion(const std::string& gameDir, int version, int* newVersion, std::string* url);
    // One request and its reply: 1, 2, 0 or -1. reply receives the patch URL (UPDATE) or the text.
    int QueryVersionServer(int version, std::string* reply);

    // Downloads every queued patch into AutoPatch/update/my/<id> with NN_Down_nn: its result
    // (1 complete, 0 failure, 2 temporary file not created, -199 stopped).
    int DownloadPatches(const std::string& gameDir, platform::HWND notifyWnd, int id);
    // Unpacks the downloaded patches in order; 1 when the last one was applied, 0 otherwise (also
    // when the stop flag ended the unpack).
    int ApplyPatches(const std::string& gameDir, platform::HWND notifyWnd, int id);

    std::vector<std::string> m_patchUrls;
    std::int32_t m_localVersion = 0;
    std::int32_t m_targetVersion = 0;

private:
    int SearchCandidates(const std::string& gameDir, int firstCandidate);

    const std::atomic<int>* m_stop;
};

// A version server's reply: 1 UPDATE (reply: the patch URL), 2 READY, 0 FAIL (reply: the text), -1 none.
int ClassifyReply(const std::string& text, std::string* reply);

// The file name that a patch URL is saved under: the text after its last '/', or the whole URL.
std::string PatchFileName(const std::string& url);
