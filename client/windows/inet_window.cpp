/*
 * Draws a window of two tabs over one shared model, each tab a sheet with a detail pane below it.
 * tracked_data_draw takes a pending focus request, draws the tab strip and gives the remaining
 * area to tracked_body or sources_body. Each body asks for its lists when they are due, draws its
 * buttons and sheet, and stores a clicked row as the model's selection before the detail pane
 * reads it, so the pane follows a click in the same frame. Selections live in the model; tabs,
 * sheet states, splitters and the track dialog live in the window's record.
 */
#include "client/windows/inet_window.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/actions/act_release.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/inet_model.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_sheet.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/ui_rows.h"
#include "common/json.h"
#include "common/text.h"

namespace {

// The values follow the order of the names, so a name inserted in the middle shifts the ids after
// it.
enum : vui_widget_id {
    ID_BASE = 0x49440000,
    ID_TOP_TABS = ID_BASE + 1,
    ID_KIND_TABS,
    ID_ADD,
    ID_REFRESH,
    ID_TOGGLE,
    ID_REMOVE,
    ID_Q_SPLIT,
    ID_Q_SHEET,
    ID_DIALOG,
    ID_D_SOURCE,
    ID_D_PARAMS,
    ID_D_LABEL,
    ID_D_MODE,
    ID_D_VIA,
    ID_D_TRACK,
    ID_D_CANCEL,
    ID_S_LIST,
    ID_S_REFRESH,
    ID_S_TOGGLE,
    ID_S_SPLIT,
    ID_S_SHEET,
};

// A stamp must be more than this old before a body asks again, and a stamp of 0 counts as long
// overdue.
constexpr int64_t LIST_EVERY_MS = 5000;
// The longest value shown per payload member, in bytes: the first for the query pane, the second
// for the source pane.
constexpr size_t QUERY_VALUE_MAX = 200, SOURCE_VALUE_MAX = 199;

struct track_dialog {
    uint8_t open = 0;
    vui_dropdown_state source{};
    // Both sizes include the closing zero, so 255 and 63 bytes of text fit.
    char params[256] = {}, label[64] = {};
    // Their text pointers and sizes are set again on each draw of the dialog, from the two buffers
    // above.
    vui_text_edit params_edit{}, label_edit{};
    // Indexes of the radio choices: mode 0 is tracked and 1 is one-off, via 0 is "inet" and 1 is
    // "ota".
    int mode = 0, via = 0;
};

// The window's record: what it keeps from frame to frame, made and freed with the window.
struct inet_window {
    const cs_inet *frame_inet = nullptr;  // the frame's internet model, for the sheet's cells
    int top_tab = 0;
    // Index into the kind tabs, which are rebuilt on each draw; 0 is "All" and filters nothing.
    int kind = 0;
    std::vector<int> rows;  // the Tracked tab's queries under the kind tab
    int64_t listed_tracked_ms = 0, listed_sources_ms = 0;
    vui_sheet_state qsheet = vui_sheet_state_new(), ssheet = vui_sheet_state_new();
    float qsplit = 0.55f, ssplit = 0.55f;
    track_dialog dlg;
    // The column order must match the case numbers in query_cell, whose default branch serves the
    // last column.
    vui_sheet_col qcols[7] = {
        {"LABEL", 150, 0, 1, {}}, {"PARAMS", 170, 0, 1, {}}, {"MODE", 70, 0, 1, {}}, {"VIA", 50, 0, 1, {}},
        {"AGE", 60, 0, 0, {}},    {"STATUS", 110, 0, 1, {}}, {"ON", 0, 0, 1, {}},
    };
    // The column order must match the case numbers in source_cell, where the last column is again
    // the default branch.
    vui_sheet_col scols[7] = {
        {"ID", 110, 0, 1, {}},     {"NAME", 140, 0, 1, {}}, {"KIND", 90, 0, 1, {}},  {"ORIGIN", 70, 0, 1, {}},
        {"REFRESH", 70, 0, 1, {}}, {"ON", 40, 0, 1, {}},    {"STATUS", 0, 0, 1, {}},
    };
};

const vs_theme *th() { return vs_theme_cur(); }
Color col(uint32_t rgb) { return vs_rgb(rgb); }
float ctl_h() { return float(vs_metrics()->control_h); }
float line_h() { return float(vs_text_h(VS_BODY)) + 4; }

// Text that comes from the model or a payload passes through here before it is drawn. The payload
// lines rely on it for turning control bytes into blanks and for cutting on a character boundary.
std::string shown(const char *text, size_t max) { return ui_plain_text(text, max); }

const char *label_or_source(const cs_inet_query &q) { return q.label[0] ? q.label : q.source_id; }

// Lines of text from the top of a pane, stopping 24 px short of its bottom.
struct pane_pen {
    Rectangle r;
    // Top of the next line; it moves only when line() has drawn something.
    float y;
    bool line(const std::string &text, uint32_t colour) {
        if (y + line_h() > r.y + r.height - 24) return false;
        vs_text_fitted(text.c_str(), int(r.x + 8), int(y), int(r.width - 16), VS_BODY, col(colour));
        y += line_h();
        return true;
    }
};

// The room is counted before the title is drawn, hence the one line taken off for it. With 130 px
// left and lines of 20 px, 6 lines fit: the title and 5 members. The lower bound of 0 covers a
// pane that is already full.
void draw_payload(pane_pen *pen, const char *payload, size_t value_max) {
    const int room = int((pen->r.y + pen->r.height - 24 - pen->y) / line_h());
    pen->line("Payload:", th()->text);
    for (const std::string &l : inet_payload_lines(payload, value_max, std::max(0, room - 1)))
        if (!pen->line(l, th()->text)) break;
}

// ---- Tracked tab ----

void query_cell(int row, int c, void *ctx, char *buf, size_t size) {
    // The context is the record and not the model, because a sheet row is a position in the
    // filtered rows and has to be mapped to a query through them.
    const inet_window &rec = *static_cast<const inet_window *>(ctx);
    const cs_inet *m = rec.frame_inet;
    const cs_inet_query &q = m->queries[size_t(rec.rows[size_t(row)])];
    switch (c) {
    case 0: text_copy(buf, size, shown(label_or_source(q), 63).c_str()); break;
    case 1: text_copy(buf, size, shown(q.params_json, 255).c_str()); break;
    case 2: text_copy(buf, size, q.mode); break;
    // A query without a transport is shown as "inet", the same word the dialog sends for its HTTP
    // choice.
    case 3: text_copy(buf, size, q.transport[0] ? q.transport : "inet"); break;
    case 4: inet_age_text(nt_device_ms(), q.last_fetched_ms, buf, size); break;
    case 5: inet_query_status_text(shown(q.last_error, 127).c_str(), q.last_status, buf, size); break;
    default: text_copy(buf, size, q.enabled ? "yes" : "no"); break;
    }
}

void query_detail(client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->face));
    const cs_inet *m = cs->inet;
    const int sel = m->query_selected;
    // The selection is a plain index that can outlast a list that has become shorter, so it is
    // checked against the current size on each draw.
    if (sel < 0 || sel >= int(m->queries.size())) {
        vs_text_wrapped_r("Select a row above to view its cached payload.", int(r.x + 8), int(r.y + 8),
                          int(r.width - 16), VS_BODY, col(th()->text_hint));
        return;
    }
    const cs_inet_query &q = m->queries[size_t(sel)];
    pane_pen pen{r, r.y + 8};
    char line[768];
    std::snprintf(line, sizeof line, "%s  (%s, %s, %s)", shown(label_or_source(q), 63).c_str(), q.mode, q.output_kind,
                  q.enabled ? "enabled" : "disabled");
    pen.line(line, th()->text);
    std::snprintf(line, sizeof line, "Source: %s   Params: %s", q.source_id, shown(q.params_json, 255).c_str());
    pen.line(line, th()->text);
    // A query that has never been fetched has no time or status to show, so the whole line is left
    // out.
    if (q.last_fetched_ms > 0) {
        char when[64];
        ct_ymdhms_z(q.last_fetched_ms, when, sizeof when);
        std::snprintf(line, sizeof line, "Last fetched: %s   HTTP %d   via %s", when, q.last_status,
                      q.last_source[0] ? q.last_source : "(none)");
        pen.line(line, th()->text);
    }
    if (q.last_error[0]) pen.line("Last error: " + shown(q.last_error, 127), th()->text);
    // The cached payload is looked up by source and parameters together, since two queries on one
    // source can differ in their parameters.
    const int d = inet_data_find(m, q.source_id, q.params_json);
    if (d < 0) {
        pen.line("(no cached payload yet)", th()->text_hint);
        return;
    }
    draw_payload(&pen, m->data[size_t(d)].payload.c_str(), QUERY_VALUE_MAX);
}

