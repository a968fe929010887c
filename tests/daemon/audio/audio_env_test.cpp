// The audio environment report over fixture roots: known programs by comm or executable, serial
// ports with their by-id names, holders of PCM nodes, USB devices and sound cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "daemon/audio/audio_env.h"
#include "tests/support/test_temp.h"

namespace {

namespace fs = std::filesystem;

// Letter case and a trailing .exe do not matter, and aliases share one name, as RMS Express gives
// winlink express. A known beginning is not always enough: wsjtx-improved stays unknown, and so
// does .exe with nothing before it.
TEST(AudioEnv, KnownPrograms) {
    struct Case {
        const char *exe;
        const char *name;  // nullptr: not known
    };
    const Case cases[] = {
        {"WSJTX.EXE", "wsjtx"},         {"wsjtx-improved", nullptr}, {"VARA FM.exe", "vara"},
        {"Winlink Express", "winlink express"}, {"RMS Express.exe", "winlink express"},
        {"jackdbus", "jackd"},          {".exe", nullptr},            {"js8", "js8call"},
        {"pipewire-pulse", "pipewire-pulse"},    {"", nullptr},
    };
    for (const Case &c : cases) {
        const char *got = ae_known_program(c.exe);
        if (!c.name) EXPECT_EQ(got, nullptr) << c.exe;
        else EXPECT_STREQ(got, c.name) << c.exe;
    }
    EXPECT_TRUE(ae_is_sound_server("jackd"));
    EXPECT_FALSE(ae_is_sound_server("wsjtx"));
}

// Builds small sys, dev and proc trees in a temporary directory. dir must stay the first member,
// since the three paths are initialised from it in declaration order.
struct Roots {
    TestTempDir dir{"zevra-env"};
    std::string sys = dir.path + "/sys", dev = dir.path + "/dev", proc = dir.path + "/proc";
    // Writes comm with a closing newline, as Linux does, and always creates the fd directory. The
    // exe link may dangle, because only its target's name matters here.
    void process(int pid, const char *comm, const char *exe = nullptr) {
        const std::string p = proc + "/" + std::to_string(pid);
        fs::create_directories(p + "/fd");
        test_write_file(p + "/comm", std::string(comm) + "\n");
        if (exe) fs::create_symlink(exe, p + "/exe");
    }
};

// Fails to an empty string, and copies the text before the builder is freed. The port path passed
// in adds no serial entry by itself: empty roots still give an empty list.
std::string render(const ae_roots *roots) {
    json_builder b;
    json_builder_create(&b, 65536);
    json_builder_object_start(&b);
    ae_render_environment(&b, roots, "/dev/ttyUSB0");
    json_builder_object_end(&b);
    std::string out = json_builder_finish(&b) ? b.text : "";
    json_builder_free(&b);
    return out;
}

TEST(AudioEnv, ReportOverFixtureRoots) {
    Roots r;
    r.process(200, "pipewire");
    // Two processes with one name become one entry with count 2 and the lower pid, 120, although
    // that one was created second.
    r.process(120, "pipewire");
    r.process(300, "bash");
    r.process(400, "WSJT-X main", "/usr/bin/wsjtx");  // comm unknown, executable known
    r.process(500, "arecord");
    fs::create_directories(r.dev + "/snd");
    test_write_file(r.dev + "/snd/pcmC1D0c", "");
    // A descriptor link into the fixture's own snd directory makes process 500 a holder, and the
    // device name is the last part of the link's target. Its link to /dev/null must be ignored.
    fs::create_symlink(r.dev + "/snd/pcmC1D0c", r.proc + "/500/fd/4");
    fs::create_symlink("/dev/null", r.proc + "/500/fd/0");
    fs::create_directories(r.sys + "/class/tty/ttyUSB0");
    fs::create_directories(r.sys + "/class/tty/tty1");  // a console: no device link
    fs::create_directories(r.sys + "/devices/usb1/1-2/1-2:1.0");
    // The device link is what makes ttyUSB0 count as a real port.
    fs::create_directory_symlink(r.sys + "/devices/usb1/1-2/1-2:1.0", r.sys + "/class/tty/ttyUSB0/device");
    fs::create_directories(r.dev + "/serial/by-id");
    // The target dev/ttyUSB0 is never created, so the by-id name has to be matched through the
    // link's text and not through an existing file.
    fs::create_symlink("../../ttyUSB0", r.dev + "/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0");
    fs::create_directories(r.sys + "/bus/usb/devices/1-2");
    test_write_file(r.sys + "/bus/usb/devices/1-2/idVendor", "10c4\n");
    test_write_file(r.sys + "/bus/usb/devices/1-2/idProduct", "ea60\n");
    // The quotes must come out escaped in the JSON and the closing newline must be gone.
    test_write_file(r.sys + "/bus/usb/devices/1-2/product", "CP2102 \"USB\" to UART\n");
    fs::create_directories(r.sys + "/class/sound/card1");
    test_write_file(r.sys + "/class/sound/card1/id", "CODEC\n");

    // ae_roots holds bare char pointers, so these strings have to outlive the render call.
    const std::string sys = r.sys, dev = r.dev, proc = r.proc;
    const ae_roots roots{.sys = sys.c_str(), .dev = dev.c_str(), .proc = proc.c_str()};
    const std::string text = render(&roots);
    EXPECT_NE(text.find("{\"name\":\"pipewire\",\"pid\":120,\"count\":2,\"sound_server\":true}"), std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"name\":\"wsjtx\",\"pid\":400,\"count\":1,\"sound_server\":false}"), std::string::npos);
    EXPECT_EQ(text.find("bash"), std::string::npos);
    // The bracket right after the entry shows that the list holds nothing else, so tty1 was left
    // out.
    EXPECT_NE(text.find("\"serial\":[{\"path\":\"/dev/ttyUSB0\",\"by_id\":\"usb-Silicon_Labs_CP2102-if00-port0\"}],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"holders\":[{\"pid\":500,\"name\":\"arecord\",\"device\":\"pcmC1D0c\"}],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"usb\":[{\"id\":\"10c4:ea60\",\"description\":\"CP2102 \\\"USB\\\" to UART\"}],"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"audio_libs\":{\"alsa_cards\":[{\"card\":\"card1\",\"id\":\"CODEC\"}]}"),
              std::string::npos)
        << text;

    // Empty roots: every list empty, the report still whole.
    Roots empty;
    const std::string esys = empty.sys, edev = empty.dev, eproc = empty.proc;
    const ae_roots none{.sys = esys.c_str(), .dev = edev.c_str(), .proc = eproc.c_str()};
    // Comparing the whole text also fixes the order of the members and shows that absent
    // directories are no error.
    EXPECT_EQ(render(&none),
              "{\"usb\":[],\"usb_collected\":true,\"serial\":[],\"holders\":[],\"holders_collected\":true,"
              "\"programs\":[],\"audio_libs\":{\"alsa_cards\":[]}}");
}

}  // namespace
