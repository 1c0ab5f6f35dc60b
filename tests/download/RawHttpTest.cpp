#include "download/RawHttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/FtpClient.h"
#include "download/HttpRangeWorker.h"
#include "download/NnSettings.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Sync.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/FreePort.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"

namespace {

using testpeer::ScriptedPeer;
using testsupport::Nginx;
using testsupport::NginxOptions;
using testsupport::TempDir;

TEST(RawHttpTest, JudgeProtocol) {
    struct Case {
        const char* url;
        int want;
    } cases[] = {
        {"http://h/p", 1}, {"HTTP://h/p", 1}, {"hTtP://h/p", 1}, {"ftp://h/p", 2}, {"FtP://h/p", 2},
        {"https://h/p", 0}, {"http:/h/p", 0}, {"http//h/p", 0}, {"", 0}, {"htt", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(JudgeProtocol(c.url), c.want) << c.url;
}

TEST(RawHttpTest, SplitUrl) {
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://example.com:8080/a/b?x=1&y=2", 0, "example.com", 8080, "/a/b?x=1&y=2"},
        {"http://10.0.0.1/p:q", 0, "10.0.0.1", 80, "/p:q"},
        {"http://host:/p", 0, "host", 0, "/p"},
        {"http://host", -1, "", 0, ""},
        {"http://host:123456789/p", -1, "", 0, ""},
        // Control bytes would add lines to the request.
        {"http://host/a\r\nX-Evil: 1", -1, "", 0, ""},
        {"http://host/a\x01" "b", -1, "", 0, ""},
        {"http://host/a\x7f", -1, "", 0, ""},
    };
    for (const auto& c : cases) {
        char host[kUrlBufferSize] = "", path[kUrlBufferSize] = "";
        int port = -7;
        ASSERT_EQ(SplitUrl(c.url, host, &port, path), c.result) << c.url;
        if (c.result != 0) continue;
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(path, c.path);
    }
    std::string tooLong = "http://h/" + std::string(1020, 'a');
    char host[kUrlBufferSize], path[kUrlBufferSize];
    int port;
    EXPECT_EQ(SplitUrl(tooLong.c_str(), host, &port, path), -1);
}

class ContentLengthTest : public ::testing::Test {
protected:
    ContentLengthTest() {
        testsupport::WriteFile(root_ / "f.bin", std::string(12345, 'x'));
        testsupport::WriteFile(root_ / "empty.bin", "");
        NginxOptions options;
        // hop1 -> hop2 -> ... -> hop5 -> f.bin: five redirects; hop2 needs four.
        for (int i = 1; i <= 5; ++i)
            options.locations += "location = /hop" + std::to_string(i) + " { return 301 " +
                                 (i == 5 ? std::string("/f.bin") : "/hop" + std::to_string(i + 1)) + "; }\n";
        options.locations += "location = /found { return 302 /f.bin; }\n";
        nginx_ = std::make_unique<Nginx>(root_.path(), options);
    }
    // nginx writes an absolute Location with the port it listens on.
    TempDir root_;
    std::unique_ptr<Nginx> nginx_;
    NnFlag stop_{0};
};

TEST_F(ContentLengthTest, SizesAndRedirects) {
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/f.bin").c_str(), &stop_), 12345);
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/empty.bin").c_str(), &stop_), 0);
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/hop2").c_str(), &stop_), 12345);  // four hops, then 200
    platform::DebugOutputCapture log;
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/hop1").c_str(), &stop_), -1);  // five hops
    EXPECT_NE(log.Text().find("no http 6\n"), std::string::npos);
    log.Clear();
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/found").c_str(), &stop_), -1);  // 302 is not followed
    EXPECT_NE(log.Text().find("no http 6\n"), std::string::npos);
    EXPECT_EQ(HttpGetContentLength(nginx_->url("/missing").c_str(), &stop_), -1);
    // nginx logs a request once its reply has gone out, so the last one may still be on its way.
    std::size_t asked = 0;
    for (int i = 0; i < 300 && (asked = nginx_->RangesAsked("/missing").size()) < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(asked, 5u);
}

// A size is digits only: a negative or overflowing Content-Length is no size.
TEST(RawHttpTest, ContentLengthThatIsNoSize) {
    for (const char* length : {"-5", "99999999999999999999", "12abc"}) {
        ScriptedPeer peer([&](platform::SocketHandle s, int) {
            ScriptedPeer::ReadRequest(s);
            ScriptedPeer::Send(s, std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\n");
        });
        NnFlag stop{0};
        EXPECT_EQ(HttpGetContentLength(peer.url("/f.bin").c_str(), &stop), -1) << length;
    }
}

TEST(RawHttpTest, HeaderValuesWhateverTheLetterCase) {
    struct Case {
        const char* reply;
        const char* expected;  // null: not found
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", "42"},
        {"HTTP/1.1 200 OK\r\ncontent-length: 42\r\n\r\n", "42"},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:42 \r\n\r\n", "42"},
        {"HTTP/1.1 200 OK\r\nX-Content-Length: 7\r\n\r\n", nullptr},     // another header's tail
        {"HTTP/1.1 200 OK\r\nX: 1\r\n\r\nContent-Length: 9\r\n", nullptr},  // in the body
        {"HTTP/1.1 200 OK\r\nContent-Length: 42", nullptr},                 // no line end
    };
    for (const Case& c : cases) {
        char value[64];
        const int length = static_cast<int>(std::strlen(c.reply));
        bool found = HttpHeaderValue(c.reply, length, "Content-Length", value, sizeof value);
        EXPECT_EQ(found, c.expected != nullptr) << c.reply;
        if (found && c.expected) {
            EXPECT_STREQ(value, c.expected) << c.reply;
        }
    }
}

// A 206 counts only with a Content-Range that starts where the range asked; a 200 only for a range
// from the first byte whose whole length its body holds.
TEST(RawHttpTest, ReplyFitsTheRangeAsked) {
    struct Case {
        const char* reply;
        std::uint64_t offset, wanted;
        bool fits;
    } cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-199/1000\r\n\r\n", 100, 100, true},
        {"HTTP/1.1 206 P\r\ncontent-range: bytes 100-199/1000\r\n\r\n", 100, 100, true},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-99/1000\r\n\r\n", 100, 100, false},
        {"HTTP/1.1 206 P\r\nContent-Length: 100\r\n\r\n", 100, 100, false},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-99/1000\r\n\r\n", 100, 100, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 0, 1000, true},
        {"HTTP/1.1 200 OK\r\ncontent-length: 1000\r\n\r\n", 0, 500, true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 100, 900, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 300\r\n\r\n", 0, 1000, false},  // an error page, say
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 0, 1000, false},
    };
    for (const Case& c : cases) {
        int length = static_cast<int>(std::strlen(c.reply));
        EXPECT_EQ(HttpReplyFitsRange(c.reply, length, HttpStatusCode(c.reply, length), c.offset, c.wanted), c.fits)
            << c.reply << " at " << c.offset;
    }
}

TEST(RawHttpTest, ConnectFailsOnRefusalAndOnStop) {
    NnFlag stop{0};
    platform::SocketHandle s = platform::INVALID_SOCKET;
    EXPECT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(testsupport::FreePort()), &stop), -1);
    EXPECT_EQ(ConnWithTime(&s, 2000, 3, "", 80, &stop), -1);
    EXPECT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", 80, nullptr), -1);
    ScriptedPeer peer([](platform::SocketHandle, int) {});
    stop = 1;
    EXPECT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(peer.port()), &stop), -1);
    stop = 0;
    ASSERT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(peer.port()), &stop), 0);
    platform::CloseSocket(s);
}

