// The libcurl downloader against nginx on 127.0.0.1 with TLS from a CA made at test time; the CA's
// PEM is the only trusted bundle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/ScrambledFile.h"
#include "download/CurlCaBundle.h"
#include "download/CurlDownloader.h"
#include "download/TransferChecksum.h"
#include "platform/Path.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/Nginx.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCa.h"

namespace fs = std::filesystem;
using testsupport::Nginx;
using testsupport::NginxOptions;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Deterministic pseudo-random content: the seed is spread by one multiplication, then each byte
// comes from a linear congruential step, keeping bits 16 to 23 of the state. The same size and
// seed always give the same bytes, so tests rebuild the expected content instead of storing it,
// and different seeds keep files of the same size apart.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 16);
    }
    return bytes;
}

// Makes pem the trust source for the transfers and probes that follow, through the downloader's
// own bundle setter.
void TrustOnly(const std::string& pem) { SetTrustedCaBundle(pem.c_str()); }

// Records what the downloader reports, per kind.
class Recorder : public ICurlProgressListener {
public:
    // Called from the downloader while transfers run, so every field is touched under lock_; count
    // is atomic as well, so a test can poll it without the lock.
    void NotifyTaskProgress(CurlTransferCtx* ctx) override {
        std::lock_guard<std::mutex> hold(lock_);
        reports.push_back({ctx->kind, ctx->received, ctx->size});
        ++count;
    }
    struct Report {
        int kind;
        std::uint64_t received;
        double size;
    };
    // Returns a copy taken under the lock, so the caller can walk it while transfers go on
    // reporting.
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> hold(lock_);
        return reports;
    }
    // The path goes through NativePath and only its file name is kept, so tests look checksums up
    // by bare name; the vector makes a second notice for the same file show as a size above one.
    void NotifyFileChecksum(const std::string& path, std::uint32_t checksum) override {
        std::lock_guard<std::mutex> hold(lock_);
        checksums[fs::path(platform::NativePath(path)).filename().string()].push_back(checksum);
    }
    // The checksums told, by file name.
    std::map<std::string, std::vector<std::uint32_t>> Checksums() {
        std::lock_guard<std::mutex> hold(lock_);
        return checksums;
    }
    std::atomic<int> count{0};

private:
    std::mutex lock_;
    std::vector<Report> reports;
    std::map<std::string, std::vector<std::uint32_t>> checksums;
};

class CurlDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The CA is made and trusted before the server starts, because the server's certificate is
        // the one this CA signed; /slow/ sends at 64 KB/s, /stall/ sends 1000 bytes and then one
        // byte per second, and /moved/vx.tpd answers with a 302 to the real file.
        ca = testsupport::MakeTestCa(tls / "ca", "Vorn Test CA");
        TrustOnly(ca.caPem);
        NginxOptions options;
        options.tlsCertificate = ca.serverCertificate;
        options.tlsKey = ca.serverKey;
        options.locations =
            "location /slow/ { limit_rate 64k; }\n"
            "location /stall/ { limit_rate_after 1000; limit_rate 1; }\n"
            "location = /moved/vx.tpd { return 302 /files/vx.tpd; }\n";
        server = std::make_unique<Nginx>(www.path(), options);
        // Tuning is reset both here and in TearDown, so a test that shortens a timeout or the
        // receive buffer never carries it into the next test.
        CurlTuning() = CurlSettings{};
    }
    void TearDown() override { CurlTuning() = CurlSettings{}; }

    // Writes the bytes under the served root and returns the server's URL for them, ready to
    // become one line of a list.
    std::string Publish(const std::string& relative, const std::string& bytes) {
        WriteFile(www / relative, bytes);
        return server->url("/" + relative);
    }

    TempDir www, out, tls;
    testsupport::TestCa ca;
    std::unique_ptr<Nginx> server;
    Recorder recorder;
};

