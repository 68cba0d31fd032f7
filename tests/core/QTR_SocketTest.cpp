#include "core/QTR_Socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A connected pair over loopback: the client end and the accepted server end.
struct TPair {
    // Members are destroyed in reverse order, so both connections close before the listener.
    TTcpListener Listener;
    std::unique_ptr<TTcpConnection> Client;
    std::unique_ptr<TTcpConnection> Server;

    explicit TPair(const std::string& clientAddress = std::string()) {
        // Port 0 lets the system choose a free port, so parallel runs do not collide. The checks
        // are EXPECT because googletest's fatal assertions cannot be used in a constructor.
        EXPECT_TRUE(Listener.Listen(0).Ok());
        TSocketResult r;
        // One thread is enough for both ends: the system completes the connection in the
        // listener's queue, and Accept fetches it afterwards.
        Client = TTcpConnection::Connect("127.0.0.1", Listener.Port(), 2000, r, clientAddress);
        EXPECT_TRUE(r.Ok()) << r.ErrorText;
        Server = Listener.Accept(2000, r);
        EXPECT_TRUE(Server != nullptr) << r.ErrorText;
    }
};

} // namespace

TEST(TTcpSocket, PortZeroIsReadBackAndBothEndsKnowTheirAddresses) {
    // An unusual loopback address as the client's source shows that the requested address is
    // really bound; the default would be 127.0.0.1.
    TPair pair("127.0.0.2");
    ASSERT_NE(pair.Listener.Port(), 0);
    EXPECT_EQ(pair.Client->PeerPort(), pair.Listener.Port());
    EXPECT_EQ(pair.Client->LocalAddress(), "127.0.0.2");
    EXPECT_EQ(pair.Server->PeerAddress(), "127.0.0.2");
    EXPECT_EQ(pair.Server->PeerPort(), pair.Client->LocalPort());
    EXPECT_EQ(pair.Server->LocalPort(), pair.Listener.Port());
}

TEST(TTcpSocket, LinesDropTheirEndAndKeepWhatFollows) {
    TPair pair;
    // Everything is sent in one write, so the second line must come from bytes already buffered by
    // the first ReadLine or still waiting in the socket.
    ASSERT_TRUE(pair.Client->WriteAll("ok\r\nsv\nrest").Ok());
    std::string line;
    ASSERT_TRUE(pair.Server->ReadLine(line, 2000).Ok());
    EXPECT_EQ(line, "ok");
    ASSERT_TRUE(pair.Server->ReadLine(line, 2000).Ok());
    EXPECT_EQ(line, "sv");
    // No line end yet: the line times out and the bytes stay.
    EXPECT_EQ(pair.Server->ReadLine(line, 1).Status, TSocketStatus::Timeout);
    std::string data;
    ASSERT_TRUE(pair.Server->ReadAvailable(data, 2000).Ok());
    EXPECT_EQ(data, "rest");
}

TEST(TTcpSocket, ReadsTellTimeoutFromAClosedPeer) {
    TPair pair;
    std::string data;
    // A timeout of 0 only polls. Finding nothing is a timeout and leaves the connection usable.
    EXPECT_EQ(pair.Server->ReadAvailable(data, 0).Status, TSocketStatus::Timeout);
    EXPECT_TRUE(pair.Server->IsConnected());
    EXPECT_FALSE(pair.Server->PeerGone());
    pair.Client.reset();
    // Seen without reading, for a connection this side only writes to.
    EXPECT_TRUE(pair.Server->PeerGone());
    EXPECT_EQ(pair.Server->ReadAvailable(data, 2000).Status, TSocketStatus::Closed);
    EXPECT_FALSE(pair.Server->IsConnected());
    EXPECT_EQ(pair.Server->ReadLine(data, 2000).Status, TSocketStatus::Closed);
}

TEST(TTcpSocket, ShutdownFromAnotherThreadWakesAWaitingRead) {
    TPair pair;
    TSocketResult r;
    std::thread reader([&] {
        std::string data;
        r = pair.Server->ReadAvailable(data, 60000);
    });
    // This may happen before the reader starts to wait or during the wait, and both must end as
    // Closed. The result is read only after join, so the two threads never touch it together.
    pair.Server->Shutdown();
    reader.join();
    EXPECT_EQ(r.Status, TSocketStatus::Closed);
}

