// Pre-shared keys (32 bytes under a 16-bit key id, sealed at rest by secret_box) and peer
// certificates (DER, one per callsign, stored only when the certificate names that callsign as
// its common name; whether to trust it is the keyring's decision). Any thread; each call holds
// the manager's lock. No key byte or certificate is ever logged.
#pragma once

#include <cstddef>
#include <cstdint>

struct station_manager;

struct psk_entry {
    uint16_t key_id;
    uint8_t key[32];
};

// Stores (or replaces) a key; false for a key id outside 0 to 65535, a null key, or when the key
// cannot be sealed or stored.
bool station_manager_add_psk(station_manager *sm, int64_t key_id, const uint8_t key[32], const char *label);
// The stored keys opened, by key id; the number written. Rows that do not open are passed over
// with a warning.
int station_manager_list_psks(station_manager *sm, psk_entry *out, int n);

// Stores (or replaces) a callsign's certificate when it parses as X.509 naming the callsign.
bool station_manager_add_peer_cert(station_manager *sm, const char *callsign, const uint8_t *der,
                                   size_t length);
typedef void (*peer_cert_fn)(void *user, const char *callsign, const uint8_t *der, size_t length);
// Each certificate in callsign order (pointers live for the call); the number passed.
int station_manager_list_peer_certs(station_manager *sm, peer_cert_fn fn, void *user);
