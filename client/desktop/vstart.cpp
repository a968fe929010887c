// The start menu's rows, panels, presses, keys and drawing.
#include "client/desktop/vstart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/core/act_connect.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/desktop/menu_tree.h"
#include "client/desktop/vdi_drag.h"
#include "client/desktop/vntray.h"
#include "client/desktop/vquit.h"
#include "client/desktop/vtaskbar.h"
#include "client/rl/vcr.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_clip.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"

namespace {

// One layer kind for the normal pass and a higher one for the pass that redraws the menu over a
// dialog.
constexpr uint32_t k_layer_menu = 7, k_layer_menu_above = 12;
// The search field's id, shared by the text input, the focus checks and the cursor reset.
constexpr vui_widget_id k_id_search = 0x7A600001;
// Seconds the pointer must rest on a row before a submenu opens or closes by itself.
constexpr double k_hover_s = 0.25;

const char *const k_power_labels[VSTART_POWER] = {"Connect...", "Stop daemon", "Quit client"};

// The registry as the menu lists it, rebuilt on every use.
menu_entry g_entries[MENU_ENTRIES];
// Maps an index in g_entries back to its index in d->components. The two differ because hidden
// components are skipped and the rest are sorted.
int g_entry_comp[MENU_ENTRIES];
int g_entry_count = 0;
// Node 0 is the root. start_group holds node numbers of this tree, with 0 there meaning that no
// submenu is open.
menu_tree g_tree;

double now_s() { return double(zevra_link_now_ms()) / 1000.0; }
bool inside(Rectangle r, Vector2 p) { return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height; }

// A power item under p: while the items scroll with the rows, only where the list shows them.
bool power_hit(const vstart_geom &g, int i, Vector2 p) {
    return inside(g.power[i], p) && (!g.power_scrolls || inside(g.panels[0].list, p));
}
float row_h() { return float(vs_metrics()->menu_row_h); }
float air(int h) { return float(vs_menu_air(h)); }

// Must run before anything reads g_tree or g_entry_comp. Null and hidden components are left out,
// and listing stops at MENU_ENTRIES: with component 1 hidden, order starts as 0, 2, 3.
void menu_tree_sync(const vdesktop *d) {
    g_entry_count = 0;
    int order[VD_MAX_COMPONENTS];
    int n = 0;
    for (int i = 0; i < d->n_components && n < MENU_ENTRIES; i++)
        if (d->components[i] && !d->components[i]->hidden) order[n++] = i;
    // A stable sort, so programs of equal rank stay in the order of the component table.
    std::stable_sort(order, order + n, [&](int a, int b) {
        return menu_entry_rank(d->components[a]->id) < menu_entry_rank(d->components[b]->id);
    });
    for (int k = 0; k < n; k++) {
        const vcomponent *c = d->components[order[k]];
        // A component without a title is listed and searched under its id.
        g_entries[k] = menu_entry{.group = c->menu_group, .title = c->title ? c->title : c->id};
        g_entry_comp[k] = order[k];
    }
    g_entry_count = n;
    mt_build(&g_tree, g_entries, n);
}

// Null for folder and "No matches" rows, which carry component -1; callers rely on that to tell
// them from programs.
const vcomponent *row_component(const vdesktop *d, const vstart_row &r) {
    return r.component >= 0 && r.component < d->n_components ? d->components[r.component] : nullptr;
}

const char *row_label(const vdesktop *d, const vstart_row &r) {
    if (r.kind == VSTART_ROW_NONE) return "No matches";
    // The node number is valid for the tree of the last menu_tree_sync, so the row must come from
    // a layout made since then.
    if (r.kind == VSTART_ROW_GROUP) return g_tree.nodes[r.node].name;
    const vcomponent *c = row_component(d, r);
    return c ? (c->title ? c->title : c->id) : "?";
}

void add_row(vstart_panel *p, int kind, int node, int comp, bool sep) {
    // Rows beyond VSTART_ROWS are dropped, which keeps the fixed array in bounds.
    if (p->count >= VSTART_ROWS) return;
    vstart_row &r = p->rows[p->count++];
    r = vstart_row{.kind = kind, .node = node, .component = comp, .separator = sep, .r = {}};
}

void add_kid_rows(vstart_panel *p, int node) {
    const menu_node &n = g_tree.nodes[node];
    for (int k = 0; k < n.n_kids; k++) {
        const int kid = g_tree.kids[n.first_kid + k];
        const menu_node &c = g_tree.nodes[kid];
        // An entry of 0 or more marks a program, looked up through g_entry_comp; a negative one
        // marks a folder, which keeps its node number so that a submenu can be opened from it.
        if (c.entry >= 0) add_row(p, VSTART_ROW_PROGRAM, kid, g_entry_comp[c.entry], false);
        else add_row(p, VSTART_ROW_GROUP, kid, -1, false);
    }
}

// Has to allow for what draw_rows puts in the row; change the two together. Badge room is reserved
// at the width of 99 even when no badge shows, so the panel keeps its width as counts come and go.
float row_width(const vdesktop *d, const vstart_row &r, bool searching) {
    const float icon = float(icon_row_size());
    const float label = float(vs_text_w_r(row_label(d, r), VS_BODY));
    if (r.kind == VSTART_ROW_NONE) return air(16) + label;
    if (r.kind == VSTART_ROW_GROUP) return air(16) + icon + label + air(16) + air(18) + vui_badge_width(99) + air(6);
    float w = air(16) + icon + label + air(16);
    const vcomponent *c = row_component(d, r);
    if (c && c->attn_badge) w += air(6) + vui_badge_width(99);
    if (searching && c) {
        char place[128];
        mt_place(c->menu_group, place, sizeof place);
        w += air(14) + float(vs_text_w_r(place, VS_SMALL));
    }
    return w;
}

// Lays out the rows top-down from y, their heights, and answers the content height.
float place_rows(vstart_panel *p, float x, float y, float w, float scroll) {
    // Scrolling moves the rows but not the answer. With rows 20 high, three rows, one separator, y
    // 100 and scroll 30, the first row sits at 70 and the result is 66.
    float at = y - scroll;
    for (int i = 0; i < p->count; i++) {
        const float h = row_h() + (p->rows[i].separator ? 6 : 0);
        p->rows[i].r = Rectangle{x, at, w, h};
        at += h;
    }
    return at - (y - scroll);
}

void letter_tile(Rectangle r, const char *name) {
    const vs_theme *th = vs_theme_cur();
    vcr_DrawRectangleRec(r, Color{104, 104, 144, 255});
    vcr_DrawRectangleLinesEx(r, r.height >= 28 ? 2 : 1, vs_rgb(th->frame));
    // A null or empty name gives a question mark.
    char letter[2] = {name && name[0] ? name[0] : '?', 0};
    const int role = r.height >= 30 ? VS_TITLE : (r.height >= 20 ? VS_BOLD : VS_BODY);
    vs_text_r(letter, int(r.x + (r.width - float(vs_text_w_r(letter, role))) / 2),
              int(r.y + (r.height - float(vs_text_h(role))) / 2), role, vs_rgb(th->select_text));
}

void folder_glyph(Rectangle r) {
    const Color pale{240, 224, 144, 255}, brown{128, 88, 32, 255};
    // The shape is laid out on a grid of 16 units and scaled by the width: in a box 32 wide the
    // tab is 12 by 4.
    const float s = r.width / 16;
    const Rectangle tab{r.x + 1 * s, r.y + 3 * s, 6 * s, 2 * s}, body{r.x + 1 * s, r.y + 5 * s, 14 * s, 9 * s};
    vcr_DrawRectangleRec(tab, pale);
    vcr_DrawRectangleRec(body, pale);
    vcr_DrawRectangleLinesEx(tab, 1, brown);
    vcr_DrawRectangleLinesEx(body, 1, brown);
}

void power_icon(int i, Rectangle r) {
    const Color fills[3] = {{32, 96, 48, 255}, {128, 32, 32, 255}, {72, 80, 104, 255}};
    const Color pale{224, 240, 224, 255};
    // i must be 0 to 2, as it indexes fills directly. vd_power_icon checks this for callers
    // outside, and draw_menu loops within the range.
    vcr_DrawRectangleRec(r, fills[i]);
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    if (i == 0) {
        vcr_DrawTriangle({cx - 3, cy - 4}, {cx - 3, cy + 4}, {cx + 4, cy}, pale);
    } else if (i == 1) {
        vcr_DrawRectangleRec({cx - 4, cy - 4, 8, 8}, pale);
    } else {
        vcr_DrawRing({cx, cy + 0.5f}, 4.5f, 5.5f, 0, 360, 24, pale);
        vcr_DrawRectangleRec({cx - 1, cy - 6, 2, 6}, pale);
    }
    vcr_DrawRectangleLinesEx(r, 1, vs_rgb(vs_theme_cur()->frame));
}

// True for the quit questions and for any other blocking modal dialog, so the menu's limits apply
// under both.
bool questions_up(const vdesktop *d) { return vquit_asking(d) || vui_modal_blocking(); }

bool row_enabled(const vdesktop *d, const vstart_row &r) {
    if (!questions_up(d)) return r.kind != VSTART_ROW_NONE;
    // While a question is up, the emergency program is the one row that can be chosen. Folders
    // have no component and so count as disabled too.
    const vcomponent *c = row_component(d, r);
    return c && std::strcmp(c->id, "emergency") == 0;
}

// Slot k holds the folder opened from panel k, shown in panel k + 1. close_from(d, 1) therefore
// keeps the first submenu and closes panels 2 and 3, and their scroll goes back to 0.
void close_from(vdesktop *d, int level) {
    for (int k = level; k < 3; k++) {
        d->start_group[k] = 0;
        d->start_sub_scroll[k] = 0;
    }
}

void open_sub(vdesktop *d, int level, int node) {
    if (level < 0 || level > 2) return;
    // The deeper slots are cleared first; otherwise submenus of the folder open before would stay
    // set below the new one.
    close_from(d, level);
    d->start_group[level] = node;
}

void open_program(vdesktop *d, const vstart_row &r) {
    if (r.component < 0 || r.component >= d->n_components) return;
    // The component's own hook, where it has one, runs before its window is opened.
    if (d->components[r.component]->on_menu_open) d->components[r.component]->on_menu_open(d->cs);
    vdesktop_open(d, d->components[r.component]);
    vstart_close(d);
}

// The items of a level for the keyboard: rows that can be chosen, then the power items at level 0.
int kb_items(const vstart_geom *g, int level) {
    // Rows come first, then the power items: with 5 rows at level 0 the items 0 to 4 are rows and
    // 5 to 7 are Connect, Stop daemon and Quit.
    return g->panels[level].count + (level == 0 ? VSTART_POWER : 0);
}
bool kb_skippable(const vstart_geom *g, int level, int item) {
    // The count is tested first because power items lie past the end of the rows and must not be
    // read from the array.
    return item < g->panels[level].count && g->panels[level].rows[item].kind == VSTART_ROW_NONE;
}

void keyboard(vdesktop *d, client_state *cs, const vstart_geom *g) {
    if (questions_up(d)) return;
    // Moving the pointer takes the highlight back from the keyboard, so the two do not show at
    // once.
    if (vin_delta().x != 0 || vin_delta().y != 0) d->start_kb = false;
    // The rows may have changed since the last frame, as when a search narrows the list, and a
    // highlight past the end would index rows that are no longer there.
    if (d->start_kb && (d->start_kb_level >= g->levels || d->start_kb_row >= kb_items(g, d->start_kb_level)))
        d->start_kb = false;
    const bool down = vin_key_pressed(KEY_DOWN), up = vin_key_pressed(KEY_UP);
    if (down || up) {
        // With no highlight yet, the arrows start in the deepest open panel.
        const int level = d->start_kb ? d->start_kb_level : g->levels - 1;
        const int n = kb_items(g, level);
        if (n > 0) {
            // Starts one step outside the list, so the first Down lands on item 0 and the first Up
            // on the last item.
            int item = d->start_kb ? d->start_kb_row : (down ? -1 : n);
            // Bounded by n, so a panel where nothing can be chosen does not loop for ever.
            for (int tries = 0; tries < n; tries++) {
                // Adding n before the second remainder keeps it from going negative. With n = 8,
                // Down from 7 gives 0, and Up from 0 gives (-1 + 8) % 8 = 7.
                item = ((down ? item + 1 : item - 1) % n + n) % n;
                if (!kb_skippable(g, level, item)) break;
            }
            d->start_kb = true;
            d->start_kb_level = level;
            d->start_kb_row = item;
        }
    }
    // Left and Right steer the menu while the search text is empty; with text in the field they
    // are left to its cursor.
    const bool empty = d->start_search[0] == 0;
    if (vin_key_pressed(KEY_LEFT) && empty && g->levels > 1) {
        const int level = d->start_kb ? d->start_kb_level : g->levels - 1;
        if (level >= 1) {
            // Read before close_from sets the slot to 0; it is needed below to put the highlight
            // back on the folder the submenu came from.
            const int opener = d->start_group[level - 1];
            close_from(d, level - 1);
            d->start_kb = true;
            d->start_kb_level = level - 1;
            d->start_kb_row = 0;
            for (int i = 0; i < g->panels[level - 1].count; i++)
                if (g->panels[level - 1].rows[i].node == opener) d->start_kb_row = i;
        }
    }
    const bool enter = vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER);
    const bool right = vin_key_pressed(KEY_RIGHT) && empty;
    // Enter after typing opens the first match without any arrow key. The kind test keeps it from
    // acting on the "No matches" row.
    if (!d->start_kb && enter && !empty && g->panels[0].count > 0 && g->panels[0].rows[0].kind == VSTART_ROW_PROGRAM) {
        open_program(d, g->panels[0].rows[0]);
        return;
    }
    if (!d->start_kb || !(enter || right)) return;
    const int level = d->start_kb_level, item = d->start_kb_row;
    if (item >= g->panels[level].count) {
        if (enter && level == 0) {
            const int p = item - g->panels[0].count;
            // The menu closes before the item acts, so a window or question it brings up does not
            // appear with the menu open. A disabled item just closes the menu.
            vstart_close(d);
            if (vd_power_enabled(cs, p)) vd_power_activate(d, cs, p);
        }
        return;
    }
    const vstart_row &r = g->panels[level].rows[item];
    if (r.kind == VSTART_ROW_GROUP && level < 3) {
        open_sub(d, level, r.node);
        // Panel level + 1 is not in this geometry yet. vstart_input lays the menu out again right
        // after this function, and the test near the top drops the highlight if the new panel
        // turns out empty.
        d->start_kb_level = level + 1;
        d->start_kb_row = 0;
    } else if (r.kind == VSTART_ROW_PROGRAM && enter && row_enabled(d, r)) {
        open_program(d, r);
    }
}

