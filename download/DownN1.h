#pragma once
// The mirror engine behind NN_Down_n1: one file from several mirrors (HTTP or FTP), one range per
// mirror, written in place and resumed from the ".dat" log next to the target.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/DownBase.h"

class CDownN1 : public CDownBase {
public:
    CDownN1();

    // Parses and probes the mirror list (CR LF separated), then runs. dir may get a '\' appended.
    int Download(const char* mirrorList, std::string& dir, platform::HWND notifyWnd, int id, std::uint32_t periodMs);
    // 1 when the file is complete (also when its log says so), 0 otherwise.
    int Run(platform::HWND notifyWnd, std::uint32_t periodMs);

private:
    bool ResumeFromLog(NnTaskRecord& task);
    // Whether the target holds every byte the loaded records count (all of them when complete).
    bool TargetHolds(const std::vector<std::unique_ptr<NnConnRecord>>& conns, std::int64_t size);
    bool BuildConnections(NnTaskRecord& task, const std::string& target);
    void Prepare(NnConnRecord* conn);
    void StartWorker(std::size_t slot, std::int32_t startDelay);
    // Runs until every connection is complete or the download stops; placeholder marks the slots
    // whose range was complete before it started.
    void WaitForConnections(std::vector<bool> placeholder);

    std::vector<std::unique_ptr<NnConnRecord>> conns_;
    std::unique_ptr<std::atomic<int>[]> abandon_;
    std::shared_ptr<NnFile> target_;
};

// Index of a connection to move to the finished connection's mirror, or -1.
int PickSlowerConnection(NnConnRecord* finished, const std::vector<std::unique_ptr<NnConnRecord>>& conns);
