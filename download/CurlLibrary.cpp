/*
 * On the first call, Curl() loads libcurl and libssl, resolves the functions it needs into a
 * CurlLibrary table and runs curl_global_init. When a symbol is missing or the init fails, the
 * table is cleared except easyInit, which then returns a null handle. The static's destructor runs
 * curl_global_cleanup only when the init succeeded.
 */
#include "download/CurlLibrary.h"

#include <cstdio>

#include "platform/Module.h"

namespace {

// The libraries' names as the system's loader knows them (their ABI versions).
constexpr const char* kCurlFile = "libcurl.so.4";
constexpr const char* kSslFile = "libssl.so.3";
// A build against any other OpenSSL major version fails to compile.
static_assert(OPENSSL_VERSION_MAJOR == 3, "kSslFile names OpenSSL 3");

CURL* NoHandle() { return nullptr; }

class LoadedCurl {
public:
    LoadedCurl() : curl_(platform::LoadSystemLibrary(kCurlFile)), ssl_(platform::LoadSystemLibrary(kSslFile)) {
        platform::SymbolFinder curlSymbols(curl_), sslSymbols(ssl_);
        auto globalInit = curlSymbols.Find<decltype(&curl_global_init)>("curl_global_init");
        globalCleanup_ = curlSymbols.Find<decltype(&curl_global_cleanup)>("curl_global_cleanup");
        table_ = {curlSymbols.Find<decltype(&curl_easy_init)>("curl_easy_init"),
                  curlSymbols.Find<decltype(&curl_easy_setopt)>("curl_easy_setopt"),
                  curlSymbols.Find<decltype(&curl_easy_perform)>("curl_easy_perform"),
                  curlSymbols.Find<decltype(&curl_easy_getinfo)>("curl_easy_getinfo"),
                  curlSymbols.Find<decltype(&curl_easy_cleanup)>("curl_easy_cleanup"),
                  curlSymbols.Find<decltype(&curl_easy_strerror)>("curl_easy_strerror"),
                  sslSymbols.Find<decltype(&SSL_CTX_get_cert_store)>("SSL_CTX_get_cert_store")};
        // globalInit is called only when every symbol was found, because && stops at the first
        // false.
        if (curlSymbols.FoundAll() && sslSymbols.FoundAll() && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return;
        std::fprintf(stderr, "libcurl cannot be used: %s\n", platform::LastLoadError().c_str());
        table_ = {};
        // Callers then get no handle, rather than calling through a null pointer.
        table_.easyInit = NoHandle;
        globalCleanup_ = nullptr;
    }
    ~LoadedCurl() {
        if (globalCleanup_) globalCleanup_();
    }
    LoadedCurl(const LoadedCurl&) = delete;
    LoadedCurl& operator=(const LoadedCurl&) = delete;

    const CurlLibrary& Table() const { return table_; }

private:
    platform::Module curl_;
    platform::Module ssl_;
    CurlLibrary table_{};
    decltype(&curl_global_cleanup) globalCleanup_ = nullptr;
};

}  // namespace

const CurlLibrary& Curl() {
    // The function-local static loads the libraries once, on first use.
    static const LoadedCurl loaded;
    return loaded.Table();
}
