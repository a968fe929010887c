// The World Map's side panel: its frame and tabs, the Maps tab and the packs' coverage on the map.
#include "client/windows/map_panel.h"
#include "client/windows/map_window.h"
#include "client/windows/map_objects_tab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/map/map_colors.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/map_pack_view.h"
#include "client/repository/map_packs.h"
#include "client/map/vui_map.h"
#include "client/models/clock_text.h"
#include "client/models/map_objects_model.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/windows/file_pick.h"
#include "client/windows/settings_mappacks.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

// Rows take an id from a block's base plus their index, so an index must stay below the gap to the
// next block: 0x300 (768) from MP_ID_ROW_BUTTON, 0x400 (1024) from MP_ID_REMOVE. Two blocks serve
// the same row index because a pack can be drawn twice in one frame, once for the view and once in
// the whole list.
enum : vui_widget_id {
    MP_ID_BASE = 0x4d510000,
    MP_ID_TABS = MP_ID_BASE + 1,
    MP_ID_CLOSE,
    MP_ID_GET_LIST,
    MP_ID_SETTING,
    MP_ID_KEEP,
    MP_ID_REMOVE_IT,
    MP_ID_SHOW_ALL,
    MP_ID_FILE,
    MP_ID_INSTALL,
    MP_ID_SCROLL,
    MP_ID_ROW_BUTTON = MP_ID_BASE + 0x100,  // + row
    MP_ID_REMOVE = MP_ID_BASE + 0x400,      // + installed pack
    MP_ID_ALL_ROW_BUTTON = MP_ID_BASE + 0x800,  // + row of the whole list
};

// Installed packs past this number get no squares and no outline from mp_refresh, though they can
// still have a row.
constexpr int MP_OUTLINES = 128;
constexpr int MP_FOR_VIEW = 12;

// The ground an installed pack covers, as squares and as the line around them. It owns the squares
// that the rows in map_panel_part::packs point into.
struct mp_outline {
    char pack_id[64] = {};
    std::vector<int64_t> squares;
    double size = 0.25;
    std::vector<mpv_segment> segments;
};

}  // namespace

// This file's part of the map window's record.
struct map_panel_part {
    bool open = false;
    int tab = 0;
    // Changed only by mp_refresh, which sets the rows' squares pointers again afterwards; adding
    // or removing an element elsewhere would leave those pointers dangling.
    std::vector<mp_outline> out;
    map_pack_view_entry packs[MPV_ROWS_MAX];
    int npacks = 0;
    // The store and list counters the rows were last built for. They start at -1 so that counters
    // still at 0 count as changed on the first call.
    int64_t packs_gen = -1, cat_gen = -1;
    // Kept as an id and not a row index, since indexes can shift at each rebuild. Empty means no
    // pack is selected.
    char sel_pack[64] = {};
    // The installed pack whose Remove was pressed and now waits for "Remove it" or "Keep"; one id,
    // so one pack asks at a time.
    char confirm_rm[64] = {};
    char msg[300] = {};
    bool file_installing = false;  // the message follows the file install under way
    bool show_all = false;
    char file_path[512] = {};
    uint32_t file_pick = 0;
    vui_scroll maps_sc = {};
    // Content height measured while drawing the Maps tab, handed to the scroll area on the next
    // frame.
    float maps_h = 0;
};