TEST_F(CurlDownloaderTest, DownloadsEveryFileOfTheListAtOnceWithItsKind) {
    const std::string vx = Pattern(300000, 1), data = Pattern(123457, 2), other = Pattern(10, 3);
    std::string list = Publish("files/vx.tpd", vx) + "\r\n" + Publish("files/data.tpd", data) + "\r\n" +
                       Publish("files/readme.txt", other) + "\r\n";
    // Lines are joined with CR LF, which the downloader needs at the end of each line; a result of
    // 1 is a completed list.
    ASSERT_EQ(NN_nn(list.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "vx.tpd"), vx);
    EXPECT_EQ(ReadFile(out / "data.tpd"), data);
    EXPECT_EQ(ReadFile(out / "readme.txt"), other);
    for (const char* name : {"vx.tpd.jx!", "data.tpd.jx!", "readme.txt.jx!"}) EXPECT_FALSE(fs::exists(out / name));
    std::map<int, std::uint64_t> last;
    // Reports from several transfers may come in any order, so the largest received count per kind
    // is kept; it must reach each file's full size, with the kind taken from the file name.
    for (const auto& r : recorder.Reports()) last[r.kind] = std::max(last[r.kind], r.received);
    EXPECT_EQ(last[kFileVx], vx.size());
    EXPECT_EQ(last[kFileData], data.size());
    EXPECT_EQ(last[kFileOther], other.size());
}

TEST_F(CurlDownloaderTest, MoreThanThreeFilesAllArrive) {
    std::string list;
    for (int i = 0; i < 5; ++i) list += Publish("many/f" + std::to_string(i), Pattern(5000 + i, i)) + "\r\n";
    ASSERT_EQ(NN_nn(list.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadFile(out / ("f" + std::to_string(i))), Pattern(5000 + i, i));
}

TEST_F(CurlDownloaderTest, ResumesFromThePartialFileAndCountsItsBytesFromTheFirstReport) {
    const std::string data = Pattern(2000000, 4);
    const std::string url = Publish("files/data.tpd", data);
    // The partial file holds the first 1,500,000 of 2,000,000 bytes, so the only body request must
    // be a range from byte 1,500,000 answered 206, and the first report already counts the bytes
    // on disk.
    WriteFile(out / "data.tpd.jx!", data.substr(0, 1500000));
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "data.tpd"), data);
    EXPECT_EQ(server->BodyRequests("/files/data.tpd", 1), (std::vector<std::string>{"\"bytes=1500000-\" 206"}));
    auto reports = recorder.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.front().received, 1500000u);
}

