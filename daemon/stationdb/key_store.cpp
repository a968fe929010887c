/*
 * Stores and lists the rows of crypto_psk and peer_certs in the manager's database. A pre-shared
 * key is sealed together with data built from its id before it is written, and the listing
 * rebuilds that data from the row's id to open it. A certificate is matched against its callsign
 * on the way in; the listing hands out the stored bytes without parsing them again. The writers
 * finish checking and sealing before they take the manager's lock, while the listings hold it
 * until their last row.
 */
#include "daemon/stationdb/key_store.h"

#include <mbedtls/oid.h>
#include <mbedtls/x509_crt.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/secret_box.h"
#include "daemon/stationdb/station_manager_internal.h"

namespace {

constexpr size_t PSK_LEN = 32;

// A key is bound to its id: a sealed blob moved to another id does not open.
struct psk_ad {
    // Ten characters of table name without a terminator, then the id with its high byte first: id
    // 0x1234 ends in 0x12, 0x34. Keys already stored open only while this layout stays the same.
    uint8_t bytes[12];
    explicit psk_ad(uint16_t id) {
        std::memcpy(bytes, "crypto_psk", 10);
        bytes[10] = (uint8_t)(id >> 8);
        bytes[11] = (uint8_t)id;
    }
};

// Whether a DER certificate parses and its subject's common name is the callsign.
bool cert_names(const uint8_t *der, size_t length, const char *callsign) {
    mbedtls_x509_crt crt;
    // Initialised before parsing so that the free below is valid on every path, a failed parse
    // included.
    mbedtls_x509_crt_init(&crt);
    bool ok = false;
    if (mbedtls_x509_crt_parse_der(&crt, der, length) == 0) {
        // The subject is a linked list of attributes. The first common name decides, compared
        // without regard to case; a subject without one leaves ok false.
        for (const mbedtls_x509_name *n = &crt.subject; n; n = n->next) {
            if (MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &n->oid) != 0) continue;
            std::string cn((const char *)n->val.p, n->val.len);
            ok = strcasecmp(cn.c_str(), callsign) == 0;
            break;
        }
    }
    mbedtls_x509_crt_free(&crt);
    return ok;
}

}  // namespace

bool station_manager_add_psk(station_manager *sm, int64_t key_id, const uint8_t key[32], const char *label) {
    if (!sm || !key) return false;
    // Tested on the full 64-bit value before the cast: 65536 would otherwise wrap to 0 and replace
    // key 0.
    if (key_id < 0 || key_id > 0xFFFF) {
        log_write(LOG_WARN, LOG_CAT_GENERAL, "Pre-shared key refused: key id %lld is outside 0 to 65535",
                  (long long)key_id);
        return false;
    }
    psk_ad ad((uint16_t)key_id);
    std::vector<uint8_t> sealed;
    if (!secret_box_seal(key, PSK_LEN, ad.bytes, sizeof ad.bytes, &sealed)) return false;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db,
               "INSERT INTO crypto_psk(key_id,key_blob,label,added_ms) VALUES(?,?,?,?) ON CONFLICT(key_id) "
               "DO UPDATE "
               "SET key_blob=excluded.key_blob, label=excluded.label, added_ms=excluded.added_ms;");
    if (!st) return false;
    st.i64(1, key_id);
    st.blob(2, sealed.data(), sealed.size());
    // Without a label the parameter stays unbound and is stored as null, so replacing a key
    // without one also clears its old label.
    if (label) st.text(3, label);
    st.i64(4, platform_wall_ms());
    return st.done();
}

int station_manager_list_psks(station_manager *sm, psk_entry *out, int n) {
    if (!sm || !out || n <= 0) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT key_id,key_blob FROM crypto_psk ORDER BY key_id;");
    if (!st) return 0;
    int count = 0;
    // The capacity is tested before the next row is fetched. Rows passed over do not advance
    // count, so the entries written are contiguous from out[0].
    while (count < n && st.row()) {
        auto id = (uint16_t)st.col_i64(0);
        auto *blob = (const uint8_t *)st.col_blob(1);
        size_t len = (size_t)st.col_bytes(1);
        if (!blob) continue;
        psk_entry &e = out[count];
        // The length alone tells the two stored forms apart: exactly 32 bytes is a bare key, any
        // other length has to open under its id.
        if (len == PSK_LEN) {
            // Stored before keys were sealed: taken as it is, sealed at its next write.
            e.key_id = id;
            std::memcpy(e.key, blob, PSK_LEN);
            ++count;
            continue;
        }
        psk_ad ad(id);
        std::vector<uint8_t> key;
        if (!secret_box_open(blob, len, ad.bytes, sizeof ad.bytes, &key) || key.size() != PSK_LEN) {
            log_write(
                LOG_WARN, LOG_CAT_GENERAL,
                "Pre-shared key %u does not open with this user's secret key; it is left out. Add it again "
                "if it is still needed.",
                (unsigned)id);
            continue;
        }
        e.key_id = id;
        std::memcpy(e.key, key.data(), PSK_LEN);
        std::fill(key.begin(), key.end(), 0);
        ++count;
    }
    return count;
}

bool station_manager_add_peer_cert(station_manager *sm, const char *callsign, const uint8_t *der,
                                   size_t length) {
    if (!sm || sm_blank(callsign) || !der || length == 0) return false;
    if (!cert_names(der, length, callsign)) {
        log_write(LOG_WARN, LOG_CAT_GENERAL,
                  "Peer certificate for %s refused: it is not an X.509 certificate whose common name is %s",
                  callsign, callsign);
        return false;
    }
    platform_lock g(sm->lock);
    sm_stmt st(
        sm->db,
        "INSERT INTO peer_certs(callsign,der,added_ms) VALUES(?,?,?) ON CONFLICT(callsign) DO UPDATE SET "
        "der=excluded.der, added_ms=excluded.added_ms;");
    if (!st) return false;
    st.text(1, callsign);
    st.blob(2, der, length);
    st.i64(3, platform_wall_ms());
    return st.done();
}

int station_manager_list_peer_certs(station_manager *sm, peer_cert_fn fn, void *user) {
    if (!sm || !fn) return 0;
    platform_lock g(sm->lock);
    sm_stmt st(sm->db, "SELECT callsign,der FROM peer_certs ORDER BY callsign;");
    if (!st) return 0;
    int count = 0;
    while (st.row()) {
        // Rows without a callsign or with an empty certificate are neither passed on nor counted.
        if (st.col_null(0) || st.col_bytes(1) <= 0) continue;
        // Runs with the manager's lock held, so a slow callback keeps other users of the manager
        // waiting. The pointers belong to the statement's current row; a callback that needs the
        // data later has to copy it.
        fn(user, st.col_text(0), (const uint8_t *)st.col_blob(1), (size_t)st.col_bytes(1));
        ++count;
    }
    return count;
}