namespace {


const vs_theme *mp_th() { return vs_theme_cur(); }
Color mp_rgb(uint32_t c) { return vs_rgb(c); }
float mp_row_h() { return float(vs_metrics()->control_h); }
float mp_small_h() { return float(vs_line_h(VS_SMALL)); }

// The Download buttons and the list request depend on this test, which is what makes their use of
// cs->link sound: a null cs or a null link counts as not connected.
bool mp_connected(const client_state *cs) { return cs && cs->link && cs->link_state == ZC_CONNECTED; }

void mp_refresh(map_window *mw) {
    map_panel_part &pp = *mw->panel;
    map_packs *store = client_map_packs();
    const zv_dist_inet *cat = zvd_fetch_inet(dist_kind_map_packs());
    if (int64_t(store->generation) == pp.packs_gen && int64_t(cat->changes) == pp.cat_gen) return;
    if (int64_t(store->generation) != pp.packs_gen) {
        pp.out.clear();
        for (int i = 0; i < store->count && int(pp.out.size()) < MP_OUTLINES; i++) {
            const map_packs_entry &e = store->entries[i];
            if (e.unusable || e.pack.cell_count == 0) continue;
            mp_outline o;
            text_copy(o.pack_id, sizeof o.pack_id, e.pack.pack_id);
            // Sized for one square per cell, then cut to the number mpv_squares returns; it also
            // writes the side length into o.size.
            o.squares.resize(e.pack.cell_count);
            o.squares.resize(size_t(mpv_squares(&e.pack, o.squares.data(), int(o.squares.size()), &o.size)));
            // A square has four edges, so four segments per square and one spare is room enough:
            // 10 squares get 41 places, then the vector shrinks to the count returned.
            o.segments.resize(o.squares.size() * 4 + 1);
            o.segments.resize(size_t(
                mpv_outline(o.squares.data(), int(o.squares.size()), o.size, o.segments.data(), int(o.segments.size()))));
            pp.out.push_back(std::move(o));
        }
    }
    pp.packs_gen = store->generation;
    pp.cat_gen = cat->changes;
    pp.npacks = mpv_build(store, cat, pp.packs, MPV_ROWS_MAX);
    // Runs after every mpv_build, also when only the list changed and the outlines were kept,
    // because the rows have just been refilled. The outlines are complete by now, so their growth
    // can no longer move anything the pointers rely on.
    for (int i = 0; i < pp.npacks; i++) {
        if (!pp.packs[i].installed) continue;
        for (const mp_outline &o : pp.out)
            if (std::strcmp(o.pack_id, pp.packs[i].pack_id) == 0) {
                pp.packs[i].squares = o.squares.data();
                pp.packs[i].square_count = int32_t(o.squares.size());
                pp.packs[i].square_size = o.size;
            }
    }
}

// Gives the view as south, west, north, east, from the bottom left and top right corners of the
// map.
void mp_view_box(const vui_map_view *view, Rectangle map, double box[4]) {
    vui_map_unproject(view, map, Vector2{map.x, map.y + map.height}, &box[0], &box[1]);
    vui_map_unproject(view, map, Vector2{map.x + map.width, map.y}, &box[2], &box[3]);
    // Keeps east above west when the view crosses the 180th meridian: 170 to -170 becomes 170 to
    // 190. Code comparing with this box must therefore try longitudes a full turn away, as
    // mp_box_shift does.
    if (box[3] < box[1]) box[3] += 360;
}

// The result points into pp.out and holds until mp_refresh next rebuilds the outlines.
const mp_outline *mp_outline_of(map_window *mw, const char *pack_id) {
    map_panel_part &pp = *mw->panel;
    for (const mp_outline &o : pp.out)
        if (std::strcmp(o.pack_id, pack_id) == 0) return &o;
    return nullptr;
}

// A pack not yet installed shows the download size from the list; an installed one shows its size
// here, even when an update is offered.
void mp_size_words(const map_pack_view_entry &e, char *buf, size_t size) {
    map_packs_format_bytes(e.on_list && !e.installed ? e.list_size : e.installed_size, buf, size);
}

// Returns the y below the text plus a gap of 4, so callers can chain y = mp_wrapped(...).
float mp_wrapped(const char *text, float x, float y, float w, int role, uint32_t colour, bool draw) {
    const int h = draw ? vs_text_wrapped_r(text, int(x), int(y), int(w), role, mp_rgb(colour))
                       : vs_text_wrapped_h(text, int(w), role);
    return y + float(h) + 4;
}

// One pack: title, size and state, and its Download, Update or Retry button.
float mp_pack_row(map_window *mw, client_state *cs, const map_pack_view_entry &e, vui_widget_id button_id, float x, float y, float w) {
    map_panel_part &pp = *mw->panel;
    char words[100] = "";
    const bool busy = zvd_fetch_row_words(dist_kind_map_packs(), e.pack_id, e.list_size, words, sizeof words);
    const char *failure = zvd_fetch_failure(dist_kind_map_packs(), e.pack_id);
    const char *label = nullptr;
    // No button while a fetch is busy, while unconnected, or for an installed pack that is
    // current. A past failure only renames a button that would be there anyway: an outdated pack
    // shows Update, and Retry after a failure.
    if (!busy && e.on_list && mp_connected(cs)) {
        if (!e.installed) label = "Download";
        else if (e.newer_on_list) label = "Update";
        if (label && failure) label = "Retry";
    }
    const float bw = label ? float(vs_text_w_r(label, VS_BODY) + 16) : 0;
    // Drawn before the words so that the highlight lies behind them.
    if (std::strcmp(pp.sel_pack, e.pack_id) == 0)
        vcr_DrawRectangleRec(Rectangle{x - 2, y - 1, w + 4, mp_row_h() + mp_small_h() + 2}, Color{248, 232, 160, 255});
    vs_text_fitted(e.title, int(x), int(y + 3), int(w - bw - 6), VS_BODY, mp_rgb(mp_th()->text));
    bool pressed_button = false;
    // A label exists only when connected, so cs->link is set here. Starting a download also
    // selects the pack.
    if (label && vui_button(button_id, Rectangle{x + w - bw, y, bw, mp_row_h()}, label)) {
        const map_pack_install_ctx into{client_map_packs()};
        zvd_fetch_start_pack(dist_kind_map_packs(), cs->link, e.pack_id, &into, sizeof into);
        text_copy(pp.sel_pack, sizeof pp.sel_pack, e.pack_id);
        pressed_button = true;
    }
    char size[40], second[200];
    mp_size_words(e, size, sizeof size);
    uint32_t colour = mp_th()->text_dim;
    const char *state = "";
    if (busy) {
        state = words;
        colour = mp_th()->tone_info;
    } else if (e.installed) {
        state = e.newer_on_list ? "installed; the list has newer map data" : "installed";
        colour = mp_th()->tone_ok;
    } else if (e.on_list) {
        state = mp_connected(cs) ? "not installed" : "not installed (not connected)";
    }
    // The state stays empty for a pack that is neither busy, installed nor on the list; the
    // shorter format then ignores the extra argument and leaves out the comma.
    std::snprintf(second, sizeof second, state[0] ? "%s, %s" : "%s", size, state);
    vs_text_fitted(second, int(x), int(y + mp_row_h()), int(w), VS_SMALL, mp_rgb(colour));
    // The button's width is left out, so a press there is not also a press on the row.
    const Rectangle hit{x, y, w - bw, mp_row_h() + mp_small_h()};
    // A press on the selected row clears the selection, any other row takes it. After the button
    // was used this is skipped, or the selection just made could be toggled off again.
    if (!pressed_button && vin_pressed(0) && CheckCollisionPointRec(vin_pos(), hit)) {
        if (std::strcmp(pp.sel_pack, e.pack_id) == 0) pp.sel_pack[0] = '\0';
        else text_copy(pp.sel_pack, sizeof pp.sel_pack, e.pack_id);
    }
    float h = mp_row_h() + mp_small_h() + 4;
    if (failure && (std::strcmp(label ? label : "", "Retry") == 0 || (!label && !busy)))
        h = mp_wrapped(failure, x + 6, y + h, w - 6, VS_SMALL, mp_th()->tone_bad, true) - y;
    return h;
}

// The check box that shows every pack of the station's list, and the list by runs of one group.
float mp_every_pack(map_window *mw, client_state *cs, const zv_dist_inet *cat, float x, float y, float w) {
    map_panel_part &pp = *mw->panel;
    char label[80];
    std::snprintf(label, sizeof label, "%s every pack on the list (%d)", pp.show_all ? "Hide" : "Show", cat->pack_count);
    vui_checkbox(MP_ID_SHOW_ALL, Rectangle{x, y, w, mp_row_h()}, label, &pp.show_all);
    y += mp_row_h() + 4;
    if (!pp.show_all) return y;
    for (int i = 0; i < cat->pack_count; i++) {
        const zvd_pack_offer &o = cat->packs[i];
        // A heading is drawn wherever the group differs from the entry before. The list is not
        // sorted here, so groups A, A, B, A give three headings.
        if (i == 0 || std::strcmp(o.pack_group, cat->packs[i - 1].pack_group) != 0) {
            vs_text_r(o.pack_group[0] ? o.pack_group : "Other", int(x), int(y), VS_SMALL, mp_rgb(mp_th()->text_dim));
            y += mp_small_h() + 2;
        }
        // Offers carry no install state, so the built row with the same id is drawn instead; an
        // offer without a row is passed over.
        for (int k = 0; k < pp.npacks; k++)
            if (std::strcmp(pp.packs[k].pack_id, o.pack_id) == 0) {
                // The id follows the row index k, from a block apart from the one "For this view"
                // uses for the same index.
                y += mp_pack_row(mw, cs, pp.packs[k], MP_ID_ALL_ROW_BUTTON + vui_widget_id(k), x + 6, y, w - 6);
                break;
            }
    }
    return y;
}

// Draws from y downwards and returns the y below the last line, from which map_panel_draw works
// out the scroll height. Input is handled while drawing, so a press can change what is drawn
// further down in the same frame.
float mp_maps_tab(map_window *mw, client_state *cs, const vui_map_view *view, Rectangle map, float x, float y, float w) {
    map_panel_part &pp = *mw->panel;
    mp_refresh(mw);
    const zv_dist_inet *cat = zvd_fetch_inet(dist_kind_map_packs());
    const bool listed = cat->have && cat->source_on;
    double box[4];
    mp_view_box(view, map, box);
    vs_text_r("For this view", int(x), int(y), VS_BOLD, mp_rgb(mp_th()->text));
    y += float(vs_line_h(VS_BOLD)) + 4;
    int idx[MP_FOR_VIEW];
    // idx receives indexes into pp.packs, which also serve as the button ids.
    const int n = mpv_for_view(pp.packs, pp.npacks, box, idx, nullptr, MP_FOR_VIEW);
    for (int i = 0; i < n; i++) y += mp_pack_row(mw, cs, pp.packs[idx[i]], MP_ID_ROW_BUTTON + vui_widget_id(idx[i]), x, y, w);
    if (n == 0)
        y = mp_wrapped(listed ? "No pack covers what is on the map now." : "No installed pack covers what is on the map now.",
                    x, y, w, VS_BODY, mp_th()->text_dim, true);
    if (const char *status = zvd_fetch_status(dist_kind_map_packs()); status[0])
        y = mp_wrapped(status, x, y, w, VS_SMALL, mp_th()->text, true);
    y += 4;

    vs_text_r("Download through the station", int(x), int(y), VS_BOLD, mp_rgb(mp_th()->text));
    y += float(vs_line_h(VS_BOLD)) + 4;
    if (!mp_connected(cs)) {
        y = mp_wrapped("Connect to a station first: the station downloads the packs and hands them to this client.", x, y,
                    w, VS_BODY, mp_th()->text_dim, true);
    } else {
        settings_mappacks_net_frame(cs);
        if (!cat->have) {
            y = mp_wrapped("Asking the station...", x, y, w, VS_BODY, mp_th()->text_dim, true);
        } else if (!cat->source_on) {
            y = mp_wrapped("Off on this station (set-up, in Settings).", x, y, w, VS_BODY, mp_th()->text_dim, true);
            if (vui_button(MP_ID_SETTING, Rectangle{x, y, 140, mp_row_h()}, "Open the setting"))
                nav_ask(cs, "settings:mappack_source");
            y += mp_row_h() + 4;
        } else {
            const char *get = cat->fetched_unix > 0 ? "Get the list again" : "Get the list";
            const bool fetching = std::strcmp(cat->list_state, "fetching") == 0;
            // vui_button stands first in the condition so that the button is drawn during a fetch
            // as well; only its press is ignored then.
            if (vui_button(MP_ID_GET_LIST, Rectangle{x, y, float(vs_text_w_r(get, VS_BODY) + 20), mp_row_h()}, get) &&
                !fetching)
                zvd_fetch_list(dist_kind_map_packs(), cs->link, true);
            y += mp_row_h() + 4;
            char line[400];
            // The order matters: a running fetch hides an older failure, and an empty list counts
            // as missing only while its state is not "ready", so a ready list of no packs reads "0
            // packs".
            if (fetching) {
                std::snprintf(line, sizeof line, "Getting the list from %s...", cat->list_url);
            } else if (std::strcmp(cat->list_state, "failed") == 0) {
                std::snprintf(line, sizeof line, "The list could not be fetched: %s", cat->list_error);
            } else if (cat->pack_count == 0 && std::strcmp(cat->list_state, "ready") != 0) {
                text_copy(line, sizeof line,
                          "The station has no list of packs yet: press Get the list, or install a pack from a file "
                          "below.");
            } else if (!cat->station_copy && cat->fetched_unix > 0) {
                char when[40];
                // fetched_unix is in seconds and the clock text takes milliseconds.
                ct_ymdhm_z(cat->fetched_unix * 1000, when, sizeof when);
                std::snprintf(line, sizeof line, "%d packs on the list of %.10s (fetched %s).", cat->pack_count,
                              cat->generated[0] ? cat->generated : "?", when);
            } else {
                std::snprintf(line, sizeof line, "%d packs on the list of %.10s that came with Zevra.", cat->pack_count,
                              cat->generated[0] ? cat->generated : "?");
            }
            y = mp_wrapped(line, x, y, w, VS_SMALL, mp_th()->text_dim, true);
        }
        // Does not look at the list state, so packs already listed stay on show during a new fetch
        // or after a failed one.
        if (cat->have && cat->source_on && cat->pack_count > 0) y = mp_every_pack(mw, cs, cat, x, y, w);
    }
    y += 4;

    map_packs *store = client_map_packs();
    int usable = 0;
    int64_t total = 0;
    for (int i = 0; i < store->count; i++)
        if (!store->entries[i].unusable) {
            usable++;
            // A negative file size counts as 0 and cannot pull the total down.
            total += std::max<int64_t>(0, store->entries[i].file_size);
        }
    char heading[120], size[40];
    map_packs_format_bytes(total, size, sizeof size);
    if (usable) std::snprintf(heading, sizeof heading, "Installed on this computer: %d (%s)", usable, size);
    else text_copy(heading, sizeof heading, "Installed on this computer: none yet (install one from a file below)");
    vs_text_r(heading, int(x), int(y), VS_BOLD, mp_rgb(mp_th()->text));
    y += float(vs_line_h(VS_BOLD)) + 4;
    for (int i = 0; i < store->count; i++) {
        const map_packs_entry &e = store->entries[i];
        char line[420];
        // An unusable file is named with its reason and gets no Remove button. The cut lengths
        // keep the line whole: 180 + 12 + 200 + 1 = 393 characters fit in 420.
        if (e.unusable) {
            std::snprintf(line, sizeof line, "%.180s: not used (%.200s)", e.file_name, e.status);
            y = mp_wrapped(line, x, y, w, VS_SMALL, mp_th()->text_dim, true);
            continue;
        }
        map_packs_format_bytes(e.file_size, size, sizeof size);
        std::snprintf(line, sizeof line, "%s  %s, map data of %.10s", e.pack.title[0] ? e.pack.title : e.pack.pack_id,
                      size, e.pack.source_date[0] ? e.pack.source_date : "?");
        // Removing takes two presses: Remove stores the pack's id, and from the next frame that
        // row shows "Remove it" and "Keep" in its place.
        const bool asking = std::strcmp(pp.confirm_rm, e.pack.pack_id) == 0;
        const float it_w = float(vs_text_w_r("Remove it", VS_BODY) + 16), keep_w = float(vs_text_w_r("Keep", VS_BODY) + 16);
        const float bw = asking ? it_w + 4 + keep_w : float(vs_text_w_r("Remove", VS_BODY) + 16);
        vs_text_fitted(line, int(x), int(y + 3), int(w - bw - 6), VS_BODY, mp_rgb(mp_th()->text));
        if (asking) {
            // e refers into the store's entries, so nothing may read it once map_packs_remove has
            // run; the loop is left and the remaining rows are drawn again next frame.
            if (vui_button(MP_ID_REMOVE_IT, Rectangle{x + w - bw, y, it_w, mp_row_h()}, "Remove it")) {
                map_packs_remove(store, e.pack.pack_id, pp.msg, sizeof pp.msg);
                pp.confirm_rm[0] = '\0';
                break;  // the store changed under the loop
            }
            if (vui_button(MP_ID_KEEP, Rectangle{x + w - keep_w, y, keep_w, mp_row_h()}, "Keep")) pp.confirm_rm[0] = '\0';
        } else if (vui_button(MP_ID_REMOVE + vui_widget_id(i), Rectangle{x + w - bw, y, bw, mp_row_h()}, "Remove")) {
            // Overwrites any earlier question, so asking about a second pack withdraws the first.
            text_copy(pp.confirm_rm, sizeof pp.confirm_rm, e.pack.pack_id);
        }
        y += mp_row_h() + 4;
    }
    y += 4;
    vs_text_r("Install a pack from a file (.zvpk)", int(x), int(y), VS_BOLD, mp_rgb(mp_th()->text));
    y += float(vs_line_h(VS_BOLD)) + 4;
    const float iw = float(vs_text_w_r("Install", VS_BODY) + 16);
    vui_filepath_field(MP_ID_FILE, Rectangle{x, y, w - iw - 4, mp_row_h()}, pp.file_path, sizeof pp.file_path,
                       "a map pack file, e.g. us-delaware.zvpk", file_pick(), &pp.file_pick, VUI_FD_OPEN, ".zvpk",
                       "Map packs", "Install a map pack");
    // An empty path does nothing. The old flag is or-ed in because an install that is refused
    // while another runs must not stop the message from following the running one.
    if (vui_button(MP_ID_INSTALL, Rectangle{x + w - iw, y, iw, mp_row_h()}, "Install") && pp.file_path[0])
        pp.file_installing = map_packs_file_install(store, pp.file_path) || pp.file_installing;
    // The file installs on a thread of its own: its words stand in the message until it ends.
    if (pp.file_installing) {
        // The words are copied on each frame the flag holds, over anything else in the message;
        // once it drops, the last copy stays until something replaces it.
        text_copy(pp.msg, sizeof pp.msg, map_packs_file_words());
        pp.file_installing = map_packs_file_busy();
    }
    y += mp_row_h() + 4;
    if (pp.msg[0]) y = mp_wrapped(pp.msg, x, y, w, VS_SMALL, mp_th()->text, true);
    y = mp_wrapped("Map packs give the map its detail when you zoom in: coasts, lakes, rivers and towns, and streets and "
                "sea marks where a pack carries them. Each pack covers a region, is kept on this computer and names "
                "its data's source and licence; \"make map-packs\" makes packs of a few regions from Debian's "
                "coastline and Natural Earth data.",
                x, y + 4, w, VS_SMALL, mp_th()->text_dim, true);
    return y;
}

// Clips a segment to a box (parametric); false when nothing is left.
bool mp_clip(Vector2 *a, Vector2 *b, Rectangle r) {
    // Liang-Barsky clipping: t0 and t1 bound the part of the segment inside all four edges tried
    // so far. From (-10,5) to (10,5) in a box 20 wide and 10 high at the origin, the left edge
    // gives t0 = -10 / -20 = 0.5 and the right edge 30 / 20 = 1.5 leaves t1 at 1, so (0,5) to
    // (10,5) remains.
    double t0 = 0, t1 = 1;
    const double dx = b->x - a->x, dy = b->y - a->y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a->x - r.x, r.x + r.width - a->x, a->y - r.y, r.y + r.height - a->y};
    for (int i = 0; i < 4; i++) {
        // The segment runs parallel to this edge, so there is nothing to divide by: it lies wholly
        // outside when q is negative, else the edge does not limit it.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the segment enters across this edge and can only raise t0; a positive
        // one means it leaves and can only lower t1.
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    // Both ends are worked out from the old start, which the first assignment overwrites.
    const Vector2 s = *a;
    *a = Vector2{float(s.x + t0 * dx), float(s.y + t0 * dy)};
    *b = Vector2{float(s.x + t1 * dx), float(s.y + t1 * dy)};
    return true;
}

void mp_segment(const vui_map_view *view, Rectangle map, double lat1, double lon1, double lat2, double lon2, float width,
             Color c, bool dashed) {
    Vector2 a = vui_map_project(view, map, lat1, lon1), b = vui_map_project(view, map, lat2, lon2);
    // Ends this far apart in x lie on either side of the map's seam; drawn, the line would run
    // right across the map.
    if (std::fabs(a.x - b.x) >= vui_map_seam_px(view, map)) return;
    // The margin of 4 pixels puts the cut ends of a line outside the map's edge.
    if (!mp_clip(&a, &b, Rectangle{map.x - 4, map.y - 4, map.width + 8, map.height + 8})) return;
    if (!dashed) {
        vcr_DrawLineEx(a, b, width, c);
        return;
    }
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    double step = 0, dash = 0;
    // Dashes are laid along the clipped length, so their number depends on what is visible. A
    // length under 1 gives n = 0, which also keeps the loop from dividing by a zero len.
    const int n = map_panel_dashes(len, &step, &dash);
    for (int i = 0; i < n; i++) {
        // The last dash is cut at the line's end: for a length of 100 the ninth starts at 96 and
        // stops at 100, not at 103.2.
        const double s = i * step, e = std::min(len, s + dash);
        const Vector2 p{float(a.x + (b.x - a.x) * s / len), float(a.y + (b.y - a.y) * s / len)};
        const Vector2 q{float(a.x + (b.x - a.x) * e / len), float(a.y + (b.y - a.y) * e / len)};
        vcr_DrawLineEx(p, q, width, c);
    }
}

// The pack's title and size centred in the part of its box on the map; where that part is too small
// for it, only the selected pack is labelled.
void mp_pack_label(const vui_map_view *view, Rectangle map, const map_pack_view_entry &e, double shift,
                   const double vb[4], bool selected) {
    // Cuts the pack's box to the view. Only longitudes take the shift, which must be the one
    // mp_box_shift found for this same view.
    const double s = std::max(e.box[0], vb[0]), n = std::min(e.box[2], vb[2]);
    const double w = std::max(e.box[1] + shift, vb[1]), ea = std::min(e.box[3] + shift, vb[3]);
    if (!(n > s) || !(ea > w)) return;
    const Vector2 a = vui_map_project(view, map, s, w), b = vui_map_project(view, map, n, ea);
    // Screen y grows downwards while latitude grows upwards, so the corners are sorted before they
    // make a rectangle.
    const Rectangle part{std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y)};
    char size[40], text[240];
    mp_size_words(e, size, sizeof size);
    std::snprintf(text, sizeof text, "%s  %s%s", e.title, size, e.installed ? ", installed" : "");
    const float tw = float(vs_text_w_r(text, VS_SMALL)), th = mp_small_h();
    // The visible part needs 8 pixels free on either side of the text and a height of 40: a text
    // 150 wide needs 166.
    if ((part.width < tw + 16 || part.height < 40) && !selected) return;
    const float cx = part.x + part.width / 2, cy = part.y + part.height / 2;
    vcr_DrawRectangleRec(Rectangle{cx - tw / 2 - 3, cy - th / 2 - 1, tw + 6, th + 2}, Color{0, 0, 0, 168});
    vs_text_r(text, int(cx - tw / 2), int(cy - th / 2), VS_SMALL, map_color(e.installed ? MAP_C_PACK_HAVE : MAP_C_PACK_OFFER));
}

