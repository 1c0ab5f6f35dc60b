#include "download/FtpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "download/NnSettings.h"
#include "platform/DebugOutput.h"
#include "platform/Sync.h"
#include "tests/download/DownloadTestSupport.h"
#include "tests/download/ScriptedPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Vsftpd.h"

namespace {

using testpeer::ScriptedPeer;
using testsupport::TempDir;
using testsupport::Vsftpd;

TEST(FtpClientTest, SplitFtpUrl) {
    struct Case {
        const char* url;
        int result;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    } cases[] = {
        {"ftp://bob:s3cret@files.example:2121/pub/a.7z", 0, "files.example", 2121, "/pub/a.7z", "bob", "s3cret"},
        {"ftp://files.example/pub/a.7z", 0, "files.example", 21, "/pub/a.7z", "anonymous", "AnonUs@"},
        {"ftp://bob@10.1.2.3/a", 0, "10.1.2.3", 21, "/a", "bob", "AnonUs@"},
        {"ftp://host", -1, "", 0, "", "", ""},
        {"ftp://host:12345678/a", -1, "", 0, "", "", ""},
        {"ftp://host/a\r\nDELE b", -1, "", 0, "", "", ""},  // would add a command
    };
    for (const auto& c : cases) {
        std::string host, path, user, password;
        int port = 0;
        ASSERT_EQ(SplitFtpUrl(c.url, &host, &port, &path, &user, &password), c.result) << c.url;
        if (c.result != 0) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(password, c.password);
    }
}

TEST(FtpClientTest, UrlWithoutPassword) {
    EXPECT_EQ(UrlWithoutPassword("ftp://bob:s3cret@h:21/a@b"), "ftp://bob:***@h:21/a@b");
    EXPECT_EQ(UrlWithoutPassword("ftp://bob@h/a"), "ftp://bob@h/a");
    EXPECT_EQ(UrlWithoutPassword("ftp://h/a:b@c"), "ftp://h/a:b@c");
    EXPECT_EQ(UrlWithoutPassword("http://h:80/p"), "http://h:80/p");
}

TEST(FtpClientTest, PassiveAddress) {
    std::string host;
    std::int32_t port = 0;
    EXPECT_TRUE(ParsePassiveAddress("Entering Passive Mode (127,0,0,1,78,52).", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 78 * 256 + 52);
    EXPECT_FALSE(ParsePassiveAddress("Entering Passive Mode (127,0,0,1,3,255).", &host, &port));  // port 1023
    EXPECT_FALSE(ParsePassiveAddress("Entering Passive Mode (1,2,3).", &host, &port));
    EXPECT_FALSE(ParsePassiveAddress("no address", &host, &port));
    // Every number is one byte: larger ones never wrap into a port or an address.
    const char* outOfRange[] = {
        "(127,0,0,1,256,1)",        // port 65,537 would wrap to 1
        "(127,0,0,1,255,256)",
        "(127,0,0,1,99999999,1)",   // overflows an int when multiplied
        "(127,0,0,1,-1,80)",
        "(300,0,0,1,78,52)",
        "(127,0,0,1,78,52x)",
        "(127,0,0,1,,52)",
    };
    for (const char* reply : outOfRange) EXPECT_FALSE(ParsePassiveAddress(reply, &host, &port)) << reply;
    EXPECT_TRUE(ParsePassiveAddress("(127,0,0,1,255,255)", &host, &port));
    EXPECT_EQ(port, 65535);
}

TEST(FtpClientTest, SizeFromVsftpdAnonymousAndWithLocalUser) {
    testdl::ShortDelays();
    TempDir root;
    testsupport::WriteFile(root / "f.bin", std::string(77777, 'f'));
    Vsftpd ftp(root.path());
    NnFlag stop{0};
    EXPECT_EQ(FtpGetSize(ftp.url("/f.bin").c_str(), &stop), 77777);
    EXPECT_EQ(FtpGetSize(ftp.userUrl("/f.bin").c_str(), &stop), 77777);
    EXPECT_EQ(FtpGetSize(ftp.url("/missing.bin").c_str(), &stop), -1);
}

// Replies of several lines, and replies that arrive in pieces, are each read to their end, so that
// the next command never reads the rest of an earlier reply.
TEST(FtpClientTest, RepliesAreReadToTheirEnd) {
    testdl::ShortDelays();
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    ScriptedPeer server([&](platform::SocketHandle s, int) {
        ScriptedPeer::Send(s, "220-Welcome\r\n");
        pause();
        ScriptedPeer::Send(s, "220-213 is no code here\r\n");
        pause();
        ScriptedPeer::Send(s, "220 ready\r\n");
        ScriptedPeer::ReadLine(s);
        ScriptedPeer::Send(s, "331 password\r\n");
        ScriptedPeer::ReadLine(s);
        ScriptedPeer::Send(s, "230-Hello\r\n230 in\r\n");
        ScriptedPeer::ReadLine(s);
        ScriptedPeer::Send(s, "21");
        pause();
        ScriptedPeer::Send(s, "3 4242\r\n");
        ScriptedPeer::ReadLine(s);
        ScriptedPeer::Send(s, "221 bye\r\n");
    });
    NnFlag stop{0};
    EXPECT_EQ(FtpGetSize(("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin").c_str(), &stop), 4242);
}

// A server that sends its welcome a byte every 50 ms, never ending it, in lines that each take half the
// probe's limit: the probe ends at its limit and its allowance (some twenty bytes), however the bytes
// keep coming. (On the real clock: the server's pauses and the probe's limits must pass at the same pace.)
TEST(FtpClientTest, SizeProbeOfADrippingServerEndsAtItsLimit) {
    testdl::ShortDelays();
    NnTuning().probeTimeoutMs = 500;
    NnTuning().replyAllowanceMs = 500;
    std::atomic<std::size_t> taken{0};
    {
        ScriptedPeer server([&taken](platform::SocketHandle s, int) {
            taken = ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessFtpReply(), 1, 50);
        });
        NnFlag stop{0};
        const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
        auto size = std::async(std::launch::async, [&] { return FtpGetSize(url.c_str(), &stop); });
        EXPECT_EQ(size.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        stop = 1;
        EXPECT_EQ(size.get(), -1);
    }  // the server's drip ends at its next byte after the probe has closed the connection
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, ScriptedPeer::EndlessFtpReply().size() / 6);
}

// A raised stop or abandon flag ends the read of a reply that arrives a byte at a time, long before
// its limit.
TEST(FtpClientTest, StopOrAbandonEndsADrippedReply) {
    for (const int raised : {0, 1}) {
        SCOPED_TRACE(raised == 0 ? "stop" : "abandon");
        platform::Event dripping{true};
        ScriptedPeer server([&dripping](platform::SocketHandle s, int) {
            dripping.Set();
            ScriptedPeer::SendInPieces(s, ScriptedPeer::EndlessFtpReply(), 1, 100);
        });
        platform::Socket socket(platform::ConnectTcp("127.0.0.1", static_cast<std::uint16_t>(server.port()), 5000));
        ASSERT_TRUE(socket.valid());
        NnFlag flags[2] = {0, 0};
        auto read = std::async(std::launch::async, [&] {
            FtpCmd welcome{socket.get(), "", "", &flags[0], 60000, &flags[1]};
            FtpReply reply;
            return FtpCommand(&welcome, &reply);
        });
        ASSERT_EQ(platform::WaitForSingleObject(dripping, 10000), platform::WAIT_OBJECT_0);
        platform::Sleep(300);  // a few bytes more
        flags[raised] = 1;
        EXPECT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        flags[0] = 1;  // whatever the read heeds, it ends now
        EXPECT_FALSE(read.get());
        socket.reset();  // ends the drip
    }
}

// A scripted server: logs in anyone, names a foreign host in its PASV reply, and answers RETR and
// SIZE as told.
class ScriptedFtp {
public:
    explicit ScriptedFtp(std::string retrReply, std::string sizeReply = "213 1000\r\n")
        : retrReply_(std::move(retrReply)),
          sizeReply_(std::move(sizeReply)),
          data_([this](platform::SocketHandle s, int) {
              ScriptedPeer::Send(s, std::string(1000, 'x'));
              std::lock_guard<std::mutex> g(mutex_);
              dataConnections_++;
          }),
          control_([this](platform::SocketHandle s, int) { Serve(s); }) {}

