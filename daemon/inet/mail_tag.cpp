/*
 * Computes a mail's two-byte tag as the first two bytes of an HMAC over the label followed by the
 * data, and checks a received tag by recomputing it over the prefix that
 * payload_mail_tag_prefix_len measures.
 */
#include "daemon/inet/mail_tag.h"

#include <mbedtls/platform_util.h>

#include "common/payloads/payload_mail.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/inet/msv_labels.h"

bool mail_tag_compute(const uint8_t mail_key[32], const uint8_t *data, size_t len, uint8_t out2[2]) {
    if (!mail_key || !data || !out2 || len == 0) return false;
    const uint8_t *pieces[2] = {reinterpret_cast<const uint8_t *>(MSV_LABEL_MAIL_TAG), data};
    const size_t lens[2] = {sizeof MSV_LABEL_MAIL_TAG - 1, len};
    uint8_t mac[32];
    bool ok = msv_auth_hmac(mail_key, pieces, lens, 2, mac);
    if (ok) {
        out2[0] = mac[0];
        out2[1] = mac[1];
    }
    mbedtls_platform_zeroize(mac, sizeof mac);
    return ok;
}

bool mail_tag_verify(const uint8_t mail_key[32], const uint8_t *payload, size_t size) {
    if (!mail_key || !payload) return false;
    int covered = payload_mail_tag_prefix_len(payload, size);
    // Zero or less means there is no tag to check, so the mail counts as unverified; otherwise
    // covered is also the offset of the tag's first byte.
    if (covered <= 0) return false;
    uint8_t tag[2];
    if (!mail_tag_compute(mail_key, payload, static_cast<size_t>(covered), tag)) return false;
    // Both bytes compared, no early exit.
    return ((tag[0] ^ payload[covered]) | (tag[1] ^ payload[covered + 1])) == 0;
}
