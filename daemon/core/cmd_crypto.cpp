/*
 * Answers the two provisioning commands with a fixed refusal and reports what the event loop's
 * keyring holds. The refusing handlers don't look at their arguments, so a key or certificate sent
 * to them goes no further here. The status answer pairs a constant "available" of false with
 * values read live from the keyring, and add_status_fields builds it the same way with or without
 * one. The table near the end ties each command name to its handler and parameters, and
 * registration passes the registry the address of each entry.
 */
#include "daemon/core/cmd_crypto.h"

#include <string>

#include "daemon/core/command_registry.h"
#include "daemon/control/control_reply.h"
#include "daemon/control/roles.h"
#include "daemon/core/zevrad_record.h"
#include "common/payloads/crypto_keyring.h"
#include "daemon/loop/event_loop.h"

namespace {

constexpr const char *kUnavailable = "encryption_unavailable";
// This and kPeersShown size the stack arrays and are also the limits passed to the keyring, so the
// two uses can't drift apart.
constexpr int kGroupKeysShown = 16;
constexpr int kPeersShown = 64;

void cmd_crypto_add_psk(zevrad_daemon *d, const command_request *, arena *) {
    command_send_error_code(d, nullptr, kUnavailable,
                            "crypto_add_psk: encryption is not available in this build");
}

void cmd_crypto_add_peer_cert(zevrad_daemon *d, const command_request *, arena *) {
    command_send_error_code(d, nullptr, kUnavailable,
                            "crypto_add_peer_cert: encryption is not available in this build");
}

// The capability members for a keyring, or for none.
void add_status_fields(ReplyObject &r, const crypto_keyring *kr) {
    r.flag("available", false).str("reason", "encryption is not available in this build");
    const bool can = kr && crypto_keyring_can_encrypt(kr);
    r.flag("identity", can);
    // The callsign goes out only when the keyring can encrypt and the text is neither null nor
    // empty; otherwise the member is left out.
    const char *own = kr ? crypto_keyring_our_callsign(kr) : nullptr;
    if (can && own && own[0]) r.str("callsign", own);
    r.flag("can_encrypt", can);
    // Both lists are sent even without a keyring, as empty arrays, so a client finds the same
    // members either way.
    ReplyArray ids, peers;
    if (kr) {
        uint16_t id[kGroupKeysShown];
        const int n = crypto_keyring_psk_ids(kr, id, kGroupKeysShown);
        for (int i = 0; i < n; i++) ids.element(std::to_string(id[i]).c_str());
        // The extra byte in each row leaves room for the terminating zero of a callsign of full
        // length.
        char names[kPeersShown][CRYPTO_KR_CALLSIGN_MAX + 1];
        const int m = crypto_keyring_peer_callsigns(kr, names, kPeersShown);
        for (int i = 0; i < m; i++) peers.string(names[i]);
    }
    r.raw("group_key_ids", ids.text()).raw("peers", peers.text());
}

void cmd_get_crypto_status(zevrad_daemon *d, const command_request *, arena *) {
    ReplyObject r;
    r.str("type", "crypto_status");
    add_status_fields(r, event_loop_get_crypto_keyring(d->loop));
    command_send_response(d, r.text());
}

// Works only on a true array; on a pointer the sizes divide to a wrong count without an error.
#define COUNT(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

const command_param kPskParams[] = {
    {.name = "key_id", .type = "int", .description = "16-bit key selector (0..65535)", .required = true},
    {.name = "key",
     .type = "string",
     .description = "Base64 of 32 raw key bytes (AES-256)",
     .required = true},
    {.name = "label", .type = "string", .description = "Optional human-readable label"},
};

const command_param kCertParams[] = {
    {.name = "callsign",
     .type = "string",
     .description = "Peer callsign (must match the cert CN)",
     .required = true},
    {.name = "cert",
     .type = "string",
     .description = "Base64 of the peer's X.509 cert (DER)",
     .required = true},
};

// Static storage keeps each entry and its parameter array at a fixed address for the life of the
// program, whatever the registry does with the pointer.
const command_descriptor kCryptoCommands[] = {
    {.name = "crypto_add_psk",
     .help = "Provision a pre-shared symmetric key for encrypted sends",
     .category = "crypto",
     .handler = cmd_crypto_add_psk,
     .params = kPskParams,
     .param_count = COUNT(kPskParams)},
    {.name = "crypto_add_peer_cert",
     .help = "Install a peer's CA-signed cert for encrypted (asym) sends",
     .category = "crypto",
     .handler = cmd_crypto_add_peer_cert,
     .params = kCertParams,
     .param_count = COUNT(kCertParams)},
    {.name = "get_crypto_status",
     .help = "This station's live crypto capability: identity, group keys, asym-capable peers",
     .category = "crypto",
     .handler = cmd_get_crypto_status,
     .role = ROLE_OPERATOR},
};

}  // namespace

int cmd_crypto_register(command_registry *r) {
    int rc = -1;
    for (const auto &desc : kCryptoCommands) rc = command_registry_add(r, &desc);
    return rc;
}
