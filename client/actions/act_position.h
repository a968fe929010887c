// Position reports, GPS and APRS settings, APRS tracks and SNR histories, and the map objects as
// overlay files: exported for a mail, attached to the composer, imported from a received mail.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

// The position set by the operator, else the centre of the station's grid; -1 (with a toast)
// when there is neither.
int act_send_position_report(client_state *cs);
// A tracked settings command: the ticket, or 0.
uint32_t act_set_gps(client_state *cs, bool enabled, const char *host, int port);
int act_set_aprs_beacon(client_state *cs, int interval_s);
// Fills the client state's APRS track view; nothing for an empty callsign.
int act_get_aprs_track(client_state *cs, const char *callsign);
// The SNR plot (the "sp_begin" and "sp_parse" model steps); nothing for an empty callsign.
int act_get_snr_history(client_state *cs, const char *callsign, int range_s);

int act_list_overlay(client_state *cs);
int act_import_mail_overlay(client_state *cs, int64_t mail_id, int idx);
// Writes at most 64 of the objects as an overlay file in the client data folder; the number
// written with the path in path_buf, or -1.
int export_overlay_idx(client_state *cs, const int *indexes, int count, const char *name_word, char *path_buf,
                       size_t path_cap);
// Every object of the group (all for a null or empty group).
int act_export_overlay_file(client_state *cs, const char *group, char *path_buf, size_t path_cap);
// The objects as the composer's next attachment; the number attached, or -1.
int act_attach_map_objects(client_state *cs, const int *indexes, int count);