// The badges of every program under a folder added up (-1 when they only ask for attention);
// urgent when any of them is.
int group_badge(const vdesktop *d, client_state *cs, int node, bool *urgent) {
    // Works down through nested folders. Values 3, -1 and 2 give 5, since a count outweighs a bare
    // mark; -1 and 0 give -1. urgent is set but not cleared here, so the caller starts it at
    // false.
    int sum = 0;
    bool mark = false;
    const menu_node &f = g_tree.nodes[node];
    for (int k = 0; k < f.n_kids; k++) {
        const int kid = g_tree.kids[f.first_kid + k];
        const menu_node &c = g_tree.nodes[kid];
        int b = 0;
        if (c.entry >= 0) {
            const vcomponent *comp = d->components[g_entry_comp[c.entry]];
            b = vcomp_badge_value(comp, cs);
            if (b != 0 && comp->badge_urgent) *urgent = true;
        } else {
            b = group_badge(d, cs, kid, urgent);
        }
        if (b > 0) sum += b;
        else if (b < 0) mark = true;
    }
    return sum > 0 ? sum : (mark ? -1 : 0);
}

void draw_rows(const vdesktop *d, client_state *cs, const vstart_panel &p, int level, bool searching) {
    const vs_theme *th = vs_theme_cur();
    const Vector2 m = vin_pos();
    vs_scissor_begin(p.list);
    for (int i = 0; i < p.count; i++) {
        const vstart_row &row = p.rows[i];
        Rectangle r = row.r;
        // Rows wholly above or below the list are skipped; those partly in view are cut by the
        // scissor.
        if (r.y + r.height < p.list.y || r.y > p.list.y + p.list.height) continue;
        if (row.separator) {
            vcr_DrawLine(int(r.x + 5), int(r.y + 3), int(r.x + r.width - 5), int(r.y + 3), vs_rgb(th->text_dim));
            vcr_DrawLine(int(r.x + 5), int(r.y + 4), int(r.x + r.width - 5), int(r.y + 4), vs_rgb(th->bevel_light));
            // The separator uses the top 6 units of its row, and what is left is drawn as a row of
            // normal height.
            r.y += 6;
            r.height -= 6;
        }
        const bool enabled = row_enabled(d, row);
        const bool open_group = row.kind == VSTART_ROW_GROUP && level < 3 && d->start_group[level] == row.node;
        // A row is lit by the pointer, by the keyboard highlight, or because its submenu is open.
        // The pointer must also be in the list, since a scrolled row can reach past its edge.
        const bool hot = enabled && ((!d->start_kb && inside(r, m) && inside(p.list, m)) ||
                                     (d->start_kb && d->start_kb_level == level && d->start_kb_row == i) || open_group);
        if (hot) vcr_DrawRectangleRec(r, vs_rgb(th->select));
        const vcomponent *c = row_component(d, row);
        // Comparing 10 characters takes in the slash, so "Emergency/Medical" matches while a group
        // named "Emergency2" does not.
        const bool red = c && c->menu_group &&
                         (std::strcmp(c->menu_group, "Emergency") == 0 || std::strncmp(c->menu_group, "Emergency/", 10) == 0);
        const Color ink = !enabled ? vs_rgb(th->text_dim)
                          : hot    ? vs_rgb(th->select_text)
                          : red    ? Color{192, 16, 16, 255}
                                   : vs_rgb(th->text);
        const float ic = std::min(float(icon_row_size()), r.height - 2);
        const Rectangle icon{r.x + 9, r.y + (r.height - ic) / 2, ic, ic};
        const int ty = int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2);
        const char *label = row_label(d, row);
        if (row.kind == VSTART_ROW_NONE) {
            vs_text_r(label, int(r.x + 9), ty, VS_BODY, vs_rgb(th->text_dim));
            continue;
        }
        if (row.kind == VSTART_ROW_GROUP) {
            folder_glyph(icon);
            vs_text_fitted(label, int(icon.x + ic + 7), ty, int(r.x + r.width - 30 - (icon.x + ic + 7)), VS_BODY, ink);
            const float tx = r.x + r.width - 11, cy = r.y + r.height / 2;
            vcr_DrawTriangle({tx - 4, cy - 4}, {tx - 4, cy + 4}, {tx, cy}, ink);
            bool urgent = false;
            // Badges are left off disabled rows, which includes folders while a question is up.
            const int sum = enabled ? group_badge(d, cs, row.node, &urgent) : 0;
            if (sum != 0) vui_badge(r.x + r.width - 26 - vui_badge_width(sum) / 2, cy, sum, urgent);
            continue;
        }
        if (c && c->icon) icon_draw_fit(icon, c->icon);
        else letter_tile(icon, label);
        const int lx = int(icon.x + ic + 7);
        vs_text_fitted(label, lx, ty, int(r.x + r.width - 8) - lx, VS_BODY, ink);
        const int badge = c && enabled ? vcomp_badge_value(c, cs) : 0;
        if (badge != 0) vui_badge(r.x + r.width - 12, r.y + r.height / 2, badge, c->badge_urgent);
        if (searching && c) {
            char place[128];
            mt_place(c->menu_group, place, sizeof place);
            const int pw = vs_text_w_r(place, VS_SMALL);
            const int px = int(r.x + r.width - (badge ? 44 : 8)) - pw;
            // The group's place is right-aligned, further in when a badge shows, and is left out
            // if it would come within 8 units of the program's name.
            if (px > lx + vs_text_w_r(label, VS_BODY) + 8)
                vs_text_r(place, px, int(r.y + (r.height - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL,
                          hot ? vs_rgb(th->select_text) : vs_rgb(th->text_dim));
        }
    }
    vs_scissor_end();
}

// A scroll arrow across the list: a triangle, dimmed when it cannot scroll further, on the
// selection colour while hovered.
void draw_arrow(Rectangle r, bool up, bool active) {
    const vs_theme *th = vs_theme_cur();
    const bool hot = active && inside(r, vin_pos());
    if (hot) vcr_DrawRectangleRec(r, vs_rgb(th->select));
    const Color ink = !active ? vs_rgb(th->text_dim) : hot ? vs_rgb(th->select_text) : vs_rgb(th->text);
    const float cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    if (up) vcr_DrawTriangle({cx, cy - 3}, {cx - 5, cy + 3}, {cx + 5, cy + 3}, ink);
    else vcr_DrawTriangle({cx - 5, cy - 3}, {cx, cy + 3}, {cx + 5, cy - 3}, ink);
}

void draw_panel_frame(Rectangle r) {
    vsh_shadow_window(r, true);
    vs_draw_outer_frame(r);
    vs_draw_raised_bevel({r.x + 1, r.y + 1, r.width - 2, r.height - 2});
}

}  // namespace

