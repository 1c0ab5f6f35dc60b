// Stand-in for the operator's statistics library: appends the exact bytes of every text handed to
// WriteDataToLocalFile to "OstrelData.out" in the folder that holds this library.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

extern "C" __attribute__((visibility("default"))) void WriteDataToLocalFile(const char* text) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&WriteDataToLocalFile), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/OstrelData.out";
    std::FILE* out = std::fopen(path.c_str(), "ab");
    if (!out) return;
    if (text) std::fwrite(text, 1, std::strlen(text), out);
    std::fclose(out);
}
