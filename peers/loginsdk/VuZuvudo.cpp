// Stand-in for the login library's companion VuZuvudo: the launcher loads it from the game folder
// and calls nothing in it. Loading it appends "loaded" to VuZuvudo.out beside it (or in
// VORN_PEER_RECORDS). See README.md.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "peers/RecordFolder.h"

namespace {

__attribute__((constructor)) void RecordLoad() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RecordLoad), &info) == 0 || info.dli_fname == nullptr) return;
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (std::FILE* f = std::fopen((RecordFolder(folder) + "/VuZuvudo.out").c_str(), "ab")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

}  // namespace