// Computes the whole layout from the desktop's state, for input, hit tests and drawing alike, so
// all three agree on where things are. The desktop is not changed; call it again after altering
// the search, the scroll or the open submenus.
void vstart_geom_make(const vdesktop *d, vstart_geom *g) {
    // Zeroing matters beyond tidiness: the row counts start from 0, and an up arrow of height 0
    // tells draw_menu that the list does not scroll.
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    menu_tree_sync(d);
    const bool searching = d->start_search[0] != 0;
    vstart_panel &p0 = g->panels[0];
    if (searching) {
        int res[40];
        const int n = mt_search(g_entries, g_entry_count, d->start_search, res, 40);
        // Search results are a flat list of programs with node -1, at most 40 of them, in the
        // order mt_search gives.
        for (int i = 0; i < n; i++) add_row(&p0, VSTART_ROW_PROGRAM, -1, g_entry_comp[res[i]], false);
        if (n == 0) add_row(&p0, VSTART_ROW_NONE, -1, -1, false);
    } else {
        const menu_node &root = g_tree.nodes[0];
        bool after_inline = false;
        for (int k = 0; k < root.n_kids; k++) {
            const int node = g_tree.kids[root.first_kid + k];
            const menu_node &n = g_tree.nodes[node];
            // A node with group 0 gets no row of its own: its children go straight into the main
            // panel, and the next folder is set off by a separator.
            if (n.group == 0) {
                add_kid_rows(&p0, node);
                after_inline = p0.count > 0;
                continue;
            }
            // "Help" also gets a separator, unless it would be the first row.
            const bool help = std::strcmp(n.name, "Help") == 0 && p0.count > 0;
            add_row(&p0, VSTART_ROW_GROUP, node, -1, after_inline || help);
            after_inline = false;
        }
    }
    const float sw = float(vs_screen_w());
    const Rectangle start = taskbar_start_rect();
    // The height free between the banner at the top and the top of the Start button; no panel may
    // be taller.
    const float room = start.y - d->top_banner;
    const float l1 = float(vs_line_h(VS_BODY)), l2 = float(vs_line_h(VS_BOLD)), rh = row_h();
    // head holds the title and the search field; power_h is three rows plus 8 for the separator
    // above them.
    const float head = l2 + 6 + l1 + 12, power_h = 3 * rh + 8;
    float rows_h = 0, rows_w = 0;
    for (int i = 0; i < p0.count; i++) {
        rows_h += rh + (p0.rows[i].separator ? 6 : 0);
        rows_w = std::max(rows_w, row_width(d, p0.rows[i], searching));
    }
    float power_w = 0;
    for (const char *l : k_power_labels) power_w = std::max(power_w, air(26) + float(vs_text_w_r(l, VS_BODY)) + air(16));
    // The 6 is the frame, 3 on either side; list and power rows are w - 6 wide.
    float w = std::max({170.0f, float(vs_text_w_r("Open program:", VS_BOLD)) + air(16), rows_w, power_w}) + 6;
    // Cut to the screen's right edge first and raised to 120 last, so the minimum wins on a very
    // narrow screen.
    w = std::max(120.0f, std::min(w, sw - start.x));
    // Settles the panel's height, whether the rows scroll and how far, and whether the power items
    // stay fixed below the list or scroll along with it.
    const menu_fit fit = vg_menu_fit(rows_h, power_h, head, room, 16, 2 * rh);
    const float h = fit.panel_h;
    // The panel stands on the Start button's top edge and grows upwards.
    p0.rect = Rectangle{start.x, start.y - h, w, h};
    g->search = Rectangle{p0.rect.x + 5, p0.rect.y + l2 + 6 + 5, w - 10, l1 + 6};
    const float list_top = p0.rect.y + head + (fit.scrolls ? 16 : 0);
    const float list_h = fit.scrolls ? fit.view_h : rows_h;
    p0.list = Rectangle{p0.rect.x + 3, list_top, w - 6, std::max(0.0f, list_h)};
    // The stored scroll may be out of range after the list has shrunk, so a clamped copy is used
    // here; vstart_input corrects the stored value at the next scroll.
    const float scroll = std::clamp(d->start_scroll, 0.0f, fit.scrolls ? fit.max_scroll : 0.0f);
    p0.content_h = place_rows(&p0, p0.list.x, p0.list.y, p0.list.width, scroll);
    if (fit.scrolls) {
        g->up = Rectangle{p0.list.x, list_top - 16, p0.list.width, 16};
        g->down = Rectangle{p0.list.x, p0.list.y + p0.list.height, p0.list.width, 16};
        g->max_scroll = fit.max_scroll;
    }
    g->power_scrolls = fit.scrolls && !fit.power_fixed;
    // Three cases. Without scrolling the items follow the rows; fixed, they sit under the down
    // arrow; otherwise they move with the rows. With the list at 100, view 200, rows 300 and
    // scroll 50, fixed gives 100 + 200 + 16 = 316 and moving gives 100 - 50 + 300 = 350.
    g->power_top = !fit.scrolls ? p0.list.y + rows_h
                   : fit.power_fixed ? p0.list.y + p0.list.height + 16
                                     : p0.list.y - scroll + rows_h;
    for (int i = 0; i < VSTART_POWER; i++)
        g->power[i] = Rectangle{p0.rect.x + 3, g->power_top + 8 + float(i) * rh, w - 6, rh};
    g->levels = 1;
    // Submenus, each opened from a group row of the level above.
    for (int level = 1; level <= 3; level++) {
        const int node = d->start_group[level - 1];
        // Levels open in order, so the first empty slot ends the chain. The upper bound guards
        // against a number beyond the present tree.
        if (node <= 0 || node >= g_tree.n_nodes) break;
        const vstart_panel &parent = g->panels[level - 1];
        const vstart_row *opener = nullptr;
        for (int i = 0; i < parent.count; i++)
            if (parent.rows[i].kind == VSTART_ROW_GROUP && parent.rows[i].node == node) opener = &parent.rows[i];
        // A submenu shows as long as its folder's row is in the panel above. Search results hold
        // no folder rows, so none show during a search.
        if (!opener) break;
        vstart_panel &p = g->panels[level];
        add_kid_rows(&p, node);
        float sh = 0, sw_rows = 0;
        for (int i = 0; i < p.count; i++) {
            // Submenu rows come from add_kid_rows, which adds no separators, so the plain row
            // height is enough.
            sh += rh;
            sw_rows = std::max(sw_rows, row_width(d, p.rows[i], false));
        }
        const float pw = std::max(120.0f, sw_rows + 6);
        float x = parent.rect.x + parent.rect.width - 3;
        // Opens to the right, overlapping its parent by 3, and flips to the left side when it
        // would pass the screen's right edge.
        if (x + pw > sw) x = parent.rect.x - pw + 3;
        const float ph = std::min(room, sh + 6);
        // Lines the first row up with the folder's row, then moves the panel up to clear the
        // taskbar and down to clear the banner. Both limits can be met because ph is no more than
        // room.
        float y = opener->r.y - 3;
        y = std::min(y, start.y - ph);
        y = std::max(y, d->top_banner);
        p.rect = Rectangle{x, y, pw, ph};
        p.list = Rectangle{x + 3, y + 3, pw - 6, ph - 6};
        p.content_h = place_rows(&p, p.list.x, p.list.y, p.list.width,
                                 std::clamp(d->start_sub_scroll[level - 1], 0.0f, std::max(0.0f, sh - (ph - 6))));
        g->levels = level + 1;
    }
}