    int port() const { return control_.port(); }
    int dataConnections() {
        std::lock_guard<std::mutex> g(mutex_);
        return dataConnections_;
    }

private:
    void Serve(platform::SocketHandle s) {
        ScriptedPeer::Send(s, "220 ready\r\n");
        for (int i = 0; i < 20; ++i) {
            std::string line = ScriptedPeer::ReadLine(s);
            if (line.empty()) return;
            std::string verb = line.substr(0, 4);
            if (verb == "USER") ScriptedPeer::Send(s, "331 password\r\n");
            else if (verb == "PASS") ScriptedPeer::Send(s, "230 in\r\n");
            else if (verb == "TYPE") ScriptedPeer::Send(s, "200 binary\r\n");
            else if (verb == "PASV") {
                int p = data_.port();
                // A reply that names another host must not steer the data connection there.
                ScriptedPeer::Send(s, "227 Entering Passive Mode (192,0,2,1," + std::to_string(p / 256) + "," +
                                          std::to_string(p % 256) + ").\r\n");
            } else if (verb == "REST") ScriptedPeer::Send(s, "350 ok\r\n");
            else if (verb == "RETR") ScriptedPeer::Send(s, retrReply_);
            else if (verb == "SIZE") ScriptedPeer::Send(s, sizeReply_);
            else if (verb == "ABOR") {
                ScriptedPeer::Send(s, "426 aborted\r\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ScriptedPeer::Send(s, "226 closed\r\n");
            }
            else if (verb == "QUIT") {
                ScriptedPeer::Send(s, "221 bye\r\n");
                return;
            }
        }
    }

    std::string retrReply_;
    std::string sizeReply_;
    std::mutex mutex_;
    int dataConnections_ = 0;
    ScriptedPeer data_;
    ScriptedPeer control_;
};

// A SIZE reply is a byte count or nothing: a negative or overflowing count would give the download
// ranges far beyond the file, so the size counts as unknown.
TEST(FtpClientTest, SizeRepliesThatAreNoByteCountGiveNoSize) {
    testdl::ShortDelays();
    struct Case { const char* reply; std::int64_t size; };
    for (const Case& c : {Case{"213 4242 ", 4242}, Case{"213 -5", -1}, Case{"213 99999999999999999999", -1},
                          Case{"213 12abc", -1}, Case{"213 ", -1}}) {
        ScriptedFtp server("", std::string(c.reply) + "\r\n");
        NnFlag stop{0};
        EXPECT_EQ(FtpGetSize(("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin").c_str(), &stop), c.size)
            << c.reply;
    }
}

// One range of 1,000 bytes fetched by the FTP range worker into a fresh file.
class FtpRangeWorker : public ::testing::Test {
protected:
    void SetUp() override {
        testdl::ShortDelays();
        ASSERT_TRUE(file_->Open(Target().string(), NnFile::Mode::CreateAlways));
    }
    std::filesystem::path Target() const { return out_ / "f.bin"; }

