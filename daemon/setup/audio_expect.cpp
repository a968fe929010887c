// The sound device a rig file expects, and the keying interface (audio_expect.h).
#include "daemon/setup/audio_expect.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "daemon/audio/audio_device.h"
#include "daemon/audio/audio_thread.h"
#include "daemon/audio/card_mixer.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_tick.h"
#include "daemon/rig/iface_files.h"
#include "daemon/rig/omnirig_parse.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_files.h"
#include "daemon/rig/rig_thread.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Turns a rig file into the sound card it expects, tests devices against that card, and finds the
// interface file that keys the radio by audio. Two results are kept apart: the tick's last
// expectation, which audio_device_is_expected reads, and a cache keyed by file stamps for callers
// that pass their own rig name. Each has its own mutex, and the two are never held together. The
// keying lookup keeps its state in function statics instead, so it must stay on one thread.
constexpr int kIfaceListMax = 24;
constexpr uint64_t kKeyLookupMs = 30000;

// What the housekeeping worked out last.
std::mutex g_expect_lock;
std::string g_expect_rig;
// The seen flag tells "nothing worked out yet" from an empty rig_ini; without it a first tick with
// an empty setting would match the empty initial name and be skipped.
bool g_expect_seen = false, g_expect_known = false;
audio_expectation g_expect;

// A file's identity for the cache: where it was found, its time and size.
struct file_stamp {
    std::string path;
    int64_t mtime_ns = 0;
    // An empty path with size -1 means not found. Two such stamps are equal, so a missing file is
    // cached as well, until it appears.
    int64_t size = -1;
    bool operator==(const file_stamp &o) const {
        return path == o.path && mtime_ns == o.mtime_ns && size == o.size;
    }
};

std::mutex g_cache_lock;
struct {
    bool filled = false;
    std::string rig_ini;
    file_stamp rig, via;
    bool known = false;
    audio_expectation e;
} g_cache;

// Leaves out untouched on failure, so a default stamp goes on meaning not found. Folders and other
// non-regular files count as failures.
bool stamp_path(const std::string &path, file_stamp *out) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->path = path;
    out->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->size = int64_t(st.st_size);
    return true;
}

// A name with a folder is checked as it stands; a bare name in each rig folder in order.
file_stamp stamp_in_folders(const std::string &name, const char *sub, bool add_ini) {
    file_stamp s;
    if (name.empty()) return s;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        // With a subfolder given, a name that holds a separator is never looked up and stays not
        // found; only rig files may be given by path.
        if (!sub) stamp_path(name, &s);
        return s;
    }
    std::string file = name;
    // "abc" becomes "abc.ini", while "abc.INI" stays as it is.
    if (add_ini && (file.size() < 4 || strcasecmp(file.c_str() + file.size() - 4, ".ini") != 0))
        file += ".ini";
    const char *dirs[8];
    const int n = rig_files_dirs(dirs, 8);
    for (int i = 0; i < n; i++)
        if (stamp_path(std::string(dirs[i]) + (sub ? sub : "") + "/" + file, &s)) return s;
    return s;
}

bool usb_named(const audio_expectation *e) { return e->usb_vid >= 0 && e->usb_pid >= 0; }

// The ALSA card name of a device name: the text after "CARD=" up to the next ",".
bool card_after(const char *device, const char **start, size_t *len) {
    const char *p = device ? std::strstr(device, "CARD=") : nullptr;
    if (!p) return false;
    *start = p + 5;
    *len = std::strcspn(*start, ",");
    return true;
}

int prefix_rank(const char *id) {
    if (std::strncmp(id, "plughw:", 7) == 0) return 0;
    if (std::strncmp(id, "hw:", 3) == 0) return 1;
    return 2;
}

// The card a device lies on, for telling two cards apart ("" when the name gives none).
std::string card_of(const char *id) {
    char card[64] = "", error[8];
    if (!am_alsa_card_token(id, card, sizeof card, error, sizeof error)) return "";
    return card;
}

}  // namespace