void vstart_open(vdesktop *d) {
    // Closing first clears the search, scroll, submenus and held item, so the menu opens fresh
    // even if it was open already.
    vstart_close(d);
    // The menu takes the keyboard from the field typed in before it: on a touch screen, whose
    // search field never takes the focus, nothing typed reaches the window behind.
    vui_set_focus(0);
    d->start_open = true;
    // The search field does not take the focus yet; draw_menu gives it once the opening press is
    // released.
    d->start_focus_pending = true;
    d->more_open = false;
    vd_ntray_close(d);
}

void vstart_close(vdesktop *d) {
    d->start_open = false;
    d->start_scroll = 0;
    d->start_search[0] = 0;
    close_from(d, 0);
    d->start_kb = false;
    // -1 means nothing held. All three are reset so that a later release cannot act on a row of
    // the closed menu.
    d->start_held_level = d->start_held_row = d->start_held_power = -1;
    // The focus is given up if the search field has it; one that another field has taken is left
    // alone.
    if (vui_has_focus(k_id_search)) vui_set_focus(0);
}

// Undoes one thing per call: the search text, then the deepest open submenu, then the menu itself.
// With a search typed and nothing else open, the second call closes the menu.
void vstart_escape(vdesktop *d) {
    if (d->start_search[0]) {
        d->start_search[0] = 0;
        // The text was cleared behind the field's back, so its cursor has to return to 0 as well.
        vui_text_input_reset_cursor(k_id_search, 0);
        return;
    }
    for (int k = 2; k >= 0; k--)
        if (d->start_group[k]) {
            close_from(d, k);
            d->start_kb = false;
            return;
        }
    vstart_close(d);
}

