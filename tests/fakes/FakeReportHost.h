/*
 * Lets a test choose what a report conversion sees and check afterwards what it did. Getters
 * return the current field, while setters and notifications raise a counter or append to a vector,
 * so order and repeats stay visible. Nothing is locked, so calls and checks must not overlap
 * between threads.
 */
#pragma once

// Stands in for the source item and its devices behind the report conversions:
// answers from settable fields and records every call.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/OVN_SourceState.h"

class TFakeReportHost : public TReportConversionHost {
public:
    std::uint8_t PeerType = 1;
    std::uint32_t ReceivedSec = 0;
    std::vector<std::uint32_t> ReceivedSecWrites;
    int TransmitBufferOverflows = 0;
    std::string Answer7902;
    std::vector<std::string> Payloads7902;
    std::string UsersText = "  1: 10.0.0.1 (me)  2: ---  3: usb  4: ---";
    std::vector<std::string> UsersPayloads;
    std::uint8_t UserID = 255;
    bool IVCOnly = false;
    std::vector<bool> IVConlyCalls;
    int DataChecksResets = 0;
    std::string PerSecondLine;
    int ReSyncs = 0;
    std::vector<bool> ReferenceClockErrors;
    std::vector<std::string> ReportData;
    std::string DllInfo = "21.1.0 25-06-03";

    std::uint8_t GetPeerType() const override { return PeerType; }
    void AddTransmitBufferOverflow() override { ++TransmitBufferOverflows; }
    std::uint32_t GetReceivedSec() const override { return ReceivedSec; }
    // Unlike the other recording setters, this one also changes what its getter returns: after a
    // write of 5, GetReceivedSec gives 5 and ReceivedSecWrites ends with 5.
    void SetReceivedSec(std::uint32_t value) override {
        ReceivedSec = value;
        ReceivedSecWrites.push_back(value);
    }
    // The payload is kept but does not influence the answer, which stays the same until the test
    // changes the field.
    std::string Check7902Report(const std::string& payload) override {
        Payloads7902.push_back(payload);
        return Answer7902;
    }
    std::string GetConnectedUsersText(const std::string& payload) override {
        UsersPayloads.push_back(payload);
        return UsersText;
    }
    std::uint8_t GetUserID() const override { return UserID; }
    bool IsIVCOnly() const override { return IVCOnly; }
    // Only records the flag: IsIVCOnly keeps answering from IVCOnly, which the test sets itself.
    void SetIsIVConly(bool flag) override { IVConlyCalls.push_back(flag); }
    void DataChecksReset() override { ++DataChecksResets; }
    std::string CheckDataPerSecondCounter(int /*kind*/) override { return PerSecondLine; }
    void ReSync() override { ++ReSyncs; }
    void SetReferenceClockError(bool flag) override { ReferenceClockErrors.push_back(flag); }
    void WriteReportData(const std::string& line) override { ReportData.push_back(line); }
    std::string GetDllInfo() const override { return DllInfo; }
};
