#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/NnExports.h"
#include "download/NnFile.h"
#include "download/NnSettings.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "tests/download/DownloadTestSupport.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Nginx;
using testsupport::NginxOptions;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testpeer::ScriptedPeer;

std::uint64_t SizeOf(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::string Header(std::uint64_t size, std::uint64_t slot1 = 0, std::uint64_t slot2 = 0) {
    std::uint64_t slots[6] = {size, slot1, slot2, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(slots), sizeof slots);
}

class MultiFileEngineTest : public ::testing::Test {
protected:
    MultiFileEngineTest() {
        testdl::ShortDelays();
        files_ = {{"big.bin", testdl::RandomBytes(300001, 1)},
                  {"small.bin", testdl::RandomBytes(50000, 2)},
                  {"edge.bin", testdl::RandomBytes(51200, 3)},
                  {"odd.bin", testdl::RandomBytes(100001, 4)},
                  {"large.bin", testdl::RandomBytes(2000000, 5)}};
        std::string text;
        for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
        files_.push_back({"text.txt", text});
        for (auto& [name, bytes] : files_) WriteFile(root_ / name, bytes);
        std::string r = root_.str();
        NginxOptions options;
        options.locations = "location /slow/ { alias " + r + "/; limit_rate 200k; }\n"
                            "location /crawl/ { alias " + r + "/; limit_rate 500k; }\n"
                            "location /norange/ { alias " + r + "/; max_ranges 0; }\n"
                            "location /gz/ { alias " + r + "/; gzip on; gzip_types *; gzip_min_length 1; }\n"
                            "location = /moved/big.bin { return 301 /big.bin; }\n"
                            "location = /temp/big.bin { return 302 /big.bin; }\n";
        nginx_ = std::make_unique<Nginx>(root_.path(), options);
    }

    std::string Source(const std::string& name) {
        for (auto& [n, bytes] : files_)
            if (n == name) return bytes;
        return "";
    }
    std::string Out(const std::string& name) { return (out_ / name).string(); }
    bool Same(const std::string& name) { return testdl::Sha256(Out(name)) == testdl::Sha256((root_ / name).string()); }
    int Download(const std::string& list, platform::HWND window = 0, int id = 3) {
        return NN_Down_nn(list.c_str(), out_.str().c_str(), window, id, 20);
    }
    std::string Url(const std::string& path) { return nginx_->url(path); }
    // Downloads, stopping the download should it run past limitMs.
    int DownloadWithin(const std::string& list, int id, int limitMs) {
        std::atomic<int> result{42};
        std::atomic<bool> ended{false};
        std::thread download([&] {
            result = Download(list, 0, id);
            ended = true;
        });
        for (int waited = 0; waited < limitMs && !ended; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) NN_Stop(id);
        download.join();
        return result;
    }

    std::vector<std::pair<std::string, std::string>> files_;
    TempDir root_, out_;
    std::unique_ptr<Nginx> nginx_;
};

TEST_F(MultiFileEngineTest, DownloadsEveryListedFileInRanges) {
    // The last line needs no line break.
    EXPECT_EQ(Download(Url("/odd.bin") + "\r\n" + Url("/small.bin") + "\r\n" + Url("/edge.bin")), 1);
    for (auto name : {"odd.bin", "small.bin", "edge.bin"}) {
        EXPECT_TRUE(Same(name)) << name;
        EXPECT_FALSE(fs::exists(Out(std::string(name) + ".jx!")));
        EXPECT_FALSE(fs::exists(Out(std::string(name) + ".jx$")));
    }
    // Files of 51,200 bytes and more are split in two; an odd size gives the rest to the last range.
    auto asked = [&](const char* uri) {
        std::vector<std::string> ranges;
        for (auto& r : nginx_->RangesAsked(uri))
            if (!r.empty()) ranges.push_back(r);
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    };
    EXPECT_EQ(asked("/odd.bin"), (std::vector<std::string>{"bytes=0-49999", "bytes=50000-100000"}));
    EXPECT_EQ(asked("/edge.bin"), (std::vector<std::string>{"bytes=0-25599", "bytes=25600-51199"}));
    EXPECT_EQ(asked("/small.bin"), (std::vector<std::string>{"bytes=0-49999"}));
}

TEST_F(MultiFileEngineTest, ListWithoutLineBreakIsRefused) {
    platform::DebugOutputCapture log;
    EXPECT_EQ(Download(Url("/small.bin")), 0);
    EXPECT_NE(log.Text().find("no find \\r\\n\n"), std::string::npos);
    EXPECT_TRUE(nginx_->AccessLog().empty());
}

TEST_F(MultiFileEngineTest, CompleteTargetIsKeptAndCountsFromTheFirstReport) {
    WriteFile(out_ / "big.bin", Source("big.bin"));
    testdl::ProgressWindow window;
    EXPECT_EQ(Download(Url("/big.bin") + "\r\n", window.hwnd(), 42), 1);
    EXPECT_TRUE(Same("big.bin"));
    EXPECT_EQ(nginx_->RangesAsked("/big.bin"), std::vector<std::string>{""});  // the size probe only
    auto reports = window.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().done, 300001u);
    const NnProgress& last = reports.back();
    EXPECT_EQ(last.state, 0);
    EXPECT_EQ(last.percent, 100);
    EXPECT_EQ(last.done, 300001u);
    EXPECT_EQ(last.total, 300001u);
    EXPECT_EQ(last.id, 42);
    EXPECT_EQ(window.badTags(), 0);
}

