// The Rig control page's guided choice drawn in a real window: the radio list's count line, the
// missing rig file, the port step's entries and warnings, the keying step, and texts from the
// station drawn without their control bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/models.h"
#include "client/models/rig_catalogue.h"
#include "client/windows/settings_rig_page.h"
#include "tests/client/toolkit/vui_frames.h"

namespace {

using vui_frames::WindowFrames;

class RigBody : public WindowFrames {
protected:
    client_state *cs = nullptr;
    srig_page page;

    void SetUp() override {
        open(640, 480);
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        if (cs) {
            client_models_destroy(cs);
            client_state_destroy(cs);
        }
        WindowFrames::TearDown();
    }
    void add_file(const char *file, const char *name) {
        rig_file_row &r = cs->rigs->files[cs->rigs->file_count++];
        r = rig_file_row{};
        std::snprintf(r.file, sizeof r.file, "%s", file);
        std::snprintf(r.name, sizeof r.name, "%s", name);
        r.usable = r.audio_data = r.cat_ptt = true;
        r.cat_keying = 1;
        r.cat_iface = r.key_iface = -1;
        cs->rigs->files_known = true;  // as the station's list of rig files would
    }
    std::string draw() {
        return texts([&] { srig_body(&page, cs, 8, 8, 600, 1.0); });
    }
};

TEST_F(RigBody, StepsAndTheirNotes) {
    for (int i = 0; i < 3; i++) {
        char f[16];
        std::snprintf(f, sizeof f, "R%d.ini", i);
        add_file(f, "Radio\x01name");
    }
    // No rig control: the radio step alone, no port or keying step.
    std::string t = draw();
    EXPECT_NE(t.find("1. Select your radio"), std::string::npos) << t;
    EXPECT_NE(t.find("3 rig files."), std::string::npos) << t;
    EXPECT_EQ(t.find("2. Select your serial port"), std::string::npos) << t;

    // A stored file the station no longer lists.
    std::snprintf(page.g.radio, sizeof page.g.radio, "GONE.ini");
    t = draw();
    EXPECT_NE(t.find("(not found) GONE.ini"), std::string::npos) << t;
    EXPECT_NE(t.find("The stored rig file is not among the files the daemon finds."), std::string::npos) << t;

    // A catalogue radio with no ports listed, then with a chosen port that has gone.
    cs->rigs->ports_known = true;
    srig_pick_radio(&page, cs, "R1.ini");
    t = draw();
    EXPECT_NE(t.find("Radio name"), std::string::npos) << t;  // the control byte drawn as a blank
    EXPECT_EQ(t.find('\x01'), std::string::npos);
    EXPECT_NE(t.find("2. Select your serial port"), std::string::npos) << t;
    EXPECT_NE(t.find("CAT port:"), std::string::npos) << t;
    EXPECT_NE(t.find("No serial ports found."), std::string::npos) << t;
    EXPECT_NE(t.find("3. Keying (PTT)"), std::string::npos) << t;
    EXPECT_NE(t.find("The rig file's transmit command keys the radio over the CAT port."), std::string::npos) << t;
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/serial/by-id/usb-radio");
    t = draw();
    EXPECT_NE(t.find("(not found now) usb-radio"), std::string::npos) << t;

    // A search shows the match count.
    std::snprintf(page.search, sizeof page.search, "R2");
    t = draw();
    EXPECT_NE(t.find("1 of 3 rig files match."), std::string::npos) << t;
}

// Before the station's lists came (the page asks for them as it opens, and its stored choice may
// be drawn first), nothing is called missing: not the stored rig file, not the stored port, and no
// "No serial ports found".
TEST_F(RigBody, NothingIsMissingBeforeTheStationsListsCame) {
    struct Case {
        bool files_known, ports_known;
        const char *radio;
        std::vector<const char *> shows, hides;
    };
    const Case cases[] = {
        {false, false, "GONE.ini", {"GONE.ini"}, {"(not found)", "The stored rig file is not among"}},
        {true, false, "GONE.ini", {"(not found) GONE.ini", "The stored rig file is not among"}, {}},
        {true, false, "R0.ini", {"/dev/ttyUSB4"}, {"(not found now)", "No serial ports found."}},
        {true, true, "R0.ini", {"(not found now) ttyUSB4", "No serial ports found."}, {}},
        {false, false, "line-only", {"/dev/ttyUSB4"}, {"(not found now)", "No serial ports found."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.radio) + (c.files_known ? " files" : "") + (c.ports_known ? " ports" : ""));
        cs->rigs->file_count = 0;
        if (c.files_known) add_file("R0.ini", "Radio");
        cs->rigs->files_known = c.files_known;
        cs->rigs->ports_known = c.ports_known;
        std::snprintf(page.g.radio, sizeof page.g.radio, "%s", c.radio);
        std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB4");
        const std::string t = draw();
        for (const char *s : c.shows) EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
        for (const char *s : c.hides) EXPECT_EQ(t.find(s), std::string::npos) << s << "\n" << t;
    }
}

TEST_F(RigBody, ChooseAnotherInTheQuestionPutsTheStoredRadioBackAndKeepsThePort) {
    add_file("SLOW.ini", "Slow One");
    cs->rigs->files[0].slow = true;
    cs->rigs->config.valid = true;
    std::snprintf(cs->rigs->config.kind, sizeof cs->rigs->config.kind, "none");
    srig_follow(&page, cs);
    srig_pick_radio(&page, cs, "SLOW.ini");
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB1");
    page.slow = 1;
    std::snprintf(page.slow_head, sizeof page.slow_head, "You chose Slow One.");
    int action = 0;
    auto draw_all = [&] {
        srig_body(&page, cs, 8, 8, 600, 1.0);
        bool applied = false;
        const int a = srig_dialog(&page, cs, &applied);
        if (a) action = a;
        EXPECT_FALSE(applied);
    };
    const std::string t = texts(draw_all);
    EXPECT_NE(t.find("You chose Slow One."), std::string::npos) << t;
    const vui_frames::Drawn *d = vui_frames::find_drawn("Choose another");
    ASSERT_NE(d, nullptr);
    const int cx = d->x + 10, cy = d->y + 4;
    vui_events::move_to(cx, cy);
    frame(draw_all);
    vui_events::press(cx, cy);
    frame(draw_all);
    vui_events::release(cx, cy);
    frame(draw_all);
    EXPECT_EQ(action, SLOW_ASK_DROPPED);
    EXPECT_EQ(page.slow, 0);
    EXPECT_STREQ(page.g.radio, "none");
    EXPECT_STREQ(page.g.port, "/dev/ttyUSB1");
}

TEST_F(RigBody, TypingInTheSearchFieldNarrowsTheRadioList) {
    for (int i = 0; i < 3; i++) {
        char f[16];
        std::snprintf(f, sizeof f, "R%d.ini", i);
        add_file(f, "Radio");
    }
    std::string t = draw();
    const vui_frames::Drawn *d = vui_frames::find_drawn("Search:");
    ASSERT_NE(d, nullptr) << t;
    const int cx = d->x + 120, cy = d->y + 4;
    auto draw_page = [&] { srig_body(&page, cs, 8, 8, 600, 1.0); };
    vui_events::move_to(cx, cy);
    frame(draw_page);
    vui_events::press(cx, cy);
    frame(draw_page);
    vui_events::release(cx, cy);
    frame(draw_page);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = vui_events::window_id();
    std::snprintf(e.text.text, sizeof e.text.text, "R2");
    vui_events::push(e);
    frame(draw_page);
    EXPECT_STREQ(page.search, "R2");
    t = draw();
    EXPECT_NE(t.find("1 of 3 rig files match."), std::string::npos) << t;
}

// The chosen port's warnings: the MeshCore radio's own port (for the CAT port and for a keying port
// of its own), and a USB port the system does not let the program use, with "Ask again", which on
// this desktop asks nothing and changes nothing on the page.
TEST_F(RigBody, ThePortsWarningsForTheMeshCoreRadioAndADeniedUsbPort) {
    add_file("R0.ini", "Radio");
    cs->rigs->ports_known = true;
    struct Port {
        const char *path, *usage, *permission;
    };
    const Port ports[] = {{"/dev/ttyUSB0", "", ""}, {"/dev/ttyACM0", "meshcore", ""}, {"/dev/ttyUSB1", "", "denied"}};
    for (const Port &pt : ports) {
        serial_port_row &r = cs->rigs->ports[cs->rigs->port_count++];
        r = serial_port_row{};
        std::snprintf(r.port_path, sizeof r.port_path, "%s", pt.path);
        std::snprintf(r.port_usage, sizeof r.port_usage, "%s", pt.usage);
        std::snprintf(r.usb_permission, sizeof r.usb_permission, "%s", pt.permission);
    }
    const char *const meshcore = "This is the MeshCore radio's port";
    const char *const denied = "Zevra is not allowed to use the radio's USB port";
    struct Case {
        const char *radio, *port;
        int ptt;
        const char *keyport;
        bool meshcore, denied;
    };
    const Case cases[] = {
        {"R0.ini", "/dev/ttyUSB0", 0, "", false, false},
        {"R0.ini", "/dev/ttyACM0", 0, "", true, false},
        {"R0.ini", "/dev/ttyUSB1", 0, "", false, true},
        {"R0.ini", "/dev/ttyUSB0", 3, "/dev/ttyACM0", true, false},  // RTS on another port
        {"R0.ini", "/dev/ttyUSB0", 4, "/dev/ttyUSB1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.radio) + " " + c.port + " " + c.keyport);
        srig_pick_radio(&page, cs, c.radio);
        std::snprintf(page.g.port, sizeof page.g.port, "%s", c.port);
        page.g.ptt = c.ptt;
        std::snprintf(page.g.keyport, sizeof page.g.keyport, "%s", c.keyport);
        const std::string t = draw();
        EXPECT_EQ(t.find(meshcore) != std::string::npos, c.meshcore) << t;
        EXPECT_EQ(t.find(denied) != std::string::npos, c.denied) << t;
        EXPECT_EQ(t.find("Ask again") != std::string::npos, c.denied) << t;
    }

    // "Ask again" on a desktop: the page stays as it was.
    srig_pick_radio(&page, cs, "R0.ini");
    std::snprintf(page.g.port, sizeof page.g.port, "/dev/ttyUSB1");
    const srig_page before = page;
    auto draw_all = [&] { srig_body(&page, cs, 8, 8, 600, 1.0); };
    texts(draw_all);
    const vui_frames::Drawn *d = vui_frames::find_drawn("Ask again");
    ASSERT_NE(d, nullptr);
    const int cx = d->x + 4, cy = d->y + 4;
    vui_events::move_to(cx, cy);
    frame(draw_all);
    vui_events::press(cx, cy);
    frame(draw_all);
    vui_events::release(cx, cy);
    frame(draw_all);
    EXPECT_STREQ(page.g.port, before.g.port);
    EXPECT_EQ(page.dirty, before.dirty);
    EXPECT_NE(texts(draw_all).find(denied), std::string::npos);
}

// The chosen CAT port, when the station lists it, has its path drawn under the drop-down (which
// names it by its device), as text only, before the port's warnings; a port not listed has none.
TEST_F(RigBody, TheChosenListedPortShowsItsPathUnderTheDropDown) {
    add_file("R0.ini", "Radio");
    cs->rigs->ports_known = true;
    struct Port {
        const char *path, *usage;
    };
    const Port ports[] = {{"/dev/serial/by-id/usb-Radio_A", ""},
                          {"/dev/serial/by-id/usb-Mesh\x1b_B", "meshcore"},
                          {"/dev/ttyUSB7", ""}};
    for (const Port &pt : ports) {
        serial_port_row &r = cs->rigs->ports[cs->rigs->port_count++];
        r = serial_port_row{};
        std::snprintf(r.port_path, sizeof r.port_path, "%s", pt.path);
        std::snprintf(r.port_usage, sizeof r.port_usage, "%s", pt.usage);
        std::snprintf(r.usb_product, sizeof r.usb_product, "Radio USB");
        std::snprintf(r.port_device, sizeof r.port_device, "/dev/ttyUSB%d", cs->rigs->port_count - 1);
        r.usb_iface_num = -1;
    }
    const char *const meshcore = "This is the MeshCore radio's port";
    struct Case {
        const char *port, *path;  // path: the line expected, or null for none
    };
    const Case cases[] = {
        {"/dev/serial/by-id/usb-Radio_A", "/dev/serial/by-id/usb-Radio_A"},
        {"/dev/serial/by-id/usb-Mesh\x1b_B", "/dev/serial/by-id/usb-Mesh _B"},  // the control byte as a blank
        {"/dev/ttyUSB9", nullptr},                                                // chosen but no longer listed
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        srig_pick_radio(&page, cs, "R0.ini");
        std::snprintf(page.g.port, sizeof page.g.port, "%s", c.port);
        const std::string t = draw();
        EXPECT_EQ(t.find('\x1b'), std::string::npos);
        const vui_frames::Drawn *label = vui_frames::find_drawn("CAT port:");
        const vui_frames::Drawn *keying = vui_frames::find_drawn("3. Keying (PTT)");
        ASSERT_NE(label, nullptr) << t;
        ASSERT_NE(keying, nullptr) << t;
        if (!c.path) {
            for (const Port &pt : ports) EXPECT_EQ(t.find(pt.path), std::string::npos) << pt.path << "\n" << t;
            if (c.port[0]) {
                EXPECT_EQ(t.find(c.port), std::string::npos) << t;
            }
            continue;
        }
        const vui_frames::Drawn *path = vui_frames::find_drawn(c.path);
        ASSERT_NE(path, nullptr) << t;
        EXPECT_GT(path->y, label->y) << t;
        EXPECT_LT(path->y, keying->y) << t;
        const vui_frames::Drawn *warn = nullptr;
        for (const vui_frames::Drawn &d : vui_frames::drawn())
            if (d.text.find(meshcore) == 0) warn = &d;
        if (std::string(c.port).find("Mesh") != std::string::npos) {
            ASSERT_NE(warn, nullptr) << t;
            EXPECT_LT(path->y, warn->y) << t;
        } else {
            EXPECT_EQ(warn, nullptr) << t;
        }
    }
}

}  // namespace
