// The Mailbox (net) folder of the Mail window: the station's standing with the internet mail
// server drawn from cs->mailserver (registration, station key, checks for waiting mail, mail held
// at the server, mailing lists, registering by internet or through a gateway, the portal's codes)
// with its buttons. The actions live with the program, which lends them (mailbox_panel_lend).
// The portal code and the sign-in codes are drawn for the operator to read and kept out of the
// text log. UI thread only; the panel keeps no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;
struct cs_mailserver;

// What the program lends the panel; a null slot does nothing.
struct mailbox_panel_acts {
    int (*check)(client_state *cs);
    int (*check_ota)(client_state *cs);
    int (*fetch_ota)(client_state *cs, const char *gateway, const char *sender, int crc16);
    int (*topics)(client_state *cs);
    int (*subscribe)(client_state *cs, const char *topic, bool subscribe);
    int (*register_net)(client_state *cs);
    int (*register_ask)(client_state *cs);
    int (*register_wait_cancel)(client_state *cs);
    int (*register_ota)(client_state *cs);
    int (*portal_link)(client_state *cs);
    int (*portal_otp)(client_state *cs);
    int (*add_station_code)(client_state *cs);
    int (*signin_codes)(client_state *cs);
    int (*signin_codes_refresh)(client_state *cs);
    // Opens an http or https address in the browser.
    int (*open_url)(const char *url);
    const char *list_domain;  // the mailing lists' mail domain
};
void mailbox_panel_lend(const mailbox_panel_acts *acts);

// Draws the panel from (x, y) across width; the content height.
float draw_mailbox_rows(client_state *cs, float x, float y, float width);

// The first line: loading, no address, or the address with the standing.
void mailbox_status_line(const cs_mailserver *m, char *buf, size_t size);
// The time a portal code has left: "%d more hours" above 90 minutes, else "%d more minute%s".
void mailbox_time_left(int64_t seconds_left, char *buf, size_t size);
// Forgets the codes whose time ran out at now_s; an add-a-station code still alone on the
// clipboard leaves it too.
void mailbox_forget_expired(cs_mailserver *m, int64_t now_s);
// Seconds left of the radio check's spacing, rounded up (0 when none).
int mailbox_cooldown_left(const cs_mailserver *m, int64_t now_ms);
