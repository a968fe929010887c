// The mail-server client's configuration and identity: the msc_config record loaded from the
// station settings, the station's P-256 key pair, the sealed secret settings, the calling
// thread's outcome of its last mail-server call and its operator text, and the small tests the
// gateway roles use. msc_config_load and msc_identity use the station manager (which locks
// itself) and may run on any thread; the outcome state is per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct station_manager;

struct msc_config {
    char url[256];             // base address ("mailserver.url"); empty: no server
    bool deposit_overheard;    // deposit mail overheard on the air
    bool serve_heard;          // serve server mail to stations heard on the air
    bool relay_check;          // ask other stations for this station's mail when offline
    bool registered;           // a 32-byte mail key is present
    uint8_t mailkey[32];       // signs requests
    uint32_t key_id;           // the server's number for that key
    char callsign[11];         // the station's callsign, given by the caller
    char mailbox[11];          // the mailbox the key was issued for
    bool key_other_mailbox;    // a stored key was dropped: it belongs to another mailbox
};

// Clears and fills cfg from the settings (with no manager only the callsign is set). A mail key
// for another mailbox than the callsign's is dropped and key_other_mailbox set.
void msc_config_load(station_manager *sm, const char *callsign, msc_config *cfg);

// A secret setting's bytes: sealed values are opened (bound to the key name), plain Base64 from
// before sealing is still read. False when absent, empty or unreadable.
bool msc_secret_get(station_manager *sm, const char *key, std::vector<uint8_t> *out);
// Stores the bytes sealed under the user key, bound to the key name; false when sealing or
// storing fails (nothing stored then).
bool msc_secret_set(station_manager *sm, const char *key, const uint8_t *bytes, size_t len);
// The same for a stored text of any place: "sealed:" and the Base64 of the sealed bytes, bound to
// name. Opening a value without the prefix gives it as it stands (or Base64-decoded when
// plain_is_base64); false when it does not open.
bool msc_secret_seal_text(const char *name, const uint8_t *bytes, size_t len, std::string *out);
bool msc_secret_open_text(const char *name, const std::string &text, bool plain_is_base64,
                          std::vector<uint8_t> *out);
// A stored secret text as it reads in the clear, for handing to a peer that seals it under its
// own key: a sealed value is opened and given as the Base64 of its bytes, any other text as it
// stands. False when a sealed value does not open (out is then empty).
bool msc_secret_clear_text(const char *name, const std::string &text, std::string *out);

// The station's key pair, made and stored on first use (and when the stored one is unreadable).
bool msc_identity(station_manager *sm, uint8_t priv_out[32], uint8_t pub_out[65]);
// The mail key of the callsign's mailbox; false when it has none or the derivation fails.
bool msc_derive_mailkey(const uint8_t priv[32], const uint8_t server_pub[65], const char *callsign,
                        uint32_t key_id, uint8_t out[32]);

// True when own is non-empty and starts with '1' or 't'; an absent or empty own defers to fallback.
bool msc_gateway_setting_on(const char *own, const char *fallback);
// True when both are set, the callsign has a mailbox and it differs from the stored one.
bool msc_key_other_mailbox(const char *stored_mailbox, const char *callsign);
// True for an address that keeps a sign-in link private: https to any host, or http to this
// computer (localhost, [::1], 127.x.x.x).
bool msc_url_private(const char *url);
// The name a mail fetched from the server is filed under (out: 11 bytes): the first word of at
// most 10 characters of the addressee list, or the own callsign when the list holds it or none.
void msc_addressee_pick(const char *addressees, const char *own, char out[11]);
// The operator text of a failed call (see msc_post).
void msc_failure_text_compose(const char *url, int status, const char *code, const char *message,
                              const char *transport_error, char *out, size_t size);
// The wall clock in Unix ms with the station's offset, never the simulated clock.
int64_t msc_wall_ms();

// The calling thread's outcome of its last call: the HTTP status (-1: no answer) and the
// operator text of its failure (a generic sentence when none was set).
int msc_last_http_status();
const char *msc_last_failure_text();
void msc_fail_set(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Starts a call's outcome: status -1, no failure text.
void msc_outcome_reset();
void msc_outcome_set_status(int status);
