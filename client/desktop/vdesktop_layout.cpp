// The saved desktop: the open windows, the icons and the UI scale as one JSON text without white
// space, written and read in the C locale (the client never changes the numeric locale).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/client_cmd.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vdicons.h"
#include "client/toolkit/vs_style.h"
#include "common/json.h"
#include "common/text.h"

namespace {

enum { ICONS_BUF = 6144, OBJECT_MAX = 767, LAYOUT_COORD_MAX = 32768 };

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A stored layout is outside input: a number that is not finite is refused (def), one out of
// [lo, hi] clamped, so no window lands where the desktop cannot reach or draw it.
int member_int(const char *obj, const char *key, int def, int lo = -LAYOUT_COORD_MAX, int hi = LAYOUT_COORD_MAX) {
    double v = 0;
    const json_value m = json_member(obj, key);
    if (!json_value_double(m, &v) || !std::isfinite(v)) return def;
    return int(std::clamp(v, double(lo), double(hi)));
}

// Opens the kind's window; a record its window had before the layout came is kept in place of a
// new one.
int open_keeping(vdesktop *d, const vcomponent *c, vd_window *before, int had) {
    void *record = nullptr;
    for (int i = 0; i < had && !record; i++)
        if (before[i].component == c && before[i].record) {
            record = before[i].record;
            before[i].record = nullptr;
        }
    return vdesktop_open_with(d, c, record);
}

// One window object at *cur; false ends the walk.
bool parse_one(vdesktop *d, const char **cur, vd_window *before, int had) {
    const char *p = *cur;
    int depth = 0;
    const char *end = p;
    for (; *end; end++) {
        if (*end == '{') depth++;
        else if (*end == '}' && --depth == 0) break;
    }
    if (!*end) return false;
    *cur = end + 1;
    char obj[OBJECT_MAX + 1];
    text_copy(obj, sizeof obj, p, std::min<size_t>(size_t(end - p + 1), OBJECT_MAX));
    char *id = json_get_string(obj, "id");
    if (!id) return false;
    const vcomponent *c = vdesktop_lookup_component(d, id);
    std::free(id);
    if (!c) return true;
    int idx = -1;
    for (int i = 0; i < d->count && idx < 0; i++)
        if (d->windows[i].component == c) idx = i;
    if (idx < 0) idx = open_keeping(d, c, before, had);
    if (idx < 0) return false;
    vd_window *w = &d->windows[idx];
    const int x = member_int(obj, "x", int(w->rect.x)), y = member_int(obj, "y", int(w->rect.y));
    const int wd = member_int(obj, "w", int(w->rect.width), 1), ht = member_int(obj, "h", int(w->rect.height), 1);
    const int rx = member_int(obj, "rx", x), ry = member_int(obj, "ry", y);
    const int rw = member_int(obj, "rw", wd, 1), rh = member_int(obj, "rh", ht, 1);
    d->z_top++;
    const int z = member_int(obj, "z", d->z_top, 0, 1 << 30);
    const bool mn = json_get_bool(obj, "min", 0) == 1, mx = json_get_bool(obj, "max", 0) == 1;
    const int snap = member_int(obj, "snap", 0);
    w->minimized = mn;
    w->maximized = mx;
    w->rect = {float(x), float(y), float(wd), float(ht)};
    w->restore = {float(rx), float(ry), float(rw), float(rh)};
    w->snapped = !mx && (snap == 2 || snap == 3);
    w->snap_kind = w->snapped ? snap : 0;
    w->z = z;
    d->z_top = std::max(d->z_top, z);
    return true;
}

}  // namespace

void vdesktop_serialize_layout(const vdesktop *d, char *buf, size_t size) {
    if (!buf || size == 0) return;
    buf[0] = '\0';
    if (size < 32) return;
    size_t len = size_t(std::snprintf(buf, size, "{\"v\":1,\"windows\":["));
    for (int i = 0; d && i < d->count; i++) {
        const vd_window *w = &d->windows[i];
        const vcomponent *c = w->component;
        if (!c || !c->id || c->not_saved) continue;
        char id[200], one[600];
        jesc(id, sizeof id, c->id);
        const int n = std::snprintf(
            one, sizeof one,
            "%s{\"id\":\"%s\",\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"min\":%s,\"max\":%s,\"snap\":%d,\"z\":%d,\"rx\":%d,"
            "\"ry\":%d,\"rw\":%d,\"rh\":%d}",
            len > 16 && buf[len - 1] == '}' ? "," : "", id, int(w->rect.x), int(w->rect.y), int(w->rect.width),
            int(w->rect.height), w->minimized ? "true" : "false", w->maximized ? "true" : "false",
            w->snapped ? w->snap_kind : 0, w->z, int(w->restore.x), int(w->restore.y), int(w->restore.width),
            int(w->restore.height));
        if (n < 0 || len + size_t(n) >= size) break;
        std::memcpy(buf + len, one, size_t(n) + 1);
        len += size_t(n);
    }
    static char icons[ICONS_BUF];
    vdi_serialize(icons, sizeof icons);
    const int n = std::snprintf(buf + len, size - len, "],\"icons\":%s,\"ui_scale\":%.3f}", icons, double(vs_ui_scale()));
    if (n < 0 || len + size_t(n) >= size) {
        if (size - len >= 3) std::memcpy(buf + len, "]}", 3);
        else buf[len] = '\0';
    }
}

void vdesktop_apply_layout(vdesktop *d, const char *text) {
    if (!d || !text || !text[0]) return;
    // The windows give way to the layout's; a kind open before and after keeps its record.
    vd_window before[VD_MAX_WINDOWS];
    const int had = d->count;
    std::copy(d->windows, d->windows + had, before);
    d->count = 0;
    d->focus = -1;
    d->z_top = 0;
    const char *key = std::strstr(text, "\"windows\"");
    const char *p = key ? std::strchr(key, '[') : nullptr;
    if (p) {
        for (p++;;) {
            while (blank(*p) || *p == ',') p++;
            if (*p != '{' || !parse_one(d, &p, before, had)) break;
        }
    }
    for (int i = 0; i < had; i++)
        if (before[i].record && before[i].component && before[i].component->free)
            before[i].component->free(before[i].record);
    if (!p) return;
    int best = -1;
    for (int i = 0; i < d->count; i++)
        if (!d->windows[i].minimized && (best < 0 || d->windows[i].z > d->windows[best].z)) best = i;
    d->focus = best;
    vdi_apply_layout(text);
    // The scale is refused unless it is a finite number; one out of the toolkit's range is clamped.
    if (const char *s = std::strstr(text, "\"ui_scale\"")) {
        char *end = nullptr;
        const char *colon = std::strchr(s, ':');
        const double v = colon ? std::strtod(colon + 1, &end) : 0;
        if (colon && end != colon + 1 && std::isfinite(v))
            vs_ui_scale_set(float(std::clamp(v, 0.0, 8.0)));
        else
            std::fprintf(stderr, "[desktop] the saved layout's ui_scale is not a number; the scale stays %.2f.\n",
                         double(vs_ui_scale()));
    }
}