const char *vd_power_label(int i) { return i >= 0 && i < VSTART_POWER ? k_power_labels[i] : ""; }

// Item 1, "Stop daemon", needs a daemon that this client started; the others are enabled even with
// a null cs.
bool vd_power_enabled(client_state *cs, int i) { return i != 1 || (cs && act_daemon_was_spawned(cs)); }

// Does not test whether the item is enabled: the callers here ask vd_power_enabled first. An index
// outside 0 to 2 does nothing.
void vd_power_activate(vdesktop *d, client_state *cs, int i) {
    if (i == 0) {
        if (const vcomponent *c = vdesktop_lookup_component(d, "connect")) vdesktop_open(d, c);
    } else if (i == 1) {
        if (cs) act_daemon_stop(cs);
    } else if (i == 2) {
        vdesktop_request_quit(d, cs);
    }
}

int vd_power_count() { return VSTART_POWER; }

void vd_power_icon(int i, Rectangle r) {
    if (i >= 0 && i < VSTART_POWER) power_icon(i, r);
}

namespace {

// Walks the folders depth first and appends programs alone, so nested folder names vanish. n runs
// on across calls, and testing it against max at every level keeps out in bounds.
void flat_programs(int node, vd_menu_row *out, int max, int *n) {
    const menu_node &f = g_tree.nodes[node];
    for (int k = 0; k < f.n_kids && *n < max; k++) {
        const int kid = g_tree.kids[f.first_kid + k];
        const menu_node &c = g_tree.nodes[kid];
        if (c.entry >= 0) out[(*n)++] = vd_menu_row{.kind = VSTART_ROW_PROGRAM, .component = g_entry_comp[c.entry], .name = nullptr};
        else flat_programs(kid, out, max, n);
    }
}

}  // namespace

