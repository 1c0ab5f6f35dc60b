#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "download/NnExports.h"
#include "download/ResumeLog.h"
#include "platform/DebugOutput.h"
#include "tests/download/DownloadTestSupport.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/FreePort.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/support/Vsftpd.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Nginx;
using testsupport::NginxOptions;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Vsftpd;
using testsupport::WriteFile;

class MirrorEngineTest : public ::testing::Test {
protected:
    MirrorEngineTest() {
        testdl::ShortDelays();
        // A probe or range that times out drops its mirror and changes the ranges asked: on a busy
        // machine loopback answers can take seconds, and no case here waits for a silent server.
        NnTuning().probeTimeoutMs = 30000;
        NnTuning().rangeTimeoutMs = 30000;
        WriteFile(root_ / "m.bin", testdl::RandomBytes(3000000, 11));
        WriteFile(root_ / "s.bin", testdl::RandomBytes(600000, 12));
        WriteFile(root_ / "other" / "m.bin", testdl::RandomBytes(2999999, 13));
        NginxOptions options;
        options.locations = "location /slow/ { alias " + root_.str() + "/; limit_rate 200k; }\n"
                            "location /crawl/ { alias " + root_.str() + "/; limit_rate 20k; }\n"
                            "location /firstcrawl/ { alias " + root_.str() + "/; limit_rate $first_rate; }\n";
        // Requests from the start of the file crawl; resumed ones run at full speed.
        options.http = "map $http_range $first_rate { ~^bytes=0- 20k; default 0; }";
        a_ = std::make_unique<Nginx>(root_.path(), options);
        b_ = std::make_unique<Nginx>(root_.path(), options);
    }

    int Download(const std::vector<std::string>& mirrors, int id = 1) {
        std::string list;
        for (auto& m : mirrors) list += m + "\r\n";
        return NN_Down_n1(list.c_str(), out_.str().c_str(), 0, id, 20);
    }
    bool Same(const std::string& name) {
        return testdl::Sha256((out_ / name).string()) == testdl::Sha256((root_ / name).string());
    }
    static std::vector<std::string> Ranges(Nginx& server, const std::string& uri) {
        std::vector<std::string> ranges;
        for (auto& r : server.RangesAsked(uri))
            if (!r.empty()) ranges.push_back(r);
        return ranges;
    }
    // nginx logs a request once its reply is sent, which may be after the download has returned:
    // waits, bounded, until `logged` holds for the ranges asked of uri, and returns them.
    template <class Logged>
    static std::vector<std::string> RangesOnceLogged(Nginx& server, const std::string& uri, Logged logged) {
        std::vector<std::string> ranges = Ranges(server, uri);
        for (int i = 0; i < 1000 && !logged(ranges); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ranges = Ranges(server, uri);
        }
        return ranges;
    }
    static auto AnyLogged() {
        return [](const std::vector<std::string>& ranges) { return !ranges.empty(); };
    }

    // One logged range of s.bin on mirror a_.
    struct LogRange {
        std::uint64_t start, length, done;
        std::int32_t blockSize;
    };
    // Writes the target's resume log with these ranges; firstLogPos, when not 0, replaces the first
    // record's place as written.
    void WriteLog(const std::vector<LogRange>& ranges, std::int32_t firstLogPos = 0) {
        std::vector<std::unique_ptr<NnConnRecord>> conns;
        for (const LogRange& r : ranges) {
            auto c = std::make_unique<NnConnRecord>();
            c->protocol = 1;
            c->host = "127.0.0.1";
            c->path = "/s.bin";
            c->port = static_cast<std::uint32_t>(a_->port());
            c->start = r.start;
            c->length = r.length;
            c->done = r.done;
            c->blockSize = r.blockSize;
            conns.push_back(std::move(c));
        }
        ASSERT_TRUE(createlog((out_ / "s.bin").string(), conns));
        conns.clear();  // closes the log
        if (firstLogPos == 0) return;
        std::string log = ReadFile(out_ / "s.bin.dat");
        std::memcpy(log.data() + 8 + 16, &firstLogPos, sizeof firstLogPos);  // record 1 at 8, logPos at +16
        WriteFile(out_ / "s.bin.dat", log);
    }

    // Both ranges of s.bin have a done count on record in its log.
    bool BothRangesRecordProgress() {
        std::vector<std::unique_ptr<NnConnRecord>> conns;
        return loadlog((out_ / "s.bin").string(), conns, 2, 600000) &&
               std::all_of(conns.begin(), conns.end(), [](const auto& c) { return c->done > 0; });
    }

