// Applet sounds and music on the client's sound output: a sound or piece of music is decoded
// whole, made one channel of floats at 48000 Hz and kept as a clip of the output; playing it
// starts a voice of the output on the operator's alert speaker (owner: applet slot + 1).
#include "client/applets/rl/rl_sound.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/applets/host/applet_handle.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/rl_guard.h"
#include "client/applets/rl/rl_kinds.h"
#include "client/applets/rl/rl_values.h"
#include "client/rl/rl_wave.h"
#include "client/sound/sound_out.h"

namespace {

// Longest sound and longest piece of music. As clips are kept whole, as 4-byte floats at 48000 Hz,
// this caps one at 2880000 frames (about 11.5 MB) or 14400000 frames (about 57.6 MB).
constexpr int k_sound_seconds = 60, k_music_seconds = 300;
constexpr float k_pitch_min = 0.1f, k_pitch_max = 8.0f;

// What both a Sound and a Music handle hold. The clip belongs to the handle and is released in
// sound_unload. A voice of 0 means none was started or it was stopped; the number stays set when a
// voice ends by itself or is stopped by rl_sound_frame, so a nonzero value alone does not mean
// that it sounds.
struct rl_sound_obj {
    sound_clip *clip;
    int32_t voice;
    // The script's own settings, kept across plays; the speaker's volume is multiplied in only
    // when they go to the output.
    float volume, pitch;
    bool paused, looping, music;
};

// One flag a slot: the applet has been told why it has no sound. Only rl_sound_reset clears it.
bool s_said[APPLET_MAX];
// The speaker seen by the last rl_sound_frame; it has meaning only while s_last_known is true.
sound_device s_last_speaker;
bool s_last_known = false;

void sound_unload(void *o) {
    auto *s = static_cast<rl_sound_obj *>(o);
    // The voice plays from the clip, so it is stopped before the clip is released.
    if (s->voice) sound_out_voice_stop(s->voice);
    sound_out_clip_release(s->clip);
    s->voice = 0;
    s->clip = nullptr;
}

// One channel of 4-byte floats: a second, 48000 frames, counts 192000 bytes.
int64_t sound_gauge(const void *o) { return int64_t(sound_out_clip_frames(static_cast<const rl_sound_obj *>(o)->clip)) * 4; }

bool sound_member(lua_State *L, void *o, const char *key) {
    const auto *s = static_cast<rl_sound_obj *>(o);
    if (std::strcmp(key, "frameCount") == 0) {
        lua_pushinteger(L, sound_out_clip_frames(s->clip));
        return true;
    }
    return false;
}

bool music_member(lua_State *L, void *o, const char *key) {
    const auto *s = static_cast<rl_sound_obj *>(o);
    if (std::strcmp(key, "looping") == 0) {
        lua_pushboolean(L, s->looping);
        return true;
    }
    // Keys other than looping are the same as for a sound.
    return sound_member(L, o, key);
}

// Two kinds over one struct and one unload function: the kind is what keeps a Music handle out of
// the Sound functions and the other way round.
const applet_handle_type k_ht_sound{"Sound", sizeof(rl_sound_obj), sound_unload, sound_member, sound_gauge};
const applet_handle_type k_ht_music{"Music", sizeof(rl_sound_obj), sound_unload, music_member, sound_gauge};

// Wraps a clip (taken over) as a Sound or Music handle on the stack.
void push_clip(lua_State *L, sound_clip *clip, bool music) {
    // Volume and pitch start at 1; looping starts on for music and off for a sound.
    const rl_sound_obj o{clip, 0, 1.0f, 1.0f, false, music, music};
    applet_handle_push(L, music ? &k_ht_music : &k_ht_sound, &o);
}

// Makes a clip of the wave (freed in every case); raises with name in the message.
sound_clip *clip_from_wave(lua_State *L, Wave w, int seconds, const char *name) {
    if (!IsWaveValid(w)) {
        UnloadWave(w);
        luaL_error(L, "%s: not a sound file raylib can read (WAV, OGG, MP3 or QOA)", name);
    }
    // The zero rate is tested first to keep it out of the division. Exactly the limit passes: at
    // 44100 Hz, 2646000 frames are 60 seconds, and one frame more is refused for a sound.
    if (w.sampleRate == 0 || double(w.frameCount) / double(w.sampleRate) > double(seconds)) {
        UnloadWave(w);
        luaL_error(L, "%s: longer than %d seconds", name, seconds);
    }
    // Converts in place and changes frameCount, so the size below must be worked out afterwards:
    // one second at 44100 Hz goes from 44100 frames to 48000. With one channel a frame is one
    // float.
    WaveFormat(&w, SOUND_OUT_RATE, 32, 1);
    // Asks for at least one float, since malloc of 0 bytes may return null and would pass for a
    // lack of memory.
    auto *samples = static_cast<float *>(std::malloc(size_t(w.frameCount ? w.frameCount : 1) * sizeof(float)));
    if (!samples || !w.data) {
        std::free(samples);
        UnloadWave(w);
        luaL_error(L, "%s: not enough memory", name);
    }
    std::memcpy(samples, w.data, size_t(w.frameCount) * sizeof(float));
    // Fits easily: the length check leaves at most about 14400000 frames.
    const int32_t frames = int32_t(w.frameCount);
    UnloadWave(w);
    // The buffer is handed to the output here and not used again in this function.
    sound_clip *clip = sound_out_clip_new(samples, frames);
    if (!clip) luaL_error(L, "%s: the sound is empty", name);
    return clip;
}

int load(lua_State *L, bool music) {
    char path[1024];
    rl_path(L, 1, path, sizeof path, false);
    const int seconds = music ? k_music_seconds : k_sound_seconds;
    const Wave w = rl_load_wave_file(L, path, seconds);
    // Messages carry the path as the script wrote it, not the one rl_path worked out.
    sound_clip *clip = clip_from_wave(L, w, seconds, lua_tostring(L, 1));
    push_clip(L, clip, music);
    return 1;
}

int l_LoadSound(lua_State *L) { return load(L, false); }
int l_LoadMusicStream(lua_State *L) { return load(L, true); }

int l_LoadSoundFromWave(lua_State *L) {
    const Wave w = rl_checkWave(L, 1);
    // clip_from_wave reformats and frees the wave it gets, so it is given a copy; the script's
    // Wave handle stays usable.
    push_clip(L, clip_from_wave(L, WaveCopy(w), k_sound_seconds, "LoadSoundFromWave"), false);
    return 1;
}

rl_sound_obj *arg_of(lua_State *L, int arg, bool music) {
    return static_cast<rl_sound_obj *>(applet_handle_check(L, arg, music ? &k_ht_music : &k_ht_sound));
}

// Where applet sounds play now; false with the reason when they may not.
bool speaker(sound_device *dev, float *volume, char *why, size_t size) {
    *dev = sound_device{};
    *volume = 0;
    return applet_sound_target(dev, volume, why, size);
}

// Starts from the beginning each time. The old voice is stopped and the state cleared before the
// speaker is asked for, so when no sound may play the object is left plainly stopped.
void play(lua_State *L, rl_sound_obj *s) {
    if (s->voice) sound_out_voice_stop(s->voice);
    s->voice = 0;
    s->paused = false;
    applet_rec *a = applet_of(L);
    const int slot = a ? applet_slot(a) : -1;
    sound_device dev;
    float volume = 0;
    char why[256] = "";
    if (!speaker(&dev, &volume, why, sizeof why)) {
        // An applet may call this in every frame, so the reason is logged once for the slot.
        // Without an applet the slot is -1 and nothing is logged.
        if (slot >= 0 && slot < APPLET_MAX && !s_said[slot]) {
            s_said[slot] = true;
            char line[300];
            std::snprintf(line, sizeof line, "no sound: %s", why);
            applet_log_line(a, line);
        }
        return;
    }
    // The script's volume scales the speaker's: 0.5 * 0.8 plays at 0.4. Slot 0 plays as owner 1,
    // matching the owners 1 to APPLET_MAX that rl_sound_frame stops.
    s->voice = sound_out_voice_play(s->clip, s->volume * volume, s->pitch, s->music && s->looping, slot + 1, &dev);
}

int play_l(lua_State *L, bool music) {
    play(L, arg_of(L, 1, music));
    return 0;
}

int stop_l(lua_State *L, bool music) {
    rl_sound_obj *s = arg_of(L, 1, music);
    if (s->voice) sound_out_voice_stop(s->voice);
    s->voice = 0;
    s->paused = false;
    return 0;
}

int pause_l(lua_State *L, bool music) {
    rl_sound_obj *s = arg_of(L, 1, music);
    // Without a voice there is nothing to hold, and paused stays false. The voice number is kept,
    // so resume_l goes on with the same voice.
    if (s->voice) {
        sound_out_voice_pause(s->voice, true);
        s->paused = true;
    }
    return 0;
}

int resume_l(lua_State *L, bool music) {
    rl_sound_obj *s = arg_of(L, 1, music);
    if (s->voice) sound_out_voice_pause(s->voice, false);
    s->paused = false;
    return 0;
}

int playing_l(lua_State *L, bool music) {
    const rl_sound_obj *s = arg_of(L, 1, music);
    // The output is asked because a voice can end while its number is still stored here; a paused
    // voice counts as not playing.
    lua_pushboolean(L, s->voice && !s->paused && sound_out_voice_active(s->voice));
    return 1;
}

// Reads a number and raises an argument error outside lo to hi; both ends are allowed.
float from_to(lua_State *L, int arg, double lo, double hi) {
    const double v = rl_num(L, arg);
    if (v < lo || v > hi) {
        char t[96];
        std::snprintf(t, sizeof t, "from %f to %f", lo, hi);
        rl_arg_fail(L, arg, t);
    }
    return float(v);
}

// Passes changed settings to the present voice. With no voice or no speaker nothing is sent, but
// the value stays in the object for the next play.
void apply(rl_sound_obj *s) {
    if (!s->voice) return;
    sound_device dev;
    float volume = 0;
    if (speaker(&dev, &volume, nullptr, 0)) sound_out_voice_set(s->voice, s->volume * volume, s->pitch);
}

int volume_l(lua_State *L, bool music) {
    rl_sound_obj *s = arg_of(L, 1, music);
    s->volume = from_to(L, 2, 0, 1);
    apply(s);
    return 0;
}

int pitch_l(lua_State *L, bool music) {
    rl_sound_obj *s = arg_of(L, 1, music);
    s->pitch = from_to(L, 2, double(k_pitch_min), double(k_pitch_max));
    apply(s);
    return 0;
}

int pan_l(lua_State *L, bool music) {
    // The handle is still checked, so a wrong argument raises an error as in the other setters.
    arg_of(L, 1, music);
    from_to(L, 2, 0, 1);  // the output is mono: the pan is checked and has no effect
    return 0;
}

int l_PlaySound(lua_State *L) { return play_l(L, false); }
int l_StopSound(lua_State *L) { return stop_l(L, false); }
int l_PauseSound(lua_State *L) { return pause_l(L, false); }
int l_ResumeSound(lua_State *L) { return resume_l(L, false); }
int l_IsSoundPlaying(lua_State *L) { return playing_l(L, false); }
int l_SetSoundVolume(lua_State *L) { return volume_l(L, false); }
int l_SetSoundPitch(lua_State *L) { return pitch_l(L, false); }
int l_SetSoundPan(lua_State *L) { return pan_l(L, false); }
int l_PlayMusicStream(lua_State *L) { return play_l(L, true); }
int l_StopMusicStream(lua_State *L) { return stop_l(L, true); }
int l_PauseMusicStream(lua_State *L) { return pause_l(L, true); }
int l_ResumeMusicStream(lua_State *L) { return resume_l(L, true); }
int l_IsMusicStreamPlaying(lua_State *L) { return playing_l(L, true); }
int l_SetMusicVolume(lua_State *L) { return volume_l(L, true); }
int l_SetMusicPitch(lua_State *L) { return pitch_l(L, true); }
int l_SetMusicPan(lua_State *L) { return pan_l(L, true); }

int l_SetMusicLooping(lua_State *L) {
    // play reads this flag when it starts a voice; nothing is sent to a voice here.
    arg_of(L, 1, true)->looping = lua_toboolean(L, 2);
    return 0;
}

int l_UpdateMusicStream(lua_State *L) {
    arg_of(L, 1, true);  // the clip is whole: nothing to feed
    return 0;
}

// Rounded through float so that the length a script gets from GetMusicTimeLength is the very limit
// SeekMusicStream checks against. 144000 frames give 3.0 seconds.
double length_s(const rl_sound_obj *s) { return double(float(double(sound_out_clip_frames(s->clip)) / double(SOUND_OUT_RATE))); }

int l_SeekMusicStream(lua_State *L) {
    rl_sound_obj *s = arg_of(L, 1, true);
    const float at = from_to(L, 2, 0, length_s(s));
    // The position is checked even without a voice, but then it is not kept: a later play starts
    // at the beginning.
    if (s->voice) sound_out_voice_seek(s->voice, at);
    return 0;
}

int l_GetMusicTimeLength(lua_State *L) {
    lua_pushnumber(L, length_s(arg_of(L, 1, true)));
    return 1;
}

int l_GetMusicTimePlayed(lua_State *L) {
    const rl_sound_obj *s = arg_of(L, 1, true);
    lua_pushnumber(L, s->voice ? sound_out_voice_pos_s(s->voice) : 0.0);
    return 1;
}

int l_IsSoundValid(lua_State *L) {
    // Uses the test instead of the check, so a null result becomes false for the script.
    lua_pushboolean(L, applet_handle_test(L, 1, &k_ht_sound) != nullptr);
    return 1;
}

int l_IsMusicValid(lua_State *L) {
    lua_pushboolean(L, applet_handle_test(L, 1, &k_ht_music) != nullptr);
    return 1;
}

int l_UnloadSound(lua_State *L) {
    applet_handle_unload(L, 1, &k_ht_sound);
    return 0;
}

int l_UnloadMusicStream(lua_State *L) {
    applet_handle_unload(L, 1, &k_ht_music);
    return 0;
}

int l_IsAudioDeviceReady(lua_State *L) {
    sound_device dev;
    float volume = 0;
    // Asked anew at each call, so the answer follows the speaker and permission of the moment.
    lua_pushboolean(L, speaker(&dev, &volume, nullptr, 0));
    return 1;
}

const luaL_Reg k_sound_funcs[] = {
    {"LoadSound", l_LoadSound},
    {"LoadSoundFromWave", l_LoadSoundFromWave},
    {"LoadMusicStream", l_LoadMusicStream},
    {"PlaySound", l_PlaySound},
    {"StopSound", l_StopSound},
    {"PauseSound", l_PauseSound},
    {"ResumeSound", l_ResumeSound},
    {"IsSoundPlaying", l_IsSoundPlaying},
    {"SetSoundVolume", l_SetSoundVolume},
    {"SetSoundPitch", l_SetSoundPitch},
    {"SetSoundPan", l_SetSoundPan},
    {"IsSoundValid", l_IsSoundValid},
    {"UnloadSound", l_UnloadSound},
    {"PlayMusicStream", l_PlayMusicStream},
    {"StopMusicStream", l_StopMusicStream},
    {"PauseMusicStream", l_PauseMusicStream},
    {"ResumeMusicStream", l_ResumeMusicStream},
    {"IsMusicStreamPlaying", l_IsMusicStreamPlaying},
    {"SetMusicVolume", l_SetMusicVolume},
    {"SetMusicPitch", l_SetMusicPitch},
    {"SetMusicPan", l_SetMusicPan},
    {"SetMusicLooping", l_SetMusicLooping},
    {"UpdateMusicStream", l_UpdateMusicStream},
    {"SeekMusicStream", l_SeekMusicStream},
    {"GetMusicTimeLength", l_GetMusicTimeLength},
    {"GetMusicTimePlayed", l_GetMusicTimePlayed},
    {"IsMusicValid", l_IsMusicValid},
    {"UnloadMusicStream", l_UnloadMusicStream},
    {"IsAudioDeviceReady", l_IsAudioDeviceReady},
    {nullptr, nullptr},
};

}  // namespace

