#pragma once
// The resource-download module as the rest of the program sees it: the factory CreateJxResDown (also
// exported by the module's shared library, JxResDown.so), the manager, one task and its listener.
#include <cstdint>

// Receives the task's progress messages, on the task's delivery thread, in queue order. text lives only
// during the call. kind: 0 a running transfer, 1 a verification or the final report, 2 extraction.
class IJxResDownloadListen {
public:
    virtual void OnProgress(int percent, double speed, const char* text, std::uint32_t downSize,
                            std::uint32_t fileSize, std::uint32_t kind) = 0;

protected:
    ~IJxResDownloadListen() = default;
};

// One resource download into a game folder.
class IJxDownloadTask {
public:
    // The trusted CA bundle (PEM), the game folder and the two base addresses. False, with nothing
    // changed, for a null or unusable argument.
    virtual bool Init(const char* caPem, const char* rootDir, const char* url1, const char* url2) = 0;
    // Runs the download to its end: 2 success, 1 stopped, a negative failure (see ResDownloadTask.h).
    virtual int Start(IJxResDownloadListen* listener) = 0;
    // Asks the running download to stop; returns at once.
    virtual int Stop() = 0;

protected:
    ~IJxDownloadTask() = default;
};

class IJxDownloadManage {
public:
    virtual IJxDownloadTask* CreateTask() = 0;
    // Stops and deletes every task this manager created.
    virtual void ReleaseTasks() = 0;
    // Deletes the manager that CreateJxResDown made last.
    virtual void Release() = 0;
    virtual ~IJxDownloadManage() = default;
};

// A new manager on every call; the last one made is the one Release deletes.
extern "C" __attribute__((visibility("default"))) IJxDownloadManage* CreateJxResDown();