// The body-less size probes of a server that takes the request and then keeps silent end once their
// stop is raised, long before their time-out.
TEST(RawHttpTest, StopEndsSizeProbesOfASilentServer) {
    NnTuning().probeTimeoutMs = 20000;
    struct Probe {
        const char* scheme;
        std::int64_t (*size)(const char* url, const NnFlag* stop);
        std::function<void(platform::SocketHandle)> takeRequest;
    };
    const Probe probes[] = {
        {"http", HttpGetContentLength, [](platform::SocketHandle s) { ScriptedPeer::ReadRequest(s); }},
        {"ftp", FtpGetSize,
         [](platform::SocketHandle s) {
             ScriptedPeer::Send(s, "220 ready\r\n");
             ScriptedPeer::ReadLine(s);  // USER, never answered
         }},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.scheme);
        platform::Event asked{true}, release{true};
        ScriptedPeer peer([&](platform::SocketHandle s, int) {
            probe.takeRequest(s);
            asked.Set();
            platform::WaitForSingleObject(release, 30000);
        });
        NnFlag stop{0};
        const std::string url = std::string(probe.scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/f.bin";
        auto size = std::async(std::launch::async, [&] { return probe.size(url.c_str(), &stop); });
        ASSERT_EQ(platform::WaitForSingleObject(asked, 10000), platform::WAIT_OBJECT_0);
        stop = 1;
        EXPECT_EQ(size.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        release.Set();
        EXPECT_EQ(size.get(), -1);
    }
}

// A server that sends its header block a byte every 50 ms and never ends it: each of the size probe's
// tries ends at the probe's limit and its allowance (some twelve bytes), however the bytes keep coming.
// (On the real clock: the server's pauses and the probe's limits must pass at the same pace.)
TEST(RawHttpTest, SizeProbeOfADrippingServerEndsAtItsLimit) {
    NnTuning().probeTimeoutMs = 300;
    NnTuning().replyAllowanceMs = 300;
    std::mutex m;
    std::vector<std::size_t> taken;
    ScriptedPeer peer([&](platform::SocketHandle s, int) {
        ScriptedPeer::ReadRequest(s);
        const std::size_t sent = ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessHeader(), 1, 50);
        std::lock_guard<std::mutex> g(m);
        taken.push_back(sent);
    });
    NnFlag stop{0};
    auto size = std::async(std::launch::async, [&] { return HttpGetContentLength(peer.url("/f.bin").c_str(), &stop); });
    EXPECT_EQ(size.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stop = 1;
    EXPECT_EQ(size.get(), -1);
    std::lock_guard<std::mutex> g(m);
    EXPECT_FALSE(taken.empty());
    for (std::size_t bytes : taken) EXPECT_LT(bytes, ScriptedPeer::EndlessHeader().size() / 2);
}

// A raised stop or abandon flag ends the read of a header block that arrives a byte at a time, long
// before its limit.
TEST(RawHttpTest, StopOrAbandonEndsADrippedHeaderRead) {
    for (const int raised : {0, 1}) {
        SCOPED_TRACE(raised == 0 ? "stop" : "abandon");
        platform::Event dripping{true};
        ScriptedPeer peer([&dripping](platform::SocketHandle s, int) {
            dripping.Set();
            ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessHeader(), 1, 100);
        });
        platform::Socket socket(platform::ConnectTcp("127.0.0.1", static_cast<std::uint16_t>(peer.port()), 5000));
        ASSERT_TRUE(socket.valid());
        NnFlag flags[2] = {0, 0};
        char buffer[8192];
        int received = 0;
        auto read = std::async(std::launch::async, [&] {
            return HttpRecvHeader(socket.get(), buffer, sizeof buffer, 60000, &flags[0], &flags[1], &received);
        });
        ASSERT_EQ(platform::WaitForSingleObject(dripping, 10000), platform::WAIT_OBJECT_0);
        platform::Sleep(300);  // a few bytes more
        flags[raised] = 1;
        EXPECT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_EQ(read.get(), -1);
        socket.reset();  // ends the drip
    }
}