// The bytes a request's "Range: bytes=first-last" asks for; false when it asks for no range.
bool RequestedRange(const std::string& request, std::size_t* first, std::size_t* last) {
    const std::size_t range = request.find("\r\nRange: bytes=");
    if (range == std::string::npos) return false;
    *first = std::stoull(request.substr(range + 15));
    *last = std::stoull(request.substr(request.find('-', range + 15) + 1));
    return true;
}

// A server whose range replies send their bodies in thirds, each later third only once the window has
// had a report since the third before it went out: no download from it ends before the window has been
// told twice that it is under way, however the machine's load spaces the progress timer's ticks. (A rate
// limit of nginx's cannot promise that: it counts whole seconds of the wall clock, so what it holds back
// comes at the next second, which may be a few milliseconds after the request.)
class ReportPacedServer {
public:
    ReportPacedServer(std::string body, testdl::ProgressWindow& window)
        : body_(std::move(body)), window_(window), peer_([this](platform::SocketHandle s, int) { Serve(s); }) {}
    std::string url(const std::string& path) const { return peer_.url(path); }

private:
    void Serve(platform::SocketHandle s) {
        const std::string request = ScriptedPeer::ReadRequest(s);
        std::size_t first = 0, last = 0;
        if (!RequestedRange(request, &first, &last)) {  // the size probe reads the header only
            ScriptedPeer::Send(s, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n");
            return;
        }
        const std::string part = body_.substr(first, last - first + 1);
        ScriptedPeer::Send(s, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(body_.size()) +
                                  "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n");
        std::size_t reports = 0;
        for (std::size_t third = 0; third < 3; ++third) {
            // Bounded, so that an engine which never reports fails the test instead of holding it.
            if (third > 0) window_.WaitForMoreReportsThan(reports, 10000);
            reports = window_.reports().size();
            const std::size_t from = part.size() * third / 3;
            if (!platform::SendAll(s, part.data() + from, part.size() * (third + 1) / 3 - from)) return;
        }
    }

    std::string body_;
    testdl::ProgressWindow& window_;
    ScriptedPeer peer_;  // stopped first
};

TEST_F(MultiFileEngineTest, ProgressReachesTheWindowWhileDataArrives) {
    testdl::ProgressWindow window;
    ReportPacedServer server(Source("large.bin"), window);
    EXPECT_EQ(Download(server.url("/large.bin") + "\r\n", window.hwnd(), 9), 1);
    EXPECT_TRUE(Same("large.bin"));
    auto reports = window.reports();
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].state, 1);
        EXPECT_EQ(reports[i].diskFull, 0);
        EXPECT_EQ(reports[i].total, 2000000u);
        EXPECT_LE(reports[i].done, reports[i + 1].done);
        EXPECT_LE(reports[i].percent, 100);
    }
    EXPECT_EQ(reports.back().state, 0);
    EXPECT_EQ(reports.back().percent, 100);
}

