// Process-wide notice board for devices that come and go: publishers (the rig's serial device,
// the audio thread's sound device) announce an appearance or a loss, every subscriber's callback
// receives it on the publisher's thread, outside the board's lock. Any thread may call any function.
#pragma once

#include <cstdint>

enum : int {
    HOTPLUG_KIND_RIG = 0,
    HOTPLUG_KIND_SOUND = 1,
};

constexpr int HOTPLUG_SLOTS = 16;
constexpr int HOTPLUG_TEXT_MAX = 255;

struct hotplug_event {
    int present;  // 1 appeared or came back, 0 went away
    int kind;     // HOTPLUG_KIND_*
    uint8_t number;
    char name[HOTPLUG_TEXT_MAX + 1];
    char detail[HOTPLUG_TEXT_MAX + 1];
};

typedef void (*hotplug_fn)(void *user, const hotplug_event *event);

// The new subscription's id; 0 when fn is NULL or all slots are taken.
int hotplug_subscribe(hotplug_fn fn, void *user);
void hotplug_unsubscribe(int id);  // ids <= 0 ignored
// Calls every subscriber in slot order; NULL texts are empty, longer ones cut at 255 characters.
void hotplug_publish(int kind, int present, const char *name, uint8_t number, const char *detail);
