#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A server program run as a child of the test: started with an argument vector, stopped
// (SIGTERM, then SIGKILL) and reaped by the destructor. The child dies with the test.
class ServerProcess {
public:
    ServerProcess() = default;
    explicit ServerProcess(const std::vector<std::string>& argv);
    ~ServerProcess();
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&& other) noexcept;

    bool running();
    void Stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// Waits until something accepts TCP connections on 127.0.0.1:port, at most `limit`;
// false when `process` ended before or the time ran out.
bool WaitForPort(int port, ServerProcess& process, std::chrono::milliseconds limit);

// Starts the server that argvFor(port) describes on a port held for it until it listens: another
// test's server is never given the same port, which would answer our first connection while ours
// fails to bind. A server that does not come up is stopped and tried on another port, up to
// `attempts` times. Sets *port; false when none came up.
bool StartListening(const std::function<std::vector<std::string>(int port)>& argvFor, ServerProcess* process,
                    int* port, int attempts = 5);

}  // namespace testsupport
