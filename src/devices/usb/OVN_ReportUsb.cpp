// The read handler of ColdFire counters over USB HID, USB CDC and the network
// module: one framed report per call out of the receive ring.

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_Report.h"
#include "protocol/OVN_UsbFraming.h"

namespace {

std::string Hex2(std::uint8_t b) { return IntToHexText(b, 2); }

}  // namespace

// Works through one frame in fixed stages: settle what the previous call left open (FIgnoreNextBF,
// FMissingBF), take a frame, decode it, remove its bytes from the ring, then act on the content.
// Up to the decoding, frame bytes are only peeked, so a frame that is still incomplete stays in
// the ring and the next call starts again at the same head. An empty report with OVN_No_Err means
// there is nothing to deliver, not a failure.
OVN_Result TOVN_ReportDevice::USBGetReport(std::string& report)
{
    if (IsCommandTurn())
        return ProcessCommand(report);
    report.clear();
    if (FDevice->DemoData) {
        Log(FLogId, FName + ".USBGetReport umschalten auf Demodaten");
        // Replacing GetReport sends later calls made through it straight to the other handler;
        // this call is answered by it as well. Demo data is tested first and so wins over the ESP
        // peer type.
        GetReport = &TOVN_ReportDevice::DemoGetReport;
        return GetReport(report);
    }
    if (FDevice->PeerType == ptESP) {
        Log(FLogId, FName + ".USBGetReport umschalten auf ESP");
        GetReport = &TOVN_ReportDevice::ESPGetReport;
        return GetReport(report);
    }

    // Nothing (complete) in the ring: a pending device error, or no report.
    const auto deviceError = [&]() {
        const OVN_Result r = CheckDeviceError(report);
        if (r != OVN_No_Err)
            LogError(FLogId, FName + ".USBGetReport.DeviceError(" + ResultToText(r) + ")=" + report);
        EndRead();
        return r;
    };
    // Runs one stage; an exception is logged with the stage's name and passed on.
    const auto stage = [&](const char* name, auto&& body) {
        try {
            return body();
        } catch (const std::exception& e) {
            LogException(FLogId, FName + name, e);
            throw;
        }
    };

    // FIgnoreNextBF is set when a good frame was delivered before its end byte had arrived. That
    // late byte must go first, or it would be taken for the head of the next frame. With an empty
    // ring the flag stays set for the next call; any other byte clears the flag but remains in the
    // ring.
    const bool ready = stage(".USBGetReport.ignoreNextBF", [&]() {
        if (!FIgnoreNextBF)
            return true;
        std::uint8_t b = 0;
        if (!FDevice->PeekChar(b))
            return false;
        FIgnoreNextBF = false;
        if (IsUsbEndByte(b))
            FDevice->ConfirmPeekedData(1);
        else if (FReportLog && IsLogOpen(FLogId))
            Log(FLogId, FName + ".USBGetReport.ignoreNextBF: NICHT überlesen=" + Hex2(b));
        return true;
    });
    if (!ready)
        return deviceError();

    // Resynchronises after a broken frame by discarding everything up to and including the next
    // end byte. With 12 34 BF 05 waiting, 12 34 BF are dropped and 05 becomes the next head. If
    // the ring runs dry first, FMissingBF stays set and the next call goes on skipping.
    const bool synced = stage(".USBGetReport.missingBF", [&]() {
        if (!FMissingBF)
            return true;
        std::string skipped;
        std::uint8_t b = 0;
        while (FDevice->PeekChar(b)) {
            FDevice->ConfirmPeekedData(1);
            skipped.push_back(static_cast<char>(b));
            if (IsUsbEndByte(b)) {
                FMissingBF = false;
                break;
            }
        }
        if (!skipped.empty())
            LogError(FLogId, FName + ".USBGetReport.missingBF überlesen (" + std::to_string(skipped.size()) +
                                 "): " + BufferToHex(skipped));
        return !FMissingBF;
    });
    if (!synced)
        return deviceError();

    // Kept from call to call, so a report costs no allocation.
    std::string& head = FFrameHead;
    std::string& frame = FFrameBytes;
    // A frame the ring holds whole is taken in one hold, its head with it;
    // otherwise the head and the frame are peeked one after the other.
    const bool whole =
        stage(".USBGetReport.ESC and Len", [&]() { return FDevice->PeekRingFrame(frame, UsbFrameLength); });
    if (!whole) {
        const bool peeked = stage(".USBGetReport.ESC and Len", [&]() {
            FDevice->PeekData(head, 2);
            if (head.size() != 2)
                return false;
            // The length follows from the two head bytes and includes them, because the second
            // peek starts at the same ring position as the first. Fewer than n bytes count as an
            // incomplete frame.
            const std::size_t n =
                UsbFrameLength(static_cast<std::uint8_t>(head[0]), static_cast<std::uint8_t>(head[1]));
            FDevice->PeekData(frame, static_cast<std::int32_t>(n));
            return frame.size() == n;
        });
        if (!peeked)
            return deviceError();
        // The two peeks are separate holds, so the ring can change between them. A frame that no
        // longer starts with the head its length came from is not decoded; nothing is confirmed
        // and the caller gets an empty report.
        if (frame.compare(0, 2, head) != 0) {
            LogError(FLogId, FName + ".USBGetReport.escLenStr(" + BufferToHex(head) +
                                 ") stimmt nicht mehr. Wurde Puffer gelöscht? s=" + BufferToHex(frame));
            EndRead();
            return OVN_No_Err;
        }
    }
    // From here on the frame starts with its head.

    OVN_Result result = OVN_No_Err;
    TUsbFrameDecode& d = FFrameDecode;
    stage(".USBGetReport.ReadReport", [&]() {
        DecodeUsbFrame(frame, d);
        return 0;
    });
    stage(".USBGetReport.checkReport", [&]() {
        // Built only for the error lines: a good frame must not pay for it.
        const auto seen = [&]() { return BufferToHex(frame.substr(0, 2)) + BufferToHex(d.Decoded); };
        // The first broken frame after creation or after lost data is expected.
        const auto formatError = [&](const char* text) {
            // A pending device error takes precedence over the format error, and returning here
            // leaves FIgnoreNextFormatError unspent for a later broken frame.
            result = CheckDeviceError(report);
            if (result != OVN_No_Err)
                return;
            if (FIgnoreNextFormatError) {
                Log(FLogId, FName + ".USBGetReport.IgnoreNextFormatError");
                FIgnoreNextFormatError = false;
                report.clear();
                // Internal marker: it keeps the finishing stage from treating the frame as good
                // and becomes OVN_No_Err before the return.
                result = OVN_Err_BadFormatIgnore;
            } else {
                report = text;
                result = OVN_Err_BadFormat;
            }
        };
        switch (d.Status) {
        case ufsEndByte:
            LogError(FLogId, FName + ".USBGetReport.USB unerwartetes $BF, $BD empfangen ! ###############");
            LogError(FLogId, FName + ".USBGetReport.bisher verarbeitet($BF/$BD): " + seen());
            // The end byte closed a frame, so the next byte starts one.
            formatError("GetReport: unexpected end character received");
            break;
        case ufsIllegal:
            LogError(FLogId, FName + ".USBGetReport.unerlaubtes $BE empfangen ! ####");
            LogError(FLogId, FName + ".USBGetReport.bisher verarbeitet($BE): " + seen());
            // This case does not go through formatError, so FIgnoreNextFormatError neither excuses
            // it nor is used up by it.
            result = CheckDeviceError(report);
            if (result == OVN_No_Err) {
                report = "GetReport: received illegal $BE";
                result = OVN_Err_BadFormat;
            }
            FMissingBF = true;
            break;
        case ufsChecksum:
            LogError(FLogId, FName + ".USBGetReport.CHK error:" + " Len=" +
                                 std::to_string(UsbDecodedLength(static_cast<std::uint8_t>(frame[1]))) +
                                 " ChkFound=" + Hex2(d.Sum) + " ChkClaimed=" + Hex2(d.Claimed));
            LogError(FLogId, FName + ".USBGetReport.bisher verarbeitet(CheckSum): " + seen());
            formatError("GetReport: CheckSum error");
            // Set even when a device error replaced the result: the position in the stream is
            // uncertain either way, so the next call skips to an end byte.
            FMissingBF = true;
            break;
        case ufsFrame:
            report = d.Report;
            // One good frame ends the leniency; from now on a format error is reported.
            FIgnoreNextFormatError = false;
            CheckTimestampsReport(report, 1);
            break;
        case ufsNeedMore:
            break;
        }
        return 0;
    });
    // A good frame taken whole is confirmed together with the byte behind it.
    TFrameEnd behind = feNone;
    std::uint8_t next = 0;
    // A rejected frame gives up only the bytes the decoder consumed; whatever follows stays for
    // the next call, which skips it if FMissingBF was set. A good frame from the two-step peek
    // also goes this way, so its end byte is still to be looked for below.
    if (whole && result == OVN_No_Err)
        behind = FDevice->ConfirmRingFrame(static_cast<std::uint16_t>(d.Consumed), next);
    else
        FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(d.Consumed));

    stage("USBGetReport.finishReport", [&]() {
        if (result != OVN_No_Err)
            return 0;
        // The frame with its end byte, for the log lines only.
        bool rawLogged = true;
        std::uint8_t end = 0;
        const auto raw = [&]() {
            std::string text = frame;
            if (end != 0)
                text.push_back(static_cast<char>(end));
            return text;
        };
        std::uint8_t b = next;
        // When ConfirmRingFrame has already looked behind the frame, b holds that byte and no
        // second peek is made. Only feNone leads to a peek here.
        if (behind != feNone || FDevice->PeekChar(b)) {
            FIgnoreNextBF = false;
            if (behind == feEndTaken) {
                end = b;
            } else if (behind == feNone && IsUsbEndByte(b)) {
                FDevice->ConfirmPeekedData(1);
                end = b;
            } else {
                // The byte is not confirmed here, so it can serve as the head of the next frame.
                LogError(FLogId, FName + ".USBGetReport nächstes Zeichen kein BF: " + Hex2(b));
            }
        } else {
            // The report is delivered without waiting for its end byte; the next call removes that
            // byte if it turns up.
            FIgnoreNextBF = true;
            Log(FLogId, FName + ".USBGetReport.ignoreNextBF");
        }

        std::uint8_t user = 255;
        if (ExtractUserID(report, user))
            FDevice->SetCFUserID(user);
        if (ExtractFirmware(report)) {
            // Only the first version report updates the device. A repeat is logged with its raw
            // bytes, which is why rawLogged turns off the general log line, and its report is
            // emptied.
            if (FVersionReceived) {
                Log(FLogId, FName + ".USBGetReport Ignore multiple version string: " + FrameToSpacedHex(raw()));
                report.clear();
                rawLogged = false;
            } else {
                FDevice->SetFirmwareVersionNumber(FFirmwareVersion);
                FDevice->SetFFPGAVersion(FFPGAVersion);
                // -1 marks a serial number that is not known, and the device's value is then left
                // alone.
                if (FSerialNumber != -1)
                    FDevice->SetSerialNumberValue(FSerialNumber);
                Log(FLogId, FName + ".USBGetReport FirmwareVersion=" + std::to_string(FFirmwareVersion.load()) +
                                ", Feature=" + IntToHexText(FHardFeature, 4) + ", Date=" + FDate +
                                ", FPGAVersion=" + FFPGAVersion);
                FVersionReceived = true;
            }
        } else if (report.size() >= 2 && static_cast<std::uint8_t>(report[0]) == 0x79 &&
                   static_cast<std::uint8_t>(report[1]) == 0x01) {
            // A report beginning 79 01 cancels the wait before the next command and is still
            // handed to the caller.
            Log(FLogId, FName + ".USBGetReport 7901 -> reset cmd delay");
            FDevice->SetDelayNextCmdMs(0);
        }
        if (rawLogged && FReportLog && IsLogOpen(FLogId))
            Log(FLogId, std::string(15, ' ') + FrameToSpacedHex(raw()));
        return 0;
    });

    if (result == OVN_Err_BadFormatIgnore)
        result = OVN_No_Err;
    EndRead();
    return result;
}