    TempDir root_, out_;
    std::unique_ptr<Nginx> a_, b_;
};

TEST_F(MirrorEngineTest, OneRangePerMirrorOfTheSameSize) {
    // Every mirror is rate-limited: a range that finishes while another mirror has not yet sent its
    // request moves that range to itself, and on a loaded machine a thread can start that late.
    NnTuning().threadStartGapMs = 300;
    Vsftpd ftp(root_.path(), 400000);
    platform::DebugOutputCapture log;
    EXPECT_EQ(Download({a_->url("/slow/m.bin"), b_->url("/slow/m.bin"), ftp.userUrl("/m.bin"),
                        a_->url("/slow/other/m.bin"), ftp.userUrl("/other/m.bin")}),
              1);
    EXPECT_TRUE(Same("m.bin"));
    EXPECT_FALSE(fs::exists(out_ / "m.bin.dat"));
    EXPECT_NE(log.Text().find("size equal fail: " + a_->url("/slow/other/m.bin")), std::string::npos);
    EXPECT_TRUE(Ranges(*a_, "/slow/other/m.bin").empty());
    auto first = RangesOnceLogged(*a_, "/slow/m.bin", AnyLogged());
    auto second = RangesOnceLogged(*b_, "/slow/m.bin", AnyLogged());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.front(), "bytes=0-999999");
    EXPECT_EQ(second.front(), "bytes=1000000-1999999");
    // The FTP login's password never reaches the debug output.
    EXPECT_EQ(log.Text().find(Vsftpd::kPassword), std::string::npos);
}

TEST_F(MirrorEngineTest, DeadFirstMirrorLeavesTheOthers) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/s.bin";
    EXPECT_EQ(Download({dead, a_->url("/s.bin"), b_->url("/s.bin")}), 1);
    EXPECT_TRUE(Same("s.bin"));
}

// Lines of other schemes fail the download before the target is touched.
TEST_F(MirrorEngineTest, LinesOfOtherSchemesFailAndLeaveTheTarget) {
    WriteFile(out_ / "s.bin", "an older copy");
    const std::string https = "https" + a_->url("/s.bin").substr(4);
    EXPECT_EQ(Download({a_->url("/s.bin"), https}), 0);
    EXPECT_TRUE(ReadFile(out_ / "s.bin") == "an older copy");
    EXPECT_FALSE(fs::exists(out_ / "s.bin.dat"));
}

TEST_F(MirrorEngineTest, StoppedDownloadResumesFromItsLogWithoutThePassword) {
    Vsftpd ftp(root_.path(), 100000);
    const std::vector<std::string> mirrors = {a_->url("/firstcrawl/s.bin"), ftp.userUrl("/s.bin")};
    std::atomic<int> result{42};
    std::thread download([&] { result = Download(mirrors, 11); });
    // Stop once both ranges have recorded progress: the FTP one is past its login.
    for (int i = 0; i < 1000 && !BothRangesRecordProgress(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NN_Stop(11), 1);
    download.join();
    EXPECT_EQ(result, 0);  // the mirror engine reports a stop as a failure
    ASSERT_TRUE(fs::exists(out_ / "s.bin.dat"));
    std::string log = ReadFile(out_ / "s.bin.dat");
    EXPECT_NE(log.find(Vsftpd::kUser), std::string::npos);
    EXPECT_EQ(log.find(Vsftpd::kPassword), std::string::npos);
    // The stopped request is logged before the resumed ones are asked.
    RangesOnceLogged(*a_, "/firstcrawl/s.bin", AnyLogged());

    EXPECT_EQ(Download(mirrors, 12), 1);
    EXPECT_TRUE(Same("s.bin"));
    EXPECT_FALSE(fs::exists(out_ / "s.bin.dat"));
    // The first range went on past its first byte.
    auto resumed = [](const std::vector<std::string>& ranges) {
        return std::any_of(ranges.begin(), ranges.end(), [](const std::string& r) {
            return r.rfind("bytes=0-", 0) != 0 && r.substr(r.find('-')) == "-299999";
        });
    };
    auto ranges = RangesOnceLogged(*a_, "/firstcrawl/s.bin", resumed);
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges.front(), "bytes=0-299999");
    EXPECT_TRUE(resumed(ranges));
}

