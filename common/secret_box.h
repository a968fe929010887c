// Secrets at rest: key material the station keeps in its database (pre-shared keys, later the
// mail-server and cluster secrets) is sealed with AES-256-GCM under a 32-byte key of this user
// kept outside the database, in a mode-0600 file under $XDG_CONFIG_HOME/zevra/ (else
// ~/.config/zevra/), made on first use. The client seals its remembered connect password with it. Any thread; the key is read once and kept in memory.
// No key byte is ever logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The key file to use from now on (tests); null or empty returns to the default place. The key
// held in memory is forgotten.
void secret_box_set_key_path(const char *path);
// Seals plain under the user key with ad bound to it (a record's identity); false when the key
// file cannot be had (cause in the log) or sealing fails.
bool secret_box_seal(const uint8_t *plain, size_t len, const uint8_t *ad, size_t ad_len,
                     std::vector<uint8_t> *out);
// Opens what secret_box_seal made with the same ad; false when it does not open.
bool secret_box_open(const uint8_t *sealed, size_t len, const uint8_t *ad, size_t ad_len,
                     std::vector<uint8_t> *out);
// Whether bytes have the layout of a sealed value (not whether they open).
bool secret_box_is_sealed(const uint8_t *bytes, size_t len);
