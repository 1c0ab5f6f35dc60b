#pragma once
// The self-update hand-off. Constructed once while the program's static objects are built: unless
// the launcher was started as itself, it starts the outside updater "Update" from the launcher's
// folder with its standard input and output on pipes, and a reader thread ends the launcher (after
// ending the P2P downloader) when the updater writes "Quit" followed by a zero byte.
//
// "Started as itself" on this system: the command line holds no arguments and argv[0] is the
// program's own absolute path (letter case counts), or an absolute path that resolves to the same
// file through links. The desktop shortcut starts the launcher that way; anything else (a relative
// argv[0], another spelling, another file, any argument) hands over to the updater. On Windows the
// same rule was "the command line is the program's path in quotes".
//
// The program defines the one instance (a static object of the shell); the library defines none,
// so that linking it starts nothing.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Process;
class Thread;
}  // namespace platform

class CUpdate {
public:
    CUpdate();
    // Stops and joins the reader thread; the updater keeps running.
    virtual ~CUpdate();
    CUpdate(const CUpdate&) = delete;
    CUpdate& operator=(const CUpdate&) = delete;

    static bool StartedAsItself(const std::vector<std::string>& commandLine, const std::string& programPath);

    bool Started() const { return m_started; }

private:
    void ReadPipeThread();

    bool m_started = false;  // the updater's start was attempted
    std::unique_ptr<platform::Process> m_updater;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<platform::Thread> m_reader;
};
