// The audio environment report: what else on the computer may compete with the station for its
// sound device or rig port. It lists the serial ports (the tty class of sysfs and the by-id links),
// known radio and audio programs that run (each process's comm, else its executable), the processes
// holding PCM device nodes open, USB devices and the sound cards. Every source is read under a root
// that tests can point at a fixture tree. Any thread; no state; it writes only the caller's builder.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_builder;

// Roots of the system's trees; NULL or empty members take "/sys", "/dev" and "/proc".
struct ae_roots {
    const char *sys = nullptr;
    const char *dev = nullptr;
    const char *proc = nullptr;
};

struct ae_serial_port {
    char path[40];  // the device node, e.g. "/dev/ttyUSB0"
    char id[224];   // its name under /dev/serial/by-id, empty when it has none
};

struct ae_program {
    char name[32];  // canonical name
    int32_t pid;    // the first process found with that name
    int32_t count;
};

struct ae_usb_device {
    char id[12];            // "vvvv:pppp"
    char description[80];   // the product text the device gives, else empty
};

struct ae_holder {
    int32_t pid;
    char name[32];    // the process's comm
    char device[48];  // the PCM node it holds, e.g. "pcmC1D0c"
};

struct ae_sound_card {
    char card[16];  // "card1"
    char id[32];    // the card's id text
};

int ae_list_serial(const ae_roots *roots, ae_serial_port *out, int capacity);
int ae_scan_programs(const char *proc_root, ae_program *out, int capacity);
const char *ae_known_program(const char *executable);  // canonical name, or NULL
bool ae_is_sound_server(const char *canonical);
int ae_list_usb(const char *sys_root, ae_usb_device *out, int capacity);
int ae_scan_holders(const ae_roots *roots, ae_holder *out, int capacity);
int ae_alsa_nodes(const char *sys_root, ae_sound_card *out, int capacity);

// Appends "usb", "usb_collected", "serial", "holders", "holders_collected", "programs" and
// "audio_libs" to an object the caller opened. roots may be NULL. rig_device is carried for the
// caller's report and does not change the lists.
void ae_render_environment(json_builder *b, const ae_roots *roots, const char *rig_device);