// The rig file's own audio line comes first, and the interface file it names is asked only when no
// such line is usable. Early failures leave out at its defaults.
bool audio_expect_for_rig(const char *rig_ini, audio_expectation *out) {
    if (!out) return false;
    *out = audio_expectation{};
    if (!rig_ini || !rig_ini[0]) return false;
    const file_stamp found = stamp_in_folders(rig_ini, nullptr, false);
    if (found.path.empty()) return false;
    std::unique_ptr<omnirig_desc> desc(new (std::nothrow) omnirig_desc);
    if (!desc) return false;
    int status = 0;
    omnirig_parse_file_ex(found.path.c_str(), desc.get(), &status);
    // These statuses still leave a description whose audio line can be used, even if the file
    // cannot serve for full control; any other status ends the lookup.
    if (status != 0 && status != RIG_ERR_INI_NO_FREQ && status != RIG_ERR_UNSUPPORTED &&
        status != RIG_ERR_KEYING_ONLY)
        return false;
    text_copy(out->via, sizeof out->via, desc->via_file);
    for (int i = 0; i < desc->interface_count && i < OMNI_INTERFACES; i++) {
        const omni_interface &f = desc->interfaces[i];
        // The first audio line with a USB vendor id or an ALSA name wins; one with neither cannot
        // identify a card and is passed over.
        if (std::strcmp(f.kind, "audio") != 0 || (f.usb_vid < 0 && !f.alsa[0])) continue;
        out->usb_vid = f.usb_vid;
        // A product id counts only together with a vendor id.
        out->usb_pid = f.usb_vid >= 0 ? f.usb_pid : -1;
        text_copy(out->card, sizeof out->card, f.alsa);
        out->capture_channel = f.capture_channel;
        out->capture_channel_b = desc->has_sides ? f.capture_channel_b : 0;
        text_copy(out->source, sizeof out->source, desc->name[0] ? desc->name : rig_ini);
        return true;
    }
    std::unique_ptr<iface_file> iface(new (std::nothrow) iface_file);
    if (out->via[0] && iface && iface_files_by_name(out->via, iface.get())) {
        out->usb_vid = iface->usb_vid;
        out->usb_pid = iface->usb_pid;
        text_copy(out->card, sizeof out->card, iface->alsa);
        text_copy(out->source, sizeof out->source, iface->name);
        out->capture_channel = iface->capture_channel;
        out->capture_channel_b = 0;
        return true;
    }
    // The via name survives the reset even though the result is false: the cached variant stamps
    // that interface file and so notices when it appears or changes.
    const std::string via = out->via;
    *out = audio_expectation{};
    text_copy(out->via, sizeof out->via, via.c_str());
    return false;
}

bool audio_expect_for_rig_cached(const char *rig_ini, audio_expectation *out) {
    if (!out) return false;
    const std::string ini = rig_ini ? rig_ini : "";
    // Stamped before the file is read, so an edit made during the parse leaves an older stamp in
    // the cache and the next call reads again.
    const file_stamp rig = stamp_in_folders(ini, nullptr, false);
    {
        std::lock_guard<std::mutex> hold(g_cache_lock);
        // The interface file is stamped only when the rig part already matches, because the cached
        // via name belongs to that rig file.
        if (g_cache.filled && g_cache.rig_ini == ini && g_cache.rig == rig &&
            stamp_in_folders(g_cache.e.via, "/interfaces", true) == g_cache.via) {
            *out = g_cache.e;
            return g_cache.known;
        }
    }
    audio_expectation e;
    // Parsed without the lock, so two threads may both do the work; each returns its own result
    // and the later store stays in the cache.
    const bool known = !rig.path.empty() && audio_expect_for_rig(ini.c_str(), &e);
    const file_stamp via = stamp_in_folders(e.via, "/interfaces", true);
    std::lock_guard<std::mutex> hold(g_cache_lock);
    g_cache.filled = true;
    g_cache.rig_ini = ini;
    g_cache.rig = rig;
    g_cache.via = via;
    g_cache.known = known;
    g_cache.e = e;
    *out = e;
    return known;
}