// The enabled sources under the kind tab, by id.
std::vector<int> dialog_sources(const cs_inet *m, const char *kind) {
    // The result holds indexes into the model's sources, good only while that list stays
    // unchanged; a null kind lets every enabled source through.
    std::vector<int> out;
    for (size_t i = 0; i < m->sources.size(); i++) {
        const cs_inet_source &s = m->sources[i];
        if (s.enabled && (!kind || !std::strcmp(s.output_kind, kind))) out.push_back(int(i));
    }
    // The order is by byte value, so ids in capitals come before those in small letters.
    std::sort(out.begin(), out.end(),
              [&](int a, int b) { return std::strcmp(m->sources[size_t(a)].id, m->sources[size_t(b)].id) < 0; });
    return out;
}

void track_dialog_draw(inet_window &rec, client_state *cs, const char *kind) {
    if (!rec.dlg.open) return;
    const Rectangle b = vui_modal_begin(ID_DIALOG, 440, 320, "Track new data", &rec.dlg.open);
    const std::vector<int> srcs = dialog_sources(cs->inet, kind);
    std::vector<const char *> names;
    for (int i : srcs) names.push_back(cs->inet->sources[size_t(i)].id);
    // The choice is an index into a list built anew each frame, and another kind tab or a disabled
    // source can shorten that list. An index outside it falls back to the first entry. With no
    // sources at all it is still 0, which is why the Track button also tests for an empty list.
    if (rec.dlg.source.selected < 0 || rec.dlg.source.selected >= int(names.size()))
        rec.dlg.source.selected = 0;
    float y = b.y + 6;
    const float x = b.x + 8, w = b.width - 16;
    vs_text_r("Source:", int(x), int(y + 4), VS_BODY, col(th()->text));
    vui_dropdown(ID_D_SOURCE, Rectangle{x + 70, y, w - 70, ctl_h()}, &rec.dlg.source, names.data(),
                 int(names.size()));
    y += ctl_h() + 6;
    vs_text_r("Params JSON (e.g. {\"station_id\":\"KPHX\"}):", int(x), int(y), VS_BODY, col(th()->text));
    y += line_h();
    rec.dlg.params_edit.text = rec.dlg.params;
    rec.dlg.params_edit.size = sizeof rec.dlg.params;
    vui_text_input(ID_D_PARAMS, Rectangle{x, y, w, ctl_h()}, &rec.dlg.params_edit, "{}");
    y += ctl_h() + 4;
    vs_text_r("Label (optional):", int(x), int(y), VS_BODY, col(th()->text));
    y += line_h();
    rec.dlg.label_edit.text = rec.dlg.label;
    rec.dlg.label_edit.size = sizeof rec.dlg.label;
    vui_text_input(ID_D_LABEL, Rectangle{x, y, w, ctl_h()}, &rec.dlg.label_edit, "Phoenix weather");
    y += ctl_h() + 6;
    static const char *const k_mode[] = {"Tracked (auto-refresh)", "One-off (fetch once)"};
    static const char *const k_via[] = {"HTTP (our internet)", "OTA (ask a peer)"};
    rec.dlg.mode = vui_radio_group(ID_D_MODE, Rectangle{x, y, w / 2 - 4, vui_radio_group_h(22, 2)}, 22,
                                   k_mode, 2, rec.dlg.mode);
    rec.dlg.via = vui_radio_group(ID_D_VIA, Rectangle{x + w / 2, y, w / 2, vui_radio_group_h(22, 2)}, 22,
                                  k_via, 2, rec.dlg.via);
    const float by = b.y + b.height - ctl_h() - 6;
    // The button call stands first in the condition so that it is drawn even when there is no
    // source to track; a click then does nothing.
    if (vui_button(ID_D_TRACK, Rectangle{b.x + b.width - 100, by, 90, ctl_h()}, "Track") && !srcs.empty()) {
        const cs_inet_source &s = cs->inet->sources[size_t(srcs[size_t(rec.dlg.source.selected)])];
        // A refused parameter text is toasted by the action and stays for the operator to mend.
        if (act_add_inet_query(cs, s.id, rec.dlg.params, rec.dlg.mode ? "one_off" : "tracked", rec.dlg.label,
                               0, rec.dlg.via ? "ota" : "inet") == 0) {
            // Clearing the first byte is enough to empty both texts for the next time the dialog
            // opens.
            rec.dlg.params[0] = rec.dlg.label[0] = 0;
            rec.dlg.open = 0;
            // Makes the list overdue, so the next frame asks for it and the new query need not
            // wait out the 5 s.
            rec.listed_tracked_ms = 0;
        }
    }
    if (vui_button(ID_D_CANCEL, Rectangle{b.x + b.width - 200, by, 90, ctl_h()}, "Cancel")) rec.dlg.open = 0;
    vui_modal_end();
}

