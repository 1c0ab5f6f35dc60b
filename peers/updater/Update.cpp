// Stand-in for the outside updater: writes a message on its standard output, then waits until its
// standard input is closed (the launcher has gone) and exits.
// The message is the contents of "Update.say" beside the program when that file exists, else the
// four letters "Quit" and a zero byte. "Update.wait-ms" beside it may hold a delay before writing.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string ProgramFolder() {
    char path[4096] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    *out = std::string(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

int main() {
    std::string folder = ProgramFolder();
    std::string message("Quit\0", 5);
    ReadWhole(folder + "/Update.say", &message);
    std::string wait;
    if (ReadWhole(folder + "/Update.wait-ms", &wait))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi("0" + wait)));
    if (write(STDOUT_FILENO, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return 1;
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