// Finds the turn that brings a box into a view whose east may lie beyond 180. For a view from 170
// to 190, a box from -175 to -170 fails at -360 and 0 and matches at 360, as 185 to 190. The first
// match wins, even if a wide view shows the box twice. NAN means out of view, and callers must
// test it with isnan.
double mp_box_shift(const double b[4], const double view[4]) {
    for (const double shift : {-360.0, 0.0, 360.0})
        if (b[2] > view[0] && b[0] < view[2] && b[3] + shift > view[1] && b[1] + shift < view[3]) return shift;
    return NAN;
}

}  // namespace

// Tab 1 is Maps; any other number opens Objects.
void map_panel_show(map_window *mw, int tab) {
    map_panel_part &pp = *mw->panel;
    pp.open = true;
    pp.tab = tab == 1 ? 1 : 0;
}

void map_panel_close(map_window *mw) { mw->panel->open = false; }

bool map_panel_open_on(map_window *mw, int tab) { return mw->panel->open && mw->panel->tab == tab; }

// One number holds both facts: 0 closed, 1 open on Objects, 2 open on Maps. map_panel_restore
// reads the same code, so the two must change together.
int map_panel_saved(map_window *mw) { return mw->panel->open ? mw->panel->tab + 1 : 0; }

void map_panel_restore(map_window *mw, int value) {
    map_panel_part &pp = *mw->panel;
    // Any value other than 1 or 2 closes the panel and leaves the tab as it was.
    pp.open = value == 1 || value == 2;
    if (pp.open) pp.tab = value == 2 ? 1 : 0;
}