void tracked_body(inet_window &rec, client_state *cs, Rectangle r) {
    cs_inet *m = cs->inet;
    const int64_t now = nt_device_ms();
    // The stamp is renewed before the requests go out, so the frames drawn while the answers are
    // pending do not ask again.
    if (now - rec.listed_tracked_ms > LIST_EVERY_MS) {
        rec.listed_tracked_ms = now;
        // The sources are needed on this tab too: the kind tabs and the dialog's dropdown are
        // built from them.
        act_list_sources(cs);
        act_list_inet_queries(cs, nullptr);
    }
    char kinds[INET_KIND_TABS][INET_KIND_W];
    const int nk = inet_kind_tabs(m, kinds);
    const char *labels[INET_KIND_TABS];
    for (int i = 0; i < nk; i++) labels[i] = kinds[i];
    // A kind disappears when its last source does, and an index past the end then returns to
    // "All".
    if (rec.kind >= nk) rec.kind = 0;
    const float th_h = ctl_h();
    const int picked = vui_tab_strip(ID_KIND_TABS, Rectangle{r.x, r.y, r.width, th_h}, labels, nk, rec.kind);
    // The scroll position belonged to the rows of the former kind, so the new set starts from the
    // top.
    if (picked != rec.kind) {
        rec.kind = picked;
        rec.qsheet.scroll = vui_rows_scroll{};
    }
    // Points into the local array above, so it must not be kept beyond this call.
    const char *kind = rec.kind > 0 ? kinds[rec.kind] : nullptr;
    rec.rows.clear();
    for (size_t i = 0; i < m->queries.size(); i++)
        if (!kind || !std::strcmp(m->queries[i].output_kind, kind)) rec.rows.push_back(int(i));

    // The buttons at their natural width, 4 px apart.
    float x = r.x;
    const float y = r.y + th_h + 4;
    // Draws one button at x and moves x past it, so the order of the calls is the order on screen.
    // A text 60 px wide gives a button of 80 px and moves x by 84.
    auto button = [&](vui_widget_id id, const char *text) {
        const float w = float(vs_text_w_r(text, VS_BODY)) + 20;
        const bool hit = vui_button(id, Rectangle{x, y, w, ctl_h()}, text);
        x += w + 4;
        return hit;
    };
    const int sel = m->query_selected;
    // The selection is an index into all the queries and not into the filtered rows, so it
    // survives a change of kind tab. The buttons act on it even while its row is filtered out.
    cs_inet_query *q = sel >= 0 && sel < int(m->queries.size()) ? &m->queries[size_t(sel)] : nullptr;
    if (button(ID_ADD, "+ Add")) rec.dlg.open = 1;
    // As in the dialog, the button is tested before the query so that it stays on screen when
    // nothing is selected.
    if (button(ID_REFRESH, "Refresh now") && q) act_refresh_inet_query(cs, q->id);
    if (button(ID_TOGGLE, "Toggle Enabled") && q) {
        // The local flag flips first, so the sheet drawn below shows the new state in this frame,
        // and the request then carries that same state.
        q->enabled = !q->enabled;
        act_set_inet_query(cs, q->id, nullptr, 0, q->enabled ? 1 : 0);
    }
    if (button(ID_REMOVE, "Remove") && q) act_remove_inet_query(cs, q->id);

    // The area keeps at least 40 px of height, so a very low window does not hand the splitter a
    // negative size.
    const Rectangle area{r.x, y + ctl_h() + 4, r.width, std::max(40.0f, r.y + r.height - (y + ctl_h() + 4))};
    Rectangle top{}, bottom{};
    vui_splitter_v(ID_Q_SPLIT, area, &rec.qsplit, 6, &top, &bottom);
    // The sheet wants a position in the filtered rows, so the selection is searched for there.
    // With rows 2, 5 and 7 and query 5 selected, sheet row 1 is marked; a filtered-out selection
    // leaves -1.
    rec.qsheet.sel_row = -1;
    for (size_t i = 0; i < rec.rows.size(); i++)
        if (rec.rows[i] == m->query_selected) rec.qsheet.sel_row = int(i);
    // Must be set before the sheet is drawn, because query_cell reads the model through it.
    rec.frame_inet = m;
    const int hit =
        vui_sheet(ID_Q_SHEET, top, &rec.qsheet, rec.qcols, 7, int(rec.rows.size()), query_cell, &rec);
    // Maps the clicked row back to a query index, the reverse of the search above.
    if (hit >= 0) m->query_selected = rec.rows[size_t(hit)];
    query_detail(cs, bottom);
    track_dialog_draw(rec, cs, kind);
}

