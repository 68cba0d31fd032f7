/*
 * Checks the device information dialog against a session list holding real session objects whose
 * hardware is faked or simulated. The fixture rebuilds the session lists and the source layer
 * around each test. AddCounter opens a session and hands it to the registry, and Device builds the
 * record passed to the form's SetDevice. Tests then read the widgets directly, call the button
 * handlers, and look at the bytes that reached the fake device. The source device factory is
 * shared global state, so it is saved before a test and put back afterwards.
 */
#include "config/ui/DevicesInfo.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

#include "config/ConfigCounter.h"
#include "core/App_Settings.h"
#include "core/OVN_DeviceInfo.h"
#include "fakes/FakeDevice.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

// In hexadecimal 1234 is 4D2, which is why the window title is expected to end in 000004D2.
constexpr std::int32_t CSerial = 1234;

// Counter sessions in the session list, each opened through the source layer
// on a scripted ColdFire counter (or on the simulator).
class DevicesInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateSessionLists();
        Multi_Finalize();
        FSaved = DefaultSourceDeviceFactory();
        Multi_Initialize();
    }
    // Sessions are closed while the registry still holds them; the lists are freed next, then the
    // source layer, and the factory is restored last so that a replaced Simulator cannot leak into
    // the next test.
    void TearDown() override {
        TSessionRegistry* registry = GetSessionRegistry();
        for (std::int32_t i = 0; i < registry->Count(); ++i)
            if (auto* counter = GetOVNSession(i)) counter->CloseDevice(true);
        FreeSessionLists();
        Multi_Finalize();
        DefaultSourceDeviceFactory() = FSaved;
    }

    // The Simulator hook has to be in place before OpenDevice runs, and it stays in the global
    // factory until the next call replaces it. The registry takes ownership of the session, so the
    // returned reference is good only until the lists are freed.
    TOVNSessionItem& AddCounter(std::int32_t connectionType, const std::string& name,
                                bool simulator = false) {
        if (simulator) {
            DefaultSourceDeviceFactory().Simulator = FSaved.Simulator;
        } else {
            DefaultSourceDeviceFactory().Simulator = [this](const TSourceDeviceArgs& a) {
                auto d = std::make_unique<TFakeDevice>(OVN_HID, ptColdfire, a.LogId);
                d->FirmwareVersion = 45;
                d->SerialNumberValue = CSerial;
                // Keeps a plain pointer before ownership moves to the caller, so that a test can
                // inspect the device later.
                Devices.push_back(d.get());
                return std::unique_ptr<TOVN_BaseDevice>(std::move(d));
            };
        }
        // Read before the session is added, so the first session gets index 0 and the second index
        // 1.
        const std::int32_t index = GetSessionRegistry()->Count();
        auto session = std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr);
        session->SetOpenParams("DemoData", connectionType, 0x00FF00, name);
        std::string error;
        EXPECT_TRUE(session->OpenDevice(error)) << error;
        TOVNSessionItem& raw = *session;
        GetSessionRegistry()->Add(std::move(session));
        return raw;
    }
    // Lets the session's source write what it queued.
    static void Pump(TOVNSessionItem& session) {
        for (int i = 0; i < 5; ++i)
            session.GetReport();
    }
    // The two text sets differ in their prefix, so a label shows which set it was filled from.
    // Slots count from 1, while the form's UserLabels count from 0.
    std::unique_ptr<TOVN_DeviceInfo> Device(std::uint8_t peer, std::int32_t serial = CSerial) {
        auto d = std::make_unique<TOVN_DeviceInfo>();
        d->SetSerialNumber(serial);
        d->SetPeerType(peer);
        d->SetHardFeature(0x4041);
        d->SetText("192.168.1.50");
        for (int slot = 1; slot <= 4; ++slot) {
            d->SetUserText(slot, "net user " + std::to_string(slot));
            d->SetUserTextAlt(slot, "usb user " + std::to_string(slot));
        }
        return d;
    }

    TFormDevicesInfo Form;
    // Non-owning, in the order of creation; simulated sessions add no entry.
    std::vector<TFakeDevice*> Devices;

private:
    // A copy, not a reference, so AddCounter's changes to the global factory leave it intact.
    TSourceDeviceFactory FSaved;
};

// The same feature word is shown differently per peer type: 1 and 2 use different converters, 3
// ignores the word, and 0 and 4 leave both labels blank.
TEST_F(DevicesInfoTest, CaptionProcessorAndFeaturesByPeerType) {
    const std::uint16_t word = 0x4041;
    const struct {
        std::uint8_t Peer;
        std::string Type;
        std::string Features;
    } cases[] = {{0, "", ""},
                 {1, "PHM", HardwareTypeToStr(word)},
                 {2, "PHM2", HardwareOptionsToStr(word)},
                 {3, "NTD", "NTD"},
                 {4, "", ""}};
    for (const auto& c : cases) {
        const auto device = Device(c.Peer);
        Form.SetDevice(device.get());
        EXPECT_EQ(Form.windowTitle(), "Orvane Device 000004D2");
        EXPECT_EQ(Form.LabelPeerType->text().toStdString(), c.Type) << int(c.Peer);
        EXPECT_EQ(Form.LabelHardwareFeatures->text().toStdString(), c.Features) << int(c.Peer);
        EXPECT_EQ(Form.LabelIPaddress->text(), "192.168.1.50");
    }
    // Without this, the peer 1 row could pass by comparing two empty strings.
    EXPECT_FALSE(HardwareTypeToStr(word).empty());
}