TEST_F(MultiFileEngineTest, SingleConnectionResumesFromTheDataFileAndAsksOnlyWhatItLacks) {
    WriteFile(out_ / "small.bin.jx!", Source("small.bin").substr(0, 20000));
    WriteFile(out_ / "small.bin.jx$", Header(50000));
    EXPECT_EQ(Download(Url("/small.bin") + "\r\n"), 1);
    EXPECT_TRUE(Same("small.bin"));
    EXPECT_EQ(nginx_->RangesAsked("/small.bin"), (std::vector<std::string>{"", "bytes=20000-49999"}));
}

// A header of another size means the data file belongs to another version of the file.
TEST_F(MultiFileEngineTest, DataOfAnotherSizeIsDiscarded) {
    WriteFile(out_ / "edge.bin.jx!", testdl::RandomBytes(60000, 9));
    WriteFile(out_ / "edge.bin.jx$", Header(60000, 30000, 30000));
    EXPECT_EQ(Download(Url("/edge.bin") + "\r\n"), 1);
    EXPECT_TRUE(Same("edge.bin"));
}

// nginx compresses this location for any client that offers gzip.
// Side files are trusted only together: a header whose counts do not fit their ranges, or that
// counts bytes the data file lacks, is discarded with the data, and the file starts afresh.
TEST_F(MultiFileEngineTest, HeaderCountsAreCheckedAgainstRangesAndData) {
    const std::string source = Source("big.bin");  // 300,001 bytes: ranges of 150,000 and 150,001
    struct Case {
        const char* name;
        const char* data;  // "whole", "zeros", "short" (100,000 bytes) or null: no data file
        std::uint64_t slot1, slot2;
        bool resumed;
    } cases[] = {
        {"sound", "whole", 1000, 1000, true},
        {"count near 2^64", "whole", 0 - std::uint64_t{16}, 0, false},
        {"count of 2^40", "zeros", std::uint64_t{1} << 40, 0, false},
        {"no data file", nullptr, 1000, 1000, false},
        {"data file shorter than the counts", "short", 1000, 1000, false},
    };
    int id = 60;
    for (const Case& c : cases) {
        fs::remove(Out("big.bin"));
        fs::remove(Out("big.bin.jx!"));
        if (c.data) {
            std::string data = std::string(c.data) == "short" ? source.substr(0, 100000) : source;
            if (std::string(c.data) == "zeros") data.assign(source.size(), '\0');
            WriteFile(out_ / "big.bin.jx!", data);
        }
        WriteFile(out_ / "big.bin.jx$", Header(300001, c.slot1, c.slot2));
        const std::size_t asked = nginx_->RangesAsked("/big.bin").size();
        EXPECT_EQ(DownloadWithin(Url("/big.bin") + "\r\n", ++id, 20000), 1) << c.name;
        EXPECT_TRUE(Same("big.bin")) << c.name;
        auto ranges = nginx_->RangesAsked("/big.bin");
        ranges.erase(ranges.begin(), ranges.begin() + std::min(asked, ranges.size()));
        bool fresh = std::count(ranges.begin(), ranges.end(), "bytes=0-149999") == 1;
        EXPECT_EQ(fresh, !c.resumed) << c.name;
        if (c.resumed) {
            EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=1000-149999"), 1) << c.name;
        }
    }
}

