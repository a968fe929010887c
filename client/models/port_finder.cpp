/*
 * Compares each new port list with the one held in the finder and turns the difference into a
 * state change. The first list after pf_start is only the baseline; from then on pf_feed counts
 * the ports gone and added by path and moves from watching to awaiting, found or failed. pf_tick
 * ends a run that stands still, and pf_refine may correct the path once a device is found. A
 * finished run ignores further lists until pf_start resets the finder.
 */
#include "client/models/port_finder.h"

#include <cstring>

#include "common/text.h"

void pf_start(port_finder *f, double now) {
    if (!f) return;
    *f = port_finder{};
    f->state = PF_WATCHING;
    f->state_at = now;
}

void pf_cancel(port_finder *f) {
    if (f) *f = port_finder{};
}

bool pf_active(const port_finder *f) { return f && (f->state == PF_WATCHING || f->state == PF_AWAITING); }

// Rows marked missing are skipped, so an unplugged port that is still listed counts as gone. out
// must hold RIG_PORTS_MAX entries.
static int snapshot(const serial_port_row *rows, int count, port_snapshot *out) {
    int n = 0;
    for (int i = 0; rows && i < count && n < RIG_PORTS_MAX; i++) {
        if (rows[i].missing || !rows[i].port_path[0]) continue;
        port_snapshot &s = out[n++];
        s = port_snapshot{};
        text_copy(s.path, sizeof s.path, rows[i].port_path);
        text_copy(s.device, sizeof s.device, rows[i].port_device);
        text_copy(s.product, sizeof s.product, rows[i].usb_product);
        text_copy(s.serial, sizeof s.serial, rows[i].usb_serial);
        s.iface_num = rows[i].usb_iface_num;
    }
    return n;
}

static bool listed(const port_snapshot *list, int n, const char *path) {
    for (int i = 0; i < n; i++)
        if (std::strcmp(list[i].path, path) == 0) return true;
    return false;
}

// The same device under another name: same serial number (which it must have), product and interface.
static bool same_device(const port_snapshot &a, const port_snapshot &b) {
    return a.serial[0] && std::strcmp(a.serial, b.serial) == 0 && std::strcmp(a.product, b.product) == 0 &&
           a.iface_num == b.iface_num;
}

// Restarts the state's clock too, and returns true so that pf_feed can pass it on as "changed".
static bool enter(port_finder *f, int state, double now) {
    f->state = state;
    f->state_at = now;
    return true;
}

static bool fail(port_finder *f, const char *why, double now) {
    text_copy(f->reason, sizeof f->reason, why);
    return enter(f, PF_FAILED, now);
}

static bool find(port_finder *f, const port_snapshot &p, bool same, double now) {
    f->found = p;
    f->found_same = same;
    return enter(f, PF_FOUND, now);
}

bool pf_feed(port_finder *f, const serial_port_row *rows, int count, double now) {
    if (!pf_active(f)) return false;
    static port_snapshot now_list[RIG_PORTS_MAX];  // UI thread only
    const int n = snapshot(rows, count, now_list);
    // An empty first list is a baseline as well, hence a flag and not a test of prev_count: a
    // device plugged in afterwards is then the one added port.
    if (!f->have_prev) {
        std::memcpy(f->prev, now_list, sizeof(port_snapshot) * static_cast<size_t>(n));
        f->prev_count = n;
        f->have_prev = true;
        return false;
    }
    int gone[RIG_PORTS_MAX], added[RIG_PORTS_MAX];
    int ng = 0, na = 0;
    for (int i = 0; i < f->prev_count; i++)
        if (!listed(now_list, n, f->prev[i].path)) gone[ng++] = i;
    for (int i = 0; i < n; i++)
        if (!listed(f->prev, f->prev_count, now_list[i].path)) added[na++] = i;
    if (ng == 0 && na == 0) return false;
    if (f->state == PF_WATCHING) {
        if (ng == 1 && na == 0) {
            f->gone = f->prev[gone[0]];
            // The list without the device becomes the new baseline, so its return shows up as an
            // added port even under its old path.
            std::memcpy(f->prev, now_list, sizeof(port_snapshot) * static_cast<size_t>(n));
            f->prev_count = n;
            return enter(f, PF_AWAITING, now);
        }
        if (ng == 0 && na == 1) return find(f, now_list[added[0]], false, now);
        if (ng == 1 && na == 1) {
            if (same_device(f->prev[gone[0]], now_list[added[0]])) return find(f, now_list[added[0]], true, now);
            return fail(f, "One port went away and another appeared at the same moment.", now);
        }
        if (ng > 1) return fail(f, "More than one port went away at once.", now);
        return fail(f, "More than one new port appeared at once.", now);
    }
    // Awaiting the device back; prev stays the list taken when it went away.
    if (ng > 0) return fail(f, "Another port went away while we waited for the device to come back.", now);
    if (na == 1) {
        const port_snapshot &a = now_list[added[0]];
        // With a single candidate, serial number and product rule it out only where both sides
        // have one, so an adapter without a serial number is still accepted.
        if ((f->gone.serial[0] && a.serial[0] && std::strcmp(f->gone.serial, a.serial) != 0) ||
            (f->gone.product[0] && a.product[0] && std::strcmp(f->gone.product, a.product) != 0))
            return fail(f, "A different device appeared from the one that went away.", now);
        return find(f, a, true, now);
    }
    // Several ports at once need the strict match: without a serial number in gone none fits, and
    // the run fails.
    int match = -1, matches = 0;
    for (int i = 0; i < na; i++)
        if (same_device(f->gone, now_list[added[i]])) {
            match = added[i];
            matches++;
        }
    if (matches == 1) return find(f, now_list[match], true, now);
    return fail(f, "More than one new port appeared at once.", now);
}

bool pf_refine(port_finder *f, const serial_port_row *rows, int count) {
    if (!f || f->state != PF_FOUND || !f->found.device[0] || !rows) return false;
    for (int i = 0; i < count; i++)
        if (!rows[i].missing && std::strcmp(rows[i].port_path, f->found.path) == 0) return false;
    for (int i = 0; i < count; i++)
        if (!rows[i].missing && rows[i].port_path[0] && std::strcmp(rows[i].port_device, f->found.device) == 0) {
            text_copy(f->found.path, sizeof f->found.path, rows[i].port_path);
            return true;
        }
    return false;
}

bool pf_tick(port_finder *f, double now) {
    // The 60 s run from the last state change, not from pf_start: unplugging at 50 s leaves until
    // 110 s for the device to come back.
    if (!pf_active(f) || now - f->state_at < 60.0) return false;
    enter(f, PF_GAVE_UP, now);
    return true;
}