// The server of a slow reply, played by the test thread on the fake clock while a reader runs on its
// own clock-driven thread (a step of the clock that wakes it ends only once it waits again). Time passes
// in short steps, each taken only while the reader waits on the clock; as every wait of the reader is
// sliced by its stop flag, each of its reads of a piece sent between two steps comes within a slice
// (platform::kStopSliceMs) of the clock, however busy the machine.
class ClockedServer {
public:
    using Read = std::function<bool(const NnFlag* stop)>;
    struct Outcome {
        bool read = false;          // the reader's result
        std::uint64_t tookMs = 0;   // on the layer's clock
    };

    ClockedServer() : listener_(platform::ListenTcp("127.0.0.1", 0, 8)) {
        platform::GetLocalAddress(listener_.get(), nullptr, &port_);
    }
    ~ClockedServer() {
        if (!reader_.valid()) return;
        stop_ = 1;  // a test that ended early: the reader ends within a slice of its waits
        Pass(60000);
    }
    std::uint16_t port() const { return port_; }
    std::string url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/f.bin";
    }

    void StartReader(Read read) {
        reader_ = std::async(std::launch::async, [this, read = std::move(read)] {
            platform::ClockDrivenThread driven;
            const platform::Tick64 start = platform::GetTickCount64();
            const bool result = read(&stop_);
            return Outcome{result, platform::GetTickCount64() - start};
        });
    }
    // The reader's connection, once it has come (nothing of the clock passes meanwhile).
    bool Accept() {
        connection_.reset(platform::Accept(listener_.get(), 10000));
        return connection_.valid();
    }
    platform::SocketHandle connection() const { return connection_.get(); }
    // Lets ms pass; false (and less time) once the reader has finished.
    bool Pass(std::uint32_t ms) {
        for (std::uint32_t passed = 0; passed < ms; passed += kStepMs) {
            if (!ReaderWaits()) return false;
            clock_.Advance(std::min(kStepMs, ms - passed));
        }
        return true;
    }
    // Lets time pass until the reader has finished; after limitMs it is stopped.
    Outcome Finish(std::uint32_t limitMs = 600000) {
        if (Pass(limitMs)) {
            ADD_FAILURE() << "the reader was still waiting after " << limitMs << " ms";
            stop_ = 1;
            Pass(platform::kStopSliceMs * 2);
        }
        return reader_.get();
    }