// ---- Sources tab ----

int source_row(const cs_inet *m, const cs_inet_source &s) {
    const int d = inet_data_find(m, s.id, s.params_json);
    return d >= 0 ? d : inet_data_find(m, s.id, nullptr);
}

// This tab does not filter, so a sheet row is itself the index of a source and the model alone
// serves as context.
void source_cell(int row, int c, void *ctx, char *buf, size_t size) {
    const cs_inet *m = static_cast<const cs_inet *>(ctx);
    const cs_inet_source &s = m->sources[size_t(row)];
    switch (c) {
    case 0: text_copy(buf, size, s.id); break;
    case 1: text_copy(buf, size, shown(s.name, 63).c_str()); break;
    case 2: text_copy(buf, size, s.output_kind); break;
    case 3: text_copy(buf, size, s.origin); break;
    case 4: inet_refresh_text(s.refresh_s, buf, size); break;
    case 5: text_copy(buf, size, s.enabled ? "yes" : "no"); break;
    default: {
        const int d = source_row(m, s);
        const cs_inet_data *row_d = d >= 0 ? &m->data[size_t(d)] : nullptr;
        // The row pointer is passed as the yes-or-no argument, so a null one reads as "never
        // fetched".
        inet_source_status_text(row_d, row_d ? shown(row_d->last_error, 127).c_str() : "",
                                row_d ? row_d->last_status : 0, buf, size);
    }
    }
}