void map_panel_layout(map_window *mw, Rectangle area, Rectangle *map, Rectangle *panel) {
    map_panel_part &pp = *mw->panel;
    *map = area;
    *panel = Rectangle{};
    // A closed panel leaves the whole area to the map and an empty rectangle for the panel.
    if (!pp.open) return;
    if (area.width >= 620) {
        // From 620 wide the panel stands at the right, at its fixed width or half the area,
        // whichever is less: 800 gives a panel of 330 and a map of 470, while 620 gives 310 each.
        const float w = std::min(vs_metrics_finger() ? 400.0f : 330.0f, std::floor(area.width / 2));
        *panel = Rectangle{area.x + area.width - w, area.y, w, area.height};
        map->width = area.width - w;
        return;
    }
    // A narrower area puts the panel below the map at 55 percent of the height: 400 gives 220.
    // Below 160 it is raised to 160 if the area has at least 260, so 280 gives 160 and not 154; a
    // lower area gives up 60 percent, so 200 gives 120.
    float h = std::floor(0.55f * area.height);
    if (h < 160) h = area.height >= 260 ? 160 : 0.6f * area.height;
    *panel = Rectangle{area.x, area.y + area.height - h, area.width, h};
    map->height = area.height - h;
}

void map_panel_draw(map_window *mw, client_state *cs, Rectangle p, vui_map_view *view, Rectangle map, const char *group,
                    bool reveal) {
    map_panel_part &pp = *mw->panel;
    if (!pp.open || p.width <= 0) return;
    vcr_DrawRectangleRec(p, mp_rgb(mp_th()->face));
    // The dividing line goes on the side that meets the map: the top when the panel lies below it,
    // else the left.
    if (p.y > map.y + 1) vcr_DrawRectangleRec(Rectangle{p.x, p.y, p.width, 1}, mp_rgb(mp_th()->bevel_dark));
    else vcr_DrawRectangleRec(Rectangle{p.x, p.y, 1, p.height}, mp_rgb(mp_th()->bevel_dark));
    const float close_w = float(vs_text_w_r("Close", VS_BODY) + 16);
    char objects[32];
    std::snprintf(objects, sizeof objects, "Objects (%d)", cs && cs->map_objects ? cs->map_objects->count : 0);
    const char *tabs[2] = {objects, "Maps"};
    pp.tab = vui_tab_strip(MP_ID_TABS, Rectangle{p.x + 4, p.y + 4, p.width - close_w - 12, mp_row_h()}, tabs, 2, pp.tab);
    // Leaves before the clipping begins, so no begin is left without its end.
    if (vui_button(MP_ID_CLOSE, Rectangle{p.x + p.width - close_w - 4, p.y + 4, close_w, mp_row_h()}, "Close")) {
        pp.open = false;
        return;
    }
    const Rectangle body{p.x + 1, p.y + 8 + mp_row_h(), p.width - 1, p.height - 8 - mp_row_h()};
    vs_scissor_begin(body);
    if (pp.tab == 1) {
        // The scroll area needs the content height before the content is drawn, so it works with
        // the last frame's; a change in length takes effect one frame later.
        const Rectangle c = vui_scroll_begin(MP_ID_SCROLL, body, &pp.maps_sc, pp.maps_h);
        // The returned y already includes the 6 above the content; the 12 is space below it.
        pp.maps_h = mp_maps_tab(mw, cs, view, map, c.x + 6, c.y + 6, c.width - 12) - c.y + 12;
        vui_scroll_end();
    } else {
        map_objects_tab_draw(mw, cs, body, view, group, reveal);
    }
    vs_scissor_end();
}