TEST_F(MultiFileEngineTest, CompressibleBodyIsStoredAsTheFileIs) {
    EXPECT_EQ(Download(Url("/gz/text.txt") + "\r\n"), 1);
    EXPECT_TRUE(Same("text.txt"));
}

TEST_F(MultiFileEngineTest, UnsafeUrlsAndNamesAreRefused) {
    const std::string base = Url("");
    const std::string lists[] = {
        base + "/dir\x01/small.bin\r\n",  // a control byte would add a line to the request
        base + "/..\r\n",
        base + "/.\r\n",
        base + "/\r\n",
        base + "/a\\..\\..\\evil\r\n",
    };
    for (const auto& list : lists) {
        EXPECT_EQ(Download(list), 0) << list;
        EXPECT_TRUE(fs::is_empty(out_.path())) << list;
    }
    EXPECT_TRUE(nginx_->AccessLog().empty());
}

// This engine fetches over HTTP only: any other line fails the download before a file is touched.
TEST_F(MultiFileEngineTest, LinesOfOtherSchemesFailAndLeaveTheTarget) {
    WriteFile(out_ / "small.bin", "an older copy");
    const std::string address = Url("/small.bin").substr(std::string("http").size());  // "://127.0.0.1:port/..."
    for (const char* scheme : {"https", "HTTPS", "ftp", "gopher"}) {
        const std::string list = Url("/odd.bin") + "\r\n" + scheme + address + "\r\n";
        EXPECT_EQ(Download(list), 0) << scheme;
        EXPECT_TRUE(ReadFile(out_ / "small.bin") == "an older copy") << scheme;
        EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1) << scheme;
    }
    EXPECT_TRUE(nginx_->RangesAsked("/small.bin").empty());
}

TEST_F(MultiFileEngineTest, ServerIgnoringTheRangeIsNotStoredAtTheOffset) {
    std::atomic<int> result{42};
    std::thread download([&] { result = Download(Url("/norange/big.bin") + "\r\n", 0, 77); });
    // The second range keeps getting the whole file with 200 and keeps refusing it.
    for (int i = 0; i < 200 && nginx_->RangesAsked("/norange/big.bin").size() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NN_Stop(77), 1);
    download.join();
    EXPECT_EQ(result, kNnStopped);
    EXPECT_FALSE(fs::exists(Out("big.bin")));
    std::string data = ReadFile(Out("big.bin.jx!"));
    std::string source = Source("big.bin");
    EXPECT_EQ(data.substr(0, 150000), source.substr(0, 150000));
    EXPECT_EQ(data.substr(150000).find_first_not_of('\0'), std::string::npos);
}

// A server that writes its header names in lower case (as HTTP/2 gateways do), answering a range with
// 206 and the Content-Range of what it sends, or with 200 and the whole file. With headerPieceBytes
// above 0 each header block goes out in pieces of that many bytes, headerPauseMs apart. With
// firstRangeDrips the first range request gets a header block that never ends, a byte every 100 ms.
class LowerCaseServer {
public:
    explicit LowerCaseServer(std::string body, bool honourRanges = true, std::size_t headerPieceBytes = 0,
                             bool firstRangeDrips = false, int headerPauseMs = 5)
        : body_(std::move(body)), honourRanges_(honourRanges), headerPieceBytes_(headerPieceBytes),
          headerPauseMs_(headerPauseMs), rangeDrips_(firstRangeDrips),
          peer_([this](platform::SocketHandle s, int) { Serve(s); }) {}
    std::string url(const std::string& path) const { return peer_.url(path); }

private:
    void Serve(platform::SocketHandle s) {
        std::string request = ScriptedPeer::ReadRequest(s);
        if (request.rfind("GET /moved.bin ", 0) == 0) {
            Reply(s, "HTTP/1.1 301 Moved\r\nlocation: " + url("/f.bin") + "\r\ncontent-length: 0\r\n\r\n", "");
            return;
        }
        std::size_t first = 0, last = 0;
        if (!RequestedRange(request, &first, &last) || !honourRanges_) {
            Reply(s, "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body_.size()) + "\r\n\r\n", body_);
            return;
        }
        if (rangeDrips_.exchange(false)) {
            ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessHeader(), 1, 100);
            return;
        }
        const std::size_t n = last - first + 1;
        Reply(s,
              "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes " + std::to_string(first) + "-" +
                  std::to_string(last) + "/" + std::to_string(body_.size()) + "\r\ncontent-length: " +
                  std::to_string(n) + "\r\n\r\n",
              body_.substr(first, n));
    }
    void Reply(platform::SocketHandle s, const std::string& header, const std::string& body) {
        if (headerPieceBytes_ > 0) ScriptedPeer::SendInPieces(s, header, headerPieceBytes_, headerPauseMs_);
        else ScriptedPeer::Send(s, header);
        ScriptedPeer::Send(s, body);
    }

