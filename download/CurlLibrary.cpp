#include "download/CurlLibrary.h"

#include <cstdio>

#include "platform/Module.h"

namespace {

// The libraries' names as the system's loader knows them (their ABI versions).
constexpr const char* kCurlFile = "libcurl.so.4";
constexpr const char* kSslFile = "libssl.so.3";
static_assert(OPENSSL_VERSION_MAJOR == 3, "kSslFile names OpenSSL 3");

CURL* NoHandle() { return nullptr; }

class LoadedCurl {
public:
    LoadedCurl() : curl_(platform::LoadSystemLibrary(kCurlFile)), ssl_(platform::LoadSystemLibrary(kSslFile)) {
        auto globalInit = curl_.GetProc<CURLcode (*)(long)>("curl_global_init");
        table_ = {curl_.GetProc<CURL* (*)()>("curl_easy_init"),
                  curl_.GetProc<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt"),
                  curl_.GetProc<CURLcode (*)(CURL*)>("curl_easy_perform"),
                  curl_.GetProc<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo"),
                  curl_.GetProc<void (*)(CURL*)>("curl_easy_cleanup"),
                  curl_.GetProc<const char* (*)(CURLcode)>("curl_easy_strerror"),
                  ssl_.GetProc<X509_STORE* (*)(const SSL_CTX*)>("SSL_CTX_get_cert_store")};
        globalCleanup_ = curl_.GetProc<void (*)()>("curl_global_cleanup");
        const bool complete = globalInit && globalCleanup_ && table_.easyInit && table_.easySetopt &&
                              table_.easyPerform && table_.easyGetinfo && table_.easyCleanup && table_.easyStrerror &&
                              table_.sslCtxGetCertStore;
        if (complete && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return;
        std::fprintf(stderr, "libcurl cannot be used: %s\n", platform::LastLoadError().c_str());
        table_ = {};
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
    void (*globalCleanup_)() = nullptr;
};

}  // namespace

const CurlLibrary& Curl() {
    static const LoadedCurl loaded;
    return loaded.Table();
}
