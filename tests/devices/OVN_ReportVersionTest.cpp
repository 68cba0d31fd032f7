/*
 * These tests feed firmware version reports to a TOVN_ReportDevice and check the return value, the
 * parsed fields and the log text. Binary reports carry a two-byte header, while text report lines
 * spell the same header as hex digits. Table-driven tests build a fresh fake device and reader per
 * row, so no row inherits fields from another. Where logging is checked, the TLogCapture is
 * created first because its id goes into the device constructor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/OVN_Report.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Prepends the header the extractors require; a second byte of 0x02 makes ExtractFirmware reject
// the report before it looks at the text.
std::string VersionReport(const std::string& text) { return Bytes({0x70, 0x01}) + text; }

}  // namespace

TEST(TOVN_ReportDevice, ExtractFirmwareReadsColdFireVersionTexts)
{
    struct TCase {
        const char* Text;
        // Follows the version number rather than the whole text: the ZR9 row has no number and
        // fails, yet its feature bits and date are still filled in.
        bool Ok;
        std::int32_t Version;
        // Type bits combined with option letters. PHM gives 0x0001, and U, S and F add 0x0002,
        // 0x0004 and 0x4000, so "PHM: 55 USF" yields 0x4007. An unknown type or unparsable text
        // gives 0x8000. The letters count only when CF follows, which is why "PHM: 19 U" alone
        // stays 0x0001.
        std::uint16_t Feature;
        const char* Date;
        const char* FPGA;
        // Parsed as hexadecimal, with -1 meaning none was found. Its position varies: third piece
        // after the slash in the version 41 row, second in the version 55 row, where the IP
        // follows it.
        std::int32_t Serial;
        const char* IP;
    };
    const std::vector<TCase> cases = {
        {"VERSION PHM: 19 U CF 2014-03-12 rest", true, 19, 0x0003, "2014-03-12", "", -1, ""},
        {"VERSION QPX: 41 CF 2020-01-01 / FPGA1 / x / 0001ABCD", true, 41, 0x2001, "2020-01-01", "FPGA1", 0x1ABCD,
         ""},
        {"VERSION ZR9: S CF d", false, -1, 0x000C, "d", "", -1, ""},
        {"VERSION PHM: 55 USF CF 2022-05-05 / 220315.1A / 00012345 / 192.168.1.10 / x", true, 55, 0x4007,
         "2022-05-05", "220315.1A", 0x12345, "192.168.1.10"},
        // Below firmware 40 the pieces carry no serial number.
        {"VERSION IVC: 39 CF 2019-01-01 / F2 / 00000010 / 1", true, 39, 0x0002, "2019-01-01", "F2", -1, ""},
        {"VERSION RawPHM: 20 CF 2015-02-02", true, 20, 0x0001, "2015-02-02", "", -1, ""},
        {"VERSION XYZ: 12 U CF 2000-01-01", true, 12, 0x8002, "2000-01-01", "", -1, ""},
        {"VERSION PHM: 19 CF 2014-03-12\r\n", true, 19, 0x0001, "2014-03-12", "", -1, ""},
        {"VERSION PHM: 19 U", true, 19, 0x0001, "", "", -1, ""},
        {"PHM: 19 U CF 2014-03-12", false, -1, 0x8000, "", "", -1, ""},
        {"VERSION PHM 19 U CF 2014-03-12", false, -1, 0x8000, "", "", -1, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TFakeDevice dev(OVN_CDC, ptColdfire);
        RD rd(&dev);
        EXPECT_EQ(rd.ExtractFirmware(VersionReport(c.Text)), c.Ok);
        EXPECT_EQ(rd.FFirmwareVersion, c.Version);
        EXPECT_EQ(rd.FHardFeature, c.Feature);
        EXPECT_EQ(rd.FDate, c.Date);
        EXPECT_EQ(rd.FFPGAVersion, c.FPGA);
        EXPECT_EQ(rd.FSerialNumber, c.Serial);
        EXPECT_EQ(rd.FIP, c.IP);
    }
}

TEST(TOVN_ReportDevice, ExtractFirmwareSetsTheDeviceFeatureAndIgnoresOtherReports)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    RD rd(&dev);
    EXPECT_TRUE(rd.ExtractFirmware(VersionReport("VERSION PHM: 19 U CF 2014-03-12\r")));
    EXPECT_EQ(dev.HardFeature, 0x0003);
    EXPECT_EQ(rd.FVersionString, "PHM: 19 U CF 2014-03-12");
    EXPECT_TRUE(Contains(log.Text(), ".GetReport: VERSIONPHM: 19 U CF 2014-03-12"));
    EXPECT_TRUE(Contains(log.Text(), ".ExtractFirmware Version: 19 Date: 2014-03-12"));

    // Wrong second byte, truncated header and empty report. The reader is reused on purpose: a
    // rejected report must leave the version 19 from the earlier call in place.
    for (const std::string& other : {Bytes({0x70, 0x02}) + "VERSION PHM: 20 CF x", Bytes({0x70}), std::string()}) {
        EXPECT_FALSE(rd.ExtractFirmware(other));
        EXPECT_EQ(rd.FFirmwareVersion, 19);
    }

    // With a valid header but unknown text the call still fails, yet FVersionString is
    // overwritten, so a false result does not mean that all fields kept their old values.
    EXPECT_FALSE(rd.ExtractFirmware(VersionReport("garbage")));
    EXPECT_TRUE(Contains(log.Text(), ".ExtractFirmware: unknown version string=garbage"));
    EXPECT_EQ(rd.FVersionString, "garbage");
}

TEST(TOVN_ReportDevice, VersionOfATextReportLine)
{
    struct TCase {
        const char* Line;
        bool Ok;
        std::int32_t Version;
        std::uint16_t Feature;
        const char* LogPart;
    };
    // The 7002 row is dropped before parsing and leaves the feature at 0, whereas a 7001 line with
    // unreadable text sets 0x8000. In the IVC row the pieces after the date are ignored, so FPGA
    // version and serial number keep their defaults.
    const std::vector<TCase> cases = {
        {"7001VERSION PHM: 19 U CF 2014-03-12 ", true, 19, 0x0003,
         ".ExtractFirmwareVersionDateTextReport Version: 19 Date: 2014-03-12 HardFeature=0003"},
        {"7001VERSION IVC: 33 F CF 2018-12-01 / F2 / 1", true, 33, 0x4002, "Date: 2018-12-01 HardFeature=4002"},
        {"7001VERSION no version", false, -1, 0x8000,
         ".ExtractFirmwareVersionDateTextReport: unknown version string=7001VERSION no version"},
        {"7002VERSION PHM: 19 CF x", false, -1, 0, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        TLogCapture log;
        TFakeDevice dev(OVN_TxtFile, ptUnknown, log.Id());
        RD rd(&dev);
        EXPECT_EQ(rd.ExtractFirmwareVersionDateTextReport(c.Line), c.Ok);
        EXPECT_EQ(rd.FFirmwareVersion, c.Version);
        EXPECT_EQ(rd.FHardFeature, c.Feature);
        EXPECT_EQ(rd.FFPGAVersion, "");
        EXPECT_EQ(rd.FSerialNumber, -1);
        // Null marks a row without an expected message; building a std::string from it for
        // Contains would be undefined behaviour.
        if (c.LogPart) {
            EXPECT_TRUE(Contains(log.Text(), c.LogPart)) << log.Text();
        }
        if (c.Ok) {
            EXPECT_EQ(dev.HardFeature, c.Feature);
        }
    }
}

TEST(TOVN_ReportDevice, EspExtractFirmwareReadsTheModuleVersionText)
{
    TLogCapture log;
    TFakeDevice dev(OVN_Remote, ptESP, log.Id());
    // The text supplies its feature piece just as the string "H", so the numeric FHardFeature
    // expected below has to match this preset device value.
    dev.HardFeature = 0x4001;
    RD rd(&dev);
    EXPECT_TRUE(rd.ESPExtractFirmware(
        VersionReport(" H / 00A1B2C3 2 / FW: X-1.09 240826 / HW: F1 / IP: 0A01A8C0\r\n")));
    EXPECT_EQ(rd.FVersionString, "H / 00A1B2C3 2 / FW: X-1.09 240826 / HW: F1 / IP: 0A01A8C0");
    EXPECT_EQ(rd.FHardFeatureString, "H");
    EXPECT_EQ(rd.FHardFeature, 0x4001);
    EXPECT_EQ(rd.FSerialNumber, 0x00A1B2C3);
    EXPECT_EQ(rd.FUserID, 2);
    EXPECT_EQ(rd.FFWString, "X-1.09 240826");
    EXPECT_EQ(rd.FMajor, 1);
    EXPECT_EQ(rd.FMinor, 9);
    // Computed as major * 100 + minor: 1.09 becomes 1 * 100 + 9 = 109.
    EXPECT_EQ(rd.FFirmwareVersion, 109);
    EXPECT_EQ(rd.FFWVersionText, "1.09");
    EXPECT_EQ(rd.FDate, "240826");
    EXPECT_EQ(rd.FFPGAVersion, "F1");
    // The hex digits hold the address with its last octet first: 0A 01 A8 C0 reads backwards as
    // 192.168.1.10.
    EXPECT_EQ(rd.FIP, "192.168.1.10");
    EXPECT_TRUE(Contains(log.Text(), ".ESPExtractFirmware SerialNumber=00A1B2C3"));
    EXPECT_TRUE(Contains(log.Text(), ".ESPExtractFirmware: IP=192.168.1.10"));
}

TEST(TOVN_ReportDevice, EspExtractFirmwareStopsAtMissingOrBadPieces)
{
    struct TCase {
        const char* Text;
        bool Ok;
        std::int32_t Serial;
        std::uint8_t User;
        std::int32_t Version;
        std::vector<const char*> LogParts;
    };
    // A bad piece is logged and parsing moves on, so the third row collects five messages from one
    // call. User 300 does not fit in a uint8_t and stays 255. Major 21474837 is refused because
    // times 100 it exceeds the int32 maximum of 2147483647. Minor stops at 99, since 2.100 would
    // otherwise give 300, the same as 3.00. When the minor is bad, the major's share of 200 is
    // already stored.
    const std::vector<TCase> cases = {
        {"H / 00A1B2C3 2", false, 0x00A1B2C3, 2, -1, {".ESPExtractFirmware UserID=2"}},
        {"\r\n", false, -1, 255, -1, {".ESPExtractFirmware: empty VersionString"}},
        {"H / zz x / FW 1.2 / XW: 1 / IP: q",
         false,
         -1,
         255,
         -1,
         {".ESPExtractFirmware invalid SerialNumber=zz", ".ESPExtractFirmware invalid UserID=x",
          ".ESPExtractFirmware invalid FW=FW 1.2", ".ESPExtractFirmware invalid HW=XW: 1",
          ".ESPExtractFirmware invalid IP=IP: q"}},
        {"H / 1 300 / FW: A-2.x", false, 1, 255, 200,
         {".ESPExtractFirmware invalid UserID=300", ".ESPExtractFirmware: invalid minor="}},
        {"H / 1 1 / FW: A-y.05 d", true, 1, 1, -1, {".ESPExtractFirmware: invalid major=y"}},
        // Numbers no firmware carries would overflow major * 100 + minor.
        {"H / 1 1 / FW: A-2147483600.05 d", true, 1, 1, -1, {".ESPExtractFirmware: invalid major=2147483600"}},
        {"H / 1 1 / FW: A-21474837.05 d", true, 1, 1, -1, {".ESPExtractFirmware: invalid major=21474837"}},
        {"H / 1 1 / FW: A-2.2147483647 d", false, 1, 1, 200, {".ESPExtractFirmware: invalid minor=2147483647"}},
        {"H / 1 1 / FW: A-2.100 d", false, 1, 1, 200, {".ESPExtractFirmware: invalid minor=100"}},
        {"H / 1 1 / FW: A-9999.99 d", true, 1, 1, 999999, {".ESPExtractFirmware: minor=99"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TLogCapture log;
        TFakeDevice dev(OVN_Remote, ptESP, log.Id());
        RD rd(&dev);
        EXPECT_EQ(rd.ESPExtractFirmware(VersionReport(c.Text)), c.Ok);
        EXPECT_EQ(rd.FSerialNumber, c.Serial);
        EXPECT_EQ(rd.FUserID, c.User);
        EXPECT_EQ(rd.FFirmwareVersion, c.Version);
        for (const char* part : c.LogParts)
            EXPECT_TRUE(Contains(log.Text(), part)) << part;
    }
}

TEST(TOVN_ReportDevice, ExtractUserIdReadsTheDigitAfterUser)
{
    struct TCase {
        std::string Report;
        bool Ok;
        std::uint8_t User;
    };
    const std::vector<TCase> cases = {
        {VersionReport("VERSION PHM: 60 CF 2021-01-01 User3"), true, 3},
        {VersionReport("VERSION PHM: 60 CF 2021-01-01 UserX"), false, 255},
        {VersionReport("VERSION PHM: 60 CF 2021-01-01 User"), false, 255},
        {VersionReport("PHM: 60 CF 2021-01-01 User3"), false, 255},
        {Bytes({0x79, 0x01}), false, 255},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Report);
        TLogCapture log;
        TFakeDevice dev(OVN_Remote, ptColdfire, log.Id());
        RD rd(&dev);
        // Starts at the value expected for failures, so those rows pass whether the call leaves it
        // alone or writes 255.
        std::uint8_t user = 255;
        EXPECT_EQ(rd.ExtractUserID(c.Report, user), c.Ok);
        EXPECT_EQ(user, c.User);
        const bool failureLogged = Contains(log.Text(), ".ExtractUserID failed");
        // A failure is logged only if both VERSION and User are present but no digit follows. The
        // comparison works both ways, so an unexpected message for the other rows fails the test
        // too.
        EXPECT_EQ(failureLogged, !c.Ok && Contains(c.Report, "VERSION") && Contains(c.Report, "User"));
    }
}
