#pragma once
// Who opens which file: inotify's open and arrival events for the files of a few folders, so that a
// test can tell whether a file was read after it arrived without any seam in the code under test.
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class OpenWatch {
public:
    // Watches each folder (it must exist) for files opened in it and files moved into it.
    explicit OpenWatch(const std::vector<std::filesystem::path>& folders);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // How often `name` (in any watched folder) was opened since it last arrived by a move, or since
    // the watch began when it never arrived. Reads the events queued so far; fails the test when the
    // kernel's queue overflowed.
    int OpensSinceArrival(const std::string& name);

private:
    struct Event {
        bool arrived;  // moved in; else opened
        std::string name;
    };
    void Drain();

    int fd_ = -1;
    std::vector<Event> events_;
};

}  // namespace testsupport
