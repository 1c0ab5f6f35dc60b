#pragma once
// The multi-file engine behind NN_Down_nn: one file per URL line, fetched one after another,
// each of 51,200 bytes or more in two ranges, resumed from the ".jx!" and ".jx$" side files.
#include <cstdint>
#include <string>

#include "download/DownBase.h"

class CDownNN : public CDownBase {
public:
    CDownNN();

    // Parses and probes the list (CR LF separated URLs), then runs. dir may get a '\' appended.
    int Download(const char* urlList, std::string& dir, platform::HWND notifyWnd, int id, std::uint32_t periodMs);
    // 1 when every file is complete, 2 when a data file could not be created, 0 otherwise.
    int Run(platform::HWND notifyWnd, std::uint32_t periodMs);

private:
    int OpenSideFiles();
    // Whether the ".jx$" header's range counts fit their ranges and the ".jx!" data file holds them.
    bool HeaderFitsData(NnTaskRecord& t);
    bool RunBatch(std::size_t* cursor);
    void StartWorker(std::size_t slot, NnConnRecord* conn);
    void CloseFiles();
    int MoveIntoPlace();
};

// Files smaller than this are fetched over one connection.
inline constexpr std::int64_t kNnRangedMinimum = 51200;

// The sum of the remote sizes of the CR LF separated lines (a failed probe adds -1);
// -1 when the module is not ready.
std::int64_t GetListRemoteSize(const char* urlList, const NnFlag* stop);
// Makes every missing folder of the path; false when one cannot be created.
bool JudgeDir(const char* dir);

// One line of a URL list and whether it is the text after the list's last CR LF.
struct NnListLine {
    std::string text;
    bool afterLastBreak = false;
};
// The lines of a CR LF separated list.
std::vector<NnListLine> NnSplitList(const std::string& list);
// The checks that both engines apply to their arguments before parsing the list
// (messages as logged); false to return 0.
bool NnCheckInput(const char* urlList, std::string& dir);
