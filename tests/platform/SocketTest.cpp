/*
 * Exercises the socket layer over real loopback connections. Listener binds a port the system
 * picks and reads it back, and StartConnect begins non-blocking connects. AdvanceWhileWaiting
 * drives time-outs through FakeClock instead of real sleeping. A listener with backlog 0 that
 * never accepts leaves later connects hanging in the handshake, which lets connect waits time out,
 * be stopped or be shut down. The other tests cover transfer, peeking, peer addresses, refusal,
 * receive time-outs, writes to a closed peer, descriptor numbers, address parsing and handle
 * ownership.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/FreePort.h"

namespace {

using platform::ConnectWait;
using platform::FakeClock;
using platform::Socket;

// A ceiling on real time for waits that should end quickly on loopback. Tests that check time-outs
// use FakeClock instead.
constexpr std::uint32_t kWaitMs = 10'000;
// Loopback in network byte order, the form that Connect, InetAddr and ResolveIpv4 use.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

struct Listener {
    Socket socket;
    std::uint16_t port = 0;
    // Port 0 lets the system choose a free port, and GetLocalAddress then writes the chosen one
    // into port.
    explicit Listener(int backlog = 8) : socket(platform::ListenTcp("127.0.0.1", 0, backlog)) {
        platform::GetLocalAddress(socket.get(), nullptr, &port);
    }
};

// A non-blocking socket with a connect to 127.0.0.1:port under way.
Socket StartConnect(std::uint16_t port) {
    // These are EXPECT checks because gtest's ASSERT macros can only be used in functions
    // returning void.
    Socket s(platform::CreateTcpSocket());
    EXPECT_TRUE(s.valid());
    EXPECT_TRUE(platform::SetNonBlocking(s.get(), true));
    EXPECT_EQ(platform::Connect(s.get(), kLoopback, port), 0);
    return s;
}

// Runs wait on another thread and advances the fake clock by ms once that thread waits on it.
template <class Wait>
auto AdvanceWhileWaiting(FakeClock& clock, std::uint64_t ms, Wait wait) {
    // The wait runs on its own thread. WaitForWaiters(1) blocks until that thread is parked on the
    // fake clock, so Advance cannot run before the wait has begun timing.
    auto result = std::async(std::launch::async, wait);
    EXPECT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(ms);
    return result.get();
}

TEST(Socket, ConnectsSendsReceivesAndKnowsItsPeer) {
    Listener listener;
    ASSERT_TRUE(listener.socket.valid());
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    ASSERT_TRUE(client.valid());
    Socket server(platform::Accept(listener.socket.get(), kWaitMs));
    ASSERT_TRUE(server.valid());

    ASSERT_TRUE(platform::SendAll(client.get(), "hello", 5));
    char buffer[16] = {};
    ASSERT_EQ(platform::WaitReadable(server.get(), kWaitMs), 1);
    // The final argument asks for a peek: two bytes are copied but stay queued, so the next Recv
    // still returns all 5.
    EXPECT_EQ(platform::Recv(server.get(), buffer, 2, true), 2);  // a peek leaves the bytes
    EXPECT_EQ(platform::Recv(server.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    std::string ip;
    std::uint16_t peerPort = 0, clientPort = 0;
    ASSERT_TRUE(platform::GetPeerAddress(server.get(), &ip, &peerPort));
    ASSERT_TRUE(platform::GetLocalAddress(client.get(), nullptr, &clientPort));
    EXPECT_EQ(ip, "127.0.0.1");
    // The server sees the client's local port as its peer port, and the client's peer port is the
    // listener's.
    EXPECT_EQ(peerPort, clientPort);
    ASSERT_TRUE(platform::GetPeerAddress(client.get(), &ip, &peerPort));
    EXPECT_EQ(peerPort, listener.port);

    client.reset();
    // Once the client has closed, Recv returns 0 for the end of the stream.
    EXPECT_EQ(platform::Recv(server.get(), buffer, sizeof buffer), 0);
}

TEST(Socket, ARefusedConnectIsAFailureNotAConnection) {
    // FreePort gives a port with no listener, so the connect is refused.
    Socket s = StartConnect(static_cast<std::uint16_t>(testsupport::FreePort()));
    // Linux reports the refused socket as writable; only SO_ERROR tells.
    EXPECT_EQ(platform::WaitWritable(s.get(), kWaitMs), 1);
    EXPECT_EQ(platform::WaitConnected(s.get(), kWaitMs), ConnectWait::Failed);
    // The blocking ConnectTcp reports the same refusal as INVALID_SOCKET.
    EXPECT_EQ(platform::ConnectTcp("127.0.0.1", static_cast<std::uint16_t>(testsupport::FreePort()), kWaitMs),
              platform::INVALID_SOCKET);
}

TEST(Socket, AListenerThatNeverAcceptsTimesConnectsOutOnTheLayersClock) {
    Listener listener(0);
    ASSERT_TRUE(listener.socket.valid());
    // The accept queue of a backlog-0 listener takes one connection; later ones hang in the handshake.
    Socket first = StartConnect(listener.port);
    // This first connect fills the accept queue of the backlog-0 listener.
    ASSERT_EQ(platform::WaitConnected(first.get(), kWaitMs), ConnectWait::Connected);
    FakeClock clock;
    std::vector<Socket> pending;
    ConnectWait result = ConnectWait::Connected;
    // Up to four more connects are tried, since some may still complete. Each wait gets 8000 ms of
    // fake time, advanced in one step, and the loop stops at the first wait that does not connect.
    for (int i = 0; i < 4 && result == ConnectWait::Connected; ++i) {
        pending.push_back(StartConnect(listener.port));
        result = AdvanceWhileWaiting(clock, 8000, [&] { return platform::WaitConnected(pending.back().get(), 8000); });
    }
    EXPECT_EQ(result, ConnectWait::TimedOut);
}

TEST(Socket, ShutdownWakesAThreadWaitingForAConnect) {
    Listener listener(0);
    Socket first = StartConnect(listener.port);
    ASSERT_EQ(platform::WaitConnected(first.get(), kWaitMs), ConnectWait::Connected);
    // With the queue full this connect stays pending, so the INFINITE wait blocks. The 50 ms check
    // confirms it had not returned before the shutdown.
    Socket hanging = StartConnect(listener.port);
    auto wait = std::async(std::launch::async,
                           [&] { return platform::WaitConnected(hanging.get(), platform::INFINITE); });
    EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    platform::ShutdownSocket(hanging.get());
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The shutdown ends the wait with some result other than Connected.
    EXPECT_NE(wait.get(), ConnectWait::Connected);
}

TEST(Socket, ReadWaitsTimeOutOnTheFakeClockAndEndOnData) {
    Listener listener;
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    Socket server(platform::Accept(listener.socket.get(), kWaitMs));
    ASSERT_TRUE(client.valid() && server.valid());
    FakeClock clock;
    // Nothing is sent during 8000 fake ms, so the first wait returns 0. The second, once parked,
    // returns 1 as soon as a byte arrives, with no clock advance.
    EXPECT_EQ(AdvanceWhileWaiting(clock, 8000, [&] { return platform::WaitReadable(server.get(), 8000); }), 0);
    auto ready = std::async(std::launch::async, [&] { return platform::WaitReadable(server.get(), 8000); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    platform::SendAll(client.get(), "x", 1);
    EXPECT_EQ(ready.get(), 1);
}

// A raised stop flag ends a read wait and a connect wait within one slice of the layer's clock, long
// before their time-out; data still ends a read wait that watches a stop flag.
TEST(Socket, ARaisedStopEndsReadAndConnectWaitsWithinASlice) {
    Listener listener, neverAccepting(0);
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    Socket server(platform::Accept(listener.socket.get(), kWaitMs));
    // Both connects are started so that the never-accepting queue is full and hanging cannot
    // complete.
    Socket first = StartConnect(neverAccepting.port), second = StartConnect(neverAccepting.port);  // fill the queue
    ASSERT_EQ(platform::WaitConnected(first.get(), kWaitMs), ConnectWait::Connected);
    Socket hanging = StartConnect(neverAccepting.port);
    ASSERT_TRUE(client.valid() && server.valid());
    // Each wait is expected to return its time-out result (0 or TimedOut) when the stop flag ends
    // it.
    platform::StopFlag stop{0};
    const std::function<bool()> waits[] = {
        [&] { return platform::WaitReadable(server.get(), kWaitMs, &stop) == 0; },
        [&] { return platform::WaitConnected(hanging.get(), kWaitMs, &stop) == ConnectWait::TimedOut; },
    };
    FakeClock clock;
    for (const auto& wait : waits) {
        stop = 0;
        auto ended = std::async(std::launch::async, wait);
        ASSERT_TRUE(clock.WaitForWaiters(1));
        stop = 1;
        // The flag is raised, then the clock moves one slice, which must end the wait. If it has
        // not ended, advancing the full time-out frees the thread, so get() cannot block forever.
        clock.Advance(platform::kStopSliceMs);
        const bool inASlice = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!inASlice) clock.Advance(kWaitMs);  // lets the wait end at its time-out
        EXPECT_TRUE(inASlice);
        EXPECT_TRUE(ended.get());
    }
    stop = 0;
    // A stop flag left at 0 does not keep arriving data from ending the read wait.
    auto ready = std::async(std::launch::async, [&] { return platform::WaitReadable(server.get(), kWaitMs, &stop); });
    ASSERT_TRUE(clock.WaitForWaiters(1));
    platform::SendAll(client.get(), "x", 1);
    EXPECT_EQ(ready.get(), 1);
}

TEST(Socket, ReceiveTimeoutEndsABlockingRecv) {
    Listener listener;
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    Socket server(platform::Accept(listener.socket.get(), kWaitMs));
    // A 20 ms receive time-out with nothing sent, so the blocking Recv returns -1 instead of
    // waiting.
    ASSERT_TRUE(platform::SetRecvTimeout(client.get(), 20));
    ASSERT_TRUE(platform::SetSendTimeout(client.get(), 20));
    char c;
    EXPECT_EQ(platform::Recv(client.get(), &c, 1), -1);
}

TEST(Socket, SendingToAClosedPeerFailsWithoutASignal) {
    Listener listener;
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    // The accepted socket is closed at once, so the client's peer is gone.
    Socket(platform::Accept(listener.socket.get(), kWaitMs)).reset();
    std::string block(1 << 16, 'x');
    bool failed = false;
    // Early sends may still fit in buffers, so 64 KiB blocks are sent until one fails. The test
    // process surviving shows that no signal ended it.
    for (int i = 0; i < 100 && !failed; ++i) failed = !platform::SendAll(client.get(), block.data(), block.size());
    EXPECT_TRUE(failed);
}

TEST(Socket, NeverTakesAStandardSlot) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // With descriptor 0 free, each handle made below must still be above 2. The saved standard
    // input is restored before the check.
    close(0);  // as under CI, which runs without standard input
    Socket s(platform::CreateTcpSocket());
    Listener listener;
    Socket client(platform::ConnectTcp("127.0.0.1", listener.port, kWaitMs));
    Socket accepted(platform::Accept(listener.socket.get(), kWaitMs));
    dup2(saved, 0);
    close(saved);
    for (platform::SocketHandle h : {s.get(), listener.socket.get(), client.get(), accepted.get()}) EXPECT_GT(h, 2);
}

TEST(Socket, AddressesAndNames) {
    // InetAddr returns network byte order, and text it cannot parse gives INADDR_NONE_VALUE.
    EXPECT_EQ(platform::InetAddr("127.0.0.1"), kLoopback);
    EXPECT_EQ(platform::InetAddr("not an address"), platform::INADDR_NONE_VALUE);
    EXPECT_EQ(platform::Ipv4Text(kLoopback), "127.0.0.1");
    EXPECT_EQ(platform::ResolveIpv4("127.0.0.1"), kLoopback);
    EXPECT_EQ(platform::ResolveIpv4("localhost"), kLoopback);
    // An empty name resolves to a false value.
    EXPECT_FALSE(platform::ResolveIpv4(""));
    EXPECT_EQ(platform::ListenTcp("no address", 0, 1), platform::INVALID_SOCKET);
}

TEST(Socket, SocketOwnsAndHandsOverItsHandle) {
    Socket a(platform::CreateTcpSocket());
    platform::SocketHandle h = a.get();
    // The move leaves a invalid and b owning the handle. After reset the number is closed, so
    // SetNonBlocking on it fails.
    Socket b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), h);
    b.reset();
    EXPECT_FALSE(platform::SetNonBlocking(h, true));  // closed
}

}  // namespace