// Installed packs are drawn as the solid line around the squares they cover, packs only on offer
// as a dashed box. Nothing is drawn unless the panel is open on Maps.
void map_panel_draw_outlines(map_window *mw, const vui_map_view *view, Rectangle map) {
    map_panel_part &pp = *mw->panel;
    if (!map_panel_open_on(mw, 1)) return;
    mp_refresh(mw);
    double vb[4];
    mp_view_box(view, map, vb);
    for (int i = 0; i < pp.npacks; i++) {
        const map_pack_view_entry &e = pp.packs[i];
        if (!e.has_box) continue;
        const double shift = mp_box_shift(e.box, vb);
        if (std::isnan(shift)) continue;
        const bool sel = std::strcmp(pp.sel_pack, e.pack_id) == 0;
        const float width = sel ? 3.0f : 1.5f;
        if (e.installed) {
            Color c = map_color(MAP_C_PACK_HAVE);
            // Scales the colour's own alpha: an opaque colour becomes 240 when selected and 160
            // when not.
            c.a = (unsigned char)(c.a * (sel ? 240 : 160) / 255);
            // Each segment is tried a turn to the west, in place and a turn to the east, and not
            // just at the box's one shift, so the outline shows at every place a wide view repeats
            // it. A pack without an outline still gets its label.
            if (const mp_outline *o = mp_outline_of(mw, e.pack_id))
                for (const mpv_segment &s : o->segments)
                    for (const double sh : {-360.0, 0.0, 360.0})
                        if (std::max(s.lon1, s.lon2) + sh > vb[1] && std::min(s.lon1, s.lon2) + sh < vb[3])
                            mp_segment(view, map, s.lat1, s.lon1 + sh, s.lat2, s.lon2 + sh, width, c, false);
        } else {
            // Skips the label too, since the loop moves on to the next pack.
            if (!mpv_box_drawable(e.box)) continue;
            Color c = map_color(MAP_C_PACK_OFFER);
            c.a = (unsigned char)(c.a * (sel ? 240 : 176) / 255);
            const double s = e.box[0], w = e.box[1] + shift, n = e.box[2], ea = e.box[3] + shift;
            mp_segment(view, map, s, w, s, ea, width, c, true);
            mp_segment(view, map, n, w, n, ea, width, c, true);
            mp_segment(view, map, s, w, n, w, width, c, true);
            mp_segment(view, map, s, ea, n, ea, width, c, true);
        }
        mp_pack_label(view, map, e, shift, vb, sel);
    }
}