// A complete log ends the run at once only beside a target of the recorded length; otherwise the
// file is fetched afresh.
TEST_F(MirrorEngineTest, LogOfACompleteRunEndsAtOnce) {
    const std::string source = ReadFile(root_ / "s.bin");
    struct Case {
        const char* name;
        const char* target;  // null: no target
        bool endsAtOnce;
    } cases[] = {{"complete", "whole", true}, {"missing", nullptr, false}, {"short", "half", false}};
    for (const Case& c : cases) {
        fs::remove(out_ / "s.bin");
        if (c.target) WriteFile(out_ / "s.bin", std::string(c.target) == "whole" ? source : source.substr(0, 300000));
        WriteLog({{0, 600000, 600000, 204800}});
        platform::DebugOutputCapture log;
        const std::size_t asked = Ranges(*a_, "/s.bin").size();
        EXPECT_EQ(Download({a_->url("/s.bin")}), 1) << c.name;
        EXPECT_TRUE(Same("s.bin")) << c.name;
        EXPECT_EQ(log.Text().find("has down\n") != std::string::npos, c.endsAtOnce) << c.name;
        auto ranges = RangesOnceLogged(*a_, "/s.bin", [&](const std::vector<std::string>& r) {
            return c.endsAtOnce || r.size() > asked;
        });
        EXPECT_EQ(ranges.size() == asked, c.endsAtOnce) << c.name;
    }
}

