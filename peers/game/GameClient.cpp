// Stand-in for the game client: records how it was started (arguments, working folder, open
// descriptors) in GameStart.out (beside the program, or in VORN_PEER_RECORDS) and ends, or stays as long
// as VORN_GAME_STAYS_SECONDS says. The login token is kept only as a SHA-256 hash. See README.md.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "peers/RecordFolder.h"
#include "peers/Sha256Hex.h"

namespace {

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

std::string OwnFolder() {
    char path[PATH_MAX] = {};
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, size_t(n)) : ".";
    return exe.substr(0, exe.rfind('/'));
}

// How long the game runs on after its record, as a played game does: VORN_GAME_STAYS_SECONDS, or none.
int StaySeconds() {
    const char* seconds = std::getenv("VORN_GAME_STAYS_SECONDS");
    return seconds != nullptr ? std::atoi(seconds) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> fds = OpenDescriptors();
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    std::FILE* out = std::fopen((RecordFolder(OwnFolder()) + "/GameStart.out").c_str(), "ab");
    if (out == nullptr) return 1;
    std::fprintf(out, "argc %d\n", argc);
    for (int i = 0; i < argc; ++i) {
        bool token = i > 0 && std::string(argv[i - 1]) == "-quickloginstring";
        if (token)
            std::fprintf(out, "arg%d sha256:%s\n", i, Sha256Hex(argv[i]).c_str());
        else
            std::fprintf(out, "arg%d %s\n", i, argv[i]);
    }
    std::fprintf(out, "cwd %s\n", cwd);
    for (int fd : fds) std::fprintf(out, "fd %d\n", fd);
    const int stay = StaySeconds();
    if (stay > 0) std::fprintf(out, "pid %d\n", static_cast<int>(::getpid()));
    std::fprintf(out, "end\n");
    std::fclose(out);
    std::this_thread::sleep_for(std::chrono::seconds(stay));
    return 0;
}
