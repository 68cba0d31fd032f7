#include "service/OVN_TcpReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"
#include "protocol/OVN_ReportText.h"
#include "service/DataServiceKit.h"
#include "service/OVN_TcpProtocol.h"
#include "service/OVN_TcpServer.h"

namespace {

TEST(TcpReceiver, HexPhaseLinesAreConvertedOnlyWhenWhole) {
    TLogCapture logs;
    TOVN_TcpReceiver receiver(logs.Id(), "127.0.0.1", 1, nullptr);
    // A header word with bit 0 set and one 16-byte phase record.
    const std::string record = "4001" + std::string("00000001000000020000000300000004");
    const std::string expected = ConvertFPGAPhaseReport(HexToBytes(record), 0x4000, DefaultFormatSettings());
    EXPECT_EQ(receiver.GetFromFpgaString(record), expected);
    EXPECT_EQ(expected.substr(0, 4), "4000");
    for (const char* unchanged : {"7F51;3;x", "40012",
                                  "4001"
                                  "00",
                                  "4001zz"})
        EXPECT_EQ(receiver.GetFromFpgaString(unchanged), unchanged);
    // A header without records is a line without values.
    EXPECT_EQ(receiver.GetFromFpgaString("4001"), "4000");
    EXPECT_NE(
        logs.Text().find("TcpReceiver.GetFromFpgaString: no phase record line, passed as it is: 7F51;3;x"),
        std::string::npos);
}

// A scripted server that connects back for CONNECT and sends what the test gives.
class TScriptedReceiverTest : public ::testing::Test {
protected:
    std::string Script(const std::string& request) {
        if (request.rfind("CONNECT", 0) != 0) return "OK";
        std::lock_guard<std::mutex> g(Lock);
        if (Back) Back(TScriptedServer::DataAddress(request));
        return "OK";
    }
    void Keep(std::unique_ptr<TTcpConnection> c) {
        ASSERT_TRUE(c);
        Connections.push_back(std::move(c));
    }

