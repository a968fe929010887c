// Interface files: descriptions of a sound card used as the radio's audio and keying interface,
// in the rig-file format, kept in the "interfaces" folder of each rig-file folder. Loading one,
// listing them, finding one by name, by USB id or by its audio keying; and the operator's own
// mixer levels saved into the card's file in the station's own folder (the first rig-file
// folder) and taken out again. Files are written to a ".new" side file, flushed to the disk, read
// back and renamed over the old one, so a failed save leaves the old file. Caller-owned buffers;
// saving and clearing run one at a time on the thread of the operator's commands.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int IFACE_LEVELS_MAX = 4;
constexpr size_t IFACE_FILE_MAX = 65536;

struct iface_level {
    bool capture;  // else playback
    char control[32];
    int32_t level;
    char text[200];
    char source[120];
};

struct iface_file {
    char file_name[96];
    char name[64];
    char path[512];
    int32_t usb_vid, usb_pid;  // of the first audio interface with a USB id
    char alsa[48];
    int32_t capture_channel;  // 0 not declared, 1 left, 2 right
    bool has_key_audio_decl;
    int32_t key_audio_lead_ms, key_audio_hang_ms;
    char key_audio_text[200];
    char key_audio_confidence[16];
    bool key_audio;  // declares an interface of kind key-audio
    int32_t level_count;
    iface_level levels[IFACE_LEVELS_MAX];
};

// One level handed in for saving, from the card mixer.
struct card_level {
    bool capture;
    char control[32];  // no "|", CR or LF
    int32_t level;     // not negative
};

bool iface_file_load(const char *path, iface_file *out);
// Records written, sorted by name then file name; an earlier folder wins for a file name.
int iface_files_list_in(const char *const *folders, int n, iface_file *out, int max);
int iface_files_list(iface_file *out, int max);
// The first folder whose "interfaces" holds the named file decides (".ini" added when missing).
bool iface_files_by_name_in(const char *const *folders, int n, const char *name, iface_file *out);
bool iface_files_by_name(const char *name, iface_file *out);
const iface_file *iface_files_match_usb(const iface_file *list, int n, int32_t vid, int32_t pid);
// The interface file that keys by audio: by name when one is given, else by USB id when by_usb.
const iface_file *iface_files_key_audio(const iface_file *list, int n, bool by_usb, int32_t vid, int32_t pid,
                                        const char *name);
const iface_level *iface_file_level(const iface_file *iface, bool capture, const char *control);

// Saving: true, with the path written and made 0 (the card's own file updated), 1 (a file from
// another folder copied into the station's folder) or 2 (a new file for the card); else false
// with the reason in err.
bool iface_save_levels_in(const char *const *folders, int n, int32_t vid, int32_t pid, const char *card_name,
                          const card_level *levels, int count, char *out_path, size_t out_size, int *made, char *err,
                          size_t err_size);
bool iface_save_levels(int32_t vid, int32_t pid, const char *card_name, const card_level *levels, int count,
                       char *out_path, size_t out_size, int *made, char *err, size_t err_size);
// Clearing: 0 no file of the station's for the card, 1 the file removed, 2 rewritten without the
// operator's levels, 3 failed (err says why).
int iface_clear_levels_in(const char *const *folders, int n, int32_t vid, int32_t pid, char *out_path, size_t out_size,
                          char *err, size_t err_size);
int iface_clear_levels(int32_t vid, int32_t pid, char *out_path, size_t out_size, char *err, size_t err_size);

// Text helpers.
size_t iface_text_strip_levels(const char *text, char *out, size_t size);
bool iface_text_put_levels(const char *text, const card_level *levels, int count, char *out, size_t size);
bool iface_text_new_card(const char *card_name, int32_t vid, int32_t pid, char *out, size_t size);
bool iface_text_made_by_zevra(const char *text);
void iface_new_card_file_name(const char *card_name, int32_t vid, int32_t pid, char *out, size_t size);
