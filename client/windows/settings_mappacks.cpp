// The Map packs settings page and the map-pack rows of the Updates list.
#include "client/windows/settings_mappacks.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_packs.h"
#include "client/models/nav_model.h"
#include "client/models/updates_log.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"
#include "common/version.h"

namespace {

enum : vui_widget_id {
    MPS_ID_BASE = 0x4d500000,
    MPS_ID_OPEN_PANEL = MPS_ID_BASE + 1,
    MPS_ID_SWITCH,
};

// Compared with the current session id in settings_mappacks_net_frame, so that the list is asked
// for once per session and not once per frame.
uint32_t s_session_seen = 0;  // the link's session the list was last asked for

Color mps_col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *mps_th() { return vs_theme_cur(); }
float mps_ctl_h() { return float(vs_metrics()->control_h); }

float mps_wrapped(const char *text, float x, float y, float w, int role, uint32_t colour) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), role, mps_col(colour))) + 4;
}

bool mps_connected(const client_state *cs) { return cs && cs->link && cs->link_state == ZC_CONNECTED; }

// The list when it arrived with its source on, else null.
const zv_dist_inet *mps_usable_list() {
    const zv_dist_inet *cat = zvd_fetch_inet(dist_kind_map_packs());
    // Both are needed: a reply that says the source is off has arrived, but offers no packs to
    // use.
    return cat->have && cat->source_on ? cat : nullptr;
}

// Called when a pack download ends, well or badly, once settings_mappacks_updates_init has
// registered it; adds one entry stamped with the present time to the updates log.
void on_pack_done(bool ok, const char *pack_id, const char *title, const char *message) {
    updates_log_add(updates_log(), int64_t(time(nullptr)), "map_pack", pack_id, title, ok ? "installed" : "failed",
                    "internet", message);
}

}  // namespace

// Draws from the top down and returns the height used. It stops early while there is no link or no
// reply yet, so the switch is shown only when the station's present setting is known.
float settings_mappacks_body(client_state *cs, float x, float y, float width) {
    const float top = y;
    y = mps_wrapped("Map packs give the World Map streets and roads, towns, water and sea marks when you zoom in. They are "
                "got on the World Map: its Maps panel shows what each pack covers, downloads and removes them, and "
                "installs one from a file.",
                x, y, width, VS_BODY, mps_th()->text);
    if (vui_button(MPS_ID_OPEN_PANEL, Rectangle{x, y, 200, mps_ctl_h()}, "Open the Maps panel")) nav_ask(cs, "map:maps");
    y += mps_ctl_h() + 8;
    y = mps_wrapped("Download through this station", x, y, width, VS_BOLD, mps_th()->text);
    if (!mps_connected(cs)) {
        y = mps_wrapped("Connect to a station first: this is the station's own setting.", x, y, width, VS_BODY,
                    mps_th()->text_dim);
        return y - top;
    }
    // Asks for the list from the page itself, so that the wait message below has a request behind
    // it on a new session.
    settings_mappacks_net_frame(cs);
    const zv_dist_inet *cat = zvd_fetch_inet(dist_kind_map_packs());
    if (!cat->have) {
        y = mps_wrapped("Asking the station...", x, y, width, VS_BODY, mps_th()->text_dim);
        return y - top;
    }
    char text[400];
    if (cat->source_on) {
        char host[128];
        zevra_url_host(cat->list_url, host, sizeof host);
        std::snprintf(text, sizeof text,
                      "On: the station gets the newest list of map packs from %s, and the packs picked on the World "
                      "Map.",
                      host);
    } else {
        text_copy(text, sizeof text,
                  "Off: the World Map lists no packs to download; installing one from a file still works.");
    }
    y = mps_wrapped(text, x, y, width, VS_BODY, mps_th()->text);
    // The label names what a press will do, not the present state, and the call passes the
    // opposite of the present setting to match.
    if (vui_button(MPS_ID_SWITCH, Rectangle{x, y, 120, mps_ctl_h()}, cat->source_on ? "Turn off" : "Turn on"))
        zvd_fetch_set_source(dist_kind_map_packs(), cs->link, !cat->source_on);
    y += mps_ctl_h() + 4;
    if (const char *status = zvd_fetch_status(dist_kind_map_packs()); status[0])
        y = mps_wrapped(status, x, y, width, VS_SMALL, mps_th()->text);
    return y - top;
}