    std::string body_;
    bool honourRanges_;
    std::size_t headerPieceBytes_;
    int headerPauseMs_;
    std::atomic<bool> rangeDrips_;
    ScriptedPeer peer_;
};

TEST_F(MultiFileEngineTest, HeaderNamesInAnyLetterCase) {
    const std::string bytes = testdl::RandomBytes(60000, 21);
    LowerCaseServer server(bytes);
    EXPECT_EQ(Download(server.url("/f.bin") + "\r\n"), 1);
    EXPECT_EQ(ReadFile(out_ / "f.bin"), bytes);
    fs::remove(out_ / "f.bin");
    EXPECT_EQ(Download(server.url("/moved.bin") + "\r\n"), 1);
    EXPECT_EQ(ReadFile(out_ / "moved.bin"), bytes);
}

// Header blocks that the network delivers in pieces, the blank line among them split too, are read
// whole by the size probe, the redirect and the range requests.
TEST_F(MultiFileEngineTest, HeadersThatArriveInPiecesAreReadWhole) {
    const std::string bytes = testdl::RandomBytes(60000, 23);
    for (std::size_t piece : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        LowerCaseServer server(bytes, true, piece);
        EXPECT_EQ(Download(server.url("/moved.bin") + "\r\n"), 1);
        EXPECT_EQ(ReadFile(out_ / "moved.bin"), bytes);
        fs::remove(out_ / "moved.bin");
    }
}

// A slow server that sends each header block in pieces of 20 bytes, 400 ms apart: the range replies
// (five pieces, 1.6 s in all) outlast the range limit of 1 s, but no pause reaches it, so they are read.
TEST_F(MultiFileEngineTest, RangeRepliesOfASlowServerAreRead) {
    NnTuning().rangeTimeoutMs = 1000;
    const std::string bytes = testdl::RandomBytes(40000, 25);
    LowerCaseServer server(bytes, true, 20, false, 400);
    EXPECT_EQ(DownloadWithin(server.url("/f.bin") + "\r\n", 80, 15000), 1);
    EXPECT_EQ(ReadFile(out_ / "f.bin"), bytes);
}

// A server whose first range reply sends its header a byte every 100 ms and never ends it: that
// request is given up at the range limit and its allowance, however the bytes keep coming, and the next
// one fetches the file.
TEST_F(MultiFileEngineTest, RangeRequestWhoseHeaderDripsIsGivenUpAtItsLimit) {
    NnTuning().rangeTimeoutMs = 1000;
    NnTuning().replyAllowanceMs = 1000;
    const std::string bytes = testdl::RandomBytes(40000, 24);
    LowerCaseServer server(bytes, true, 0, true);
    EXPECT_EQ(DownloadWithin(server.url("/f.bin") + "\r\n", 79, 15000), 1);  // the drip alone lasts 30 s
    EXPECT_EQ(ReadFile(out_ / "f.bin"), bytes);
}

