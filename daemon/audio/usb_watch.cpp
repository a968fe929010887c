// The USB watch on Linux: the tty and sound classes of sysfs lead to the USB device directories
// (named by port, holding "devnum"); a changed number is a re-enumeration, a vanished directory a
// removal. Kernel log lines of the USB core are counted and reset lines reported.
#include "daemon/audio/usb_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "common/text.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/audio/report_json.h"

namespace {

// Caps the work of one poll: a flooded log cannot hold up the caller, and what is left is read at
// the next poll. Reads that fail with EPIPE count towards the cap too.
constexpr int kMaxReadsPerPoll = 256;

// The device number in a USB device directory; -1 when it is gone or unreadable.
int32_t read_devnum(const char *dir) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/devnum", dir);
    FILE *f = std::fopen(path, "r");
    if (!f) return -1;
    // Text that is not a number ends as -1 as well, so callers have one test (below 0) for both a
    // missing and an unreadable device.
    int v = -1;
    if (std::fscanf(f, "%d", &v) != 1) v = -1;
    std::fclose(f);
    return v;
}

}  // namespace

// Resolves the "device" link to its physical directory, then climbs one parent at a time until a
// directory holds both devnum and busnum. A path ending in 1-1/1-1.2/1-1.2:1.0/ttyUSB0 is cut
// twice and gives bus "1-1.2". On false, out is left untouched.
bool usbw_resolve_usb(const char *class_entry, usb_port *out) {
    char link[512];
    std::snprintf(link, sizeof link, "%s/device", class_entry);
    char real[PATH_MAX];
    if (!realpath(link, real)) return false;
    for (;;) {
        const int32_t devnum = read_devnum(real);
        char busnum[PATH_MAX + 16];
        std::snprintf(busnum, sizeof busnum, "%s/busnum", real);
        if (devnum >= 0 && access(busnum, R_OK) == 0) {
            const char *base = std::strrchr(real, '/');
            text_copy(out->bus, sizeof out->bus, base ? base + 1 : real);
            text_copy(out->path, sizeof out->path, real);
            out->devnum = devnum;
            out->present = true;
            return true;
        }
        char *slash = std::strrchr(real, '/');
        // The top of the path is reached without a USB device, which ends the climb for sound
        // cards or ports on another bus.
        if (!slash || slash == real) return false;
        *slash = '\0';
    }
}