// Every transferred file is told the checksum of the bytes written into it, the part already on
// disk included (a wrong part is not hidden); a file found in place is not transferred and not told.
TEST_F(CurlDownloaderTest, TransferredFilesAreToldTheChecksumOfTheirBytes) {
    struct Case {
        const char* name;
        std::size_t partOnDisk;  // bytes of a ".jx!" file (of the remote file's, or damaged ones)
        bool damagedPart;
        bool inPlace;
    } cases[] = {{"fresh.tpd", 0, false, false},        {"resumed.tpd", 150000, false, false},
                 {"badpart.tpd", 70000, true, false},    {"whole.tpd", 300000, false, false},
                 {"inplace.tpd", 0, false, true}};
    std::string list;
    std::map<std::string, std::string> remote;
    for (const Case& c : cases) {
        // Each name gets its own seed, so no two remote files share content; badpart's part is
        // 70,000 bytes of an unrelated pattern, and whole's part is already the full 300,000.
        remote[c.name] = Pattern(300000, static_cast<unsigned>(remote.size() + 20));
        list += Publish(std::string("sums/") + c.name, remote[c.name]) + "\r\n";
        if (c.partOnDisk > 0)
            WriteFile(out / (std::string(c.name) + ".jx!"),
                      c.damagedPart ? Pattern(c.partOnDisk, 99) : remote[c.name].substr(0, c.partOnDisk));
        if (c.inPlace) WriteFile(out / c.name, remote[c.name]);
    }
    ASSERT_EQ(NN_nn(list.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    const auto told = recorder.Checksums();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& bytes = remote[c.name];
        const std::uint32_t listed = HashBufferChunked(bytes.data(), static_cast<int>(bytes.size()));
        if (c.inPlace) {
            EXPECT_EQ(told.count(c.name), 0u);
            continue;
        }
        ASSERT_EQ(told.count(c.name), 1u);
        ASSERT_EQ(told.at(c.name).size(), 1u);
        // For badpart the written file is 70,000 damaged bytes followed by the rest of the remote
        // data, so its told checksum differs from listed yet still equals the file's own.
        EXPECT_EQ(told.at(c.name)[0], HashFile((out / c.name).c_str()));
        EXPECT_EQ(told.at(c.name)[0] == listed, !c.damagedPart);
    }
}

// With the smallest receives the checksum is woken and reads many times while the file grows: every
// byte still counts once and in order, in a fresh file and behind a part on disk.
TEST_F(CurlDownloaderTest, ChecksumsHoldAcrossManySmallReceives) {
    // A 1024-byte receive buffer forces many small writes; the fresh file spans three wake
    // thresholds plus 12,345 bytes, and the resumed one starts behind a part that ends 7 bytes
    // past one threshold.
    CurlTuning().transferBufferBytes = 1024;
    const std::string fresh = Pattern(3 * TransferChecksum::kWakeBytes + 12345, 30);
    const std::string resumed = Pattern(2 * TransferChecksum::kWakeBytes + 777, 31);
    WriteFile(out / "resumed.tpd.jx!", resumed.substr(0, TransferChecksum::kWakeBytes + 7));
    const std::string list =
        Publish("small/fresh.tpd", fresh) + "\r\n" + Publish("small/resumed.tpd", resumed) + "\r\n";
    ASSERT_EQ(NN_nn(list.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    const auto told = recorder.Checksums();
    for (const auto& [name, bytes] : {std::pair{"fresh.tpd", fresh}, std::pair{"resumed.tpd", resumed}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(out / name), bytes);
        ASSERT_EQ(told.count(name), 1u);
        const std::uint32_t listed = HashBufferChunked(bytes.data(), static_cast<int>(bytes.size()));
        // Exactly one checksum per file, equal to that of the whole remote content, whatever way
        // the bytes were split.
        EXPECT_EQ(told.at(name), std::vector<std::uint32_t>{listed});
    }
}

TEST_F(CurlDownloaderTest, PartialFileLongerThanTheRemoteFileIsDiscarded) {
    const std::string data = Pattern(50000, 5);
    const std::string url = Publish("files/data.tpd", data);
    // A 60,000-byte partial file for a 50,000-byte remote one cannot be a start of it; the log
    // must show one plain request, with no range, answered 200.
    WriteFile(out / "data.tpd.jx!", Pattern(60000, 6));
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "data.tpd"), data);
    EXPECT_EQ(server->BodyRequests("/files/data.tpd", 1), (std::vector<std::string>{"\"-\" 200"}));
}

TEST_F(CurlDownloaderTest, CompletePartialFileIsMovedWithoutAskingForItsBytes) {
    const std::string data = Pattern(40000, 7);
    const std::string url = Publish("files/vx.tpd", data);
    // The partial file already holds the whole remote file, so it only needs renaming into place.
    WriteFile(out / "vx.tpd.jx!", data);
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "vx.tpd"), data);
    EXPECT_TRUE(server->BodyRequests("/files/vx.tpd").empty());  // only size probes reached the server
}

TEST_F(CurlDownloaderTest, FileInPlaceWithTheRemoteSizeIsKeptAndOnlyProbed) {
    const std::string data = Pattern(40000, 8);
    const std::string url = Publish("files/vx.tpd", data);
    // The target is already present with the remote size, so the run must succeed without fetching
    // the body and leave the file as it was.
    WriteFile(out / "vx.tpd", data);
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "vx.tpd"), data);
    EXPECT_TRUE(server->BodyRequests("/files/vx.tpd").empty());
}

TEST_F(CurlDownloaderTest, ErrorStatusIsAFailureAndNoErrorPageIsStored) {
    const std::string url = server->url("/files/missing.tpd");
    // A path the server lacks answers with an error status: the run fails with 0, and neither the
    // target nor a non-empty partial file may hold the error page.
    EXPECT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 0);
    EXPECT_FALSE(fs::exists(out / "missing.tpd"));
    EXPECT_EQ(fs::exists(out / "missing.tpd.jx!") ? fs::file_size(out / "missing.tpd.jx!") : 0u, 0u);
    std::string text = "untouched";
    // The text fetch reports -1 and leaves its output string as it was; both size probes report
    // -1.0.
    EXPECT_EQ(CurlGetToString(SharedCurlHandle::Instance(), url.c_str(), &text), -1);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), -1.0);
    EXPECT_EQ(CurlGetRemoteSize(url.c_str()), -1.0);
}