// A 200 with the whole file is taken for a single range from the file's first byte.
TEST_F(MultiFileEngineTest, WholeFileAnswerServesASingleRange) {
    const std::string bytes = testdl::RandomBytes(40000, 22);
    LowerCaseServer server(bytes, false);
    EXPECT_EQ(Download(server.url("/f.bin") + "\r\n"), 1);
    EXPECT_EQ(ReadFile(out_ / "f.bin"), bytes);
}

TEST_F(MultiFileEngineTest, RedirectsAndMissingFiles) {
    EXPECT_EQ(Download(Url("/moved/big.bin") + "\r\n"), 1);  // 301 is followed
    EXPECT_TRUE(Same("big.bin"));
    fs::remove(Out("big.bin"));
    platform::DebugOutputCapture log;
    EXPECT_EQ(Download(Url("/temp/big.bin") + "\r\n"), 0);  // 302 yields no size
    EXPECT_NE(log.Text().find("no http 6\n"), std::string::npos);
    EXPECT_EQ(Download(Url("/missing.bin") + "\r\n"), 0);
    EXPECT_FALSE(fs::exists(Out("big.bin")));
}

TEST_F(MultiFileEngineTest, StoppedDownloadResumesWhereItStopped) {
    std::atomic<int> result{42};
    std::thread download([&] { result = Download(Url("/slow/large.bin") + "\r\n", 0, 5); });
    // The second range writes from the middle of the file on.
    for (int i = 0; i < 500 && SizeOf(out_ / "large.bin.jx!") < 1100000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NN_Stop(5), 1);
    download.join();
    EXPECT_EQ(result, kNnStopped);
    EXPECT_FALSE(fs::exists(Out("large.bin")));
    ASSERT_TRUE(fs::exists(Out("large.bin.jx$")));
    std::string header = ReadFile(Out("large.bin.jx$"));
    std::uint64_t slots[6] = {};
    std::memcpy(slots, header.data(), std::min(header.size(), sizeof slots));
    EXPECT_EQ(slots[0], 2000000u);
    EXPECT_GT(slots[1], 0u);
    EXPECT_GT(slots[2], 0u);

    EXPECT_EQ(Download(Url("/large.bin") + "\r\n"), 1);
    EXPECT_TRUE(Same("large.bin"));
    auto ranges = nginx_->RangesAsked("/large.bin");
    EXPECT_EQ(ranges.size(), 3u);  // the probe and the two resumed ranges
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=" + std::to_string(slots[1]) + "-999999"), 1);
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "bytes=" + std::to_string(1000000 + slots[2]) + "-1999999"), 1);
}

// A server that accepts and never answers holds each size probe for its time-out.
TEST_F(MultiFileEngineTest, StopDuringTheSizeProbesEndsTheDownload) {
    platform::Event release{true};
    testpeer::ScriptedPeer silent([&](platform::SocketHandle, int) { platform::WaitForSingleObject(release, 5000); });
    std::string list;
    for (int i = 0; i < 10; ++i) list += silent.url("/f" + std::to_string(i) + ".bin") + "\r\n";
    std::atomic<int> result{42};
    std::thread download([&] { result = Download(list, 0, 21); });
    for (int i = 0; i < 300 && silent.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NN_Stop(21), 1);
    download.join();
    release.Set();
    EXPECT_EQ(result, kNnStopped);
    EXPECT_EQ(silent.connections(), 1);  // every later probe saw the stop
}

TEST_F(MultiFileEngineTest, StopWithUnknownIdReturnsAtOnce) {
    platform::DebugOutputCapture log;
    EXPECT_EQ(NN_Stop(12345), 0);
    EXPECT_NE(log.Text().find("NN_stop out <-- id: null"), std::string::npos);
}