namespace {

// Works in two stages: until the name resolves, each poll tries again and reports nothing; after
// that only devnum in the stored directory is read, so a device that comes back on the same port
// is noticed.
void poll_rig(usb_watch *w, usbw_fault_fn fn, void *ctx) {
    if (!w->rig_device[0]) return;
    if (!w->rig_resolved) {
        char real[PATH_MAX];
        // A symlink such as one under /dev/serial/by-id is followed to the real node, because
        // sysfs lists the tty under its kernel name: /dev/ttyUSB0 becomes "ttyUSB0". If the path
        // cannot be resolved, the name is used as given.
        const char *name = realpath(w->rig_device, real) ? real : w->rig_device;
        const char *base = std::strrchr(name, '/');
        char entry[PATH_MAX + 300];
        std::snprintf(entry, sizeof entry, "%s/class/tty/%s", w->sysfs_root, base ? base + 1 : name);
        usb_port p{};
        if (usbw_resolve_usb(entry, &p)) {
            // The first sighting is the baseline for later polls and raises no fault.
            w->rig_port = p;
            w->rig_resolved = true;
        }
        return;
    }
    const int32_t now = read_devnum(w->rig_port.path);
    if (now < 0) {
        // Clearing present below makes this fault fire once per removal. The detail is the last
        // known number, since there is no new one.
        if (w->rig_port.present && fn) fn(ctx, FAULT_USB_CAT_GONE, static_cast<uint32_t>(w->rig_port.devnum));
        w->rig_port.present = false;
        return;
    }
    // Compared before devnum is overwritten. A change from 7 to 9 between two polls reports 9; if
    // a poll saw the device missing in between, only the removal of 7 is reported, and the return
    // just updates the record.
    if (w->rig_port.present && now != w->rig_port.devnum && fn)
        fn(ctx, FAULT_USB_CAT_REENUMERATED, static_cast<uint32_t>(now));
    w->rig_port.devnum = now;
    w->rig_port.present = true;
}

void poll_sound(usb_watch *w, usbw_fault_fn fn, void *ctx) {
    usb_port seen[USBW_MAX_AUDIO * 2];
    int seen_n = 0;
    char dir_path[300];
    std::snprintf(dir_path, sizeof dir_path, "%s/class/sound", w->sysfs_root);
    if (DIR *d = opendir(dir_path)) {
        while (dirent *e = readdir(d)) {
            // The sound class also lists control and PCM nodes; only the card entries are taken,
            // so one card is not looked up several times.
            if (std::strncmp(e->d_name, "card", 4) != 0 || seen_n == USBW_MAX_AUDIO * 2) continue;
            char entry[600];
            std::snprintf(entry, sizeof entry, "%s/%s", dir_path, e->d_name);
            usb_port p{};
            if (usbw_resolve_usb(entry, &p)) seen[seen_n++] = p;
        }
        closedir(d);
    }
    for (int i = 0; i < w->audio_device_count; i++) {
        usb_port &known = w->audio_devices[i];
        const usb_port *now = nullptr;
        // Cards are matched by port, because the device number is the very thing that changes in a
        // re-enumeration.
        for (int k = 0; k < seen_n && !now; k++)
            if (std::strcmp(seen[k].bus, known.bus) == 0) now = &seen[k];
        if (!now) {
            if (known.present && fn) fn(ctx, FAULT_USB_AUDIO_GONE, static_cast<uint32_t>(known.devnum));
            known.present = false;
            continue;
        }
        if (known.present && now->devnum != known.devnum && fn)
            fn(ctx, FAULT_USB_AUDIO_REENUMERATED, static_cast<uint32_t>(now->devnum));
        known.devnum = now->devnum;
        known.present = true;
    }
    // New ports are added after the comparison above, so a first sighting is no fault. A vanished
    // card keeps its slot with present false and is matched again on return. The inner search
    // includes entries added in this pass, so two cards on one port get a single entry.
    for (int k = 0; k < seen_n && w->audio_device_count < USBW_MAX_AUDIO; k++) {
        bool known = false;
        for (int i = 0; i < w->audio_device_count && !known; i++)
            known = std::strcmp(seen[k].bus, w->audio_devices[i].bus) == 0;
        if (!known) w->audio_devices[w->audio_device_count++] = seen[k];
    }
}

// One kernel log record: "<prio>,<seq>,<time>,<flags>;<message>" from /dev/kmsg, or a plain line.
void kernel_line(usb_watch *w, const char *line, usbw_fault_fn fn, void *ctx) {
    const char *semi = std::strchr(line, ';');
    const char *msg = semi ? semi + 1 : line;
    if (std::strncmp(msg, "usb ", 4) != 0) return;
    w->kernel_usb_lines++;
    // A line such as "6,812,99,-;usb 1-1.2: reset full-speed USB device number 7 using xhci_hcd"
    // passes both tests and reports 7. Without "number " the detail stays 0.
    if (!std::strstr(msg, "reset") || !std::strstr(msg, "USB device")) return;
    uint32_t number = 0;
    if (const char *n = std::strstr(msg, "number ")) number = static_cast<uint32_t>(std::strtoul(n + 7, nullptr, 10));
    if (fn) fn(ctx, FAULT_KERNEL_USB_RESET, number);
}

void poll_kernel_log(usb_watch *w, usbw_fault_fn fn, void *ctx) {
    // While the log is closed, every poll tries to open it, so a log that becomes readable later
    // is picked up. The poll that opens it reads nothing yet.
    if (w->kernel_log_handle < 0) {
        const int fd = open(w->kernel_log_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        w->kernel_log_readable = fd >= 0;
        if (fd < 0) return;
        lseek(fd, 0, SEEK_END);  // only what the kernel says from now on
        w->kernel_log_handle = fd;
        // Half a line left from an earlier handle must not be joined to the first line of this
        // one.
        w->kernel_partial_len = 0;
        return;
    }
    char buf[8192];
    for (int reads = 0; reads < kMaxReadsPerPoll; reads++) {
        const ssize_t n = read(w->kernel_log_handle, buf, sizeof buf - 1);
        if (n < 0 && errno == EPIPE) continue;  // records overwritten before we read them
        // EAGAIN means the log is drained for now; the handle stays open for the next poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // On any other error the handle is dropped, and the next poll opens the log again at its
        // end.
        if (n < 0) {
            close(w->kernel_log_handle);
            w->kernel_log_handle = -1;
            w->kernel_log_readable = false;
            return;
        }
        // End of a plain file: an unfinished line stays in kernel_partial and is completed by a
        // later read.
        if (n == 0) return;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                // Bytes past 511 are dropped, but the line is still handled at its newline with
                // what was kept. This also leaves room for the terminator.
                if (w->kernel_partial_len < sizeof w->kernel_partial - 1) w->kernel_partial[w->kernel_partial_len++] = buf[i];
                continue;
            }
            w->kernel_partial[w->kernel_partial_len] = '\0';
            kernel_line(w, w->kernel_partial, fn, ctx);
            w->kernel_partial_len = 0;
        }
    }
}

