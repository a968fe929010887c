// The USB watch over a fixture device tree and kernel log: the rig's tty and the USB sound cards
// resolved to their USB devices, re-enumeration, removal and kernel reset lines as faults.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "daemon/audio/fault_timeline.h"
#include "daemon/audio/usb_watch.h"
#include "tests/support/test_temp.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace usb_watch_test {

namespace {

namespace fs = std::filesystem;

// Collects what a poll reports. The callback is a plain function pointer, so record is static and
// gets its object back through ctx; ctx must therefore point to a Faults that is alive during the
// poll.
struct Faults {
    std::vector<std::pair<int, uint32_t>> seen;
    static void record(void *ctx, int kind, uint32_t detail) {
        static_cast<Faults *>(ctx)->seen.emplace_back(kind, detail);
    }
};

// A device tree with a USB serial adapter (1-2, ttyUSB0), a USB sound card (1-3, card1) and an
// on-board card (card0) that is not on USB.
struct Tree {
    // Members are initialised in the order they are declared, and root, usb and kmsg are built
    // from dir.path, so dir has to stay first and root before usb.
    TestTempDir dir{"zevra-usbw"};
    std::string root = dir.path + "/sys";
    std::string usb = root + "/devices/pci0000:00/0000:00:14.0/usb1";
    std::string kmsg = dir.path + "/kmsg";
    Tree() {
        usb_device("1-2", 5);
        usb_device("1-3", 9);
        fs::create_directories(usb + "/1-2/1-2:1.0/ttyUSB0");
        fs::create_directories(usb + "/1-3/1-3:1.0/sound/card1");
        fs::create_directories(root + "/devices/pci0000:00/0000:00:1f.3/sound/card0");
        fs::create_directories(root + "/class/tty/ttyUSB0");
        fs::create_directories(root + "/class/sound/card1");
        fs::create_directories(root + "/class/sound/card0");
        // The rig's link ends two levels below the 1-2 directory that holds busnum and devnum, the
        // card's link one level below 1-3, so resolving has to climb a differing number of
        // parents. The link of card0 leads to a path with no such files above it, which keeps it
        // out of the device list.
        fs::create_directory_symlink(usb + "/1-2/1-2:1.0/ttyUSB0", root + "/class/tty/ttyUSB0/device");
        fs::create_directory_symlink(usb + "/1-3/1-3:1.0", root + "/class/sound/card1/device");
        fs::create_directory_symlink(root + "/devices/pci0000:00/0000:00:1f.3", root + "/class/sound/card0/device");
        // Written before the watch opens the log: the count of 0 after the first poll shows that
        // old lines are skipped.
        test_write_file(kmsg, "6,1,1,-;usb 1-2: an old line that is never counted\n");
    }
    // Calling this again for a port overwrites its devnum, which is how the test plays a
    // re-enumeration: same port, new number.
    void usb_device(const char *port, int devnum) {
        fs::create_directories(usb + "/" + port);
        test_write_file(usb + "/" + port + "/busnum", "1\n");
        test_write_file(usb + "/" + port + "/devnum", std::to_string(devnum) + "\n");
    }
    // Appends, so the part of the log the watch has already passed stays as it was.
    void kernel_says(const std::string &lines) {
        FILE *f = std::fopen(kmsg.c_str(), "a");
        std::fputs(lines.c_str(), f);
        std::fclose(f);
    }
};

std::string render(const usb_watch *w) {
    json_builder b;
    json_builder_create(&b, 4096);
    usbw_render(w, &b);
    // A builder that failed to finish gives an empty string, which no expectation matches. The
    // text is copied before the builder is freed.
    std::string out = json_builder_finish(&b) ? b.text : "";
    json_builder_free(&b);
    return out;
}

TEST(UsbWatch, ResolvesTheRigAndTheSoundCards) {
    Tree t;
    usb_watch *w = usbw_create(t.root.c_str(), t.kmsg.c_str());
    ASSERT_NE(w, nullptr);
    // Creating the watch looks nothing up: the card and the log show up only after the first poll.
    EXPECT_EQ(render(w),
              "\"usb_watch\":{\"supported\":true,\"audio_devices\":[],\"rig_port\":{\"configured\":false},"
              "\"kernel_log_readable\":false,\"kernel_usb_lines\":0},");
    usbw_set_rig_device(w, "/dev/ttyUSB0");
    Faults f;
    // The first poll sets the baseline, so devices found by it are no faults.
    usbw_poll(w, Faults::record, &f);
    EXPECT_TRUE(f.seen.empty());
    EXPECT_EQ(render(w),
              "\"usb_watch\":{\"supported\":true,\"audio_devices\":[{\"bus\":\"1-3\",\"devnum\":9,\"present\":true}],"
              "\"rig_port\":{\"configured\":true,\"bus\":\"1-2\",\"devnum\":5,\"present\":true},"
              "\"kernel_log_readable\":true,\"kernel_usb_lines\":0},");

    struct Step {
        const char *name;
        std::function<void()> change;
        int kind;  // -1: no fault
        uint32_t detail;
    };
    // The steps share one tree and one watch, so their order matters: the removed rig is reported
    // with 6, the number from the step that re-enumerated it, not the 5 it began with.
    const Step steps[] = {
        {"nothing changed", [] {}, -1, 0},
        {"rig re-enumerated", [&] { t.usb_device("1-2", 6); }, FAULT_USB_CAT_REENUMERATED, 6},
        {"sound card re-enumerated", [&] { t.usb_device("1-3", 12); }, FAULT_USB_AUDIO_REENUMERATED, 12},
        {"rig removed", [&] { fs::remove_all(t.usb + "/1-2"); }, FAULT_USB_CAT_GONE, 6},
        {"rig removed, seen again", [] {}, -1, 0},
        {"sound card removed", [&] { fs::remove_all(t.usb + "/1-3"); }, FAULT_USB_AUDIO_GONE, 12},
        {"a kernel reset line",
         [&] {
             // Two of these three lines come from the USB core and are counted; only the reset is
             // a fault, and its detail 7 is the device number in the text. Port 1-4 is neither the
             // rig nor the card, so resets count for other ports too.
             t.kernel_says("6,200,5,-;usb 1-4: reset high-speed USB device number 7 using xhci_hcd\n"
                           "6,201,5,-;snd_usb_audio 1-4:1.0: not a USB core line\n"
                           "6,202,5,-;usb 1-4: new high-speed USB device number 8 using xhci_hcd\n");
         },
         FAULT_KERNEL_USB_RESET, 7},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        f.seen.clear();
        s.change();
        usbw_poll(w, Faults::record, &f);
        if (s.kind < 0) {
            EXPECT_TRUE(f.seen.empty());
            continue;
        }
        // Stops the test here on a wrong count, since the next lines read seen[0].
        ASSERT_EQ(f.seen.size(), 1u);
        EXPECT_EQ(f.seen[0].first, s.kind);
        EXPECT_EQ(f.seen[0].second, s.detail);
    }
    const std::string text = render(w);
    EXPECT_NE(text.find("\"kernel_usb_lines\":2"), std::string::npos) << text;
    // A removed device stays in the report with its last number.
    EXPECT_NE(text.find("\"bus\":\"1-2\",\"devnum\":6,\"present\":false"), std::string::npos) << text;

    // The same name changes nothing; another one is resolved again.
    usbw_set_rig_device(w, "/dev/ttyUSB0");
    EXPECT_TRUE(w->rig_resolved);
    usbw_set_rig_device(w, std::string(300, 'x').c_str());
    EXPECT_FALSE(w->rig_resolved);
    // A name too long for the field is cut to 255 characters.
    EXPECT_EQ(std::string(w->rig_device).size(), 255u);
    usbw_destroy(w);
}

TEST(UsbWatch, MissingWatchAndUnreadableLog) {
    EXPECT_EQ(render(nullptr), "\"usb_watch\":{\"supported\":false},");
    Tree t;
    usb_watch *w = usbw_create(t.root.c_str(), (t.dir.path + "/no-such-log").c_str());
    // A log that cannot be opened stops neither creation nor polling; it shows only in the flag.
    usbw_poll(w, nullptr, nullptr);
    EXPECT_FALSE(w->kernel_log_readable);
    usbw_destroy(w);
}

}  // namespace

}  // namespace usb_watch_test