    TLogCapture Logs;
    std::mutex Lock;
    std::function<void(const std::string& dataAddress)> Back;
    std::vector<std::unique_ptr<TTcpConnection>> Connections;
    TScriptedServer Server{[this](const std::string& r) { return Script(r); }};
    TSinkRecord Sink;
    TOVN_TcpReceiver Receiver{Logs.Id(), "127.0.0.1", Server.Port(),
                              [this](const std::string& text) { Sink.Take(text); }};
};

TEST_F(TScriptedReceiverTest, DataOnlyFromTheServerAfterItsAuthenticationLine) {
    Back = [this](const std::string& address) {
        auto c = TScriptedServer::ConnectBack(address);
        c->WriteAll("hello\r\n" + std::string(CTcpAuthLine) + "\r\n");
        c->WriteAll("7001;V1\r\n7901;a\r\n7F51;3;x\r\n4000;1\r\n");
        Keep(std::move(c));
    };
    ASSERT_TRUE(Receiver.OpenPort());
    ASSERT_TRUE(WaitFor([&] { return Sink.Get().size() >= 4; }));
    EXPECT_EQ(Sink.Get(), (std::vector<std::string>{"7001;V1", "7901;a", "7F51;3;x", "4000;1"}));
    EXPECT_NE(Logs.Text().find("TcpReceiver.ServerExecuteLine: not an AUTH-String=hello"), std::string::npos);

    // Another connection after the authentication is not the server's: its
    // lines are ignored, logged once. Beyond a few such connections more are
    // closed at once.
    auto late = TScriptedServer::ConnectBack("127.0.0.1:" + std::to_string(Receiver.GetDataPort()));
    ASSERT_TRUE(late);
    late->WriteAll("0000;late\r\n0000;later\r\n");
    EXPECT_TRUE(
        WaitFor([&] { return Logs.Text().find("ignore data, NOT from TCP-Server") != std::string::npos; }));
    std::vector<std::unique_ptr<TTcpConnection>> crowd;
    for (int i = 0; i < 8; ++i)
        crowd.push_back(TScriptedServer::ConnectBack("127.0.0.1:" + std::to_string(Receiver.GetDataPort())));
    std::string bytes;
    EXPECT_TRUE(WaitFor([&] {
        return std::count_if(crowd.begin(), crowd.end(), [&](auto& c) {
                   return c->ReadAvailable(bytes, 0).Status == TSocketStatus::Closed;
               }) >= 6;
    }));
    EXPECT_EQ(late->ReadAvailable(bytes, 0).Status, TSocketStatus::Timeout);
    {
        const std::string log = Logs.Text();
        EXPECT_EQ(Occurrences(log, "ignore data, NOT from TCP-Server"), 1);
        EXPECT_NE(log.find("TcpReceiver.DataServer: connection limit reached"), std::string::npos);
    }
    {
        std::lock_guard<std::mutex> g(Lock);
        Connections.front()->WriteAll("0000;on\r\n");
    }
    ASSERT_TRUE(WaitFor([&] { return Sink.Get().size() == 5; }));
    EXPECT_EQ(Sink.Get().back(), "0000;on");
}

TEST_F(TScriptedReceiverTest, APeerOnAnotherAddressFailsCheckPeer) {
    Back = [this](const std::string& address) {
        auto c = TScriptedServer::ConnectBack(address, "127.0.0.2");
        c->WriteAll(std::string(CTcpAuthLine) + "\r\n0000;foreign\r\n");
        Keep(std::move(c));
    };
    ASSERT_TRUE(Receiver.OpenPort());
    EXPECT_TRUE(
        WaitFor([&] { return Logs.Text().find("TcpReceiver.CheckPeer FALSE") != std::string::npos; }));
    EXPECT_NE(Logs.Text().find("TCP-Server-IP=127.0.0.1"), std::string::npos);
    EXPECT_TRUE(Sink.Get().empty());
    // Nothing from there is ever taken: the connection is closed, not kept and polled.
    std::string rest;
    {
        std::lock_guard<std::mutex> g(Lock);
        ASSERT_EQ(Connections.size(), 1u);
        EXPECT_EQ(Connections[0]->ReadAvailable(rest, CWaitMs).Status, TSocketStatus::Closed);
    }
    // The data port listens only where the server reaches it.
    EXPECT_EQ(Receiver.GetListenAddress(), "127.0.0.1");
    TSocketResult r;
    EXPECT_FALSE(TTcpConnection::Connect("127.0.0.2", Receiver.GetDataPort(), CWaitMs, r));
}

TEST_F(TScriptedReceiverTest, FailedOpensLeaveNoListener) {
    TReceiverTiming fast;
    fast.RequestTimeoutMs = 300;
    struct TCase {
        std::string Answer;
        OVN_Result Code;
        std::string Text; // "<request>" stands for the request line
    };
    const TCase cases[] = {
        {"ERR mode not available: x", OVN_Err_RequestDenied,
         "Request <request> failed: ERR mode not available: x"},
        {TScriptedServer::CNoAnswer, OVN_Err_RequestTimeout, "CONNECT-Request timed out"},
        {"", OVN_Err_RequestTimeout, "CONNECT-Request timed out"},
    };
    for (const TCase& c : cases) {
        TScriptedServer refusing([&](const std::string&) { return c.Answer; });
        TOVN_TcpReceiver receiver(Logs.Id(), "127.0.0.1", refusing.Port(), nullptr, fast);
        EXPECT_FALSE(receiver.OpenPort());
        EXPECT_FALSE(receiver.IsOpened());
        EXPECT_EQ(receiver.GetErrorCode(), c.Code);
        std::string text = c.Text;
        if (text.find("<request>") != std::string::npos)
            text.replace(text.find("<request>"), 9, refusing.Requests().at(0));
        EXPECT_EQ(receiver.GetErrorText(), text);
        TSocketResult r;
        EXPECT_FALSE(TTcpConnection::Connect("127.0.0.1", receiver.GetDataPort(), CWaitMs, r));
    }
    TOVN_TcpReceiver nobody(Logs.Id(), "127.0.0.1", ClosedPort(), nullptr, fast);
    EXPECT_FALSE(nobody.OpenPort());
    EXPECT_EQ(nobody.GetErrorCode(), OVN_Err_ConnectFailed);
    EXPECT_EQ(nobody.GetErrorText(), "TcpReceiver.SocketError(111): Connection refused");
}

// A line may hold 16384 bytes before its end. A longer one fails the data
// connection however it ends, or as soon as the limit passes without an end; a
// line cut off by the server's close is no line.
TEST(TcpReceiverLines, OverlongAndUnendedLinesOnTheDataConnection) {
    TLogCapture logs;
    const std::string full = "0000" + std::string(16380, 'A');
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool CloseAfter;
        OVN_Result Code;
    };
    const TCase cases[] = {
        {"16384 bytes, CR LF", full + "\r\n", false, OVN_No_Err},
        {"16384 bytes, CR, one more, LF", full + "\r" + "x\n", false, OVN_Err_ReceiveServerFailed},
        {"16385 bytes, LF", full + "x\n", false, OVN_Err_ReceiveServerFailed},
        {"16385 bytes, no end yet", full + "x", false, OVN_Err_ReceiveServerFailed},
        {"a short line cut by the close", "0000;cut", true, OVN_Err_ServerDown},
    };
    int authenticated = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::mutex lock;
        std::unique_ptr<TTcpConnection> data;
        TScriptedServer server([&](const std::string& request) {
            std::lock_guard<std::mutex> g(lock);
            if (request.rfind("CONNECT", 0) == 0) {
                data = TScriptedServer::ConnectBack(TScriptedServer::DataAddress(request));
                data->WriteAll(std::string(CTcpAuthLine) + "\r\n");
            }
            return std::string("OK");
        });
        TSinkRecord sink;
        TOVN_TcpReceiver receiver(logs.Id(), "127.0.0.1", server.Port(),
                                  [&](const std::string& text) { sink.Take(text); });
        ASSERT_TRUE(receiver.OpenPort());
        // The authentication line first, then the case.
        ++authenticated;
        ASSERT_TRUE(
            WaitFor([&] { return Occurrences(logs.Text(), "AUTH-String received") == authenticated; }));
        {
            std::lock_guard<std::mutex> g(lock);
            data->WriteAll(c.Bytes);
            if (c.CloseAfter) data.reset();
        }
        if (c.Code == OVN_No_Err) {
            ASSERT_TRUE(WaitFor([&] { return !sink.Get().empty(); }));
            EXPECT_EQ(sink.Get(), std::vector<std::string>{full});
            EXPECT_EQ(receiver.GetErrorCode(), OVN_No_Err);
            continue;
        }
        // At once, not when a line that never ends would time out.
        EXPECT_TRUE(WaitFor([&] { return receiver.GetErrorCode() == c.Code; }, 1000))
            << receiver.GetErrorText();
        EXPECT_TRUE(sink.Get().empty());
        // The code is set before the sink hears of it.
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> g(sink.Lock);
            return sink.Failures >= 1;
        }));
    }
    EXPECT_NE(logs.Text().find("TcpReceiver.ServerExecuteLine: line longer than 16384 bytes"),
              std::string::npos);

    // An answer longer than a line fails the request; it is never shown as a refusal text.
    TScriptedServer chatty([](const std::string&) { return std::string(20000, 'E'); });
    TOVN_TcpReceiver receiver(logs.Id(), "127.0.0.1", chatty.Port(), nullptr);
    EXPECT_FALSE(receiver.OpenPort());
    EXPECT_EQ(receiver.GetErrorCode(), OVN_Err_RequestFailed);
    EXPECT_EQ(receiver.GetErrorText(), "Line longer than 16384 bytes");
}

