// The Settings pages' edit fields and what Apply and Discard do with them: each field takes the
// station's value every frame, a section's state is the worst of its fields, and Apply checks the
// page's changed sections, then sends each through the client's actions with a ticket so the field
// waits until the station shows the value. Sections whose pages come later hold no field and are
// always unchanged. Program-lifetime state; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/models/settings_edit_model.h"

struct client_state;

// The fields of the pages applied with Apply.
struct sp_fields {
    se_field call, grid, lat, lon, alt, gps_host, gps_port;
    se_field host, port, newpass;
    se_field ms_url, ms_dep, ms_srv, ms_rc;
    se_field tz_mode, tz_name;  // "utc", "local" or "zone", and the zone's name
    se_field dbg_wire, hub;     // radio control traffic recorded ("1"/"0"); the simulated air's hub  // the mail server's address and its three choices ("1"/"0")
    se_geo_link_state geo;
    int32_t beacon_seen;  // the station's auto-beacon interval as last seen (-1 none yet)
    int32_t beacon_sent;  // the interval last sent (-1 none since the station's value changed)
};
// The address offered to a station that has no mail server address yet.
extern const char *const SP_DEFAULT_MAIL_URL;
sp_fields *sp_state();
// Back to the state at start (tests).
void sp_reset();

// Every field takes the station's value and settles its answered ticket.
void sp_sync_fields(client_state *cs);
// 0 unchanged, 1 not applied, 2 waiting for the station; sections without fields are 0.
int sp_sec_state(const client_state *cs, int section);
int sp_page_state(const client_state *cs, int page_row);
// Whether the page holds a section applied with Apply (and so shows the apply bar).
bool sp_page_has_apply(int page_row);
// "Not applied yet: ... Waiting for the station: ..." over the page's sections.
void sp_page_status(const client_state *cs, int page_row, char *buf, size_t size);
// The first failing check of the page's changed sections ("" when every check passes).
const char *sp_page_check(const client_state *cs, int page_row);
// Checks and applies the page; false (with a warning toast naming why) when nothing was applied.
bool sp_page_apply(client_state *cs, int page_row);
// Puts the station's values back in every changed section of the page.
void sp_page_discard(client_state *cs, int page_row);
// "Use gpsd" toggled: set_gps goes out at once with the host and port as typed; the edited ones
// wait on its ticket.
void sp_gps_toggle(client_state *cs, bool on);
// An auto-beacon interval picked: sent at once unless it is the station's or the one last sent.
// True when sent.
bool sp_beacon_pick(client_state *cs, int interval_s);
// The station clock's difference in words: "none to speak of (within 2 seconds)" or "the station
// is 3 seconds ahead of this device". good tells which tone it takes.
void sp_clock_difference(int64_t diff_ms, char *buf, size_t size, bool *good);
// The labels of the page's changed sections joined by ", ", and their count.
int sp_page_changed_list(const client_state *cs, int page_row, char *buf, size_t size);
