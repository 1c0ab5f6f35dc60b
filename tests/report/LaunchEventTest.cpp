// The launch-event client, against the event service stand-in of peers/eventservice, which checks
// every request byte by byte and logs one JSON line per request.
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "common/Md5.h"
#include "platform/CodePage.h"
#include "report/DownInfo.h"
#include "report/LaunchEvent.h"
#include "tests/support/FreePort.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

using testsupport::TempDir;

namespace {

// Parses one JSON text; a parse error fails the test without stopping it and prints the text that
// did not parse.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Builds the uppercase hex MD5 through OpenSSL. Each snprintf call writes two hex digits and a
// terminator into the 33-byte buffer, so the last call leaves hex[32] as the end of the string.
std::string Md5Upper(const std::string& text) {
    unsigned char digest[16];
    unsigned len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    return hex;
}

// GetMachineId fills a 33-byte buffer: 32 characters and a terminator, the same size the
// statistics tests use.
std::string DeviceId() {
    char id[33];
    GetMachineId(id);
    return id;
}

// Each test gets its own temporary game folder with a fresh downinfo.ini, so sections written by
// one test are never read by another.
class LaunchEventBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path must be set before CreateDownInfoIni, or the ini would be created wherever the
        // previous path pointed.
        SetDownInfoPath(platform::AnsiToWide(game.str() + "/downinfo.ini"));
        ASSERT_TRUE(CreateDownInfoIni());
    }
    TempDir game;
};

TEST(LaunchEventToken, SignedCompactObjectEndingInALineFeed) {
    LaunchEventSettings settings;
    settings.appKey = "0123456789abcdef0123456789abcdef";
    settings.secret = "FEDCBA9876543210FEDCBA9876543210";
    // The sign is six characters of the uppercase MD5 of appKey, the decimal timestamp and secret,
    // starting at index 7 (characters 7 through 12).
    const std::string sign = Md5Upper(settings.appKey + "1700000000" + settings.secret).substr(7, 6);
    EXPECT_EQ(BuildEventToken(settings, 1700000000),
              "{\"AppKey\":\"0123456789abcdef0123456789abcdef\",\"Sign\":\"" + sign + "\",\"TimeStamp\":\"1700000000\"}\n");
}

TEST(LaunchEventNames, EventIdOfEachKind) {
    const char* names[] = {"Downloaded", "Install", "Quit",     "Play",       "LaunchDler", "Pause", "Continue",
                           "Ready2Play", "Md5Check", "Decompress", "Error", "301",        "302",   "303"};
    // Kinds 1 to 14 index the table at type - 1; the neighbours 0 and 15 just outside it give an
    // empty name.
    for (int type = 1; type <= 14; ++type) EXPECT_EQ(EventIdName(type), names[type - 1]);
    EXPECT_EQ(EventIdName(0), "");
    EXPECT_EQ(EventIdName(15), "");
}

TEST_F(LaunchEventBodyTest, UnwrittenSectionSendsTheDefaults) {
    const Json::Value body = Parse(BuildEventBody(kEventInstall, "", ""));
    EXPECT_EQ(body["DeviceID"].asString(), DeviceId());
    EXPECT_EQ(body["EventID"].asString(), "Install");
    // The whole object is compared, so exactly these five members are allowed: empty channel and
    // os add nothing, and a non-Error kind has no errortype.
    Json::Value expected(Json::objectValue);
    expected["version"] = "0";
    expected["downloaded"] = "0%";
    expected["mirelextracted"] = "0%";
    expected["averagespeed"] = "0";
    expected["time"] = "00:00:00";
    EXPECT_EQ(body["EventValue"], expected);
}

TEST_F(LaunchEventBodyTest, ChannelAndOsWhenKnownAndErrorTypeOnlyForErrors) {
    // The seventh argument feeds errortype: empty here reads back as "0", and "25" in the service
    // test reads back as "25". The percent and speed get their "%" and "KB/S" suffixes on the way
    // out.
    WriteDownInfoSection(kEventError, L"1234", 40, 0, 300, L"00:10:00", L"", L"");
    WriteDownInfoSection(kEventPause, L"1234", 41, 0, 301, L"00:10:01", L"", L"");
    const Json::Value error = Parse(BuildEventBody(kEventError, "7788", "Windows_10"))["EventValue"];
    EXPECT_EQ(error["errortype"].asString(), "0");
    EXPECT_EQ(error["channelid"].asString(), "7788");
    EXPECT_EQ(error["os"].asString(), "Windows_10");
    EXPECT_EQ(error["downloaded"].asString(), "40%");
    EXPECT_EQ(error["averagespeed"].asString(), "300KB/S");
    // Each kind reads its own section: Pause gets its own time "00:10:01", not the Error section's
    // "00:10:00".
    const Json::Value pause = Parse(BuildEventBody(kEventPause, "", ""))["EventValue"];
    EXPECT_FALSE(pause.isMember("errortype"));
    EXPECT_FALSE(pause.isMember("channelid"));
    EXPECT_FALSE(pause.isMember("os"));
    EXPECT_EQ(pause["time"].asString(), "00:10:01");
}

TEST_F(LaunchEventBodyTest, KindOutsideTheTableHasNoNameAndReadsNoSection) {
    // Kind 0 has no name, yet EventValue still falls back to the default version "0".
    const Json::Value body = Parse(BuildEventBody(0, "", ""));
    EXPECT_EQ(body["EventID"].asString(), "");
    EXPECT_EQ(body["EventValue"]["version"].asString(), "0");
}