TEST(TTcpSocket, ARefusedConnectCarriesItsErrno) {
    std::uint16_t port = 0;
    {
        // The listener is opened only to get a port number and closed at the end of the block, so
        // nothing listens there when the connect is tried.
        TTcpListener gone;
        ASSERT_TRUE(gone.Listen(0).Ok());
        port = gone.Port();
    }
    TSocketResult r;
    auto c = TTcpConnection::Connect("127.0.0.1", port, 2000, r);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(r.Status, TSocketStatus::Error);
    EXPECT_EQ(r.ErrorCode, ECONNREFUSED);
    EXPECT_EQ(r.ErrorText, SocketErrorText(ECONNREFUSED));
}

TEST(TTcpSocket, AListenerStoppedFromAnotherThreadEndsItsAccept) {
    TTcpListener listener;
    ASSERT_TRUE(listener.Listen(0).Ok());
    TSocketResult r;
    std::thread acceptor([&] { listener.Accept(60000, r); });
    listener.Shutdown();
    acceptor.join();
    EXPECT_EQ(r.Status, TSocketStatus::Closed);
    EXPECT_FALSE(listener.IsListening());
}

// A line may hold maxLength bytes before its end. A longer one fails at once,
// however it ends, whether its bytes come together or one by one; an unended
// line within the limit (its CR may still get its LF) only times out.
TEST(TTcpSocket, LinesLongerThanTheLimitFailAtOnce) {
    constexpr std::size_t CMax = 8;
    struct TCase {
        std::string Bytes;
        TSocketStatus Status;
        std::string Line;
    };
    // Only the CR directly before the LF belongs to the line end: "1234567\r\r\n" keeps its first
    // CR and has exactly 8 bytes. In "12345678\rx" the CR turns out to be content, the ninth byte,
    // so the line is too long.
    const TCase cases[] = {
        {"12345678\r\n", TSocketStatus::Ok, "12345678"},   {"12345678\n", TSocketStatus::Ok, "12345678"},
        {"1234567\r\r\n", TSocketStatus::Ok, "1234567\r"}, {"12345678\rx\n", TSocketStatus::Error, ""},
        {"123456789\n", TSocketStatus::Error, ""},         {"123456789", TSocketStatus::Error, ""},
        {"12345678\r", TSocketStatus::Timeout, ""},
    };
    for (const bool oneByOne : {false, true})
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Bytes + (oneByOne ? " one by one" : " together"));
            TPair pair;
            if (oneByOne)
                for (const char b : c.Bytes) {
                    ASSERT_TRUE(pair.Client->WriteAll(std::string(1, b)).Ok());
                    // The pause makes it likely that the bytes arrive in separate reads, which
                    // exercises the check on a partly filled buffer.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            else
                ASSERT_TRUE(pair.Client->WriteAll(c.Bytes).Ok());
            std::string line;
            const TSocketResult r = pair.Server->ReadLine(line, 300, CMax);
            EXPECT_EQ(r.Status, c.Status);
            EXPECT_EQ(line, c.Line);
            if (c.Status == TSocketStatus::Error) {
                EXPECT_EQ(r.ErrorCode, EMSGSIZE);
                EXPECT_EQ(r.ErrorText, "Line longer than 8 bytes");
                // An overlong line also ends the connection, as the rest of it could not be told
                // from the next line.
                EXPECT_FALSE(pair.Server->IsConnected());
            }
        }
}

TEST(TTcpSocket, DottedAddressesAreDecimalLeadingZerosAndAll) {
    TTcpListener listener;
    ASSERT_TRUE(listener.Listen(0, "127.0.0.10").Ok());
    TSocketResult r;
    // Read as octal, 010 would be 8.
    auto c = TTcpConnection::Connect("127.0.0.010", listener.Port(), 2000, r);
    ASSERT_TRUE(c) << r.ErrorText;
    EXPECT_EQ(c->PeerAddress(), "127.0.0.10");
    // A text of digits and dots is never handed to the resolver.
    EXPECT_FALSE(TTcpConnection::Connect("127.0.0.256", listener.Port(), 2000, r));
    EXPECT_EQ(r.ErrorCode, EHOSTUNREACH);
    // Leading zeros are accepted here as well, and the answer is the local address the system
    // would use to reach the target.
    EXPECT_EQ(LocalAddressTowards("127.000.000.010"), "127.0.0.1");
    EXPECT_EQ(LocalAddressTowards("127.0.0.256"), "");
}
