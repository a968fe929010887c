// A card of fake mixer elements for the card level tests: volume and switch sides, and a mixer
// table over them that records each change it is asked for ("raw 0 playback 12") and refuses all
// when told to.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "daemon/audio/card_mixer.h"

inline mixer_side level(int lo, int hi, int now, bool db = false, float db_lo = 0, float db_hi = 0, float db_now = 0) {
    mixer_side s{};
    s.has_vol = true;
    s.raw_min = lo;
    s.raw_max = hi;
    s.raw_now = now;
    s.has_db = db;
    s.db_min = db_lo;
    s.db_max = db_hi;
    s.db_now = db_now;
    return s;
}

inline mixer_side with_switch(mixer_side s, bool on) {
    s.has_sw = true;
    s.sw_on = on;
    return s;
}

// A card of fake elements that records what was set.
struct FakeCard {
    std::vector<mixer_element> elements;
    std::vector<std::string> calls;
    bool refuse = false;

    void add(const char *name, mixer_side pb, mixer_side cap, unsigned index = 0) {
        mixer_element e{};
        std::snprintf(e.name, sizeof e.name, "%s", name);
        e.index = index;
        e.playback = pb;
        e.capture = cap;
        elements.push_back(e);
    }
    static FakeCard *of(void *ctx) { return static_cast<FakeCard *>(ctx); }
    const mixer_ops ops = {
        .count = [](void *ctx) { return static_cast<int>(of(ctx)->elements.size()); },
        .get =
            [](void *ctx, int i, mixer_element *out) {
                if (i < 0 || static_cast<size_t>(i) >= of(ctx)->elements.size()) return false;
                *out = of(ctx)->elements[i];
                return true;
            },
        .set_raw =
            [](void *ctx, int i, int side, int raw) {
                of(ctx)->calls.push_back("raw " + std::to_string(i) + " " + am_side_name(side) + " " +
                                         std::to_string(raw));
                return !of(ctx)->refuse;
            },
        .set_db =
            [](void *ctx, int i, int side, float db) {
                of(ctx)->calls.push_back("db " + std::to_string(i) + " " + am_side_name(side) + " " +
                                         std::to_string(static_cast<int>(db)));
                return !of(ctx)->refuse;
            },
        .set_switch =
            [](void *ctx, int i, int side, bool on) {
                of(ctx)->calls.push_back("switch " + std::to_string(i) + " " + am_side_name(side) + " " +
                                         (on ? "on" : "off"));
                return !of(ctx)->refuse;
            },
    };
};
