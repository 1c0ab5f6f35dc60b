/*
 * Defines renameat in the program, so each call to it lands here first. Each call is forwarded to
 * the next definition found with dlsym, with the steps set by OnRename run around it. The steps
 * are plain globals read without a lock, which is why they are to be set before the work starts.
 */
#include "tests/support/RenameHook.h"

#include <dlfcn.h>

namespace {

testsupport::RenameStep g_before;
testsupport::RenameStep g_after;

}  // namespace

namespace testsupport {

void OnRename(RenameStep before, RenameStep after) {
    g_before = std::move(before);
    g_after = std::move(after);
}

}  // namespace testsupport

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Rename = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    // The before step runs even when the rename then fails.
    if (g_before) g_before(to);
    const int result = real(fromFolder, from, toFolder, to);
    // The after step runs only when the real rename succeeded.
    if (result == 0 && g_after) g_after(to);
    return result;
}