TEST_F(CurlDownloaderTest, SizeProbesFollowRedirectsAsTheTransferDoes) {
    const std::string vx = Pattern(70000, 9);
    Publish("files/vx.tpd", vx);
    const std::string moved = server->url("/moved/vx.tpd");
    // Both probes follow the 302 and give the real file's 70,000 bytes, and the transfer from the
    // moved address stores the same bytes.
    EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), moved.c_str()), 70000.0);
    EXPECT_EQ(CurlGetRemoteSize(moved.c_str()), 70000.0);
    ASSERT_EQ(NN_nn((moved + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "vx.tpd"), vx);
}

TEST_F(CurlDownloaderTest, EmptyRemoteFileCompletesAsAnEmptyFile) {
    const std::string url = Publish("files/empty.tpd", "");
    // A zero size is a real answer, apart from the -1.0 of a failure, and leads to an empty
    // regular file with no partial file left.
    EXPECT_EQ(CurlGetRemoteSize(url.c_str()), 0.0);
    EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), 0.0);
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    ASSERT_TRUE(fs::is_regular_file(out / "empty.tpd"));
    EXPECT_EQ(fs::file_size(out / "empty.tpd"), 0u);
    EXPECT_FALSE(fs::exists(out / "empty.tpd.jx!"));
    // Found in place on the next run: kept, not fetched again.
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_TRUE(fs::is_regular_file(out / "empty.tpd"));
}

TEST_F(CurlDownloaderTest, TheSameTargetTwiceInOneListIsFetchedOnce) {
    const std::string first = Pattern(300000, 15), second = Pattern(300000, 16);
    const std::string list = Publish("a/vx.tpd", first) + "\r\n" + Publish("b/vx.tpd", second) + "\r\n" +
                             Publish("a/vx.tpd", first) + "\r\n";
    // Both a/ and b/ map to the target vx.tpd, and a/vx.tpd is listed twice; only one body request
    // reaches the server, and the stored file holds the first line's bytes.
    ASSERT_EQ(NN_nn(list.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "vx.tpd"), first);
    EXPECT_EQ(server->BodyRequests(Nginx::kAnyUri, 1).size(), 1u);  // vx.tpd, from a/ or b/
}

TEST_F(CurlDownloaderTest, PlainHttpLineIsFetchedAtItsOwnAddress) {
    TempDir plainRoot;
    const std::string body = Pattern(20000, 10);
    WriteFile(plainRoot / "files" / "data.tpd", body);
    // A second server built without TLS options serves plain HTTP, and the line must be fetched
    // from that server's address.
    Nginx plain(plainRoot.path());
    const std::string url = plain.url("/files/data.tpd");
    ASSERT_EQ(url.rfind("http://", 0), 0u);
    ASSERT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(ReadFile(out / "data.tpd"), body);
}

TEST_F(CurlDownloaderTest, OnlyTheBundleIsTrusted) {
    const std::string url = Publish("files/vx.tpd", Pattern(1000, 11));
    const std::string line = url + "\r\n";
    // The shared handle has verified a peer with the right bundle before: what it learnt then must
    // not outlive a change of the bundle.
    ASSERT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), 1000.0);
    // One bundle is a real CA that did not sign the server, the other holds no certificate at all;
    // with each, the list, the text fetch and the size probe must all fail and no target may
    // appear.
    struct Case {
        const char* what;
        std::string bundle;
    } cases[] = {
        {"a certificate of another CA", testsupport::MakeTestCa(tls / "other", "Other CA").caPem},
        {"no certificate at all", "not a certificate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrustOnly(c.bundle);
        EXPECT_EQ(NN_nn(line.c_str(), out.str().c_str(), &recorder, 0, 1), 0);
        EXPECT_FALSE(fs::exists(out / "vx.tpd"));
        std::string text;
        EXPECT_EQ(CurlGetToString(SharedCurlHandle::Instance(), url.c_str(), &text), -1);
        EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), -1.0);
    }
    // Putting the right bundle back makes the same calls succeed again.
    TrustOnly(ca.caPem);
    EXPECT_EQ(NN_nn(line.c_str(), out.str().c_str(), &recorder, 0, 1), 1);
    EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), 1000.0);
}