private:
    static constexpr std::uint32_t kStepMs = 10;

    // Whether the reader is (or comes to be, within 10 s of real time) parked on the clock.
    bool ReaderWaits() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reader_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (clock_.Waiters() > 0) return true;
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "the reader neither waits nor ends";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }

    platform::FakeClock clock_;
    platform::Socket listener_;
    platform::Socket connection_;
    std::uint16_t port_ = 0;
    NnFlag stop_{0};
    std::future<Outcome> reader_;  // joined first
};

// The ways the download engines read a reply, each with its silence limit of 8 s (the range workers'
// default) and what its server does before and after the reply.
struct ReplyReader {
    const char* name;
    std::function<bool(const ClockedServer&, const NnFlag* stop)> read;
    std::string reply;
    std::function<void(platform::SocketHandle)> beforeReply;
    std::function<void(platform::SocketHandle)> afterReply;
};

// A connection to the server as the range workers make it (its wait sliced by the stop flag).
platform::Socket Connect(const ClockedServer& server, const NnFlag* stop) {
    platform::SocketHandle s = platform::INVALID_SOCKET;
    ConnWithTime(&s, 5000, 1, "127.0.0.1", server.port(), stop);
    return platform::Socket(s);
}

bool ReadRangeReply(const ClockedServer& server, const NnFlag* stop) {
    platform::Socket socket = Connect(server, stop);
    platform::SocketHandle s = socket.get();
    HttpSendGet(&s, "127.0.0.1", "/f.bin", 0, 10);
    NnFlag abandon{0};
    char buffer[8192];
    int received = 0;
    return HttpRecvHeader(s, buffer, sizeof buffer, NnTuning().rangeTimeoutMs, stop, &abandon, &received) >= 0;
}

bool ReadFtpControlReply(const ClockedServer& server, const NnFlag* stop) {
    platform::Socket socket = Connect(server, stop);
    NnFlag abandon{0};
    FtpCmd welcome{socket.get(), "", "", stop, NnTuning().rangeTimeoutMs, &abandon};
    FtpReply reply;
    return FtpCommand(&welcome, &reply);
}

const char kHttpReply[] = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/4242\r\nContent-Length: 4242\r\n\r\n";
const char kFtpReply[] = "220-Welcome\r\n220-to a slow\r\n220-but honest\r\n220 server\r\n";