void source_detail(client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->face));
    const cs_inet *m = cs->inet;
    const int sel = m->source_selected;
    if (sel < 0 || sel >= int(m->sources.size())) {
        vs_text_wrapped_r("Select a source above to view its latest cached payload.", int(r.x + 8), int(r.y + 8),
                          int(r.width - 16), VS_BODY, col(th()->text_hint));
        return;
    }
    const cs_inet_source &s = m->sources[size_t(sel)];
    pane_pen pen{r, r.y + 8};
    char line[768];
    std::snprintf(line, sizeof line, "%s  (%s, kind=%s, refresh=%ds, %s)", s.id, s.origin, s.output_kind, s.refresh_s,
                  s.enabled ? "enabled" : "disabled");
    pen.line(line, th()->text);
    pen.line("URL: " + shown(s.url_template, 255), th()->text);
    if (s.params_json[0]) pen.line("Params: " + shown(s.params_json, 255), th()->text);
    const int d = source_row(m, s);
    // No cache row at all ends the pane here; a row that exists but holds no payload still shows
    // its time and error further down.
    if (d < 0) {
        pen.line("(never fetched -- click Refresh Selected to load now)", th()->text_hint);
        return;
    }
    const cs_inet_data &row = m->data[size_t(d)];
    if (row.fetched_ms > 0) {
        char when[64];
        ct_ymdhms_z(row.fetched_ms, when, sizeof when);
        std::snprintf(line, sizeof line, "Fetched: %s   HTTP %d", when, row.last_status);
        pen.line(line, th()->text);
    }
    if (row.last_error[0]) pen.line("Last error: " + shown(row.last_error, 127), th()->text);
    if (row.payload.empty()) pen.line("(no payload yet)", th()->text_hint);
    else draw_payload(&pen, row.payload.c_str(), SOURCE_VALUE_MAX);
}

}  // namespace

