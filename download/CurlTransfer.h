#pragma once
// The libcurl side of the resource downloader: the process-wide easy handle for small requests,
// the size probes, the text fetch, one resumable file transfer with its callbacks, and the TLS set-up
// that trusts exactly the launcher's own certificate bundle (g_caBundlePem).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "download/TransferChecksum.h"

typedef void CURL;

namespace JxDownNN {
class CDownNN;
}
struct CurlTransferCtx;

// The resource task's side of a transfer: told about every change of a transfer's received count,
// on the transfer's own thread.
class ICurlProgressListener {
public:
    virtual void NotifyTaskProgress(CurlTransferCtx* ctx) = 0;
    // Told, on the downloader's thread once a transferred file is in place, the checksum (HashFile's)
    // of every byte written into it, read back right behind the writing; so the file need not be read
    // again once in place.
    // Files found complete in place are not transferred and not told.
    virtual void NotifyFileChecksum(const std::string& /*path*/, std::uint32_t /*checksum*/) {}

protected:
    ~ICurlProgressListener() = default;
};

// The libcurl downloader's limits and delays, in one place so that tests can shrink them.
struct CurlSettings {
    long connectTimeoutSeconds = 15;   // every request: the connection and its TLS handshake
    long lowSpeedLimit = 1;            // every request: bytes per second under which it counts as stalled...
    long lowSpeedTime = 10;            // ...for this many seconds, after which it fails
    long textTimeoutSeconds = 2;       // CurlGetToString: the whole transfer
    std::uint32_t speedSampleMs = 3000;
    long transferBufferBytes = 256 * 1024;  // a file transfer's receive buffer: larger, fewer writes
    std::uint32_t stopAllPauseMs = 100;  // NN_StopAll's pause after raising the flags
};

// The settings every transfer reads; change them only while no download runs.
CurlSettings& CurlTuning();

// Pack kinds by exact file name: 1 mirel.7z, 2 vx.tpd, 3 data.tpd, 4 vx_1.tpd, 5 data_1.tpd, 0 other.
enum CurlFileKind : int {
    kFileOther = 0,
    kFileMirel = 1,
    kFileVx = 2,
    kFileData = 3,
    kFileVxInc = 4,
    kFileDataInc = 5,
};
int CurlFileKindOf(const std::string& name);

// One file's transfer, from its preparation until the downloader has judged it.
struct CurlTransferCtx {
    int kind = kFileOther;
    int state = 1;      // 1 while incomplete, 0 once the received count reached the remote size
    int percent = 0;
    double speed = 0;   // bytes per millisecond, resampled every speedSampleMs
    double size = -1;   // the remote size; -1 when none could be had
    ICurlProgressListener* owner = nullptr;
    JxDownNN::CDownNN* downloader = nullptr;
    const std::atomic<int>* stop = nullptr;
    FILE* file = nullptr;  // the ".jx!" file, opened on the first data
    std::string url;
    std::string tempPath;
    std::string finalPath;
    std::uint64_t resumeFrom = 0;  // the ".jx!" file's length when the transfer started
    std::uint64_t received = 0;    // resumeFrom plus the bytes of this transfer
    std::uint64_t written = 0;     // bytes of this transfer stored in the file
    bool diskFull = false;         // a write into the file found the disk full
    std::uint32_t sampleTick = 0;
    std::uint64_t lastReported = 0;
    std::uint64_t sampleMark = 0;
    // The checksum of the file's bytes, the part on disk first, taken right behind the writing.
    std::unique_ptr<TransferChecksum> checksum;
};

// The one process-wide easy handle for version texts and size probes. Every use holds its lock and
// sets every option its request depends on (options stay set from call to call).
class SharedCurlHandle {
public:
    SharedCurlHandle();
    ~SharedCurlHandle();
    SharedCurlHandle(const SharedCurlHandle&) = delete;
    SharedCurlHandle& operator=(const SharedCurlHandle&) = delete;

    static SharedCurlHandle* Instance();

    std::mutex lock;
    CURL* handle = nullptr;  // null when libcurl could not be set up
};

// The remote size with a fresh handle (a body-less request, redirects followed); -1.0 when it cannot
// be had: a failure, an HTTP status of 400 or more, or no length. A raised *stop aborts the probe.
double CurlGetRemoteSize(const char* url, const std::atomic<int>* stop = nullptr);
// The same probe on the shared handle.
double CurlHeadSize(SharedCurlHandle* shared, const char* url, const std::atomic<int>* stop = nullptr);
// GET of a small text on the shared handle: 1 with the body in *out, -1 on a failure or an HTTP status
// of 400 or more (*out untouched).
int CurlGetToString(SharedCurlHandle* shared, const char* url, std::string* out);

// Thread body of one file: resumes the ".jx!" file from its length. 1 when libcurl reported no error,
// 0 otherwise, -1 for a null context; what counts is ctx->state.
unsigned CurlDownloadResume(CurlTransferCtx* ctx);

// Adds every certificate and CRL of g_caBundlePem to the TLS context's store: 0, or 42
// (CURLE_ABORTED_BY_CALLBACK) when the store or the bundle cannot be had.
int SslCtxLoadCaBundle(void* sslContext);
