// The client's preference files in its configuration folder: the connection target
// (connect.cfg; the remembered password sealed apart in connect.pw, never in the clear), the
// display settings (display.cfg), the layout choice (shell.cfg) and the notification preferences
// (notifications.cfg). Each record is loaded once on
// first use and saved whole by every setter. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct client_state;

// The saved connection (connect.cfg) into cs; false when there is none (a first start).
bool act_load_connect_prefs(client_state *cs);
void act_save_connect_prefs(client_state *cs);

enum { TEXT_NORMAL = 0, TEXT_LARGE = 1, TEXT_LARGER = 2 };
enum { TZ_UTC = 0, TZ_LOCAL = 1, TZ_NAMED = 2 };
enum { TRAY_BOTH = 0, TRAY_UTC_DATE = 1, TRAY_LOCAL_DATE = 2 };
enum { SHADING_FLAT = 0, SHADING_SUBTLE = 1, SHADING_MEDIUM = 2, SHADING_BOLD = 3 };

struct display_cfg {
    int text_size = TEXT_NORMAL;
    int toast_seconds = -1;  // -1 automatic, 0 until acknowledged, 1..600
    int time_zone = TZ_UTC;
    char time_zone_name[64] = {};
    int tray_clock = TRAY_BOTH;
    int shading = SHADING_MEDIUM;
    char theme[16] = "win95";
    bool window_cache = true;
};

// The record's defaults, the file's lines over the defaults (null text: the defaults), and the
// file's text (the length the whole text needs; 256 bytes always hold it).
void display_cfg_defaults(display_cfg *d);
void display_cfg_parse(display_cfg *d, const char *text);
size_t display_cfg_format(const display_cfg *d, char *buf, size_t size);
// "127.0.0.1", "::1" or "localhost" (any letter case).
bool conn_host_is_loopback(const char *host);
// Takes the page's host for an empty or loopback connection host; true when it replaced it.
bool conn_host_default_from_page(char *host, size_t size, const char *page_host);

// The record, loaded on first use (defaults, then display.cfg over them).
display_cfg *act_display_cfg();
void act_display_cfg_save();
int act_load_text_size();
void act_save_text_size(int n);
int act_load_shading();
void act_save_shading(int n);
const char *act_load_theme_id();
void act_save_theme_id(const char *id);
// The toolkit's index of the stored theme: 0 (the classic theme) when the toolkit does not know the
// id, -1 only while no toolkit is installed. Saving stores the id of the toolkit's theme at that
// index.
int act_load_theme();
void act_save_theme(int index);
// Applies the stored time zone to the clock and the toolkit.
void act_time_zone_load();
void act_save_window_cache(bool on);
void act_time_zone_set(int mode, const char *name);
void act_save_toast_seconds(int seconds);

// Per notification kind: its channels on (bits: 1 pop-up, 2 sound, 4 phone, 8 list, 16 badge),
// its tone and its pop-up stay time. The kinds' table, keys and defaults belong to the
// notification kinds, which the program lends through the core's seams (client_seams.h): they
// fill the record's defaults, read the file over them and write it back.
enum { NOTIF_KINDS = 35 };
struct notif_prefs {
    uint8_t channels[NOTIF_KINDS];
    uint8_t tone[NOTIF_KINDS];
    uint8_t stay[NOTIF_KINDS];
};

// The record, made on first use from the kinds' defaults and the file.
notif_prefs *act_notif_prefs();
void act_notif_prefs_save();

// 0 none saved, 1 desktop, 2 phone, 3 tablet (cached after the first read).
int act_load_shell_choice();
void act_save_shell_choice(int choice);
int act_shell_in_use();
void act_shell_in_use_set(int shell);

// Forgets the loaded records so the next use reads the files again (a new configuration folder).
void act_prefs_forget();
