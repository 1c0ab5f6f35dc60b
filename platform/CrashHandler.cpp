#include "platform/CrashHandler.h"

namespace platform {

bool InstallCrashHandler(std::string_view) { return false; }
void UninstallCrashHandler() {}

}  // namespace platform