TEST_F(LaunchEventBodyTest, MembersInByteOrderAndGbkTextAsItIs) {
    // Members come out in byte order: "CDN" sorts before "averagespeed" because uppercase letters
    // come first. "empty" is missing from the expected text because its value is empty. Wide text
    // is converted with WideToAnsi and written without escaping.
    EventValueMap values{{"version", L"12"}, {"CDN", L"\u7f51"}, {"averagespeed", L"3KB/S"}, {"empty", L""}};
    const std::string body = WriteEventJson(kEventDownloaded, &values);
    const std::string gbk = platform::WideToAnsi(L"\u7f51");
    EXPECT_EQ(body, "{\"DeviceID\":\"" + DeviceId() + "\",\"EventID\":\"Downloaded\",\"EventValue\":{\"CDN\":\"" + gbk +
                        "\",\"averagespeed\":\"3KB/S\",\"version\":\"12\"}}\n");
    // A null map produces an empty string, not an empty object.
    EXPECT_EQ(WriteEventJson(kEventDownloaded, nullptr), "");
}

// The stand-in service on a free port, and the client pointed at it.
class LaunchEventServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDownInfoPath(platform::AnsiToWide(game.str() + "/downinfo.ini"));
        ASSERT_TRUE(CreateDownInfoIni());
        // The log lives in a separate temporary folder, so it does not sit next to downinfo.ini.
        log = (state / "events.log").string();
        // StartListening is given a command line built from a port, and it reports the port it
        // used through port.
        const auto argvFor = [this](int port) {
            return std::vector<std::string>{std::string(VORN_BINARY_DIR) + "/peers/eventservice/vorn_eventservice",
                                            "--port", std::to_string(port), "--appkey", shipped.appKey, "--secret",
                                            shipped.secret, "--log", log};
        };
        ASSERT_TRUE(testsupport::StartListening(argvFor, &service, &port));
        settings.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mobile/event";
        // settings keeps its default key and secret and changes only the endpoint, so its
        // signatures match the ones the service was started with.
        SetLaunchEventSettings(settings);
    }
    // Restoring the default settings keeps this test's endpoint out of any later test.
    void TearDown() override { SetLaunchEventSettings(LaunchEventSettings{}); }

    // The service's log lines, waiting (bounded) until there are at least count.
    std::vector<Json::Value> Logged(std::size_t count) {
        std::vector<Json::Value> lines;
        // The whole file is reread on each attempt: up to 500 tries, 10 ms apart, about 5 seconds.
        // Fewer lines may come back, so callers check the count themselves.
        for (int i = 0; i < 500; ++i) {
            lines.clear();
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);) lines.push_back(Parse(line));
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // shipped is never changed, so the service keeps checking against the default key and secret
    // even when a test swaps the client's settings.
    const LaunchEventSettings shipped;
    LaunchEventSettings settings;
    TempDir game, state;
    int port = 0;
    std::string log;
    testsupport::ServerProcess service;
};

TEST_F(LaunchEventServiceTest, EventsStartedInQuickSuccessionEachSendTheirOwnKind) {
    WriteDownInfoSection(kEventDownloaded, L"1234", 10, 0, 512, L"00:00:05", L"", L"");
    WriteDownInfoSection(kEventError, L"1234", 10, 0, 512, L"00:00:06", L"25", L"");
    const std::set<std::string> expected = {"Install", "Downloaded", "Error", "Pause", "303"};
    for (int type : {kEventInstall, kEventDownloaded, kEventError, kEventPause, kEventPlayTimeOut})
        ASSERT_TRUE(StartLaunchEvent({type, "88", "Windows_10"}));
    auto lines = Logged(expected.size());
    // A set would merge repeats, so this count together with the set comparison at the end makes
    // each kind appear exactly once, in any order of arrival.
    ASSERT_EQ(lines.size(), expected.size());
    std::set<std::string> sent;
    for (const auto& line : lines) {
        EXPECT_TRUE(line["ok"].asBool()) << line["reason"].asString();
        const Json::Value& event = line["event"];
        sent.insert(event["EventID"].asString());
        EXPECT_EQ(event["DeviceID"].asString(), DeviceId());
        EXPECT_EQ(event["EventValue"]["channelid"].asString(), "88");
        // Only the Error and Downloaded sections were written, so only those two events carry
        // values of their own.
        if (event["EventID"] == "Error") {
            EXPECT_EQ(event["EventValue"]["errortype"].asString(), "25");
        }
        if (event["EventID"] == "Downloaded") {
            EXPECT_EQ(event["EventValue"]["downloaded"].asString(), "10%");
        }
    }
    EXPECT_EQ(sent, expected);
}

TEST_F(LaunchEventServiceTest, ServiceRefusesATokenSignedWithAnotherSecret) {
    LaunchEventSettings wrong = settings;
    wrong.secret = "00000000000000000000000000000000";
    SetLaunchEventSettings(wrong);
    LaunchEventArg arg{kEventFinish, "", ""};
    // The call returns 1 even though the service refuses the request; the refusal shows only in
    // the service's log.
    EXPECT_EQ(SendLaunchEvent(&arg), 1);
    auto lines = Logged(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0]["ok"].asBool());
    EXPECT_EQ(lines[0]["reason"].asString(), "Sign");
}

TEST(LaunchEventPost, UnusableEndpointOrUnreachableServiceIsSilent) {
    LaunchEventSettings settings;
    settings.endpoint = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());  // no path
    // An endpoint without a path is turned down before any connection is made.
    EXPECT_FALSE(PostLaunchEvent(settings, "", "{}\n"));
    settings.endpoint += "/mobile/event";  // nothing listens there
    settings.connectTimeoutMs = 200;
    // With a path but nothing listening, the post still returns true once the 200 ms connect
    // timeout passes, so the failure stays silent.
    EXPECT_TRUE(PostLaunchEvent(settings, "", "{}\n"));
    EXPECT_EQ(SendLaunchEvent(nullptr), 0);
}

}  // namespace
