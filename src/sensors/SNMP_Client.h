#pragma once

// The SNMP exchange of the sensor module: one GetRequest, one reply. Behind an
// interface so that the device can be driven without a network.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Socket or protocol failure of an exchange (not a timeout, not an error-status).
class ESnmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TSnmpQuery {
    std::string Host;
    // 0 SNMPv1, 1 SNMPv2c.
    std::int32_t Version = 1;
    std::string Community;
    std::uint8_t PduType = 0xA0;
    std::uint32_t RequestId = 0;
    // Numeric object identifiers, each bound to a NULL value.
    std::vector<std::string> Oids;

    void Clear() { *this = TSnmpQuery{}; }
};

struct TSnmpReply {
    std::int32_t ErrorStatus = 0;
    std::uint32_t RequestId = 0;
    // The bindings' values as text, in reply order.
    std::vector<std::string> Values;

    void Clear() { *this = TSnmpReply{}; }
};

class TSnmpClient {
public:
    static constexpr std::uint16_t CDefaultPort = 161;
    static constexpr std::uint32_t CDefaultReceiveTimeoutMs = 5000;

    virtual ~TSnmpClient() = default;
    // True when a reply arrived within the time-out with error-status 0. The
    // reply is cleared first; it stays empty on a timeout. ESnmpError on a
    // socket failure.
    virtual bool SendQuery(const TSnmpQuery& query, TSnmpReply& reply) = 0;

    std::uint16_t Port = CDefaultPort;
    std::uint32_t ReceiveTimeoutMs = CDefaultReceiveTimeoutMs;
};

// At most this many bindings and bytes per value text are taken from a reply.
inline constexpr std::size_t CSnmpMaxReplyValues = 64;
inline constexpr std::size_t CSnmpMaxValueText = 256;

// Numeric dotted object identifier ("1.3.6.1...") into its parts; false for
// anything else or more than 128 parts.
bool ParseSnmpOid(const std::string& text, std::vector<std::uint32_t>& parts);

// Sets net-snmp up for this program's client use, once. It touches global state
// of the library, so the program calls it before any thread starts.
void InitSnmpLibrary();

// net-snmp single-session client: a fresh UDP session per query, no retries.
class TNetSnmpClient : public TSnmpClient {
public:
    TNetSnmpClient();
    bool SendQuery(const TSnmpQuery& query, TSnmpReply& reply) override;
};
