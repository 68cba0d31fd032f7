#pragma once

// The session of a network counter: it owns one source of the source
// management layer, opens it with its connection string ("NTD:/" + address)
// and takes the counter's report records from it on the report thread. The
// values are fetched but not evaluated yet: the phase-counter data manager
// exists for the views and raises its events, but receives no data from here.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"

class TNTDSessionItem : public TSessionItem {
public:
    TNTDSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                    TSessionMessageHandler onMessage);
    ~TNTDSessionItem() override;

    void SetChannels(const TOVN_ChannelData& channels) override;
    std::unique_ptr<TDataManagement> CreateDatamanager() override;
    void AddError(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string& command, const std::string& caption) override;
    void Debug(std::string& errorText, std::int32_t level) override;
    void DebugFlags(bool reportLog, bool lowLevelLog) override;
    void SetDebugPath(std::string& errorText, const std::string& path) override;
    void SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                       const std::string& friendlyName) override;
    bool OpenDevice(std::string& errorText) override;
    void CloseDevice(bool stopServer) override;
    // Takes at most one record per call.
    bool GetReport() override;

    // The bytes go to the source unchanged; the counter itself ignores them.
    bool SendCommand(const std::string& command);

    // Set once in the constructor.
    std::int32_t MultiID = -1;
    // Owned by the base's DataManager.
    TPHM_DataManagement* PHM_DM = nullptr;
    TSessionMessageHandler OnMessage;
    TSessionStateHandler OnStateChanged;

private:
    std::string BuildName() const;
    // A counter that keeps failing answers every poll with the same error; the
    // user hears of each text once per connection.
    bool FirstTimeShown(const std::string& text);

    std::mutex FShownLock;
    std::set<std::string> FShownErrors;
};