std::vector<ReplyReader> ReplyReaders() {
    auto takeRequest = [](platform::SocketHandle s) { ScriptedPeer::ReadRequest(s); };
    auto noMore = [](platform::SocketHandle) {};
    auto login = [](platform::SocketHandle s) {
        for (const char* reply : {"331 password\r\n", "230 in\r\n", "213 4242\r\n", "221 bye\r\n"}) {
            ScriptedPeer::ReadLine(s);
            ScriptedPeer::Send(s, reply);
        }
    };
    auto httpProbe = [](const ClockedServer& server, const NnFlag* stop) {
        return HttpGetContentLength(server.url("http").c_str(), stop) == 4242;
    };
    auto ftpProbe = [](const ClockedServer& server, const NnFlag* stop) {
        return FtpGetSize(server.url("ftp").c_str(), stop) == 4242;
    };
    return {
        {"a range reply's header", ReadRangeReply, kHttpReply, takeRequest, noMore},
        {"the HTTP size probe's header", httpProbe, kHttpReply, takeRequest, noMore},
        {"an FTP control reply", ReadFtpControlReply, kFtpReply, noMore, noMore},
        {"the FTP size probe's welcome", ftpProbe, kFtpReply, noMore, login},
    };
}

// Splits text into count pieces of about the same size.
std::vector<std::string> Pieces(const std::string& text, std::size_t count) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back(text.substr(text.size() * i / count, text.size() * (i + 1) / count - text.size() * i / count));
    return pieces;
}

void SlowReplySettings() {
    NnTuning().probeTimeoutMs = 8000;
    NnTuning().rangeTimeoutMs = 8000;
    NnTuning().replyAllowanceMs = 30000;
}

// A slow but honest server, silent for less than the limit each time but longer than it in all, is
// read whole by every reader: its pieces 3 s apart (9 s in all), or its first byte at 7 s and the rest
// 3 s later.
TEST(RawHttpTest, ASlowServersRepliesAreReadWhole) {
    SlowReplySettings();
    struct Schedule {
        const char* name;
        std::vector<std::uint32_t> pausesMs;  // before each piece
    };
    const Schedule schedules[] = {{"pieces 3 s apart", {0, 3000, 3000, 3000}}, {"first byte at 7 s", {7000, 3000}}};
    for (const ReplyReader& reader : ReplyReaders()) {
        for (const Schedule& schedule : schedules) {
            SCOPED_TRACE(std::string(reader.name) + ", " + schedule.name);
            ClockedServer server;
            server.StartReader([&](const NnFlag* stop) { return reader.read(server, stop); });
            ASSERT_TRUE(server.Accept());
            reader.beforeReply(server.connection());
            const auto pieces = Pieces(reader.reply, schedule.pausesMs.size());
            for (std::size_t i = 0; i < pieces.size() && server.Pass(schedule.pausesMs[i]); ++i)
                ScriptedPeer::Send(server.connection(), pieces[i]);
            reader.afterReply(server.connection());
            EXPECT_TRUE(server.Finish().read);
        }
    }
}

// Silence still ends a read at its limit, and a reply sent a byte a second, each well within that
// limit, ends at its whole bound (the limit and the allowance after it) however the bytes keep coming.
TEST(RawHttpTest, AReplyEndsAtItsSilenceLimitOrAtItsWholeBound) {
    SlowReplySettings();
    struct Case {
        const char* name;
        std::size_t pieceBytes;
        std::uint32_t pauseMs;   // after each piece
        std::uint64_t endsAtMs;  // on the layer's clock
    };
    const Case cases[] = {{"silent after its first piece", 6, 20000, 8000}, {"a byte a second", 1, 1000, 38000}};
    const ReplyReader readers[] = {{"a range reply's header", ReadRangeReply, ScriptedPeer::EndlessHeader(),
                                    [](platform::SocketHandle s) { ScriptedPeer::ReadRequest(s); }, {}},
                                   {"an FTP control reply", ReadFtpControlReply, ScriptedPeer::EndlessFtpReply(),
                                    [](platform::SocketHandle) {}, {}}};
    for (const ReplyReader& reader : readers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.name) + ", " + c.name);
            ClockedServer server;
            server.StartReader([&](const NnFlag* stop) { return reader.read(server, stop); });
            ASSERT_TRUE(server.Accept());
            reader.beforeReply(server.connection());
            for (std::size_t at = 0; at < reader.reply.size(); at += c.pieceBytes) {
                ScriptedPeer::Send(server.connection(), reader.reply.substr(at, c.pieceBytes));
                if (!server.Pass(c.pauseMs)) break;
            }
            const ClockedServer::Outcome outcome = server.Finish();
            EXPECT_FALSE(outcome.read);
            // Later by at most a slice per read of the first piece (an FTP reply is read a byte at a time).
            EXPECT_GE(outcome.tookMs, c.endsAtMs);
            EXPECT_LE(outcome.tookMs, c.endsAtMs + (c.pieceBytes + 1) * platform::kStopSliceMs);
        }
    }
}

