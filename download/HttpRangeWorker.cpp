#include "download/HttpRangeWorker.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "download/NnDebugLog.h"
#include "download/NnProgressClaim.h"
#include "download/NnSettings.h"
#include "download/TextConvert.h"
#include "platform/Clock.h"

namespace {

// Counts bytes that earlier runs fetched (they may exceed one int).
void CountEarlierBytes(NnConnRecord* c, std::uint64_t bytes) {
    while (bytes > 0) {
        int part = static_cast<int>(std::min<std::uint64_t>(bytes, INT_MAX));
        c->onBytes(part, c->context);
        bytes -= part;
    }
}

class RangeAttempt {
public:
    RangeAttempt(NnConnRecord* c, bool mirror) : c_(c), mirror_(mirror), buffer_(c->blockSize + 2048), claim_(c) {}

    void Run() {
        if (!Connect()) {
            NnDebugLog("conn fail");
            return;
        }
        int received = 0, headerEnd = -1;
        if (!RequestRange(&received, &headerEnd)) return;
        if (!HttpReplyFitsRange(buffer_.data(), headerEnd + 4, HttpStatusCode(buffer_.data(), received),
                                c_->start + c_->done, c_->length - c_->done)) {
            NnDebugLog("http ack fail");
            return;
        }
        // Body bytes that came with the header; a reply may carry more than the range lacks.
        std::uint64_t headData = std::min<std::uint64_t>(received - (headerEnd + 4), c_->length - c_->done.load());
        if (headData > 0) {
            NnDebugLog("head has data");
            if (!Store(buffer_.data() + headerEnd + 4, static_cast<int>(headData))) return;
        }
        ReceiveBody();
    }

private:
    bool Connect() {
        platform::SocketHandle s = platform::INVALID_SOCKET;
        int r = ConnWithTime(&s, NnTuning().rangeTimeoutMs, 3, c_->host.c_str(), static_cast<std::uint16_t>(c_->port),
                             c_->stop, mirror_ ? c_->abandon : nullptr);
        socket_.reset(s);
        return r == 0;
    }

    // Sends the request, following at most one redirect; leaves the reply's header block, and any body
    // bytes that came with it, in buffer_.
    bool RequestRange(int* received, int* headerEnd) {
        for (int redirects = 0;; ++redirects) {
            // Ask only for what the range lacks.
            platform::SocketHandle s = socket_.get();
            HttpSendGet(&s, c_->host.c_str(), c_->path.c_str(), c_->start + c_->done, c_->length - c_->done);
            int n = 0;
            *headerEnd = HttpRecvHeader(socket_.get(), buffer_.data(), static_cast<int>(buffer_.size()),
                                        NnTuning().rangeTimeoutMs, c_->stop, mirror_ ? c_->abandon : nullptr, &n);
            if (*headerEnd < 0) {
                NnDebugLog(mirror_ ? "http head fail1" : "http head fail2");
                return false;
            }
            if (MemFindOffset(buffer_.data(), "HTTP/", n) < 0) return Fail();
            int status = HttpStatusCode(buffer_.data(), n);
            if (status == 301) {
                NnDebugLog("Jmp\n");
                char location[kUrlBufferSize], host[kUrlBufferSize], path[kUrlBufferSize];
                int port = 0;
                if (!HttpHeaderValue(buffer_.data(), n, "Location", location, sizeof location) ||
                    SplitUrl(location, host, &port, path) == -1)
                    return Fail();
                c_->host = host;
                c_->port = static_cast<std::uint32_t>(port);
                c_->path = path;
                if (!Connect()) return false;
                if (redirects == 0) continue;
                return Fail();
            }
            if (status < 200 || status > 299) return Fail();
            *received = n;
            return true;
        }
    }

    void ReceiveBody() {
        std::uint32_t attemptStart = platform::GetTickCount();
        std::uint64_t attemptBytes = 0;
        while (!platform::StopRaised(c_->stop) && !(mirror_ && platform::StopRaised(c_->abandon)) &&
               c_->done < c_->length) {
            int want = static_cast<int>(std::min<std::uint64_t>(c_->blockSize, c_->length - c_->done.load()));
            int got = RecvN(socket_.get(), buffer_.data(), want, 0, NnTuning().rangeTimeoutMs, c_->stop,
                            mirror_ ? c_->abandon : nullptr, c_->onBytes, c_->context);
            if (mirror_) {
                attemptBytes += got;
                NnUpdateSpeed(c_, attemptBytes, attemptStart);
            }
            if (got <= 0) {
                NnDebugLog("http RecvN fail");
                return;
            }
            if (!Store(buffer_.data(), got)) return;
        }
    }

    // Writes bytes at the range's current end and records the progress made.
    bool Store(const char* bytes, int n) {
        if (!NnWriteRange(c_, bytes, static_cast<std::size_t>(n))) {
            NnDebugLog("http write fail");
            return false;
        }
        c_->done += n;
        claim_.Wrote();
        return true;
    }

    bool Fail() {
        NnDebugLog("http ack fail");
        return false;
    }

    NnConnRecord* c_;
    bool mirror_;
    std::vector<char> buffer_;
    NnProgressClaim claim_;
    platform::Socket socket_;
};

unsigned RunRange(NnConnRecord* c, bool mirror) {
    if (mirror) NnWaitStartDelay(c);
    NnDebugLog("%d, %d, %d, %d, %d", c->taskSerial, c->connSerial, static_cast<int>(c->start),
               static_cast<int>(c->length), static_cast<int>(c->done.load()));
    if (!mirror && c->ranged && !c->resumeLoaded) {
        std::uint64_t done = 0;
        GetDownloadSize(c->resumeFile.get(), c->index + 1, &done);
        c->done = done;
        CountEarlierBytes(c, done);
        c->resumeLoaded = true;
    }
    if (static_cast<std::int64_t>(c->done) >= static_cast<std::int64_t>(c->length)) {
        c->state = 0;
        return 1;
    }
    if (!mirror) platform::Sleep(NnTuning().connectDelayMs);
    RangeAttempt(c, mirror).Run();
    if (c->done == c->length) c->state = 0;
    NnDebugLog("tid: %d, id: %d, exit: %d, %d, %d", c->taskSerial, c->connSerial, c->state,
               static_cast<int>(c->done.load()), static_cast<int>(c->length));
    return static_cast<unsigned>(c->state);
}

}  // namespace

bool HttpReplyFitsRange(const char* reply, int headerLength, int status, std::uint64_t offset, std::uint64_t wanted) {
    char text[128];
    if (status == 206) {
        if (!HttpHeaderValue(reply, headerLength, "Content-Range", text, sizeof text) ||
            std::strncmp(text, "bytes ", 6) != 0)
            return false;
        char* dash = std::strchr(text + 6, '-');
        char* slash = dash ? std::strchr(dash, '/') : nullptr;
        if (!slash) return false;
        *dash = *slash = '\0';
        std::uint64_t first = 0, last = 0;
        return ParseHttpNumber(text + 6, &first) && ParseHttpNumber(dash + 1, &last) && first == offset &&
               last >= first;
    }
    // Any other success holds the whole file: it serves a range only from the first byte on, and
    // only when it says that it holds all of the range.
    std::uint64_t length = 0;
    return offset == 0 && HttpHeaderValue(reply, headerLength, "Content-Length", text, sizeof text) &&
           ParseHttpNumber(text, &length) && length >= wanted;
}

unsigned NnHttpRangeWorker(NnConnRecord* conn) { return RunRange(conn, false); }
unsigned NnMirrorHttpWorker(NnConnRecord* conn) { return RunRange(conn, true); }