// Each unit runs on past its first full step, which keeps young ages finer: 89 s gives "89s", 90 s
// gives "1m", 5399 s gives "89m", 5400 s gives "1h" and 36 hours give "1d". Remainders are
// dropped.
void inet_age_text(int64_t now_ms, int64_t fetched_ms, char *buf, size_t size) {
    if (fetched_ms <= 0) {
        text_copy(buf, size, "--");
        return;
    }
    const long long s = now_ms > fetched_ms ? (now_ms - fetched_ms) / 1000 : 0;
    if (s < 90) std::snprintf(buf, size, "%llds", s);
    else if (s < 90 * 60) std::snprintf(buf, size, "%lldm", s / 60);
    else if (s < 36 * 3600) std::snprintf(buf, size, "%lldh", s / 3600);
    else std::snprintf(buf, size, "%lldd", s / 86400);
}

// An error text wins over any status, even 200. Status 0 without an error means that no answer has
// come in yet.
void inet_query_status_text(const char *last_error, int status, char *buf, size_t size) {
    if (last_error && last_error[0]) text_copy(buf, size, last_error);
    else if (status == 0) text_copy(buf, size, "pending");
    else if (status == 200) text_copy(buf, size, "OK");
    else if (status == 304) text_copy(buf, size, "OK (cached)");
    else std::snprintf(buf, size, "HTTP %d", status);
}

// The missing row is tested first because the caller passes status 0 for it, which would otherwise
// read as a transport error. Status 0 is worded differently here than for a query.
void inet_source_status_text(bool has_row, const char *last_error, int status, char *buf, size_t size) {
    if (!has_row) text_copy(buf, size, "never fetched");
    else if (last_error && last_error[0]) text_copy(buf, size, last_error);
    else if (status == 0) text_copy(buf, size, "transport error");
    else if (status == 200) text_copy(buf, size, "OK");
    else if (status == 304) text_copy(buf, size, "OK (not modified)");
    else std::snprintf(buf, size, "HTTP %d", status);
}

// Whole units only, with the remainder dropped: 45 gives "45s", 90 gives "1m", 3599 gives "59m"
// and 5400 gives "1h".
void inet_refresh_text(int refresh_s, char *buf, size_t size) {
    if (refresh_s >= 3600) std::snprintf(buf, size, "%dh", refresh_s / 3600);
    else if (refresh_s < 60) std::snprintf(buf, size, "%ds", refresh_s);
    else std::snprintf(buf, size, "%dm", refresh_s / 60);
}