// A data file on a full disk (the kernel's full device stands in for it): every write fails for want
// of room, the reports say so while the download goes on trying, and it ends when stopped.
TEST_F(MultiFileEngineTest, WritesThatFindTheDiskFullAreReportedUntilStopped) {
    fs::create_symlink("/dev/full", out_ / "large.bin.jx!");
    testdl::ProgressWindow window;
    std::atomic<int> result{42};
    std::thread download([&] { result = Download(Url("/crawl/large.bin") + "\r\n", window.hwnd(), 17); });
    auto reportedFull = [&] {
        for (const NnProgress& report : window.reports())
            if (report.diskFull == 1 && report.state == 1) return true;
        return false;
    };
    for (int waited = 0; waited < 10000 && !reportedFull(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool full = reportedFull();
    NN_Stop(17);
    download.join();
    EXPECT_TRUE(full) << window.reports().size() << " reports, none says the disk is full";
    EXPECT_EQ(result, kNnStopped);
    EXPECT_FALSE(fs::exists(out_ / "large.bin"));
}

TEST_F(MultiFileEngineTest, FailedMoveIntoPlaceIsAFailureAndKeepsTheSideFiles) {
    fs::create_directory(out_ / "edge.bin");  // the target name is taken by a folder
    EXPECT_EQ(Download(Url("/edge.bin") + "\r\n"), 0);
    // The data stays resumable: the header still counts it.
    ASSERT_TRUE(fs::exists(Out("edge.bin.jx$")));
    EXPECT_TRUE(ReadFile(out_ / "edge.bin.jx!") == Source("edge.bin"));
    EXPECT_EQ(ReadFile(out_ / "edge.bin.jx$"), Header(51200, 25600, 25600));
}

// Watches the flushes of large.bin's data file while it downloads: at each flush, the counts the header
// holds must lie within what earlier flushes made durable. The observer runs under the data file's
// lock, so no write lands while it looks.
class FlushWatch {
public:
    static constexpr std::uint64_t kRange = 1000000;  // large.bin's two ranges

    FlushWatch(std::string source, fs::path data, fs::path header)
        : source_(std::move(source)), data_(std::move(data)), header_(std::move(header)) {
        current_ = this;
        SetNnFlushObserver(&FlushWatch::Observe);
    }
    ~FlushWatch() {
        SetNnFlushObserver(nullptr);
        current_ = nullptr;
    }
    FlushWatch(const FlushWatch&) = delete;
    FlushWatch& operator=(const FlushWatch&) = delete;

    int flushes() const { return flushes_; }
    const std::vector<std::string>& faults() const { return faults_; }
    // The largest count of range i that the header held at a flush.
    std::uint64_t mostCounted(int i) const { return mostCounted_[i]; }

private:
    static void Observe(const std::string& path) {
        if (path.ends_with("large.bin.jx!")) current_->Flushed();
    }
    void Flushed() {
        std::lock_guard<std::mutex> guard(lock_);
        ++flushes_;
        std::uint64_t slots[3] = {};
        const std::string header = ContentsOrEmpty(header_);
        std::memcpy(slots, header.data(), std::min(header.size(), sizeof slots));
        const std::string data = ContentsOrEmpty(data_);
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t counted = slots[i + 1];
            if (counted > durable_[i])
                faults_.push_back("range " + std::to_string(i) + " counts " + std::to_string(counted) +
                                  " bytes, only " + std::to_string(durable_[i]) + " were flushed");
            mostCounted_[i] = std::max(mostCounted_[i], counted);
            durable_[i] = MatchingBytes(data, i * kRange);
        }
    }
    // How many bytes of the range starting at `start` the data file holds as the source has them.
    std::uint64_t MatchingBytes(const std::string& data, std::uint64_t start) const {
        std::uint64_t n = 0;
        while (n < kRange && start + n < data.size() && data[start + n] == source_[start + n]) ++n;
        return n;
    }
    static std::string ContentsOrEmpty(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static inline FlushWatch* current_ = nullptr;
    const std::string source_;
    const fs::path data_, header_;
    std::mutex lock_;
    int flushes_ = 0;
    std::uint64_t durable_[2] = {};
    std::uint64_t mostCounted_[2] = {};
    std::vector<std::string> faults_;
};

// Each range's data reaches the disk before the header counts it. At 200 KB/s a range of 1 MB takes more
// than three seconds (nginx allows a second burst at its first whole second), so each range counts
// several batches while it runs, and each count is checked at the next flush.
TEST_F(MultiFileEngineTest, DataReachesTheDiskBeforeTheHeaderCountsIt) {
    FlushWatch watch(Source("large.bin"), Out("large.bin.jx!"), Out("large.bin.jx$"));
    EXPECT_EQ(Download(Url("/slow/large.bin") + "\r\n"), 1);
    EXPECT_TRUE(Same("large.bin"));
    EXPECT_EQ(watch.faults(), std::vector<std::string>{});
    EXPECT_GT(watch.mostCounted(0), 0u);
    EXPECT_GT(watch.mostCounted(1), 0u);
}

// Data and header reach the disk in batches, not per write: with an interval longer than the download,
// one flush per range as its attempt ends.
TEST_F(MultiFileEngineTest, DataIsFlushedInBatchesNotPerWrite) {
    const std::uint32_t interval = NnTuning().claimIntervalMs;
    NnTuning().claimIntervalMs = 3600000;
    {
        FlushWatch watch(Source("large.bin"), Out("large.bin.jx!"), Out("large.bin.jx$"));
        EXPECT_EQ(Download(Url("/large.bin") + "\r\n"), 1);
        EXPECT_TRUE(Same("large.bin"));
        EXPECT_EQ(watch.faults(), std::vector<std::string>{});
        // Ten writes of at most 200 KB; a range that had to start again flushes once more.
        EXPECT_GE(watch.flushes(), 2);
        EXPECT_LE(watch.flushes(), 4);
    }
    NnTuning().claimIntervalMs = interval;
}

TEST_F(MultiFileEngineTest, KilledDownloadResumesToTheSameBytes) {
    const std::string driver = VORN_BINARY_DIR "/tests/download/nn_driver";
    platform::ProcessStart slow(driver, {out_.str(), Url("/slow/large.bin")});
    auto child = platform::Process::Start(slow);
    ASSERT_TRUE(child);
    // Wait until the header counts bytes of both ranges, then kill mid-file.
    std::uint64_t slots[6] = {};
    for (int i = 0; i < 1000 && (slots[1] == 0 || slots[2] == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (SizeOf(out_ / "large.bin.jx$") >= sizeof slots)
            std::memcpy(slots, ReadFile(out_ / "large.bin.jx$").data(), sizeof slots);
    }
    ASSERT_TRUE(child->Terminate());
    ASSERT_TRUE(child->Wait(5000));
    ASSERT_GT(slots[1], 0u);
    ASSERT_LT(slots[1], 1000000u);

    auto again = platform::Process::Start(platform::ProcessStart(driver, {out_.str(), Url("/large.bin")}));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->Wait(30000));
    EXPECT_EQ(again->ExitCode(), 1);
    EXPECT_TRUE(Same("large.bin"));
    for (auto& r : nginx_->RangesAsked("/large.bin")) {
        EXPECT_NE(r, "bytes=0-999999");
        EXPECT_NE(r, "bytes=1000000-1999999");
    }
}

TEST_F(MultiFileEngineTest, ExportsAreCallableThroughTheLoadedModule) {
    platform::Module module = platform::LoadLibrary(VORN_BINARY_DIR "/download/NnDown.dll");
    ASSERT_TRUE(module) << platform::LastLoadError();
    auto down = module.GetProc<NnDownFn>("NN_Down_nn");
    auto n1 = module.GetProc<NnDownFn>("NN_Down_n1");
    auto stop = module.GetProc<NnStopFn>("NN_Stop");
    ASSERT_TRUE(down && n1 && stop);
    EXPECT_EQ(down((Url("/odd.bin") + "\r\n").c_str(), out_.str().c_str(), 0, 1, 100), 1);
    EXPECT_TRUE(Same("odd.bin"));
    EXPECT_EQ(stop(1), 0);
}

}  // namespace
