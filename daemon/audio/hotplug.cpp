/*
 * Subscriptions live in a fixed table under one mutex. Subscribing fills the first free slot;
 * publishing copies the occupied slots under the lock and calls them after releasing it, so a
 * callback may itself subscribe, unsubscribe or publish.
 */
#include "daemon/audio/hotplug.h"

#include <cstdio>
#include <mutex>

namespace {

struct hotplug_slot {
    hotplug_fn fn;
    void *user;
    int id;
};

std::mutex g_hotplug_lock;
hotplug_slot g_hotplug_slots[HOTPLUG_SLOTS];
int g_hotplug_next_id = 1;

}  // namespace

int hotplug_subscribe(hotplug_fn fn, void *user) {
    if (!fn) return 0;
    std::lock_guard<std::mutex> hold(g_hotplug_lock);
    for (hotplug_slot &s : g_hotplug_slots) {
        if (s.fn) continue;
        s = {fn, user, g_hotplug_next_id++};
        return s.id;
    }
    return 0;
}

void hotplug_unsubscribe(int id) {
    if (id <= 0) return;
    std::lock_guard<std::mutex> hold(g_hotplug_lock);
    for (hotplug_slot &s : g_hotplug_slots)
        if (s.id == id) s = {};
}

void hotplug_publish(int kind, int present, const char *name, uint8_t number, const char *detail) {
    hotplug_event ev{};
    ev.present = present;
    ev.kind = kind;
    ev.number = number;
    std::snprintf(ev.name, sizeof ev.name, "%s", name ? name : "");
    std::snprintf(ev.detail, sizeof ev.detail, "%s", detail ? detail : "");
    hotplug_slot calls[HOTPLUG_SLOTS];
    int n = 0;
    {
        std::lock_guard<std::mutex> hold(g_hotplug_lock);
        for (const hotplug_slot &s : g_hotplug_slots)
            if (s.fn) calls[n++] = s;
    }
    // These calls use the copy, so a callback unsubscribed in the meantime still runs this once:
    // its user object must stay valid a little past hotplug_unsubscribe.
    for (int i = 0; i < n; i++) calls[i].fn(calls[i].user, &ev);
}
