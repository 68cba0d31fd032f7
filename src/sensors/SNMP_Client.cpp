#include "sensors/SNMP_Client.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace {

constexpr std::size_t CMaxOidParts = 128;

} // namespace

void InitSnmpLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A client only: no configuration or persistent files of the host.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        // Object identifiers are numeric: the host's MIB files would only cost
        // time and fill stderr with their parse complaints. An empty search path
        // finds none of them, and a handler that drops the library's own log
        // lines keeps it from falling back to stderr; the environment is left
        // alone (another thread may read it). Failures of a query reach us
        // through the session's error text, not this log.
        netsnmp_set_mib_directory("");
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
        init_snmp("qtr");
    });
}

namespace {

std::string TakeErrorText(void* session) {
    int libError = 0;
    int sysError = 0;
    char* text = nullptr;
    snmp_sess_error(session, &libError, &sysError, &text);
    std::string result = text ? std::string(text) : std::string("unknown SNMP error");
    free(text); // allocated by net-snmp
    return result;
}

// The value of one binding as text; types that carry no number give their name,
// which the reader refuses as a number.
std::string ValueText(const netsnmp_variable_list& vb) {
    switch (vb.type) {
    case ASN_INTEGER:
        if (vb.val.integer && vb.val_len >= sizeof(long)) return std::to_string(*vb.val.integer);
        return "INTEGER?";
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
        if (vb.val.integer && vb.val_len >= sizeof(long))
            return std::to_string(static_cast<unsigned long>(*vb.val.integer) & 0xFFFFFFFFUL);
        return "UNSIGNED?";
    case ASN_OCTET_STR:
        if (!vb.val.string) return {};
        return std::string(reinterpret_cast<const char*>(vb.val.string),
                           vb.val_len < CSnmpMaxValueText ? vb.val_len : CSnmpMaxValueText);
    case SNMP_NOSUCHOBJECT:
        return "noSuchObject";
    case SNMP_NOSUCHINSTANCE:
        return "noSuchInstance";
    case SNMP_ENDOFMIBVIEW:
        return "endOfMibView";
    case ASN_NULL:
        return "NULL";
    default: {
        char text[16];
        snprintf(text, sizeof(text), "type 0x%02X", static_cast<unsigned>(vb.type));
        return text;
    }
    }
}

struct TPduFree {
    void operator()(netsnmp_pdu* pdu) const {
        if (pdu) snmp_free_pdu(pdu);
    }
};

struct TSessionClose {
    void operator()(void* session) const {
        if (session) snmp_sess_close(session);
    }
};

} // namespace

bool ParseSnmpOid(const std::string& text, std::vector<std::uint32_t>& parts) {
    parts.clear();
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('.', pos);
        if (end == std::string::npos) end = text.size();
        if (end == pos || end - pos > 10 || parts.size() >= CMaxOidParts) return false;
        std::uint64_t value = 0;
        for (std::size_t i = pos; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
        if (value > 0xFFFFFFFFULL) return false;
        parts.push_back(static_cast<std::uint32_t>(value));
        pos = end + 1;
    }
    return parts.size() >= 2;
}

TNetSnmpClient::TNetSnmpClient() {
    // Done at program start already; a client made earlier (a test) does it here.
    InitSnmpLibrary();
}

bool TNetSnmpClient::SendQuery(const TSnmpQuery& query, TSnmpReply& reply) {
    reply.Clear();
    netsnmp_session settings;
    snmp_sess_init(&settings);
    std::string peer = "udp:" + query.Host + ":" + std::to_string(Port);
    std::string community = query.Community;
    settings.peername = peer.data();
    settings.version = query.Version == 0 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
    settings.timeout = static_cast<long>(ReceiveTimeoutMs) * 1000L;
    settings.retries = 0;

    std::unique_ptr<void, TSessionClose> session(snmp_sess_open(&settings));
    if (!session) {
        int libError = 0;
        int sysError = 0;
        char* text = nullptr;
        snmp_error(&settings, &libError, &sysError, &text);
        const std::string message = text ? text : "cannot open SNMP session";
        free(text);
        throw ESnmpError(message);
    }

    netsnmp_pdu* pdu = snmp_pdu_create(query.PduType);
    if (!pdu) throw ESnmpError("cannot create SNMP request");
    pdu->reqid = static_cast<long>(query.RequestId);
    std::vector<std::uint32_t> parts;
    for (const std::string& text : query.Oids) {
        if (!ParseSnmpOid(text, parts)) {
            snmp_free_pdu(pdu);
            throw ESnmpError("invalid object identifier " + text);
        }
        std::vector<oid> name(parts.begin(), parts.end());
        snmp_add_null_var(pdu, name.data(), name.size());
    }

    netsnmp_pdu* raw = nullptr;
    // The request pdu is taken over (and freed) by the call in every case.
    const int status = snmp_sess_synch_response(session.get(), pdu, &raw);
    std::unique_ptr<netsnmp_pdu, TPduFree> response(raw);
    if (status == STAT_TIMEOUT) return false;
    if (status != STAT_SUCCESS || !response) throw ESnmpError(TakeErrorText(session.get()));

    reply.ErrorStatus = static_cast<std::int32_t>(response->errstat);
    reply.RequestId = static_cast<std::uint32_t>(response->reqid);
    for (const netsnmp_variable_list* vb = response->variables;
         vb && reply.Values.size() < CSnmpMaxReplyValues; vb = vb->next_variable)
        reply.Values.push_back(ValueText(*vb));
    return reply.ErrorStatus == SNMP_ERR_NOERROR;
}