// One less than the rows, for the null row that ends the list for luaL_setfuncs.
const int rl_sound_count = int(sizeof k_sound_funcs / sizeof k_sound_funcs[0]) - 1;

void rl_sound_register(lua_State *L) { luaL_setfuncs(L, k_sound_funcs, 0); }

// Wraps ready samples, which must already be one channel at the output's rate, as no conversion is
// made here. The buffer goes to the output; the Sound handle is left on the stack.
int rl_sound_from_samples(lua_State *L, float *samples, int32_t frames, bool play_now) {
    sound_clip *clip = sound_out_clip_new(samples, frames);
    if (!clip) return luaL_error(L, "sfx: the sound is empty");
    push_clip(L, clip, false);
    // Index -1 is the handle just pushed.
    if (play_now) play(L, arg_of(L, -1, false));
    return 1;
}

// Compares this frame's speaker with the last one. A first frame after a reset stops nothing;
// going from one speaker to another stops the voices, and so does losing it, but only once, since
// s_last_known is then false.
void rl_sound_frame() {
    sound_device dev;
    float volume = 0;
    const bool on = speaker(&dev, &volume, nullptr, 0);
    // Another alert speaker (or none): every applet voice stops.
    const bool changed = s_last_known && (!on || std::strcmp(dev.id, s_last_speaker.id) != 0 ||
                                          std::strcmp(dev.name, s_last_speaker.name) != 0);
    if (changed)
        for (int owner = 1; owner <= APPLET_MAX; owner++) sound_out_voices_stop(owner);
    s_last_known = on;
    s_last_speaker = on ? dev : sound_device{};
}

// Lets each applet be told again why it has no sound, and keeps the next frame from comparing with
// an old speaker. It stops no voices.
void rl_sound_reset() {
    for (bool &said : s_said) said = false;
    s_last_known = false;
    s_last_speaker = sound_device{};
}