// Gives each child of the root as a heading followed by all programs beneath it, up to max rows.
// Program rows have a null name and are identified by component. Headings take their names from
// the shared tree, so use them before it is next rebuilt.
int vd_menu_rows(const vdesktop *d, vd_menu_row *out, int max) {
    menu_tree_sync(d);
    int n = 0;
    const menu_node &root = g_tree.nodes[0];
    for (int k = 0; k < root.n_kids && n < max; k++) {
        const int node = g_tree.kids[root.first_kid + k];
        out[n++] = vd_menu_row{.kind = VSTART_ROW_GROUP, .component = -1, .name = g_tree.nodes[node].name};
        flat_programs(node, out, max, &n);
    }
    return n;
}

bool start_menu_contains(const vdesktop *d, Vector2 p) {
    if (!d->start_open) return false;
    // Static to keep the large record off the stack. It carries nothing between calls, as
    // vstart_geom_make clears it first.
    static vstart_geom g;
    vstart_geom_make(d, &g);
    for (int k = 0; k < g.levels; k++)
        if (inside(g.panels[k].rect, p)) return true;
    return false;
}

// Runs in a fixed order: Super key, keyboard, an item being held, a press outside, scrolling,
// hovering, then a new press. True means the menu used the input; false leaves it to whatever lies
// behind.
bool vstart_input(vdesktop *d, client_state *cs) {
    if (vin_key_pressed(KEY_LEFT_SUPER) || vin_key_pressed(KEY_RIGHT_SUPER)) {
        if (d->start_open) vstart_close(d);
        else vstart_open(d);
    }
    if (!d->start_open) return false;
    static vstart_geom g;
    vstart_geom_make(d, &g);
    keyboard(d, cs, &g);
    // A key may have opened a program or chosen a power item, which closes the menu; the rest of
    // this frame's input then counts as used.
    if (!d->start_open) return true;
    // Laid out again because the keyboard may have opened or closed a submenu.
    vstart_geom_make(d, &g);
    const Vector2 m = vin_pos();
    int level = -1;
    // Searched from the deepest panel down, since a submenu lies over the edge of its parent and
    // must win there.
    for (int k = g.levels - 1; k >= 0 && level < 0; k--)
        if (inside(g.panels[k].rect, m)) level = k;
    // A program or power item held: acted on when released over the same one.
    if (d->start_held_row >= 0 || d->start_held_power >= 0) {
        // A program dragged more than 8 units out of the menu leaves it for the desktop.
        const Vector2 at = d->start_held_at;
        const int hl = d->start_held_level, hr = d->start_held_row;
        // The distance is the sum of both axes: 5 across and 4 up make 9, enough to count. The
        // pointer must also be off all panels, and touch is left out.
        if (vin_down(0) && hr >= 0 && level < 0 && !vin_is_touch() && !vin_mouse_is_finger() &&
            std::fabs(m.x - at.x) + std::fabs(m.y - at.y) > 8 && hl < g.levels && hr < g.panels[hl].count) {
            // The row and the start point are copied before vstart_close resets the held state.
            const vstart_row r = g.panels[hl].rows[hr];
            vstart_close(d);
            if (r.component >= 0 && r.component < d->n_components) vdi_start_shell_drag(d, d->components[r.component]->id);
            d->input_taken = true;
            return true;
        }
        // On release the held item is cleared first, then acted on if the pointer is still over
        // it. Letting go anywhere else does nothing, which is how a press can be taken back.
        if (!vin_down(0)) {
            const int hp = d->start_held_power;
            d->start_held_row = d->start_held_power = -1;
            if (hp >= 0 && power_hit(g, hp, m)) {
                vstart_close(d);
                if (vd_power_enabled(cs, hp)) vd_power_activate(d, cs, hp);
            } else if (hr >= 0 && hl < g.levels && hr < g.panels[hl].count && inside(g.panels[hl].rows[hr].r, m) &&
                       inside(g.panels[hl].list, m)) {
                open_program(d, g.panels[hl].rows[hr]);
            }
        }
        d->input_taken = true;
        return true;
    }
    if (level < 0) {
        // A press outside closes the menu and is used up, so it does not reach what lies behind. A
        // press on the Start button is passed on instead: closing here as well would let the
        // button open the menu again.
        if ((vin_pressed(0) || vin_pressed(1)) && !inside(taskbar_start_rect(), m)) {
            vstart_close(d);
            d->input_taken = true;
            return true;
        }
        return false;
    }
    d->input_taken = true;
    d->cursor = 0;
    vstart_panel &p = g.panels[level];
    const int px = vin_scroll_px(3 * row_h());
    if (px) {
        // The stored scroll is clamped as it changes, so scrolling past the end leaves nothing to
        // unwind on the way back.
        if (level == 0) d->start_scroll = std::clamp(d->start_scroll + float(px), 0.0f, g.max_scroll);
        else d->start_sub_scroll[level - 1] = std::clamp(d->start_sub_scroll[level - 1] + float(px), 0.0f,
                                                         std::max(0.0f, p.content_h - p.list.height));
    }
    int row = -1;
    // Rows can extend past the list while scrolled, so the pointer must be in the list before any
    // row counts.
    if (inside(p.list, m))
        for (int i = 0; i < p.count; i++)
            if (inside(p.rows[i].r, m)) row = i;
    // Resting on a row: a group opens its submenu, a program closes the ones below.
    if (row != d->start_hover_row || level != d->start_hover_level) {
        d->start_hover_row = row;
        d->start_hover_level = level;
        d->start_hover_at = now_s();
    } else if (row >= 0 && !vin_is_touch() && now_s() - d->start_hover_at >= k_hover_s && level <= 2) {
        const vstart_row &r = p.rows[row];
        // A folder already open is left alone, since open_sub would close the submenus below it.
        if (r.kind == VSTART_ROW_GROUP && d->start_group[level] != r.node && row_enabled(d, r)) open_sub(d, level, r.node);
        if (r.kind == VSTART_ROW_PROGRAM && d->start_group[level]) close_from(d, level);
    }
    if (!vin_pressed(0)) return true;
    if (level == 0 && (inside(g.up, m) || inside(g.down, m))) {
        const float step = 3 * row_h() * (inside(g.up, m) ? -1.0f : 1.0f);
        d->start_scroll = std::clamp(d->start_scroll + step, 0.0f, g.max_scroll);
        return true;
    }
    if (level == 0)
        for (int i = 0; i < VSTART_POWER; i++)
            if (power_hit(g, i, m)) {
                d->start_held_level = 0;
                d->start_held_power = i;
                return true;
            }
    if (row < 0) return true;
    const vstart_row &r = p.rows[row];
    if (!row_enabled(d, r)) return true;
    if (r.kind == VSTART_ROW_GROUP && level <= 2) {
        open_sub(d, level, r.node);
    } else if (r.kind == VSTART_ROW_PROGRAM) {
        // A folder opens on the press, but a program is just noted here and opens on release,
        // which leaves room to drag it to the desktop.
        d->start_held_level = level;
        d->start_held_row = row;
        d->start_held_at = m;
    }
    return true;
}