// The caller's array must have INET_KIND_TABS rows. The first is filled in any case, so the result
// is at least 1, also for a null model.
int inet_kind_tabs(const cs_inet *m, char (*out)[INET_KIND_W]) {
    text_copy(out[0], INET_KIND_W, "All");
    int n = 1;
    for (const cs_inet_source &s : m ? m->sources : std::vector<cs_inet_source>{}) {
        if (n >= INET_KIND_TABS) break;
        char kind[INET_KIND_W];
        // The cut comes before the comparison, so kinds that agree in their first 31 bytes share
        // one tab.
        text_copy(kind, sizeof kind, s.output_kind, INET_KIND_W - 1, TEXT_CUT_UTF8);
        if (!kind[0]) continue;
        bool seen = false;
        // The search starts after "All", which is a fixed label and not a kind.
        for (int i = 1; i < n && !seen; i++) seen = !std::strcmp(out[i], kind);
        if (!seen) text_copy(out[n++], INET_KIND_W, kind);
    }
    return n;
}

// Scans the text in one pass without building a tree, and whatever stops it, the lines already
// collected are returned. The payload {"a":1,"b":[2,3]} gives "  a: 1" and "  b: [2,3]". A null
// payload, or one whose first character other than a blank is not an opening brace, gives no
// lines.
std::vector<std::string> inet_payload_lines(const char *payload, size_t value_max, int max_lines) {
    std::vector<std::string> out;
    if (!payload) return out;
    const char *p = payload;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p != '{') return out;
    p++;
    auto blanks = [&] {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    };
    for (;;) {
        blanks();
        // The limit is tested before a member is read, so a limit of 0 gives nothing. The closing
        // brace of an empty object also ends the walk here.
        if (int(out.size()) >= max_lines || *p != '"') break;
        // The key, to its closing quote.
        const char *k = ++p;
        while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
        // Inside quotes a backslash takes the next character with it, so an escaped quote does not
        // end the string, and the test of that next character keeps the step from passing the
        // closing zero. Text that ends before the quote drops this member.
        if (*p != '"') break;
        const std::string key = shown(std::string(k, size_t(p - k)).c_str(), INET_MEMBER_KEY);
        p++;
        blanks();
        if (*p != ':') break;
        p++;
        blanks();
        // The raw value: a string with its quotes, a bracketed value to its match, else a word.
        const char *v = p;
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
            if (*p != '"') break;
            p++;
        } else if (*p == '{' || *p == '[') {
            // Counts braces and brackets together, without checking that the kinds pair up.
            int depth = 0;
            while (*p) {
                // Strings inside a nested value are skipped whole, so a bracket in quotes does not
                // change the depth.
                if (*p == '"') {
                    p++;
                    while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
                    if (!*p) break;
                } else if (*p == '{' || *p == '[') {
                    depth++;
                } else if (*p == '}' || *p == ']') {
                    if (--depth == 0) {
                        p++;
                        break;
                    }
                }
                p++;
            }
            // The text ended inside the nested value, so the member is left out instead of being
            // shown in part.
            if (depth != 0) break;
        } else {
            while (*p && *p != ',' && *p != '}' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
            // Nothing stands between the colon and the next delimiter, as in "a":, and the walk
            // ends.
            if (p == v) break;
        }
        out.push_back("  " + key + ": " + shown(std::string(v, size_t(p - v)).c_str(), value_max));
        blanks();
        if (*p != ',') break;
        p++;
    }
    return out;
}