// The open counter reports 1234 but the record carries 99, so no session matches.
TEST_F(DevicesInfoTest, WithoutAConnectedSessionTheListIsEmptyAndTheButtonsOff) {
    AddCounter(ctUSB, "other counter");
    const auto device = Device(2, 99);
    Form.SetDevice(device.get());
    EXPECT_EQ(Form.ListViewSources->topLevelItemCount(), 0);
    EXPECT_FALSE(Form.HasSources);
    EXPECT_FALSE(Form.RequestUserBtn->isEnabled());
    EXPECT_FALSE(Form.ResetDeviceBtn->isEnabled());
    // Calling the handlers directly bypasses the disabled buttons, so the handlers themselves must
    // cope with having no session.
    Form.RequestUserBtnClick();
    Form.ResetDeviceBtnClick();
    EXPECT_EQ(Form.result(), 0);
}

TEST_F(DevicesInfoTest, RowsOfTheDevicesSessionsAndTheirUserTexts) {
    AddCounter(ctUSB, "Lab USB");
    AddCounter(ctNetwork, "Lab net");
    AddCounter(ctUSB, "simulated", true);
    const auto device = Device(2);
    Form.SetDevice(device.get());
    // Three sessions are open, but the simulated one does not belong to this device and gets no
    // row.
    ASSERT_EQ(Form.ListViewSources->topLevelItemCount(), 2);
    QTreeWidgetItem* first = Form.ListViewSources->topLevelItem(0);
    EXPECT_EQ(first->text(0), "A");
    EXPECT_EQ(first->text(1), "Lab USB");
    EXPECT_EQ(first->text(2), "DemoData");
    EXPECT_EQ(Form.ListViewSources->topLevelItem(1)->text(0), "B");
    EXPECT_EQ(Form.ListViewSources->headerItem()->text(2), "Openstring");
    EXPECT_TRUE(Form.RequestUserBtn->isEnabled());
    EXPECT_TRUE(Form.ResetDeviceBtn->isEnabled());
    // A PHM2 seen through USB: the second set; through the network: the first.
    EXPECT_EQ(Form.UserLabels[0]->text(), "usb user 1");
    EXPECT_EQ(Form.UserLabels[3]->text(), "usb user 4");
    Form.ListViewSources->setCurrentItem(Form.ListViewSources->topLevelItem(1));
    EXPECT_EQ(Form.UserLabels[0]->text(), "net user 1");

    // The same device as a PHM shows the first set through USB too.
    const auto phm = Device(1);
    Form.SetDevice(phm.get());
    EXPECT_EQ(Form.UserLabels[1]->text(), "net user 2");
    SaveRendering(Form, "DevicesInfo.png");
}

TEST_F(DevicesInfoTest, UpdateAndResetGoThroughTheSelectedSession) {
    TOVNSessionItem& counter = AddCounter(ctUSB, "Lab USB");
    const auto device = Device(1);
    Form.SetDevice(device.get());
    ASSERT_EQ(Devices.size(), 1u);
    // The counter's own status polls are not the dialog's: only its 0x85 commands count.
    const auto sent = [&] {
        // Written is never cleared, so each call returns all matching commands since the session
        // opened; the last check therefore expects the update command followed by the reset.
        Pump(counter);
        std::vector<std::string> commands;
        for (const std::string& w : Devices[0]->Written)
            if (!w.empty() && w[0] == '\x85') commands.push_back(w);
        return commands;
    };

    // Without a selected row neither does anything.
    Form.ListViewSources->clearSelection();
    Form.RequestUserBtnClick();
    Form.ResetDeviceBtnClick();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(Form.result(), 0);

    Form.ListViewSources->setCurrentItem(Form.ListViewSources->topLevelItem(0));
    Form.RequestUserBtnClick();
    EXPECT_FALSE(Form.RequestUserBtn->isEnabled());
    EXPECT_FALSE(Form.LabelReqUser->isHidden());
    EXPECT_EQ(Form.LabelReqUser->text(), "Running...");
    // The second byte is written \x42 because a literal B after \x85 would be read as another hex
    // digit. P is not one, so "\x85P" below is two bytes.
    EXPECT_EQ(sent(), std::vector<std::string>{std::string("\x85\x42\x01", 3)});

    Form.ResetDeviceBtnClick();
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string("\x85\x42\x01", 3), "\x85P"}));
}

TEST_F(DevicesInfoTest, ASessionThatRefusesLeavesTheDialogAsItWas) {
    TOVNSessionItem& simulated = AddCounter(ctUSB, "simulated", true);
    // Uses the simulator's own serial number so that its session is listed and selected, and the
    // refusal comes from the session, not from an empty list.
    const auto device = Device(1, simulated.GetSerialNumber());
    Form.SetDevice(device.get());
    ASSERT_EQ(Form.ListViewSources->topLevelItemCount(), 1);
    Form.RequestUserBtnClick();
    EXPECT_TRUE(Form.RequestUserBtn->isEnabled());
    EXPECT_TRUE(Form.LabelReqUser->isHidden());
    Form.ResetDeviceBtnClick();
    EXPECT_EQ(Form.result(), 0);
}

TEST_F(DevicesInfoTest, ShowingSelectsTheFirstRowOnce) {
    AddCounter(ctUSB, "Lab USB");
    const auto device = Device(1);
    Form.SetDevice(device.get());
    // In Qt this drops the selection but keeps the current item, so SelectedSession must go by the
    // selection.
    Form.ListViewSources->clearSelection();
    EXPECT_EQ(Form.SelectedSession(), nullptr);
    Form.show();
    EXPECT_NE(Form.SelectedSession(), nullptr);
    // False although a row is listed: after showing, the flag no longer tells whether the list has
    // entries.
    EXPECT_FALSE(Form.HasSources);
    Form.hide();
}

} // namespace