bool map_panel_pick_pack(map_window *mw, double lat, double lon) {
    map_panel_part &pp = *mw->panel;
    if (!map_panel_open_on(mw, 1)) return false;
    mp_refresh(mw);
    const int hit = mpv_hit(pp.packs, pp.npacks, lat, lon);
    if (hit < 0) return false;
    // Selects without toggling, unlike a press on the row, so picking the same pack again keeps it
    // selected.
    text_copy(pp.sel_pack, sizeof pp.sel_pack, pp.packs[hit].pack_id);
    // Back to the top, where the packs for the current view are listed.
    pp.maps_sc.offset = 0;
    return true;
}

// Names the first pack in view that is on the list and not installed, among at most four that
// mpv_for_view returns; buf is left empty if there is none. This works with the panel closed,
// hence its own mp_refresh.
void map_panel_detail_words(map_window *mw, const vui_map_view *view, Rectangle map, char *buf, size_t size) {
    map_panel_part &pp = *mw->panel;
    if (!buf || size == 0) return;
    buf[0] = '\0';
    mp_refresh(mw);
    double vb[4];
    mp_view_box(view, map, vb);
    int idx[4];
    const int n = mpv_for_view(pp.packs, pp.npacks, vb, idx, nullptr, 4);
    for (int i = 0; i < n; i++) {
        const map_pack_view_entry &e = pp.packs[idx[i]];
        if (!e.on_list || e.installed) continue;
        char bytes[40];
        map_packs_format_bytes(e.list_size, bytes, sizeof bytes);
        std::snprintf(buf, size, "%s (%s) has street detail for here.", e.title, bytes);
        return;
    }
}

int map_panel_dashes(double length, double *step, double *dash) {
    // Written as a negation so that NaN is refused along with lengths under 1.
    if (!(length >= 1)) {
        *step = *dash = 0;
        return 0;
    }
    // A dash starts every 12 pixels until that would take more than 300, then the step stretches:
    // 3600 still has a step of 12, while 7200 gets a step of 24 and dashes of 14.4. Dashes fill 60
    // percent of the step either way.
    const bool long_line = length / 12 > 300;
    *step = long_line ? length / 300 : 12;
    *dash = long_line ? 0.6 * *step : 7.2;
    // Rounds up so that a remainder gets its own dash: 100 / 12 = 8.33 gives 9. The small
    // subtraction keeps a rounding error just above a whole number, such as 300, from adding one
    // more.
    return int(std::ceil(length / *step - 1e-9));
}

// Gives null instead of throwing when memory runs out. The panel's other functions use mw->panel
// without a test, so the caller must check this result first.
map_panel_part *map_panel_make() { return new (std::nothrow) map_panel_part(); }

void map_panel_free(map_panel_part *part) { delete part; }