namespace {

void sources_body(inet_window &rec, client_state *cs, Rectangle r) {
    cs_inet *m = cs->inet;
    const int64_t now = nt_device_ms();
    if (now - rec.listed_sources_ms > LIST_EVERY_MS) {
        rec.listed_sources_ms = now;
        act_list_sources(cs);
    }
    // The bar's buttons at their own places and widths, wider (and the next one further right)
    // when a larger font needs it.
    const float bh = 22, by = r.y + 3;
    // The left edge the next button may not cross; each call moves it 4 px past the button just
    // drawn.
    float next_x = r.x;
    auto bar_button = [&](vui_widget_id id, float at, float w, const char *text) {
        // If "List Sources" measures 130 px, it becomes 146 px wide and the next button starts at
        // 150 instead of its own 120.
        const float x = std::max(r.x + at, next_x);
        w = std::max(w, float(vs_text_w_r(text, VS_BODY)) + 16);
        next_x = x + w + 4;
        return vui_button(id, Rectangle{x, by, w, bh}, text);
    };
    if (bar_button(ID_S_LIST, 0, 110, "List Sources")) {
        // A list asked for by hand also restarts the 5 s wait, so the timed request does not
        // follow right behind it.
        rec.listed_sources_ms = now;
        act_list_sources(cs);
    }
    const int sel = m->source_selected;
    cs_inet_source *s = sel >= 0 && sel < int(m->sources.size()) ? &m->sources[size_t(sel)] : nullptr;
    if (bar_button(ID_S_REFRESH, 120, 130, "Refresh Selected") && s) act_refresh_source(cs, s->id, s->params_json);
    if (bar_button(ID_S_TOGGLE, 254, 110, "Toggle Enabled") && s) {
        // Flipped locally before the request, as on the other tab, so the sheet shows it at once.
        s->enabled = !s->enabled;
        act_set_source(cs, s->id, nullptr, -1, s->enabled ? 1 : 0);
    }
    char count[32];
    const int n = int(m->sources.size());
    std::snprintf(count, sizeof count, "%d source%s", n, n == 1 ? "" : "s");
    // Placed by its measured width so that it ends at the right edge whatever the number.
    vs_text_r(count, int(r.x + r.width - float(vs_text_w_r(count, VS_BODY))), int(by + 3), VS_BODY,
              col(th()->text_hint));
    // The 28 px are the button height of 22 with 3 px above and below.
    const Rectangle area{r.x, r.y + 28, r.width, std::max(40.0f, r.height - 28)};
    Rectangle top{}, bottom{};
    vui_splitter_v(ID_S_SPLIT, area, &rec.ssplit, 6, &top, &bottom);
    // Sheet rows and source indexes are the same here, so the selection passes both ways without
    // mapping.
    rec.ssheet.sel_row = m->source_selected;
    const int hit = vui_sheet(ID_S_SHEET, top, &rec.ssheet, rec.scols, 7, n, source_cell, m);
    if (hit >= 0) m->source_selected = hit;
    source_detail(cs, bottom);
}

}  // namespace

void tracked_data_draw(vd_window *vdw, client_state *cs, Rectangle r) {
    inet_window *recp = static_cast<inet_window *>(vdw ? vdw->record : nullptr);
    // Without a record there is no state to draw from, so not even the background is painted.
    if (!recp) return;
    inet_window &rec = *recp;
    vcr_DrawRectangleRec(r, col(th()->face));
    if (!cs || !cs->inet) return;
    // Handled before the tab strip, so the requested tab is drawn in this frame. The request is
    // marked as taken even when its tab is neither 0 nor 1, which leaves the current tab as it is.
    if (cs->nav && !std::strcmp(cs->nav->focus.window, "tracked_data")) {
        if (cs->nav->focus.tab == 0 || cs->nav->focus.tab == 1) rec.top_tab = cs->nav->focus.tab;
        nav_model_focus_taken(cs->nav);
    }
    const Rectangle in{r.x + 4, r.y + 4, r.width - 8, r.height - 8};
    static const char *const k_top[] = {"Tracked", "Sources"};
    rec.top_tab = vui_tab_strip(ID_TOP_TABS, Rectangle{in.x, in.y, in.width, ctl_h()}, k_top, 2, rec.top_tab);
    const Rectangle body{in.x, in.y + ctl_h() + 4, in.width, in.height - ctl_h() - 4};
    if (rec.top_tab == 1)
        sources_body(rec, cs, body);
    else
        tracked_body(rec, cs, body);
}

void inet_sources_stub_draw(vd_window *, client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->face));
    // Leaves a request that tracked_data_draw picks up by window name when it next draws.
    if (cs && cs->nav) nav_model_focus(cs->nav, "tracked_data", 1, nullptr);  // its Sources tab
    components_close("inet_sources");
}

// Gives null when memory runs out instead of throwing, and the draw accepts a null record.
void *inet_window_make(client_state *) { return new (std::nothrow) inet_window(); }

// The cast restores the type so that the record's destructor runs and frees its rows; null is
// allowed.
void inet_window_free(void *record) { delete static_cast<inet_window *>(record); }
