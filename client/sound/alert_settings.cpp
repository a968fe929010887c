/*
 * Keeps the alert speaker and volume settings as key=value lines in alerts.cfg and turns the
 * volumes into a playback gain. Loading starts from the defaults, lets the file's lines replace
 * them and then clamps, so a missing or partial file still leaves usable values. Saving formats
 * into a buffer and hands it to an atomic write.
 */
#include "client/sound/alert_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/client_platform.h"
#include "common/text.h"

namespace {

int keep(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Line feeds and carriage returns inside a name would split the file's lines: written as spaces.
std::string one_line(const char *s) {
    std::string out(s);
    for (char &c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

std::string path_of_cfg() { return std::string(client_config_dir()) + "/alerts.cfg"; }

}  // namespace

void alert_settings_defaults(alert_settings *s) {
    std::memset(s, 0, sizeof *s);
    s->master_pct = 80;
    s->emergency_pct = 100;
}

void alert_settings_clamp(alert_settings *s) {
    s->master_pct = keep(s->master_pct, 20, 100);
    s->emergency_pct = keep(s->emergency_pct, 30, 100);
}

// Returns snprintf's count, the length the whole text needs, which can exceed size. The volumes
// are clamped on the way out without changing s.
int alert_settings_format(const alert_settings *s, char *buf, size_t size) {
    return std::snprintf(buf, size, "device_name=%s\ndevice_id=%s\nmaster_pct=%d\nemergency_pct=%d\nweb_allowed=%d\n",
                         one_line(s->device_name).c_str(), one_line(s->device_id).c_str(),
                         keep(s->master_pct, 20, 100), keep(s->emergency_pct, 30, 100), s->web_allowed ? 1 : 0);
}

// Unknown keys and lines without = are skipped, a repeated key takes its last value, and null text
// leaves the defaults.
void alert_settings_parse(alert_settings *s, const char *text) {
    alert_settings_defaults(s);
    if (!text) return;
    const char *p = text;
    while (*p) {
        const char *nl = std::strchr(p, '\n');
        const size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
        // Only the first 599 characters are kept, but p later moves on by the full len, so the cut
        // tail is not read as a line of its own.
        std::string line(p, len < 599 ? len : 599);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "device_name") text_copy(s->device_name, sizeof s->device_name, value.c_str());
            else if (key == "device_id") text_copy(s->device_id, sizeof s->device_id, value.c_str());
            else if (key == "master_pct") s->master_pct = std::atoi(value.c_str());
            else if (key == "emergency_pct") s->emergency_pct = std::atoi(value.c_str());
            else if (key == "web_allowed") s->web_allowed = std::atoi(value.c_str()) != 0;
        }
        p += len;
        if (*p == '\n') p++;
    }
    // Runs last because atoi turns text that is no number into 0: master_pct=abc ends up as 20.
    alert_settings_clamp(s);
}

bool alert_settings_load_file(alert_settings *s, const char *path) {
    alert_settings_defaults(s);
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return false;
    char buf[1400];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    alert_settings_parse(s, buf);
    return true;
}

bool alert_settings_save_file(const alert_settings *s, const char *path) {
    char buf[1400];
    int n = alert_settings_format(s, buf, sizeof buf);
    if (n < 0) return false;
    // On truncation n is the length wanted, so it is cut to the 1399 characters the buffer holds.
    if (n >= static_cast<int>(sizeof buf)) n = sizeof buf - 1;
    return client_write_atomic(path, (std::string(path) + ".tmp").c_str(), buf, static_cast<size_t>(n), 0644) == 0;
}

void alert_settings_load(alert_settings *s) { alert_settings_load_file(s, path_of_cfg().c_str()); }

bool alert_settings_save(const alert_settings *s) {
    const std::string path = path_of_cfg();
    if (alert_settings_save_file(s, path.c_str())) return true;
    std::fprintf(stderr, "[alerts] could not save %s\n", path.c_str());
    return false;
}

// Tones 1 and 2 get the product of both levels: master 80 and emergency 50 give 0.4. Tones 3 to 5
// use the master alone, and other numbers give 0, which play_tone treats as silence.
float alert_gain(const alert_settings *s, int tone) {
    const float master = s->master_pct < 20 ? 0.2f : s->master_pct <= 100 ? s->master_pct / 100.0f : 1.0f;
    if (tone == 1 || tone == 2) return master * static_cast<float>(keep(s->emergency_pct, 30, 100)) / 100.0f;
    if (tone >= 3 && tone <= 5) return master;
    return 0;
}