// An unfinished transfer: the target is not in place, and its partial file holds a proper, non-empty
// start of the data.
void ExpectOnlyAStartKept(const fs::path& folder, const std::string& name, const std::string& data) {
    // The kept size must lie strictly between 0 and the full size, and the kept bytes must equal
    // that much of the data's start.
    EXPECT_FALSE(fs::exists(folder / name));
    const fs::path partial = folder / (name + ".jx!");
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, data.size());
    EXPECT_EQ(ReadFile(partial), data.substr(0, kept));
}

TEST_F(CurlDownloaderTest, StopAllEndsTheDownloadAndKeepsWhatArrived) {
    // 4,000,000 bytes at 64 KB/s take about a minute, so the transfer is still running when it is
    // stopped.
    const std::string data = Pattern(4000000, 12);
    const std::string url = Publish("slow/data.tpd", data);
    std::atomic<int> result{12345};
    // result starts at 12345, so the check below fails if the thread stores nothing.
    std::thread download([&] { result = NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 7); });
    // Waits up to 500 × 20 ms = 10 s for three progress reports, so bytes have arrived before the
    // stop.
    for (int i = 0; i < 500 && recorder.count < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(NN_StopAll(), 1);
    download.join();
    EXPECT_EQ(result, kNnStopped);
    ExpectOnlyAStartKept(out.path(), "data.tpd", data);
}

TEST_F(CurlDownloaderTest, StalledTransferFailsAndLeavesItsPartialFile) {
    // A limit of 1000 bytes per second over 1 s meets /stall/, which sends 1000 bytes and then one
    // byte per second, so the transfer fails with only a start of the data kept.
    CurlTuning().lowSpeedLimit = 1000;
    CurlTuning().lowSpeedTime = 1;
    const std::string data = Pattern(20000, 13);
    const std::string url = Publish("stall/vx.tpd", data);
    EXPECT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 0);
    ExpectOnlyAStartKept(out.path(), "vx.tpd", data);
}

TEST_F(CurlDownloaderTest, SharedHandleServesTextsAndProbesFromManyThreads) {
    Publish("version.dat", "1234\r\n");
    const std::string sized = Publish("files/vx.tpd", Pattern(4321, 14));
    const std::string version = server->url("/version.dat");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads each make ten size probes and ten text fetches through the one shared handle;
    // any wrong size, failed fetch or wrong text is counted.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                std::string text;
                if (CurlHeadSize(SharedCurlHandle::Instance(), sized.c_str()) != 4321.0) ++wrong;
                if (CurlGetToString(SharedCurlHandle::Instance(), version.c_str(), &text) != 1 || text != "1234\r\n")
                    ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

// A peer that answers the first `answered` connections as a plain HTTP server of a 10-byte file and
// then accepts and never answers, holding each connection until the test ends.
class SilentAfter {
public:
    explicit SilentAfter(int answered)
        : peer([this, answered](platform::SocketHandle s, int index) {
              const std::string request = testpeer::ScriptedPeer::ReadRequest(s);
              if (index < answered) {
                  const bool head = request.rfind("HEAD", 0) == 0;
                  testpeer::ScriptedPeer::Send(s, std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"
                                                              "Connection: close\r\n\r\n") +
                                                      (head ? "" : "0123456789"));
                  return;
              }
              // Later connections are held without a reply for up to 600 × 50 ms = 30 s, or until
              // the destructor sets released.
              silentSeen = true;
              for (int i = 0; i < 600 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }) {}
    // released is set in the destructor body, before peer, declared last and so destroyed first,
    // goes away, so any held connection handler stops waiting.
    ~SilentAfter() { released = true; }

    // Waits (bounded) until a connection is being held silent.
    bool WaitSilent() {
        // At most 500 × 10 ms = 5 s.
        for (int i = 0; i < 500 && !silentSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return silentSeen;
    }

    std::atomic<bool> silentSeen{false}, released{false};
    testpeer::ScriptedPeer peer;
};

// Long limits, so that only the stop flag can end a request in the time the test allows.
void LongLimits() {
    // 60 s for connecting and for low speed, far above the 5 s the stop test allows.
    CurlTuning().connectTimeoutSeconds = 60;
    CurlTuning().lowSpeedTime = 60;
}

TEST_F(CurlDownloaderTest, StopAllEndsADownloadThatASilentServerHolds) {
    LongLimits();
    // Silent at the list's size probe, at the transfer's own probe, and at the transfer itself.
    for (int answered : {0, 1, 2}) {
        SCOPED_TRACE(answered);
        SilentAfter silent(answered);
        const std::string line = silent.peer.url("/files/vx.tpd") + "\r\n";
        std::atomic<int> result{12345};
        std::thread download([&] { result = NN_nn(line.c_str(), out.str().c_str(), &recorder, 0, 3); });
        EXPECT_TRUE(silent.WaitSilent());
        // Time is measured from the stop call, so a run that waited out the 60 s limits would fail
        // the check below.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(NN_StopAll(), 1);
        download.join();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));  // far below the limits
        EXPECT_EQ(result, kNnStopped);
        EXPECT_FALSE(fs::exists(out / "vx.tpd"));
    }
}

