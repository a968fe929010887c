// The operator's alert settings, kept in alerts.cfg in the client's configuration folder: the
// chosen speaker (name and id), the master volume and the emergency share of it. Five key=value
// lines; volumes are kept within range on reading and on writing. UI thread.
#pragma once

#include <cstddef>

struct alert_settings {
    char device_name[256];
    char device_id[256];
    int master_pct;     // 20..100
    int emergency_pct;  // 30..100: the emergency tones play at this share of the master
    bool web_allowed;
};

void alert_settings_defaults(alert_settings *s);
void alert_settings_clamp(alert_settings *s);
// The file's text into buf; the characters written (as snprintf).
int alert_settings_format(const alert_settings *s, char *buf, size_t size);
// Defaults, then the text's lines over them (NULL: the defaults).
void alert_settings_parse(alert_settings *s, const char *text);
bool alert_settings_load_file(alert_settings *s, const char *path);  // false: not read (defaults)
bool alert_settings_save_file(const alert_settings *s, const char *path);
// alerts.cfg in the configuration folder; a failed save says "[alerts] could not save <path>".
void alert_settings_load(alert_settings *s);
bool alert_settings_save(const alert_settings *s);
// The gain for a tone: the master (0.2..1) for tones 3..5, times the emergency share for 1 and 2.
float alert_gain(const alert_settings *s, int tone);
