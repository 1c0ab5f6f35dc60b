// Web addresses to the desktop's opener.
#include "platform/ShellExecute.h"

#include <mutex>

#include "platform/Process.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::string g_opener = "/usr/bin/xdg-open";

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsOpenableUrl(const std::string& url) {
    std::size_t rest;
    if (StartsWithNoCase(url, "http://")) rest = 7;
    else if (StartsWithNoCase(url, "https://")) rest = 8;
    else return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    // A host must follow the scheme.
    return rest < url.size() && url[rest] != '/' && url[rest] != '?' && url[rest] != '#';
}

bool ShellOpenUrl(const std::string& url) {
    if (!IsOpenableUrl(url)) return false;
    std::string opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    ProcessStart start(opener, {url});
    // The opener runs on by itself; it is not waited for, and may outlive the launcher.
    start.ownSession = true;
    return Process::Start(start) != nullptr;
}

std::string SetUrlOpener(std::string program) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::swap(g_opener, program);
    return program;
}

}  // namespace platform
