// The login queue and its library call against the login library and login server stand-ins, and
// the request block's cuts and exact fits.
#include "login/LoginQueue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Module.h"
#include "tests/login/LoginPeers.h"

namespace {

using logintest::LoginPeers;

// A pointer to member picks which LoginRequest text a case sets, so one loop covers every text
// field of the block.
struct FieldCase {
    std::string LoginRequest::*text;
    std::size_t offset;    // of the field in the block
    std::size_t length;    // of the text given
    std::size_t expected;  // of the text in the block
};

// Each text field keeps its terminating zero: a text that fills the field is cut by one byte.
TEST(LoginSdkRequestBlock, TextsAreCutToKeepTheirZero) {
    // A field of N bytes holds at most N - 1 characters. userName at 0 holds 128 bytes, so 127
    // characters fit, and both 128 and 200 are cut to 127. serverAddress at 384 holds 64 bytes, so
    // 63 fit and 64 is cut to 63. An empty uniqueId reads back empty.
    const FieldCase cases[] = {
        {&LoginRequest::userName, 0, 127, 127},       {&LoginRequest::userName, 0, 128, 127},
        {&LoginRequest::userName, 0, 200, 127},       {&LoginRequest::password, 128, 127, 127},
        {&LoginRequest::password, 128, 500, 127},     {&LoginRequest::serverName, 256, 128, 127},
        {&LoginRequest::serverAddress, 384, 63, 63},  {&LoginRequest::serverAddress, 384, 64, 63},
        {&LoginRequest::uniqueId, 456, 43, 43},       {&LoginRequest::uniqueId, 456, 44, 43},
        {&LoginRequest::uniqueId, 456, 0, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", length " + std::to_string(c.length));
        LoginRequest request;
        // Assigns through the member pointer, so only the case's field differs from a default
        // request.
        request.*c.text = std::string(c.length, 'x');
        LoginSdkRequest block;
        // The 0x5A fill makes any byte the fill leaves untouched nonzero, so a missing terminator
        // would let std::string(field) run on into filler and fail the comparison.
        std::memset(&block, 0x5A, sizeof block);
        FillLoginSdkRequest(request, &block);
        const char* field = reinterpret_cast<const char*>(&block) + c.offset;
        EXPECT_EQ(std::string(field), std::string(c.expected, 'x'));
    }
}

TEST(LoginSdkRequestBlock, NumbersSitAtTheirOffsetsAndTheRestIsZero) {
    LoginRequest request;
    request.userName = "u";
    request.kind = 3;
    request.port = 59960;
    request.siteFlag = 265;
    LoginSdkRequest block;
    std::memset(&block, 0x5A, sizeof block);
    FillLoginSdkRequest(request, &block);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&block);
    // Joins four bytes, least significant first. For example, 59960 is 0xEA38, stored as 0x38,
    // 0xEA, 0, 0.
    auto le32 = [&](std::size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
    EXPECT_EQ(le32(448), 3);
    EXPECT_EQ(le32(452), 59960);
    EXPECT_EQ(le32(500), 265);
    EXPECT_EQ(bytes[0], 'u');
    // The fill bytes after 'u' must be cleared to zero, not only ended by one terminator.
    for (std::size_t i = 1; i < 128; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // uniqueId was left empty, so all of its 44 bytes (456 to 499) are zero, up to siteFlag at
    // 500.
    for (std::size_t i = 456 + 0; i < 500; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(LoginSdkResultBlock, TextsAreReadNoFurtherThanTheirField) {
    LoginSdkResult result;
    // With no terminator, ReadSdkText has to stop at the field's own size: 2048 bytes for token
    // and 128 for message.
    std::memset(&result, 'T', sizeof result);  // no zero anywhere
    EXPECT_EQ(ReadSdkText(result.token), std::string(2048, 'T'));
    EXPECT_EQ(ReadSdkText(result.message), std::string(128, 'T'));
    result.token[5] = '\0';
    EXPECT_EQ(ReadSdkText(result.token), "TTTTT");
}

class LoginQueueTest : public ::testing::Test {
protected:
    // Each test starts its own server on the peers' reserved port, and the test stops here if the
    // server does not come up.
    void SetUp() override { ASSERT_TRUE(peers.StartServer()); }

    // Binds the library from the game folder into the queue.
    void BindLibrary() {
        sdk = platform::LoadLibrary((peers.game / "VEDizoZadadIRO").string());
        ASSERT_TRUE(sdk);
        // The official entry comes first and the third-party entry second. The second test below
        // nulls the third-party one to show its effect.
        queue.SetSdk({sdk.GetProc<LoginSdkFunction>("OfficialLoginType"), sdk.GetProc<LoginSdkFunction>("ThirdLoginType")});
    }
    LoginRequest Request(std::string user, std::string password, bool official = true) {
        LoginRequest r;
        r.userName = std::move(user);
        r.password = std::move(password);
        r.serverAddress = "127.0.0.1";
        r.port = peers.port;
        r.official = official;
        // Official requests are kind 0 and others are kind 3.
        r.kind = official ? 0 : 3;
        return r;
    }

    LoginPeers peers;
    platform::Module sdk;
    LoginQueue queue;
};

struct ResultCase {
    const char* user;
    const char* password;
    bool official;
    int result;
    const char* token;  // in out after the call; "" when untouched
};

TEST_F(LoginQueueTest, ResultTableAgainstTheLoginServer) {
    BindLibrary();
    const ResultCase cases[] = {
        {"alice", "secret-a", true, 0, "TOKEN-ALICE-0123456789"},
        {"alice", "wrong", true, 1, ""},
        {"nobody", "secret-a", true, 2, ""},
        {"bob", "TOKEN-BOB-9876543210", false, 0, "TOKEN-BOB-9876543210"},
        {"bob", "secret-b", false, 1, ""},
        {"carol", "secret-c", true, kLoginNoToken, ""},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        queue.PushLoginRequest(Request(c.user, c.password, c.official));
        LoginRequest out;
        // out.official starts as the opposite of the case, so the check below proves the call
        // writes it.
        out.official = !c.official;
        EXPECT_EQ(queue.ProcessLoginRequest(out), c.result);
        EXPECT_EQ(out.official, c.official);
        EXPECT_EQ(out.token, c.token);
        // userName is filled only on result 0. carol's login succeeds without a token
        // (kLoginNoToken), and that counts as no login here.
        EXPECT_EQ(out.userName, c.result == 0 ? c.user : "");  // a success without a token is none
        // Each ProcessLoginRequest call takes one request, so the queue is empty again after every
        // case.
        EXPECT_FALSE(queue.HasPending());
    }
    // The server logged one line per case, so each call reached it exactly once.
    EXPECT_EQ(peers.Requests().size(), std::size(cases));
}

TEST_F(LoginQueueTest, EmptyQueueReturnsMinusOneAndLeavesTheOutputAlone) {
    LoginRequest out;
    out.token = "kept";
    out.official = false;
    // With nothing queued, the call returns -1 before it touches any field of out.
    EXPECT_EQ(queue.ProcessLoginRequest(out), -1);
    EXPECT_EQ(out.token, "kept");
    EXPECT_FALSE(out.official);
}

// A missing library, a missing export and an unreachable server all give the connection error.
TEST_F(LoginQueueTest, NoLibraryNoExportOrNoServerIsTheConnectionError) {
    LoginRequest out;
    queue.PushLoginRequest(Request("alice", "secret-a"));
    // SetSdk has not been called yet, so no library function is bound.
    EXPECT_EQ(queue.ProcessLoginRequest(out), kLoginSdkConnectError);

    BindLibrary();
    // Only the official entry is bound, so bob's third-party request finds no function.
    queue.SetSdk({sdk.GetProc<LoginSdkFunction>("OfficialLoginType"), nullptr});
    queue.PushLoginRequest(Request("bob", "TOKEN-BOB-9876543210", false));
    EXPECT_EQ(queue.ProcessLoginRequest(out), kLoginSdkConnectError);

    BindLibrary();
    // The library is bound again, but nothing listens on the port now.
    peers.StopServer();
    queue.PushLoginRequest(Request("alice", "secret-a"));
    EXPECT_EQ(queue.ProcessLoginRequest(out), kLoginSdkConnectError);
    EXPECT_TRUE(out.token.empty());
}

TEST_F(LoginQueueTest, LongUserNameReachesTheServerCutTo127Characters) {
    BindLibrary();
    queue.PushLoginRequest(Request(std::string(200, 'n'), "x"));
    LoginRequest out;
    // Result 2 is the unknown-account answer, because 127 'n' characters name no account.
    EXPECT_EQ(queue.ProcessLoginRequest(out), 2);
    ASSERT_EQ(peers.Requests().size(), 1u);
    // The trailing space shows the name ends after exactly 127 characters.
    EXPECT_NE(peers.Requests()[0].find("user=" + std::string(127, 'n') + " "), std::string::npos);
}

// The standard output is the attempt's log: it names the outcome, never the token or password.
TEST_F(LoginQueueTest, TheLogHoldsNeitherTokenNorPassword) {
    BindLibrary();
    testing::internal::CaptureStdout();
    queue.PushLoginRequest(Request("alice", "secret-a"));
    queue.PushLoginRequest(Request("alice", "wrong-secret"));
    LoginRequest out;
    EXPECT_EQ(queue.ProcessLoginRequest(out), 0);
    EXPECT_EQ(queue.ProcessLoginRequest(out), 1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("success code 0"), std::string::npos);
    EXPECT_NE(printed.find("fail code 1"), std::string::npos);
    EXPECT_EQ(printed.find("TOKEN-ALICE"), std::string::npos);
    // Searching for "secret" covers both passwords at once, the right one and the wrong one.
    EXPECT_EQ(printed.find("secret"), std::string::npos);
}

}  // namespace
