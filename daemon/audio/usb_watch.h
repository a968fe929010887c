// The USB watch: follows the rig's serial device and the USB sound cards by port and device number
// in the kernel's device tree (sysfs), and reads the kernel log without blocking, so that a
// re-enumeration, a removal or a USB reset becomes a hardware fault. The health monitor creates one
// and calls it from its worker thread only; the watch has no lock. Faults come back through the
// callback given to usbw_poll.
#pragma once

#include <cstdint>

struct json_builder;

constexpr int USBW_MAX_AUDIO = 8;

struct usb_port {
    char bus[64];  // the USB port path in the device tree, e.g. "1-1.2"
    int32_t devnum;
    bool present;
    char path[384];  // the device's directory, re-read at every poll
};

struct usb_watch {
    char sysfs_root[256];
    char rig_device[256];
    usb_port audio_devices[USBW_MAX_AUDIO];
    int32_t audio_device_count;
    usb_port rig_port;
    bool rig_resolved;
    int32_t kernel_log_handle;  // -1 while not open
    bool kernel_log_readable;
    uint32_t kernel_usb_lines;
    char kernel_log_path[128];
    char kernel_partial[512];  // a line cut by the end of a read (plain files)
    uint32_t kernel_partial_len;
};

typedef void (*usbw_fault_fn)(void *ctx, int kind, uint32_t detail);

// Follows a sysfs class entry (e.g. <root>/class/tty/ttyUSB0) through its "device" link up to
// the USB device that holds it; false when it is not on USB.
bool usbw_resolve_usb(const char *class_entry, usb_port *out);

// root NULL or empty: "/sys"; kmsg NULL or empty: "/dev/kmsg". NULL when memory is short.
usb_watch *usbw_create(const char *sysfs_root, const char *kmsg_path);
void usbw_destroy(usb_watch *w);  // closes the kernel log
// Takes the rig's serial device name (cut to 255); a different name is resolved again.
void usbw_set_rig_device(usb_watch *w, const char *name);
// One look at the device tree and the kernel log; faults go to fn (kinds 12 to 16).
void usbw_poll(usb_watch *w, usbw_fault_fn fn, void *ctx);
// Appends the "usb_watch" member of the health report.
void usbw_render(const usb_watch *w, json_builder *b);