TEST_F(CurlDownloaderTest, SilentServerFailsEveryRequestAfterTheSetLimits) {
    // A 1 s connect timeout and a low-speed limit of 100 bytes per second over 1 s are what end
    // each request at a peer that answers no connection.
    CurlTuning().connectTimeoutSeconds = 1;
    CurlTuning().lowSpeedLimit = 100;
    CurlTuning().lowSpeedTime = 1;
    // Plain HTTP stalls after the request; over TLS the handshake never ends.
    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        SilentAfter silent(0);
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.peer.port()) + "/vx.tpd";
        EXPECT_EQ(CurlHeadSize(SharedCurlHandle::Instance(), url.c_str()), -1.0);
        EXPECT_EQ(CurlGetRemoteSize(url.c_str()), -1.0);
        EXPECT_EQ(NN_nn((url + "\r\n").c_str(), out.str().c_str(), &recorder, 0, 1), 0);
    }
}

TEST(CurlFileKind, ExactNamesOnly) {
    // Names must match exactly and with case: Mirel.7z differs from mirel.7z only by case and
    // falls back to kFileOther, as checkdownloadlist.dat does.
    EXPECT_EQ(CurlFileKindOf("checkdownloadlist.dat"), kFileOther);
    EXPECT_EQ(CurlFileKindOf("mirel.7z"), kFileMirel);
    EXPECT_EQ(CurlFileKindOf("vx.tpd"), kFileVx);
    EXPECT_EQ(CurlFileKindOf("data.tpd"), kFileData);
    EXPECT_EQ(CurlFileKindOf("vx_1.tpd"), kFileVxInc);
    EXPECT_EQ(CurlFileKindOf("data_1.tpd"), kFileDataInc);
    EXPECT_EQ(CurlFileKindOf("Mirel.7z"), kFileOther);
}

TEST(CurlDownloaderInput, RefusesListsItCannotUse) {
    TempDir out;
    Recorder recorder;
    // A null list, a null folder, a line without its CR LF and a folder name of 300 characters
    // each make the run fail with 0, and the folder must stay empty.
    EXPECT_EQ(NN_nn(nullptr, out.str().c_str(), &recorder, 0, 1), 0);
    EXPECT_EQ(NN_nn("https://127.0.0.1:1/a\r\n", nullptr, &recorder, 0, 1), 0);
    EXPECT_EQ(NN_nn("https://127.0.0.1:1/a", out.str().c_str(), &recorder, 0, 1), 0);  // no CR LF
    EXPECT_EQ(NN_nn("https://127.0.0.1:1/a\r\n", std::string(300, 'x').c_str(), &recorder, 0, 1), 0);
    // A name that is not a plain file name never becomes a file.
    EXPECT_EQ(NN_nn("https://127.0.0.1:1/x/..\r\n", out.str().c_str(), &recorder, 0, 1), 0);
    EXPECT_EQ(NN_nn("https://127.0.0.1:1/\r\n", out.str().c_str(), &recorder, 0, 1), 0);
    EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