bool audio_expect_matches(const audio_expectation *e, int backend, const char *device,
                          audio_usb_id_fn usb_id) {
    if (!e || !device || !device[0]) return false;
    // Once a full USB id is named it decides alone: a device whose id cannot be read does not
    // match, even if its card name would.
    if (usb_named(e)) {
        uint16_t vid = 0, pid = 0;
        if (!usb_id) usb_id = audio_mixer_usb_id;
        return usb_id(backend, device, &vid, &pid) && vid == e->usb_vid && pid == e->usb_pid;
    }
    const char *card = nullptr;
    size_t len = 0;
    // Comparing the lengths first keeps "CODEC" from matching "CODEC_1".
    return e->card[0] && card_after(device, &card, &len) && len == std::strlen(e->card) &&
           strncasecmp(card, e->card, len) == 0;
}

bool audio_device_is_expected(int backend, const char *device) {
    audio_expectation e;
    {
        // Copied out so that the USB id lookup runs without holding the lock.
        std::lock_guard<std::mutex> hold(g_expect_lock);
        if (!g_expect_known) return false;
        e = g_expect;
    }
    return audio_expect_matches(&e, backend, device, nullptr);
}

int audio_expect_pick(const audio_expectation *e, int backend, const audio_device_info *list, int n,
                      audio_usb_id_fn usb_id, char *capture, size_t capture_size, char *playback,
                      size_t playback_size) {
    if (capture && capture_size) capture[0] = '\0';
    if (playback && playback_size) playback[0] = '\0';
    if (!e || !list) return -1;
    int best_cap = -1, best_pb = -1;
    std::string card;
    for (int i = 0; i < n; i++) {
        const audio_device_info &d = list[i];
        if (!audio_expect_matches(e, backend, d.id, usb_id)) continue;
        const std::string on = card_of(d.id);
        // Two adapters of the same model share a USB id but have different card names, and
        // guessing between them could open the wrong one. Both outputs are still empty here, since
        // they are filled only after the loop. Ids that give no card name do not take part in this
        // test.
        if (!card.empty() && !on.empty() && strcasecmp(on.c_str(), card.c_str()) != 0) return -1;
        if (card.empty()) card = on;
        // Direction bit 1 is capture and bit 2 playback, so one entry can serve both. The strict
        // comparison keeps the earliest of equal rank: "hw:" then "plughw:" picks the second, two
        // "plughw:" entries keep the first.
        if ((d.direction & 1) && (best_cap < 0 || prefix_rank(d.id) < prefix_rank(list[best_cap].id)))
            best_cap = i;
        if ((d.direction & 2) && (best_pb < 0 || prefix_rank(d.id) < prefix_rank(list[best_pb].id)))
            best_pb = i;
    }
    if (best_cap < 0 && best_pb < 0) return -1;
    if (best_cap >= 0 && capture) text_copy(capture, capture_size, list[best_cap].id);
    if (best_pb >= 0 && playback) text_copy(playback, playback_size, list[best_pb].id);
    return best_cap >= 0 && best_pb >= 0 ? 0 : 1;
}

void audio_expect_tick(zevrad_daemon *d) {
    if (!d || !d->store) return;
    std::string ini;
    station_manager_setting_get_text(d->store, "rig_ini", &ini);
    {
        std::lock_guard<std::mutex> hold(g_expect_lock);
        // Only the name is compared, so the usual tick costs one setting read and no file access.
        if (g_expect_seen && ini == g_expect_rig) return;
    }
    audio_expectation e;
    // Worked out between the two locked blocks, so threads asking about a device do not wait for
    // file reads.
    const bool known = audio_expect_for_rig(ini.c_str(), &e);
    {
        std::lock_guard<std::mutex> hold(g_expect_lock);
        g_expect_seen = true;
        g_expect_rig = ini;
        g_expect_known = known;
        g_expect = e;
    }
    const log_kv kv[] = {log_kv_str("rig_ini", ini.c_str()), log_kv_bool("known", known),
                         log_kv_i32("vid", e.usb_vid),       log_kv_i32("pid", e.usb_pid),
                         log_kv_str("alsa", e.card),         log_kv_str("source", e.source)};
    log_write_kv(LOG_INFO, LOG_CAT_AUDIO, "audio_expect", kv, 6);
}