// A log whose fields do not fit the file is discarded: the run starts afresh (and never aborts).
TEST_F(MirrorEngineTest, DamagedLogFieldsSendTheRunBackToTheStart) {
    WriteFile(out_ / "s.bin", ReadFile(root_ / "s.bin"));  // every logged byte is really there
    const std::uint64_t wrap = 0 - std::uint64_t{100};
    struct Case {
        const char* name;
        std::vector<LogRange> ranges;
        std::int32_t firstLogPos;  // 0: where it belongs
        bool resumed;
    } cases[] = {
        {"sound", {{0, 300000, 1000, 204800}, {300000, 300000, 1000, 204800}}, 0, true},
        {"block size near 2^31", {{0, 300000, 1000, 0x7FFFFFF0}, {300000, 300000, 1000, 204800}}, 0, false},
        {"position outside the log", {{0, 300000, 1000, 204800}, {300000, 300000, 1000, 204800}}, 0x7FFFFFF0, false},
        {"position of another record", {{0, 300000, 1000, 204800}, {300000, 300000, 1000, 204800}}, 79, false},
        {"start plus length wraps", {{0, wrap, 1000, 204800}, {wrap, 600100, 1000, 204800}}, 0, false},
        {"done past the range", {{0, 300000, 300001, 204800}, {300000, 300000, 1000, 204800}}, 0, false},
        {"more records than mirrors",
         {{0, 200000, 0, 204800}, {200000, 200000, 0, 204800}, {400000, 200000, 0, 204800}},
         0,
         false},
    };
    for (const Case& c : cases) {
        WriteLog(c.ranges, c.firstLogPos);
        const std::size_t askedA = Ranges(*a_, "/s.bin").size(), askedB = Ranges(*b_, "/s.bin").size();
        EXPECT_EQ(Download({a_->url("/s.bin"), b_->url("/s.bin")}), 1) << c.name;
        EXPECT_TRUE(Same("s.bin")) << c.name;
        // A resumed run asks from byte 1000, a fresh one from byte 0, of whichever mirror: one whose
        // probe went unanswered on a busy machine is left out of the fresh run.
        const std::string expected = c.resumed ? "bytes=1000-" : "bytes=0-";
        const std::string wrong = c.resumed ? "bytes=0-" : "bytes=1000-";
        auto asked = [&](const std::string& from) {
            auto startsThere = [&](const std::string& r) { return r.rfind(from, 0) == 0; };
            auto a = Ranges(*a_, "/s.bin"), b = Ranges(*b_, "/s.bin");
            return std::any_of(a.begin() + askedA, a.end(), startsThere) ||
                   std::any_of(b.begin() + askedB, b.end(), startsThere);
        };
        for (int i = 0; i < 1000 && !asked(expected); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(asked(expected)) << c.name;
        EXPECT_FALSE(asked(wrong)) << c.name;
    }
}

// A log whose ranges do not cover the file, next to a longer older target: both are discarded.
TEST_F(MirrorEngineTest, InvalidLogIsDiscardedAndTheTargetStartsEmpty) {
    WriteFile(out_ / "m.bin", testdl::RandomBytes(4000000, 14));
    std::vector<std::unique_ptr<NnConnRecord>> conns;
    conns.push_back(std::make_unique<NnConnRecord>());
    conns.back()->protocol = 1;
    conns.back()->length = 1000;
    conns.back()->blockSize = 204800;
    ASSERT_TRUE(createlog((out_ / "m.bin").string(), conns));
    conns.clear();
    EXPECT_EQ(Download({a_->url("/m.bin"), b_->url("/m.bin")}), 1);
    EXPECT_TRUE(Same("m.bin"));
}

TEST_F(MirrorEngineTest, MovedConnectionUsesTheFasterMirrorsAddressAndPort) {
    EXPECT_EQ(Download({a_->url("/s.bin"), b_->url("/crawl/s.bin")}), 1);
    EXPECT_TRUE(Same("s.bin"));
    // The crawling second range finished on the fast server, from where it had got to.
    auto ranges = RangesOnceLogged(*a_, "/s.bin", [](const std::vector<std::string>& r) { return r.size() >= 2; });
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-299999");
    EXPECT_EQ(ranges[1].substr(ranges[1].find('-')), "-599999");
}

// A mirror that sends its range reply's header a byte every 100 ms: once the other mirror has served
// its own range, the dripping one is abandoned at once, and its range too comes from the other mirror.
TEST_F(MirrorEngineTest, MirrorThatDripsItsHeaderIsAbandonedForTheOther) {
    using testpeer::ScriptedPeer;
    const std::string size = std::to_string(fs::file_size(root_ / "s.bin"));
    ScriptedPeer dripping([&size](platform::SocketHandle s, int) {
        if (ScriptedPeer::ReadRequest(s).find("\r\nRange: ") == std::string::npos) {  // the size probe
            ScriptedPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n");
            return;
        }
        ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessHeader(), 1, 100);  // 30 s of it
    });
    auto result = std::async(std::launch::async, [&] { return Download({a_->url("/s.bin"), dripping.url("/s.bin")}); });
    EXPECT_EQ(result.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(Same("s.bin"));
}

// An FTP mirror that answers the size probe, then sends a range worker's welcome a byte every 100 ms,
// line after line, and never ends it: once the other mirror has served its own range, the dripping
// one is abandoned at once, and its range too comes from the other mirror.
TEST_F(MirrorEngineTest, FtpMirrorThatDripsItsLoginIsAbandonedForTheOther) {
    using testpeer::ScriptedPeer;
    // Rate-limited, so that the other range is in its login by the time this one has been served.
    Vsftpd ftp(root_.path(), 1000000);
    const std::string size = std::to_string(fs::file_size(root_ / "s.bin"));
    ScriptedPeer dripping([&size](platform::SocketHandle s, int connection) {
        if (connection > 0) {
            ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessFtpReply(), 1, 100);  // 36 s of it
            return;
        }
        ScriptedPeer::Send(s, "220 ready\r\n");  // the size probe
        const std::string replies[] = {"331 password\r\n", "230 in\r\n", "213 " + size + "\r\n", "221 bye\r\n"};
        for (const std::string& reply : replies) {
            ScriptedPeer::ReadLine(s);
            ScriptedPeer::Send(s, reply);
        }
    });
    const std::string drippingUrl = "ftp://127.0.0.1:" + std::to_string(dripping.port()) + "/s.bin";
    auto result = std::async(std::launch::async, [&] { return Download({ftp.url("/s.bin"), drippingUrl}); });
    const bool prompt = result.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt) NN_Stop(1);  // ends the held download at once
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(Same("s.bin"));
}

// A mirror that answers the size probe but drops every range request: its worker is started again
// after a long delay, and once the other (slower) mirror has served its own range, the waiting one is abandoned
// at once (its delay ends with it) and its range too comes from the other mirror.
TEST_F(MirrorEngineTest, MirrorWaitingToStartAgainIsAbandonedForTheOther) {
    using testpeer::ScriptedPeer;
    NnTuning().retryDelayMs = 20000;
    const std::string size = std::to_string(fs::file_size(root_ / "s.bin"));
    ScriptedPeer dropping([&size](platform::SocketHandle s, int) {
        if (ScriptedPeer::ReadRequest(s).find("\r\nRange: ") == std::string::npos)  // the size probe
            ScriptedPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n");
    });
    // The other mirror is slowed, so that the dropped range is waiting to start again when it is served.
    auto result =
        std::async(std::launch::async, [&] { return Download({a_->url("/slow/s.bin"), dropping.url("/s.bin")}); });
    const bool prompt = result.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    EXPECT_TRUE(prompt);
    if (!prompt) NN_Stop(1);  // ends the held download at once
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(Same("s.bin"));
}

}  // namespace
