#include "download/NnDebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/DebugOutput.h"

namespace {

std::tm LocalNow() {
    static std::mutex lock;  // std::localtime shares one result buffer
    std::time_t now = std::time(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    return *std::localtime(&now);
}

}  // namespace

void NnDebugLog(const char* format, ...) {
    std::tm t = LocalNow();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d\t\t", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    platform::OutputDebugString(std::string(stamp) + message);
}