void render_port(json_builder *b, const usb_port &p) {
    rj_str(b, "bus", p.bus);
    rj_int(b, "devnum", p.devnum);
    rj_bool(b, "present", p.present);
}

}  // namespace

usb_watch *usbw_create(const char *sysfs_root, const char *kmsg_path) {
    auto *w = static_cast<usb_watch *>(std::calloc(1, sizeof(usb_watch)));
    if (!w) return nullptr;
    text_copy(w->sysfs_root, sizeof w->sysfs_root, sysfs_root && sysfs_root[0] ? sysfs_root : "/sys");
    text_copy(w->kernel_log_path, sizeof w->kernel_log_path, kmsg_path && kmsg_path[0] ? kmsg_path : "/dev/kmsg");
    // calloc leaves 0 here, which is a valid descriptor; -1 is what makes the first poll open the
    // log.
    w->kernel_log_handle = -1;
    return w;
}

void usbw_destroy(usb_watch *w) {
    if (!w) return;
    if (w->kernel_log_handle >= 0) close(w->kernel_log_handle);
    std::free(w);
}

void usbw_set_rig_device(usb_watch *w, const char *name) {
    if (!w) return;
    // The name is cut to the stored size before comparing, so giving the same overlong name again
    // does not count as a change and does not drop the resolved port.
    char next[sizeof w->rig_device];
    text_copy(next, sizeof next, name ? name : "");
    if (std::strcmp(next, w->rig_device) == 0) return;
    std::memcpy(w->rig_device, next, sizeof next);
    w->rig_resolved = false;
    // The old port is forgotten without a removal fault; the next poll starts resolving the new
    // name.
    w->rig_port = {};
}

// With a null fn the state still moves on, so changes seen in such a poll are not reported later.
void usbw_poll(usb_watch *w, usbw_fault_fn fn, void *ctx) {
    if (!w) return;
    poll_rig(w, fn, ctx);
    poll_sound(w, fn, ctx);
    poll_kernel_log(w, fn, ctx);
}

void usbw_render(const usb_watch *w, json_builder *b) {
    if (!b) return;
    rj_open(b, "usb_watch", '{');
    rj_bool(b, "supported", w != nullptr);
    if (!w) {
        rj_close(b, '}');
        return;
    }
    rj_open(b, "audio_devices", '[');
    for (int i = 0; i < w->audio_device_count; i++) {
        rj_open(b, nullptr, '{');
        render_port(b, w->audio_devices[i]);
        rj_close(b, '}');
    }
    rj_close(b, ']');
    rj_open(b, "rig_port", '{');
    rj_bool(b, "configured", w->rig_device[0] != '\0');
    // Port fields appear only once the name has resolved; "configured" alone means it is set but
    // not yet found on USB.
    if (w->rig_resolved) render_port(b, w->rig_port);
    rj_close(b, '}');
    rj_bool(b, "kernel_log_readable", w->kernel_log_readable);
    rj_int(b, "kernel_usb_lines", w->kernel_usb_lines);
    rj_close(b, '}');
}