TEST(RawHttpTest, GetRequestAsksForUnencodedBodyAndTheRange) {
    std::string request;
    std::mutex m;
    ScriptedPeer peer([&](platform::SocketHandle s, int) {
        std::lock_guard<std::mutex> g(m);
        request = ScriptedPeer::ReadRequest(s);
    });
    NnFlag stop{0};
    platform::SocketHandle s = platform::INVALID_SOCKET;
    ASSERT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(peer.port()), &stop), 0);
    HttpSendGet(&s, "127.0.0.1", "/dir/f.bin?q=1", 100, 50);
    char c;
    platform::WaitReadable(s, 3000);
    platform::Recv(s, &c, 1);  // the peer closes after reading
    platform::CloseSocket(s);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(request.rfind("GET /dir/f.bin?q=1 HTTP/1.1\r\n", 0), 0u);
    // The body is stored as it arrives: a compressed one would be stored corrupt.
    EXPECT_NE(request.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos);
    EXPECT_EQ(request.find("gzip"), std::string::npos);
    EXPECT_NE(request.find("\r\nRange: bytes=100-149\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos);
}

TEST(RawHttpTest, RecvNReturnsWhatArrivedWhenThePeerGoesSilent) {
    platform::Event release{true};
    ScriptedPeer peer([&](platform::SocketHandle s, int) {
        ScriptedPeer::Send(s, std::string(600, 'd'));
        platform::WaitForSingleObject(release, 5000);
    });
    NnFlag stop{0};
    platform::SocketHandle s = platform::INVALID_SOCKET;
    ASSERT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(peer.port()), &stop), 0);
    struct Count {
        int calls = 0, bytes = 0;
    } count;
    auto onChunk = [](int n, void* ctx) {
        auto* c = static_cast<Count*>(ctx);
        ++c->calls;
        c->bytes += n;
        EXPECT_LE(n, 256);
    };
    char buffer[1000];
    EXPECT_EQ(RecvN(s, buffer, 1000, 0, 300, &stop, nullptr, onChunk, &count), 600);
    EXPECT_EQ(count.bytes, 600);
    EXPECT_GE(count.calls, 3);
    stop = 1;
    EXPECT_EQ(RecvN(s, buffer, 1000, 0, 300, &stop, nullptr, onChunk, &count), 0);
    release.Set();
    platform::CloseSocket(s);
}

TEST(RawHttpTest, PostJsonWireFormatAndSizeLimit) {
    std::string received;
    std::mutex m;
    ScriptedPeer peer([&](platform::SocketHandle s, int) {
        std::string r = ScriptedPeer::ReadRequest(s);
        while (platform::WaitReadable(s, 300) > 0) {
            char b[512];
            int n = platform::Recv(s, b, sizeof b);
            if (n <= 0) break;
            r.append(b, n);
        }
        {
            std::lock_guard<std::mutex> g(m);
            received = r;
        }
        ScriptedPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    NnFlag stop{0};
    platform::SocketHandle s = platform::INVALID_SOCKET;
    ASSERT_EQ(ConnWithTime(&s, 2000, 3, "127.0.0.1", static_cast<std::uint16_t>(peer.port()), &stop), 0);
    EXPECT_EQ(HttpPostJson(&s, "h.example", "/mobile/event", "{\"a\":1}\n", "_KP_TOKEN_: t\n"), 1);
    platform::CloseSocket(s);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(received,
                  "POST /mobile/event HTTP/1.1\r\n_KP_TOKEN_: t\nAccept: */*\r\nContent-Type: "
                  "application/json;charset=utf-8\r\nHost: h.example\r\nConnection: Keep-Alive\r\nContent-Length: "
                  "9\r\n\r\n\r\n{\"a\":1}\n");
    }
    std::string body(3900, 'b'), header(200, 'h');
    platform::SocketHandle unused = platform::INVALID_SOCKET;
    EXPECT_EQ(HttpPostJson(&unused, "h", "/p", body.c_str(), (header + "\n").c_str()), -1);
}

}  // namespace
