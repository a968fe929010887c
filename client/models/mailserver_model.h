// The mail server model: the station's mailbox on the internet mail server, as the mailbox
// panel shows it. UI thread only.
#pragma once

#include <cstdint>

// Mail held for this station as a gateway listed it over the air.
struct cs_mail_listing_entry {
    char from[16] = {};
    char subject[24] = {};
    int crc16 = 0, bytes = 0;
};

// A mailing list at the mail server.
struct cs_mail_topic {
    char topic[36] = {};
    int subscribers = 0;
    bool subscribed = false;
};

// The station's mailbox on the internet mail server, as the mailbox panel shows it.
struct cs_mailserver {
    char url[256] = {};
    bool deposit_overheard = false, serve_heard = false, online = false, relay_check = false, registered = false;
    bool advertising = false, has_identity = false, register_waiting = false;
    char key_mailbox[16] = {};
    int64_t key_id = 0;
    char identity_fp[24] = {};
    int64_t waiting_since_ms = 0;
    bool status_loaded = false;
    char typed_code[16] = {};      // add-a-station code typed by the operator
    char typed_gateway[16] = {};   // gateway callsign typed by the operator
    char station_code[16] = {}, station_code_mailbox[16] = {};
    int64_t station_code_expiry_s = 0;
    char otp[16] = {}, otp_mailbox[16] = {}, otp_portal_url[300] = {};
    int64_t otp_expiry_s = 0;
    char signin_codes[5][12] = {};
    int signin_code_count = 0;
    int64_t signin_made_ms = 0;
    char signin_portal_url[300] = {};
    bool link_waiting = false, link_take = false, link_cancel_tab = false;
    int64_t link_asked_ms = 0;
    bool codes_requested = false, refresh_in_flight = false;
    int64_t ota_cooldown_end_s = 0;
    char listing_gateway[16] = {};
    char status[512] = {};
    bool link_failed = false;  // the mail server sent no sign-in link
    int unread_at_server = 0;
    int listing_unread_total = 0, listing_pages = 0;
    cs_mail_listing_entry listing[16];
    int listing_count = 0;
    char topics_source[10] = {};
    cs_mail_topic topics[12];
    int topic_count = 0;
};

struct client_state;

cs_mailserver *mailserver_model_create();
void mailserver_model_destroy(cs_mailserver *m);
// The panel's status line.
void mailserver_model_set_status(cs_mailserver *m, const char *text);
// A get_mailserver answer: the address, the flags, the key and identity, and the wait to register.
void mailserver_model_apply_status(cs_mailserver *m, const char *answer);
// An add-a-station code and its mailbox (no code: none held), valid from now_s (Unix seconds).
void mailserver_model_apply_station_code(cs_mailserver *m, const char *answer, int64_t now_s);
// A portal sign-in code, its mailbox and portal address, valid from now_s.
void mailserver_model_apply_otp(cs_mailserver *m, const char *answer, int64_t now_s);
// A "mailserver" event: the status sentence of the panel, the fields it names, and for some a toast.
void mailserver_model_apply_event(client_state *cs, const char *event);
bool mailserver_model_register();
