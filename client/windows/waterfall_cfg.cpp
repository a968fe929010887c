/*
 * Keeps one settings record in memory and mirrors it to a small key=value text file. The first
 * wf_cfg call loads it: defaults first, then the parsed file, clamped at the end. Callers edit the
 * record through the returned pointer, and wf_cfg_save writes a clamped copy while leaving the
 * record as it is. The last two functions turn speed and line count into a time in words.
 */
#include "client/windows/waterfall_cfg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/core/client_platform.h"

namespace {

wf_settings g_cfg;
bool g_loaded = false;

wf_settings defaults() { return wf_settings{0, 0, -80.0f, 1.0f, 10}; }

std::string cfg_path() { return std::string(client_config_dir()) + "/waterfall.cfg"; }

// Picks the offered rate with the smallest distance: 20 gives 15, 23 gives 30.
int nearest_fps(int fps) {
    int best = 10;
    for (int r : wf_rate_values)
        if (std::abs(fps - r) < std::abs(fps - best)) best = r;
    return best;
}

void load() {
    g_cfg = defaults();
    // Set before the file is opened, so a missing file leaves the defaults in place and is not
    // tried again on each wf_cfg call.
    g_loaded = true;
    FILE *fp = std::fopen(cfg_path().c_str(), "rb");
    if (!fp) return;
    char text[512];
    const size_t n = std::fread(text, 1, sizeof text - 1, fp);
    std::fclose(fp);
    text[n] = 0;
    wf_cfg_parse(&g_cfg, text);
}

}  // namespace

const int wf_rate_values[WF_RATES] = {5, 10, 15, 30};
const char *const wf_rate_labels[WF_RATES] = {"5 a second", "10 a second", "15 a second", "30 a second"};

int wf_rate_row(int fps) {
    for (int i = 0; i < WF_RATES; i++)
        if (wf_rate_values[i] == fps) return i;
    return 1;
}

void wf_cfg_clamp(wf_settings *s) {
    if (s->view != 1) s->view = 0;
    if (s->palette < 0 || s->palette > 3) s->palette = 0;
    // Written as a negated comparison to catch NaN, which strtof accepts as "nan": it fails every
    // comparison and so becomes -120 here. The speed test below works the same way.
    if (!(s->floor_db >= -120.0f)) s->floor_db = -120.0f;
    if (s->floor_db > -20.0f) s->floor_db = -20.0f;
    if (!(s->speed >= 1.0f)) s->speed = 1.0f;
    if (s->speed > 60.0f) s->speed = 60.0f;
    s->fps = nearest_fps(s->fps);
}

// Keys that are absent keep their defaults, unknown keys are ignored and the last of a repeated
// key wins. A value that is no number reads as 0 and is then clamped: floor_db=abc ends as -20,
// speed=abc as 1.
void wf_cfg_parse(wf_settings *s, const char *text) {
    *s = defaults();
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        char line[128];
        size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
        std::memcpy(line, p, n);
        line[n] = 0;
        // Without this a file with CR LF line ends would give "isometric\r", which matches nothing
        // and would select the flat view.
        if (n && line[n - 1] == '\r') line[--n] = 0;
        // Steps by the full length, not the 127 bytes copied, so the tail of an overlong line is
        // not read as a line of its own.
        p += len + (end ? 1 : 0);
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        const char *key = line, *value = eq + 1;
        if (!std::strcmp(key, "view"))
            s->view = std::strcmp(value, "isometric") == 0 ? 1 : 0;
        else if (!std::strcmp(key, "palette"))
            s->palette = int(std::strtol(value, nullptr, 10));
        else if (!std::strcmp(key, "fps"))
            s->fps = int(std::strtol(value, nullptr, 10));
        else if (!std::strcmp(key, "floor_db"))
            s->floor_db = std::strtof(value, nullptr);
        else if (!std::strcmp(key, "speed"))
            s->speed = std::strtof(value, nullptr);
    }
    wf_cfg_clamp(s);
}

size_t wf_cfg_format(const wf_settings *s, char *buf, size_t size) {
    wf_settings c = *s;
    wf_cfg_clamp(&c);
    const int n = std::snprintf(buf, size, "view=%s\npalette=%d\nfloor_db=%.1f\nspeed=%.1f\nfps=%d\n",
                                c.view == 1 ? "isometric" : "flat", c.palette, double(c.floor_db), double(c.speed),
                                c.fps);
    return n < 0 ? 0 : size_t(n);
}

wf_settings *wf_cfg() {
    if (!g_loaded) load();
    return &g_cfg;
}

int wf_cfg_save() {
    // Loads the record if needed, so that a save before any other use doesn't overwrite the file
    // with zeroed settings.
    wf_cfg();
    char text[256];
    const size_t n = wf_cfg_format(&g_cfg, text, sizeof text);
    const std::string path = cfg_path();
    FILE *fp = std::fopen(path.c_str(), "wb");
    bool ok = fp != nullptr;
    if (fp) {
        ok = std::fwrite(text, 1, n, fp) == n;
        // fclose stands before && so the file is closed even after a short write. Its result
        // counts because buffered data may fail only when it is flushed.
        ok = std::fclose(fp) == 0 && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "[waterfall] could not save %s\n", path.c_str());
        return -1;
    }
    return 0;
}

void wf_cfg_forget() { g_loaded = false; }

double wf_time_shown_s(double speed, int lines) {
    if (!(speed >= 1.0)) speed = 1.0;
    // Reckons ten station rows a second: 450 lines at speed 1 are 45 s, at speed 2 they are 90 s.
    return double(lines < 0 ? 0 : lines) * speed / 10.0;
}

void wf_time_words(double seconds, char *buf, size_t size) {
    long s = long(seconds + 0.5);
    if (!(seconds + 0.5 >= 0) || s < 0) s = 0;
    if (s < 60) {
        std::snprintf(buf, size, "%ld s", s);
        return;
    }
    const long min = s / 60, rest = s % 60;
    // From ten minutes on the seconds are rounded into the minutes: 629 s gives "10 min", 630 s
    // gives "11 min".
    if (s >= 600)
        std::snprintf(buf, size, "%ld min", min + (rest >= 30 ? 1 : 0));
    else if (rest == 0)
        std::snprintf(buf, size, "%ld min", min);
    else
        std::snprintf(buf, size, "%ld min %ld s", min, rest);
}