    std::unique_ptr<NnConnRecord> Range(int port) {
        auto c = std::make_unique<NnConnRecord>();
        c->protocol = 2;
        c->host = "127.0.0.1";
        c->port = static_cast<std::uint32_t>(port);
        c->path = "/f.bin";
        c->ftpUser = "u";
        c->ftpPassword = "p";
        c->start = 0;
        c->length = 1000;
        c->stop = &stop_;
        c->abandon = &abandon_;
        c->dataFile = file_;
        c->blockSize = 204800;
        c->onBytes = NnCountBytes;
        c->context = &progress_;
        return c;
    }

    TempDir out_;
    std::shared_ptr<NnFile> file_ = std::make_shared<NnFile>();
    NnFlag stop_{0}, abandon_{0};
    NnProgressBlock progress_;
};

TEST_F(FtpRangeWorker, UsesTheControlPeerForData) {
    ScriptedFtp server("150 sending\r\n");
    auto c = Range(server.port());
    EXPECT_EQ(NnFtpRangeWorker(c.get()), 0u);
    EXPECT_EQ(c->state, 0);
    EXPECT_EQ(c->done, 1000u);
    EXPECT_EQ(server.dataConnections(), 1);
    file_->Close();
    EXPECT_EQ(testsupport::ReadFile(Target()), std::string(1000, 'x'));
}

TEST_F(FtpRangeWorker, RetrAnsweredWith125Fails) {
    ScriptedFtp server("125 already open\r\n");
    auto c = Range(server.port());
    platform::DebugOutputCapture log;
    EXPECT_EQ(NnFtpRangeWorker(c.get()), static_cast<unsigned>(-1));
    EXPECT_NE(log.Text().find("ftp retr fail"), std::string::npos);
    EXPECT_EQ(c->done, 0u);
}

}  // namespace