// Fills one row for each usable installed pack, up to room, and returns how many were written.
// Packs that are only on offer get no row; a null store gives 0.
int settings_mappacks_update_rows(updates_row *rows, int room) {
    const map_packs *store = client_map_packs();
    const zv_dist_inet *list = mps_usable_list();
    int n = 0;
    for (int i = 0; store && i < store->count && n < room; i++) {
        const map_packs_entry &e = store->entries[i];
        // Skipped before n grows, so an unusable pack takes no place in the caller's array.
        if (e.unusable) continue;
        const mappack &p = e.pack;
        // Without a usable list the offer is null and the row is built from the installed pack
        // alone, with its file size and no newer date.
        const zvd_pack_offer *offer = list ? zvd_fetch_offer(dist_kind_map_packs(), p.pack_id) : nullptr;
        const int64_t size = offer ? offer->pack_bytes : e.file_size;
        char words[100] = "";
        const bool progress = zvd_fetch_row_words(dist_kind_map_packs(), p.pack_id, size, words, sizeof words);
        const char *failure = zvd_fetch_failure(dist_kind_map_packs(), p.pack_id);
        const bool station_failed = offer && std::strcmp(offer->download_state, "failed") == 0;
        updates_row &r = rows[n++];
        // Clears whatever the caller's row held, since available, note and error are filled only
        // in some cases below.
        r = updates_row{};
        text_copy(r.kind, sizeof r.kind, "map_pack");
        text_copy(r.name, sizeof r.name, p.pack_id);
        text_copy(r.title, sizeof r.title, p.title[0] ? p.title : p.pack_id);
        // At most ten characters are shown, so "2024-05-01T00:00" would read "2024-05-01"; a pack
        // without a date shows "?".
        std::snprintf(r.have, sizeof r.have, "map data of %.10s", p.source_date[0] ? p.source_date : "?");
        text_copy(r.have_from, sizeof r.have_from, "internet");
        text_copy(r.author, sizeof r.author, offer && offer->pack_author[0] ? offer->pack_author : "Zevra");
        r.state = updates_state_pack(p.source_date, offer ? offer->source_date : "", progress,
                                     failure != nullptr || station_failed);
        // Compares the dates as text, which gives time order only if they are written year first
        // with padded numbers: "2024-10-01" sorts after "2024-09-30". Equal dates leave available
        // empty.
        if (offer && std::strcmp(offer->source_date, p.source_date) > 0)
            std::snprintf(r.available, sizeof r.available, "map data of %.10s", offer->source_date);
        if (progress) text_copy(r.note, sizeof r.note, words);
        // A failure recorded on the client's side wins over the station's download error, so the
        // row carries a single reason.
        if (failure) text_copy(r.error, sizeof r.error, failure);
        else if (station_failed) text_copy(r.error, sizeof r.error, offer->download_error);
        r.bytes = size;
    }
    return n;
}

// True means the download was started, not that the pack is installed; the outcome comes later
// through on_pack_done. msg may be null and is written only when false is returned.
bool settings_mappacks_update(client_state *cs, const char *pack_id, char *msg, size_t msg_size) {
    if (!mps_connected(cs)) {
        if (msg) text_copy(msg, msg_size, "Connect to a station first: it downloads the packs.");
        return false;
    }
    // The list is tested first, so a source that has been switched off refuses the update even if
    // an offer could still be found.
    if (mps_usable_list() && zvd_fetch_offer(dist_kind_map_packs(), pack_id)) {
        const map_pack_install_ctx into{client_map_packs()};
        zvd_fetch_start_pack(dist_kind_map_packs(), cs->link, pack_id, &into, sizeof into);
        return true;
    }
    if (msg) text_copy(msg, msg_size, "That pack is not on the station's list. Check for updates first.");
    return false;
}

void settings_mappacks_check(client_state *cs) {
    if (mps_connected(cs)) zvd_fetch_list(dist_kind_map_packs(), cs->link, mps_usable_list() != nullptr);
}

void settings_mappacks_net_frame(client_state *cs) {
    if (!mps_connected(cs)) return;
    const uint32_t session = zevra_client_session_id(cs->link);
    if (session == s_session_seen) return;
    // Noted before the request goes out, so a failed request is not repeated on each frame; a new
    // session id, or settings_mappacks_check, asks again.
    s_session_seen = session;
    zvd_fetch_list(dist_kind_map_packs(), cs->link, false);
}

void settings_mappacks_list_state(char *word, size_t word_size, int64_t *time_out, char *error, size_t error_size) {
    const zv_dist_inet *cat = zvd_fetch_inet(dist_kind_map_packs());
    // The order matters: until a reply has arrived source_on says nothing, so "none" comes before
    // "off", and the list's own state is used only when the source is on.
    const char *w = !cat->have ? "none" : !cat->source_on ? "off" : cat->list_state;
    if (word) text_copy(word, word_size, w);
    if (time_out) *time_out = cat->fetched_unix;
    // The error text is passed on only for "failed"; otherwise the caller's buffer is emptied, so
    // an old message can't linger. Each output pointer may be null.
    if (error) text_copy(error, error_size, std::strcmp(w, "failed") == 0 ? cat->list_error : "");
}

// Must run before a download ends, or on_pack_done is not called and that result is missing from
// the updates log.
void settings_mappacks_updates_init() { zvd_fetch_set_done_hook(dist_kind_map_packs(), on_pack_done); }