// Stored data of one hour from an in-process server, through a ring whose free
// space the test sets.
class ReceiverArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server = StoringServer(Logs.Id(), Folder.Dir(), Now);
        Now = At(31, 10, 0, 10);
        // Items of every length, about 30000 bytes in one minute.
        for (int n = 0; Data.size() < 30000; ++n) {
            const std::size_t length = 1 + (n * 37) % 255;
            std::string item(1, static_cast<char>(length));
            item += std::string(length, static_cast<char>(n));
            Data += item;
            Server->AddStoreData(item);
        }
        Now = At(31, 10, 1, 10);
        Server->AddStoreData(std::string("\x01z", 2));
        Data += std::string("\x01z", 2);
        Now = At(31, 11, 0, 10);
        Server->AddStoreData(std::string("\x01y", 2));
    }

    TLogCapture Logs;
    TTempFolder Folder{"receiverarchive"};
    TDateTime Now = 0;
    std::unique_ptr<TOVN_TcpServer> Server;
    std::string Data;
};

TEST_F(ReceiverArchiveTest, ChunksFitTheRoomAndCarryWholeItems) {
    TSinkRecord sink;
    TReceiverTiming timing;
    timing.RoomWaitMs = 10;
    timing.SilenceMs = 300;
    TOVN_TcpReceiver receiver(
        Logs.Id(), "127.0.0.1", Server->GetPort(), [&](const std::string& text) { sink.Take(text); }, timing);
    std::atomic<int> full{3};
    // No room for the first three looks, then 5000 bytes.
    ASSERT_TRUE(receiver.OpenArchive([&] { return full-- > 0 ? 0u : 5000u; }, At(31, 10, 0, 0), 0));
    std::string received;
    ASSERT_TRUE(WaitFor([&] {
        receiver.CheckDataTransferInterrupted();
        received.clear();
        for (const std::string& chunk : sink.Get())
            received += chunk;
        return received.size() >= Data.size() + 2;
    }));
    // The record of 10:00 and the one of 10:01 (its single item).
    EXPECT_EQ(received, Data + std::string("\x01y", 2));
    for (const std::string& chunk : sink.Get()) {
        EXPECT_LE(chunk.size(), 5000u);
        EXPECT_EQ(WholeItemsLength(chunk), chunk.size());
    }
    EXPECT_GE(sink.Get().size(), 7u);
    EXPECT_NE(Logs.Text().find("TOVN_TcpReceiver.ServerExecuteArchive.Sleep(10), freeSpace=0"),
              std::string::npos);
    // Without an end only the hour of the start is asked for; it ends once the data stop.
    EXPECT_TRUE(WaitFor([&] { return receiver.CheckDataTransferInterrupted(); }));
    EXPECT_EQ(receiver.GetErrorCode(), OVN_Err_EndOfFile);
    EXPECT_EQ(receiver.GetErrorText(), "End of archive data");
}

} // namespace
