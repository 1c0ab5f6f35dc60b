#include "download/CurlTransfer.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "download/CurlCaBundle.h"
#include "download/CurlLibrary.h"
#include "platform/Clock.h"
#include "platform/Path.h"

namespace {

constexpr CURLcode kAbortedByCallback = CURLE_ABORTED_BY_CALLBACK;  // 42

struct EasyCleanup {
    void operator()(CURL* handle) const { Curl().easyCleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

CURLcode SslCtxCallback(CURL*, void* sslContext, void*) {
    return static_cast<CURLcode>(SslCtxLoadCaBundle(sslContext));
}

// libcurl's transfer-info callback for requests without a transfer context: a raised stop flag
// aborts the request. libcurl calls it at least once a second even while no byte arrives.
int StopCheckCallback(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<int>*>(clientp);
    return platform::StopRaised(stop) ? 1 : 0;
}

// What every request of this module depends on: HTTP(S) only, the peer and its name verified against
// our bundle alone (no system store), redirects followed, an HTTP error status is a failure, no
// signals, a fresh connection each time, and bounds on connecting and stalling so that a silent
// server cannot hold a request for ever. With a stop flag, raising it aborts the request.
void SetRequestOptions(CURL* handle, const char* url, const std::atomic<int>* stop) {
    Curl().easySetopt(handle, CURLOPT_URL, url);
    Curl().easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().easySetopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    Curl().easySetopt(handle, CURLOPT_FAILONERROR, 1L);
    Curl().easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    Curl().easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    Curl().easySetopt(handle, CURLOPT_CAINFO, nullptr);
    Curl().easySetopt(handle, CURLOPT_CAPATH, nullptr);
    Curl().easySetopt(handle, CURLOPT_SSL_CTX_FUNCTION, SslCtxCallback);
    // The store is built from the bundle each time: a cached one would outlive a change of the bundle.
    Curl().easySetopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    Curl().easySetopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    Curl().easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    Curl().easySetopt(handle, CURLOPT_CONNECTTIMEOUT, CurlTuning().connectTimeoutSeconds);
    Curl().easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT, CurlTuning().lowSpeedLimit);
    Curl().easySetopt(handle, CURLOPT_LOW_SPEED_TIME, CurlTuning().lowSpeedTime);
    Curl().easySetopt(handle, CURLOPT_NOPROGRESS, stop ? 0L : 1L);
    Curl().easySetopt(handle, CURLOPT_XFERINFOFUNCTION, StopCheckCallback);
    Curl().easySetopt(handle, CURLOPT_XFERINFODATA, stop);
}

size_t DiscardBody(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

size_t AppendToString(char* data, size_t size, size_t nmemb, void* target) {
    static_cast<std::string*>(target)->append(data, size * nmemb);
    return size * nmemb;
}

// A body-less request on handle; the remote size (0 for an empty file), or -1.0.
double ProbeSize(CURL* handle, const char* url, const std::atomic<int>* stop, bool logFailure) {
    SetRequestOptions(handle, url, stop);
    Curl().easySetopt(handle, CURLOPT_HTTPGET, 1L);
    Curl().easySetopt(handle, CURLOPT_NOBODY, 1L);
    Curl().easySetopt(handle, CURLOPT_HEADER, 0L);
    Curl().easySetopt(handle, CURLOPT_TIMEOUT, 0L);
    Curl().easySetopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    Curl().easySetopt(handle, CURLOPT_WRITEDATA, nullptr);
    CURLcode rc = Curl().easyPerform(handle);
    if (rc != CURLE_OK) {
        if (logFailure) std::fprintf(stderr, "curl_easy_perform() failed:  %s\n", Curl().easyStrerror(rc));
        return -1.0;
    }
    curl_off_t length = -1;
    if (Curl().easyGetinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
        return -1.0;
    return static_cast<double>(length);
}

// libcurl's write callback: appends to the ".jx!" file, opened on the first data. Bytes beyond the
// remote size are refused, so a file that changed on the server is never stored too long.
size_t WriteToTempFile(char* data, size_t size, size_t nmemb, void* userdata) {
    auto* ctx = static_cast<CurlTransferCtx*>(userdata);
    if (!ctx) return CURL_WRITEFUNC_ERROR;
    const size_t bytes = size * nmemb;
    if (ctx->resumeFrom + ctx->written + bytes > static_cast<std::uint64_t>(ctx->size)) return CURL_WRITEFUNC_ERROR;
    if (!ctx->file) {
        ctx->file = std::fopen(platform::NativePath(ctx->tempPath).c_str(), "ab+");
        if (!ctx->file) return CURL_WRITEFUNC_ERROR;
        // Every byte goes to the system at once, so the checksum can read it back right behind us.
        std::setvbuf(ctx->file, nullptr, _IONBF, 0);
    }
    if (std::fwrite(data, 1, bytes, ctx->file) != bytes) {
        ctx->diskFull = platform::LastWriteFoundDiskFull();
        return CURL_WRITEFUNC_ERROR;
    }
    ctx->written += bytes;
    if (ctx->checksum) ctx->checksum->Written(ctx->resumeFrom + ctx->written);
    return nmemb;
}

void NotifyOwner(CurlTransferCtx* ctx) {
    if (ctx->owner) ctx->owner->NotifyTaskProgress(ctx);
}

// Records `now` as the received count, resamples the speed, and tells the owner when the count
// changed or a sample was taken.
void UpdateProgress(CurlTransferCtx* ctx, std::uint64_t now) {
    ctx->received = now;
    const std::uint32_t tick = platform::GetTickCount();
    const std::uint32_t elapsed = tick - ctx->sampleTick;
    bool sampled = false;
    if (elapsed > CurlTuning().speedSampleMs) {
        ctx->speed = static_cast<double>(now - ctx->sampleMark) / elapsed;
        ctx->sampleMark = now;
        ctx->sampleTick = tick;
        sampled = true;
    }
    if (now == ctx->lastReported && !sampled) return;
    ctx->lastReported = now;
    ctx->percent = ctx->size > 0 ? static_cast<int>(now * 100 / static_cast<std::uint64_t>(ctx->size)) : 0;
    NotifyOwner(ctx);
}

int CurlProgressCallback(void* clientp, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto* ctx = static_cast<CurlTransferCtx*>(clientp);
    if (!ctx) return 0;
    if (platform::StopRaised(ctx->stop)) return 1;
    const std::uint64_t now = ctx->resumeFrom + static_cast<std::uint64_t>(dlNow);
    if (now > static_cast<std::uint64_t>(ctx->size)) return 0;
    UpdateProgress(ctx, now);
    return 0;
}

// The length to resume from: the ".jx!" file's length, or 0 after discarding a file that is
// longer than the remote file (it cannot be a part of it). -1 when the file cannot be examined.
std::int64_t ResumeLength(const CurlTransferCtx& ctx) {
    const std::string path = platform::NativePath(ctx.tempPath);
    std::int64_t length = platform::FileSize(path);
    if (length > static_cast<std::int64_t>(ctx.size)) {
        FILE* truncated = std::fopen(path.c_str(), "wb");
        if (!truncated) return -1;
        std::fclose(truncated);
        length = 0;
    }
    return length;
}

void SetTransferOptions(CURL* handle, CurlTransferCtx* ctx) {
    SetRequestOptions(handle, ctx->url.c_str(), ctx->stop);
    Curl().easySetopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(ctx->resumeFrom));
    Curl().easySetopt(handle, CURLOPT_WRITEFUNCTION, WriteToTempFile);
    Curl().easySetopt(handle, CURLOPT_WRITEDATA, ctx);
    Curl().easySetopt(handle, CURLOPT_NOPROGRESS, 0L);
    Curl().easySetopt(handle, CURLOPT_XFERINFOFUNCTION, CurlProgressCallback);
    Curl().easySetopt(handle, CURLOPT_XFERINFODATA, ctx);
    Curl().easySetopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // Larger reads mean fewer callbacks and writes per megabyte on fast links.
    Curl().easySetopt(handle, CURLOPT_BUFFERSIZE, CurlTuning().transferBufferBytes);
}

}  // namespace

CurlSettings& CurlTuning() {
    static CurlSettings settings;
    return settings;
}

int CurlFileKindOf(const std::string& name) {
    if (name == "mirel.7z") return kFileMirel;
    if (name == "vx.tpd") return kFileVx;
    if (name == "data.tpd") return kFileData;
    if (name == "vx_1.tpd") return kFileVxInc;
    if (name == "data_1.tpd") return kFileDataInc;
    return kFileOther;
}

SharedCurlHandle::SharedCurlHandle() {
    handle = Curl().easyInit();
}

SharedCurlHandle::~SharedCurlHandle() {
    if (handle) Curl().easyCleanup(handle);
}

SharedCurlHandle* SharedCurlHandle::Instance() {
    static SharedCurlHandle shared;
    return &shared;
}

double CurlGetRemoteSize(const char* url, const std::atomic<int>* stop) {
    if (!url) return -1.0;
    EasyHandle handle(Curl().easyInit());
    if (!handle) return -1.0;
    return ProbeSize(handle.get(), url, stop, true);
}

double CurlHeadSize(SharedCurlHandle* shared, const char* url, const std::atomic<int>* stop) {
    if (!url || !shared) return -1.0;
    std::lock_guard<std::mutex> hold(shared->lock);
    if (!shared->handle) return -1.0;
    return ProbeSize(shared->handle, url, stop, false);
}

int CurlGetToString(SharedCurlHandle* shared, const char* url, std::string* out) {
    if (!url || !shared || !out) return -1;
    std::lock_guard<std::mutex> hold(shared->lock);
    if (!shared->handle) return -1;
    std::string body;
    SetRequestOptions(shared->handle, url, nullptr);
    Curl().easySetopt(shared->handle, CURLOPT_NOBODY, 0L);
    Curl().easySetopt(shared->handle, CURLOPT_HTTPGET, 1L);
    Curl().easySetopt(shared->handle, CURLOPT_TIMEOUT, CurlTuning().textTimeoutSeconds);
    Curl().easySetopt(shared->handle, CURLOPT_WRITEFUNCTION, AppendToString);
    Curl().easySetopt(shared->handle, CURLOPT_WRITEDATA, &body);
    CURLcode rc = Curl().easyPerform(shared->handle);
    Curl().easySetopt(shared->handle, CURLOPT_WRITEDATA, nullptr);
    if (rc != CURLE_OK) return -1;
    *out = std::move(body);
    return 1;
}

unsigned CurlDownloadResume(CurlTransferCtx* ctx) {
    if (!ctx) return static_cast<unsigned>(-1);
    ctx->size = CurlGetRemoteSize(ctx->url.c_str(), ctx->stop);
    if (ctx->size < 0) {
        std::fprintf(stderr, "%s, get remote file length error\n", ctx->tempPath.c_str());
        return 0;
    }
    const std::int64_t resumeFrom = ResumeLength(*ctx);
    if (resumeFrom < 0) {
        std::fprintf(stderr, "%s, get local file length error\n", ctx->tempPath.c_str());
        return 0;
    }
    ctx->resumeFrom = static_cast<std::uint64_t>(resumeFrom);
    ctx->checksum = std::make_unique<TransferChecksum>(static_cast<std::uint64_t>(ctx->size), ctx->tempPath, ctx->resumeFrom);
    ctx->sampleMark = ctx->resumeFrom;
    ctx->sampleTick = platform::GetTickCount();
    const std::uint64_t size = static_cast<std::uint64_t>(ctx->size);
    unsigned result = 1;
    if (ctx->resumeFrom == size) {
        // Complete already (the move into place did not happen): nothing to ask the server for.
        UpdateProgress(ctx, size);
    } else {
        EasyHandle handle(Curl().easyInit());
        if (!handle) return 0;
        SetTransferOptions(handle.get(), ctx);
        CURLcode rc = Curl().easyPerform(handle.get());
        if (rc != CURLE_OK) {
            std::fprintf(stderr, "curl_easy_perform() failed: %s, %s\n", ctx->tempPath.c_str(),
                         Curl().easyStrerror(rc));
            result = 0;
        }
    }
    if (ctx->file) {
        // A write that the system fails only on closing is found here.
        if (std::fclose(ctx->file) != 0) {
            ctx->diskFull = ctx->diskFull || platform::LastWriteFoundDiskFull();
            result = 0;
        }
        ctx->file = nullptr;
    }
    if (ctx->resumeFrom + ctx->written == size && platform::FileSize(platform::NativePath(ctx->tempPath)) ==
                                                      static_cast<std::int64_t>(size))
        ctx->state = 0;
    return result;
}

int SslCtxLoadCaBundle(void* sslContext) {
    if (!sslContext) {
        std::fprintf(stderr, "callback parameter sslctx is null\n");
        return kAbortedByCallback;
    }
    const std::string pem = GetTrustedCaBundle();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    X509_STORE* store = Curl().sslCtxGetCertStore(static_cast<SSL_CTX*>(sslContext));
    if (!bio || !store) return kAbortedByCallback;
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!items) return kAbortedByCallback;
    const int count = sk_X509_INFO_num(items);
    for (int i = 0; i < count; ++i) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509) X509_STORE_add_cert(store, item->x509);
        if (item->crl) X509_STORE_add_crl(store, item->crl);
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return count > 0 ? 0 : kAbortedByCallback;
}