namespace {

// The menu's panels in a layer of kind layer_kind; a plain pass (above dialogs) draws the search
// field without taking keys, since the first pass already handed them to it.
void draw_menu(vdesktop *d, client_state *cs, uint32_t layer_kind, int flags, bool plain) {
    const vs_theme *th = vs_theme_cur();
    static vstart_geom g;
    vstart_geom_make(d, &g);
    const vstart_panel &p0 = g.panels[0];
    const int layer = vui_layer_begin(vui_layer_key(layer_kind, 1), flags);
    // The layer is given the rectangles of all open panels, submenus included.
    for (int k = 0; k < g.levels; k++) vui_layer_rect(g.panels[k].rect);
    draw_panel_frame(p0.rect);
    vsh_grain(p0.rect, 0.7f);
    vs_text_r("Open program:", int(p0.rect.x + 8), int(p0.rect.y + 6), VS_BOLD, vs_rgb(th->text));
    if (plain && d->start_search[0]) {
        vs_draw_field_bevel(g.search);
        vs_text_r(d->start_search, int(g.search.x + 6), int(g.search.y + (g.search.height - float(vs_text_h(VS_BODY))) / 2),
                  VS_BODY, vs_rgb(th->text));
    } else if (plain || (questions_up(d) && !vui_has_focus(k_id_search))) {
        vs_draw_field_bevel(g.search);
        vs_text_r("Search programs", int(g.search.x + 6), int(g.search.y + (g.search.height - float(vs_text_h(VS_BODY))) / 2),
                  VS_BODY, vs_rgb(th->text_dim));
    } else {
        // The field takes the keys once the press that opened the menu is over.
        if (d->start_focus_pending && !vin_pressed(0) && !vin_down(0)) {
            if (!vin_is_touch() && !vin_mouse_is_finger()) vui_set_focus(k_id_search);
            d->start_focus_pending = false;
        }
        vui_text_edit e{};
        e.text = d->start_search;
        e.size = sizeof d->start_search;
        e.cursor = e.anchor = std::strlen(d->start_search);
        if (vui_text_input(k_id_search, g.search, &e, "Search programs")) {
            // New text means a new list, so submenus, scroll and highlight from the old one are
            // dropped and the layout is made again before the rows are drawn.
            close_from(d, 0);
            d->start_scroll = 0;
            d->start_kb = false;
            vstart_geom_make(d, &g);
            vui_request_frame();  // the panel's size follows the rows in the next frame
        }
    }
    const bool searching = d->start_search[0] != 0;
    draw_rows(d, cs, p0, 0, searching);
    if (g.up.height > 0) {
        const float scroll = std::clamp(d->start_scroll, 0.0f, g.max_scroll);
        draw_arrow(g.up, true, scroll > 0);
        draw_arrow(g.down, false, scroll < g.max_scroll);
    }
    // The power items under their separator, clipped to the list while they scroll with it.
    if (g.power_scrolls) vs_scissor_begin(p0.list);
    const float sy = g.power_top + 4;
    vcr_DrawLine(int(p0.rect.x + 8), int(sy), int(p0.rect.x + p0.rect.width - 8), int(sy), vs_rgb(th->text_dim));
    vcr_DrawLine(int(p0.rect.x + 8), int(sy + 1), int(p0.rect.x + p0.rect.width - 8), int(sy + 1), vs_rgb(th->bevel_light));
    const Vector2 m = vin_pos();
    for (int i = 0; i < VSTART_POWER; i++) {
        const Rectangle r = g.power[i];
        const bool enabled = vd_power_enabled(cs, i);
        // A disabled item still lights up under the pointer, in a dimmer ink, and choosing it
        // closes the menu without acting.
        const bool hot = (!d->start_kb && inside(r, m)) ||
                         (d->start_kb && d->start_kb_level == 0 && d->start_kb_row == p0.count + i);
        if (hot) vcr_DrawRectangleRec(r, vs_rgb(th->select));
        power_icon(i, {r.x + 3, r.y + (r.height - 16) / 2, 16, 16});
        const Color ink = hot ? (enabled ? vs_rgb(th->select_text) : vs_rgb(th->face))
                              : (enabled ? vs_rgb(th->text) : vs_rgb(th->text_dim));
        vs_text_r(k_power_labels[i], int(r.x + 26), int(r.y + (r.height - float(vs_text_h(VS_BODY))) / 2), VS_BODY, ink);
    }
    if (g.power_scrolls) vs_scissor_end();
    // Submenus are drawn after the main panel, in order of depth, so each lies on top of the one
    // it opened from.
    for (int k = 1; k < g.levels; k++) {
        draw_panel_frame(g.panels[k].rect);
        draw_rows(d, cs, g.panels[k], k, false);
    }
    vui_layer_end(layer);
}

}  // namespace

void vstart_draw(vdesktop *d, client_state *cs) {
    if (d->start_open) draw_menu(d, cs, k_layer_menu, 1, false);
}

void vstart_draw_above_dialogs(vdesktop *d, client_state *cs) {
    // The normal pass lies beneath the dialogs, so while a question is up the menu is drawn once
    // more on the higher layer, which keeps its emergency row in view.
    if (d->start_open && questions_up(d)) draw_menu(d, cs, k_layer_menu_above, 1 | 4, true);
}

void vd_draw_default_icon(Rectangle r, const char *name) { letter_tile(r, name); }
