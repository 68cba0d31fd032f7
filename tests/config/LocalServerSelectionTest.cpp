/*
 * Checks the dialog that chooses whether a local TCP server runs and on which port, and the
 * function that turns the port text into a number. Port 0 means that the system picks one, and the
 * form shows it as "auto". The address line is filled through a fake network object, so the
 * expected texts do not depend on the computer running the tests. Where the dialog runs modally, a
 * timer queued beforehand plays the user.
 */
#include "config/ui/LocalServerSelection.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "config/ConfigCounter.h"
#include "core/QTR_Network.h"

namespace {

// This computer as the dialog sees it: a host name, its addresses, and no tools.
class TLocalNet : public TNetSystem {
public:
    // The empty result stands for a tool that delivers nothing, which leads to the lookup's error
    // text when there are no addresses either.
    TCommandResult Run(const std::string&, const std::vector<std::string>&) override { return {}; }
    std::string LocalHostName() override { return "labhost"; }
    std::vector<std::string> ResolveIPv4(const std::string&) override { return Addresses; }
    // Public, so a test can change the addresses between two calls on the same object.
    std::vector<std::string> Addresses;
};

TEST(LocalServerPortOf, AutoAndWholeNumbersUpTo65535) {
    // Text that is no valid port falls back to 0. A plain cast to 16 bits would turn -1 into
    // 65535, and a lenient parser would read "12.5" as 12.
    const std::pair<const char*, std::uint16_t> cases[] = {{"auto", 0},      {"0", 0},     {"5001", 5001},
                                                           {"65535", 65535}, {"65536", 0}, {"-1", 0},
                                                           {"abc", 0},       {"", 0},      {"12.5", 0}};
    for (const auto& [text, port] : cases)
        EXPECT_EQ(LocalServerPortOf(text), port) << text;
}

TEST(LocalServerSelection, FormControlsAndPresets) {
    TFormLocalServerSelection form;
    EXPECT_EQ(form.windowTitle(), "Local Server Settings");
    EXPECT_EQ(form.size(), QSize(315, 178 - 32));
    EXPECT_TRUE(form.CaptionPanel->isHidden());
    EXPECT_EQ(form.ColorPanel->height(), 8);
    EXPECT_EQ(form.PanelLocalServer->height(), 97);
    EXPECT_EQ(form.BottomPanel->height(), 41);
    EXPECT_EQ(form.cbRunLocalTcpServer->text(), "Run Local TCP-Server on");
    EXPECT_EQ(form.LocalTcpServerPort->text(), "auto");
    EXPECT_EQ(form.LocalTcpServerPort->width(), 57);
    EXPECT_EQ(form.LocalTcpServerPort->toolTip(), "System selects next free port number if auto or 0");
    EXPECT_EQ(form.OkBtn->text(), "Ok");
    EXPECT_EQ(form.CancelBtn->text(), "Cancel");
    EXPECT_EQ(form.findChild<QLabel*>("LabelIP")->text(), "IP:");
    EXPECT_EQ(form.findChild<QLabel*>("LabelPort")->text(), "use Port:");

    form.SetServer(true, 0);
    EXPECT_TRUE(form.GetRunServer());
    EXPECT_EQ(form.LocalTcpServerPort->text(), "auto");
    EXPECT_EQ(form.GetPort(), 0);
    form.SetServer(false, 5001);
    EXPECT_FALSE(form.cbRunLocalTcpServer->isChecked());
    EXPECT_EQ(form.LocalTcpServerPort->text(), "5001");
    EXPECT_EQ(form.GetPort(), 5001);
}

TEST(LocalServerSelection, TheIPLineShowsWhereOtherInstancesReachTheServer) {
    TFormLocalServerSelection form;
    EXPECT_EQ(form.lblLocalIP->text(), "127.0.0.1");
    TLocalNet net;
    net.Addresses = {"192.168.7.42", "10.0.0.9"};
    form.SetServerAddress("127.0.0.1", net);
    EXPECT_EQ(form.lblLocalIP->text(), "127.0.0.1");
    form.SetServerAddress("10.1.2.3", net);
    EXPECT_EQ(form.lblLocalIP->text(), "10.1.2.3");
    form.SetServerAddress("0.0.0.0", net);
    EXPECT_EQ(form.lblLocalIP->text(), "192.168.7.42");
    // No address and no tool to ask: the lookup's reason.
    net.Addresses.clear();
    form.SetServerAddress("0.0.0.0", net);
    EXPECT_EQ(form.lblLocalIP->text(), "Error: executable ifconfig not found");
}

TEST(LocalServerSelection, OkAndCancelAsTheUserEndsIt) {
    TFormLocalServerSelection form;
    form.SetServer(false, 0);
    // Queued before Execute, because Execute does not return until the dialog ends. The callback
    // runs once the dialog's event loop is active.
    QTimer::singleShot(0, &form, [&] {
        form.cbRunLocalTcpServer->setChecked(true);
        form.LocalTcpServerPort->setText("6000");
        form.OkBtn->click();
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_TRUE(form.GetRunServer());
    EXPECT_EQ(form.GetPort(), 6000);

    // The same form is run a second time, so the earlier Ok must not carry over into this result.
    QTimer::singleShot(0, &form, [&] { form.CancelBtn->click(); });
    EXPECT_FALSE(form.Execute());

    form.SetServer(true, 5001);
    TLocalNet net;
    net.Addresses = {"192.168.7.42"};
    form.SetServerAddress("0.0.0.0", net);
    SaveRendering(form, "LocalServerSelection.png");
}

} // namespace
