// The sfx library: an applet describes a sound as a preset name, one note or up to 32 notes (with
// pitch, length and level factors), the client's synthesiser renders it at 48000 Hz and the rl
// sound functions make it a Sound, played at once on the alert speaker by sfx.play.
#include <lua.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/rl/rl_sound.h"
#include "client/sound/synth.h"

namespace {

// Printed when a note has an unknown key, so it must list the same names as known_field.
constexpr const char *k_fields = "wave, hz, to, start, length, attack, decay, sustain, release, level, duty, cutoff, "
                                 "cutoff_to, vibrato, vibrato_cents, seed";
constexpr const char *k_waves[] = {"sine", "square", "triangle", "saw", "noise"};

struct parsed {
    synth_note notes[SYNTH_MAX_NOTES];
    int count;
};

// The number at field name of the table at idx, or def when absent; raises when not a number.
float field(lua_State *L, int idx, const char *name, float def) {
    const int t = lua_getfield(L, idx, name);
    float v = def;
    // Only nil takes the default. A numeric string such as "440" raises, although Lua could
    // convert it.
    if (t != LUA_TNIL) {
        if (t != LUA_TNUMBER) luaL_error(L, "sfx: %s must be a number", name);
        v = float(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    return v;
}

bool known_field(const char *key) {
    static const char *const names[] = {"wave",  "hz",    "to",     "start",     "length",  "attack",
                                        "decay", "sustain", "release", "level",   "duty",    "cutoff",
                                        "cutoff_to", "vibrato", "vibrato_cents", "seed"};
    for (const char *n : names)
        if (std::strcmp(key, n) == 0) return true;
    return false;
}

// Checks all keys first, so a misspelt name raises instead of quietly leaving a default in place,
// then fills the note and has the synthesiser judge the finished values.
synth_note read_note(lua_State *L, int idx, int n) {
    // The pushes below would shift a relative index such as the -1 that read_sound passes.
    idx = lua_absindex(L, idx);
    if (lua_type(L, idx) != LUA_TTABLE)
        luaL_error(L, "sfx: note %d must be a table, like { wave = \"sine\", hz = 440, length = 0.2 }", n);
    lua_pushnil(L);
    while (lua_next(L, idx)) {
        // Drops the value and leaves the key for lua_next. lua_tostring is used on real strings
        // only, since converting a number key in place would upset the walk.
        lua_pop(L, 1);
        const char *key = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
        if (!key || !known_field(key)) luaL_error(L, "sfx: note %d has no field '%s' (%s)", n, key ? key : "?", k_fields);
    }
    synth_note note{};
    note.wave = SYNTH_SINE;
    if (lua_getfield(L, idx, "wave") != LUA_TNIL) {
        const char *w = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        int k = -1;
        for (int i = 0; i < 5; i++)
            if (std::strcmp(w, k_waves[i]) == 0) k = i;
        if (k < 0) luaL_error(L, "sfx: note %d: wave is sine, square, triangle, saw or noise", n);
        note.wave = k;
    }
    lua_pop(L, 1);
    note.hz = field(L, idx, "hz", 440);
    note.to = field(L, idx, "to", 0);
    // Applets give times in seconds and the note holds milliseconds: the default length 0.2
    // becomes 200.
    note.start = field(L, idx, "start", 0) * 1000.0f;
    note.length = field(L, idx, "length", 0.2f) * 1000.0f;
    note.attack = field(L, idx, "attack", 0.005f) * 1000.0f;
    note.decay = field(L, idx, "decay", 0) * 1000.0f;
    note.sustain = field(L, idx, "sustain", 0);
    note.release = field(L, idx, "release", 0.01f) * 1000.0f;
    note.level = field(L, idx, "level", 1);
    note.duty = field(L, idx, "duty", 0);
    note.cutoff = field(L, idx, "cutoff", 0);
    note.cutoff_to = field(L, idx, "cutoff_to", 0);
    note.vibrato = field(L, idx, "vibrato", 0);
    // A vibrato rate given without a depth gets 20 cents; without vibrato the default depth is 0.
    note.vibrato_cents = field(L, idx, "vibrato_cents", note.vibrato > 0 ? 20.0f : 0.0f);
    const float seed = field(L, idx, "seed", 0);
    // The range is tested before the cast, because converting a float outside uint32_t is
    // undefined. NaN, infinity, negatives and 2^32 or more give 0; 7.9 gives 7.
    note.seed = std::isfinite(seed) && seed >= 0 && seed < 4294967296.0f ? uint32_t(seed) : 0;
    if (const char *p = synth_note_problem(&note)) luaL_error(L, "sfx: note %d needs %s", n, p);
    return note;
}

std::string preset_names() {
    std::string all;
    for (int i = 0; const char *name = synth_preset_name(i); i++) {
        if (i) all += ", ";
        all += name;
    }
    return all;
}

// Fills the notes from argument 1, which is a preset name, a list of notes or a single note table.
void read_sound(lua_State *L, parsed *out) {
    out->count = 0;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char *name = lua_tostring(L, 1);
        const synth_sound *p = synth_preset(name);
        if (!p) luaL_error(L, "sfx: no sound named '%s' (%s)", name, preset_names().c_str());
        // Limited to the array's size, so the copy below cannot run past it.
        out->count = p->count < SYNTH_MAX_NOTES ? p->count : SYNTH_MAX_NOTES;
        std::memcpy(out->notes, p->notes, size_t(out->count) * sizeof(synth_note));
        return;
    }
    luaL_checktype(L, 1, LUA_TTABLE);
    // A table at index 1 marks a list of notes; anything else there means the argument itself is
    // one note.
    if (lua_rawgeti(L, 1, 1) == LUA_TTABLE) {
        lua_pop(L, 1);
        const lua_Integer n = luaL_len(L, 1);
        // Checked before the loop, which writes into a fixed array without a test of its own.
        if (n > SYNTH_MAX_NOTES) luaL_error(L, "sfx: at most %d notes in a sound", SYNTH_MAX_NOTES);
        for (lua_Integer i = 1; i <= n; i++) {
            lua_rawgeti(L, 1, i);
            // A hole in the list arrives as nil, and read_note raises with that note's number.
            out->notes[out->count++] = read_note(L, -1, int(i));
            lua_pop(L, 1);
        }
        return;
    }
    lua_pop(L, 1);
    out->notes[0] = read_note(L, 1, 1);
    out->count = 1;
}

void apply_options(lua_State *L, parsed *s) {
    if (lua_isnoneornil(L, 2)) return;
    luaL_checktype(L, 2, LUA_TTABLE);
    const float pitch = field(L, 2, "pitch", 1), length = field(L, 2, "length", 1), level = field(L, 2, "level", 1);
    // Written as negated comparisons so that NaN fails as well.
    if (!(pitch > 0) || !(length > 0) || !(level >= 0))
        luaL_error(L, "sfx: pitch and length are factors above 0, level 0 or more");
    for (int i = 0; i < s->count; i++) {
        synth_note &n = s->notes[i];
        // Pitch 2 turns 440 Hz into 880 and moves the filter cutoffs along with it. Fields left at
        // 0 stay 0.
        n.hz *= pitch, n.to *= pitch, n.cutoff *= pitch, n.cutoff_to *= pitch;
        // Start is scaled with the durations, so notes keep their relative timing: length 0.5
        // turns a start of 400 ms into 200.
        n.start *= length, n.length *= length, n.attack *= length, n.decay *= length, n.release *= length;
        // Capped at full level: 0.8 with factor 2 gives 1, not 1.6.
        n.level = std::fmin(n.level * level, 1.0f);
        // Tested again, because the factors can push a note that passed read_note, or one from a
        // preset, out of range.
        if (const char *p = synth_note_problem(&n)) luaL_error(L, "sfx: with those options, note %d needs %s", i + 1, p);
    }
}

int32_t frames_of(lua_State *L, parsed *s) {
    read_sound(L, s);
    apply_options(L, s);
    const synth_sound snd{s->notes, s->count};
    return synth_frames(&snd);
}

int make(lua_State *L, bool play_now) {
    parsed s;
    // Reading and checking the arguments comes before malloc: a Lua error jumps out of this
    // function, and a buffer held at that point would never be freed.
    const int32_t frames = frames_of(L, &s);
    if (frames <= 0) return luaL_error(L, "sfx: the sound is empty");
    auto *buf = static_cast<float *>(std::malloc(size_t(frames) * sizeof(float)));
    if (!buf) return luaL_error(L, "sfx: not enough memory");
    const synth_sound snd{s.notes, s.count};
    synth_render(&snd, 0.5f, buf, frames);
    return rl_sound_from_samples(L, buf, frames, play_now);
}

int l_sound(lua_State *L) { return make(L, false); }
int l_play(lua_State *L) { return make(L, true); }

int l_length(lua_State *L) {
    parsed s;
    // Works out the frame count without rendering: 9600 frames at 48000 Hz give 0.2 seconds.
    lua_pushnumber(L, double(frames_of(L, &s)) / double(SYNTH_RATE));
    return 1;
}

int l_presets(lua_State *L) {
    lua_newtable(L);
    for (int i = 0; const char *name = synth_preset_name(i); i++) {
        lua_pushstring(L, name);
        // Presets count from 0, Lua lists from 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

const luaL_Reg k_sfx_funcs[] = {
    {"sound", l_sound},
    {"play", l_play},
    {"length", l_length},
    {"presets", l_presets},
    {nullptr, nullptr},
};

}  // namespace

int applet_open_sfx(lua_State *L) {
    luaL_newlib(L, k_sfx_funcs);
    return 1;
}
