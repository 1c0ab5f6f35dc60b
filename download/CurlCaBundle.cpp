/*
 * Keeps the PEM text in one fixed buffer guarded by a mutex, so a reader never sees a bundle that
 * is half written.
 */
#include "download/CurlCaBundle.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_bundleLock;
// The extra byte keeps a terminating zero after a bundle of full size.
char g_caBundlePem[kCaBundlePemSize + 1];

}  // namespace

void SetTrustedCaBundle(const char* pem) {
    std::lock_guard<std::mutex> hold(g_bundleLock);
    const std::size_t length = strnlen(pem, kCaBundlePemSize);
    std::memcpy(g_caBundlePem, pem, length);
    std::memset(g_caBundlePem + length, 0, sizeof g_caBundlePem - length);
}

std::string GetTrustedCaBundle() {
    std::lock_guard<std::mutex> hold(g_bundleLock);
    return std::string(g_caBundlePem, strnlen(g_caBundlePem, kCaBundlePemSize));
}