void audio_key_interface_key(zevrad_daemon *d, char *buf, size_t size) {
    if (!buf || !size) return;
    audio_status st{};
    audio_thread_status(&st);
    char keying[64] = "";
    if (d && d->store) station_manager_setting_get(d->store, "keying_interface", keying, sizeof keying);
    std::snprintf(buf, size, "%s|%s", st.playback_name, keying);
}

bool audio_key_interface(zevrad_daemon *d, iface_file *out) {
    if (!d || !out) return false;
    std::unique_ptr<iface_file[]> list(new (std::nothrow) iface_file[kIfaceListMax]);
    if (!list) return false;
    const int n = iface_files_list(list.get(), kIfaceListMax);
    audio_status st{};
    audio_thread_status(&st);
    int backend = audio_backend_from_name(st.backend_name);
    // An unknown backend name falls back to detection, since the USB id lookup needs a definite
    // backend.
    if (backend < 0) backend = audio_detect_backend();
    uint16_t vid = 0, pid = 0;
    const bool by_usb = audio_mixer_usb_id(backend, d->config.playback_device, &vid, &pid);
    char keying[64] = "";
    if (d->store) station_manager_setting_get(d->store, "keying_interface", keying, sizeof keying);
    // The result points into the list, which is freed on return, hence the copy into out.
    const iface_file *f = iface_files_key_audio(list.get(), n, by_usb, vid, pid, keying);
    if (!f) return false;
    *out = *f;
    return true;
}

void audio_key_interface_tick(zevrad_daemon *d, uint64_t now_ms) {
    // The last lookup (loop thread only).
    static std::string last_key;
    static uint64_t last_ms = 0;
    static bool looked = false, known = false;
    static char name[64], confidence[16];
    static int32_t lead_ms = 0, hang_ms = 0;
    if (!d || !d->loop) return;
    const int tier = d->rig ? rig_thread_key_tier(d->rig) : 0;
    if (tier != 0 || !event_loop_radio_audio(d->loop)) {
        // A null name tells the loop that no audio keying interface applies. The last lookup is
        // kept, so coming back with the same key within 30 s uses it again.
        el_key_audio_note(d->loop, nullptr, 0, 0, nullptr);
        return;
    }
    char key[160];
    audio_key_interface_key(d, key, sizeof key);
    // The key covers the playback device and the setting; the time limit picks up what it does not
    // show, such as an edited interface file. With a lookup at 10000 ms and an unchanged key, the
    // next one comes at 40000 ms.
    if (!looked || key != last_key || now_ms - last_ms >= kKeyLookupMs) {
        looked = true;
        last_key = key;
        last_ms = now_ms;
        std::unique_ptr<iface_file> f(new (std::nothrow) iface_file);
        // A failed lookup is remembered too, so it is not repeated on every tick but waits for a
        // new key or the time limit.
        known = f && audio_key_interface(d, f.get());
        if (known) {
            text_copy(name, sizeof name, f->name);
            text_copy(confidence, sizeof confidence, f->key_audio_confidence);
            // Without a declaration in the file both times are handed on as 0.
            lead_ms = f->has_key_audio_decl ? f->key_audio_lead_ms : 0;
            hang_ms = f->has_key_audio_decl ? f->key_audio_hang_ms : 0;
        }
    }
    el_key_audio_note(d->loop, known ? name : nullptr, lead_ms, hang_ms, confidence);
}

void audio_expect_reset_for_test() {
    {
        std::lock_guard<std::mutex> hold(g_expect_lock);
        g_expect_seen = g_expect_known = false;
        g_expect_rig.clear();
        g_expect = audio_expectation{};
    }
    std::lock_guard<std::mutex> hold(g_cache_lock);
    // Clearing this flag is enough, because the other cache fields are read only while it is set.
    g_cache.filled = false;
}
