// Applets with models and input in the real zevra-client under the test's own X server (flat
// shading, no station): a .glb cube drawn under a 3-D camera in a canvas shows its colour at the
// canvas's centre, and an applet that writes what its canvas reads each frame to its data folder
// sees a press that began over the canvas held while dragged out of its window and released
// there, a press that began outside never as pressed, and positions left of the canvas as
// negative. Model 3D and IQM cubes wear the pictures their materials bring.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "client/rl/rl.h"
#include "tests/client/applets/model_files.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace applet_model_road_test {

namespace {

using client_road::log_has;
using client_road::put_file;
using client_road::wait_for;
using client_road::xdo;

struct box {
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // inclusive
};

box box_of(const XwdShot &s, uint32_t rgb) {
    box b;
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++) {
            if (s.at(x, y) != rgb) continue;
            if (b.x0 < 0 || x < b.x0) b.x0 = x;
            if (b.y0 < 0 || y < b.y0) b.y0 = y;
            if (x > b.x1) b.x1 = x;
            if (y > b.y1) b.y1 = y;
        }
    return b;
}

constexpr uint32_t k_red = 0xE62937;  // rl.RED, the canvas's background
constexpr uint32_t k_green = 0x00FF00;

// The frames the input applet recorded: one line each, "P D R x" for button 0.
std::vector<std::string> frames_of(const std::string &path) {
    std::vector<std::string> out;
    const std::string text = test_read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

int count_starting(const std::vector<std::string> &lines, const std::string &prefix) {
    int n = 0;
    for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

class AppletModelRoad : public ::testing::Test {
public:
    static inline TestTempDir *dir = nullptr;
    static inline Xvfb *x = nullptr;
    static void SetUpTestSuite() {
        dir = new TestTempDir("zevra-applet-model");
        x = new Xvfb();
        ASSERT_TRUE(x->start(dir->path, "1280x800x24"));
    }
    static void TearDownTestSuite() {
        delete x;
        delete dir;
    }
    std::string own() const { return dir->path + "/data/client_data/applets"; }
};

TEST_F(AppletModelRoad, AGlbCubeShowsItsColourAtTheCanvasCentre) {
    put_file(own() + "/model/main.lua",
             "applet.title = 'Model'\n"
             "local cube = rl.LoadModel('cube.glb')\n"
             "local cam = {position = {0, 0, 3}, target = {0, 0, 0}, up = {0, 1, 0}, fovy = 45, projection = 0}\n"
             "function applet.draw(w, h)\n"
             "  ui.canvas(0, 0, 200, 100, function()\n"
             "    rl.ClearBackground(rl.RED) rl.BeginMode3D(cam) rl.DrawModel(cube, {0, 0, 0}, 1, rl.WHITE) rl.EndMode3D()\n"
             "  end)\n"
             "  ui.label(8, 120, 'model drawn')\n"
             "end\n");
    put_file(own() + "/model/cube.glb", model_files::cube_glb("0.0, 1.0, 0.0, 1.0"));
    const std::string log = dir->path + "/model.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, *dir, x->name(),
                                          {"--no-connect", "--open", "lua-model", "--solo", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "model drawn"); })) << test_read_file(log) << client.errors();
    XwdShot shot;
    box canvas;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x->name(), "Zevra Client", dir->path, &shot)) return false;
        canvas = box_of(shot, k_red);
        return canvas.x0 >= 0 && canvas.x1 - canvas.x0 + 1 == 200;
    })) << "no canvas on the screen";
    const int cx = (canvas.x0 + canvas.x1) / 2, cy = (canvas.y0 + canvas.y1) / 2;
    EXPECT_EQ(shot.at(cx, cy), k_green) << std::hex << shot.at(cx, cy);
    EXPECT_EQ(shot.at(canvas.x0 + 3, canvas.y0 + 3), k_red);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

TEST_F(AppletModelRoad, M3dAndIqmModelsWearTheirPicturesInTheirCanvases) {
    // A compressed Model 3D cube with its picture stored inside, and an IQM cube whose material
    // names a picture beside it: both half green where the canvases' centres are.
    Image half = GenImageColor(4, 4, Color{0, 128, 0, 255});
    ASSERT_TRUE(ExportImage(half, (dir->path + "/half.png").c_str()));
    UnloadImage(half);
    const std::string png = test_read_file(dir->path + "/half.png");
    put_file(
        own() + "/worn/main.lua",
        "applet.title = 'Worn'\n"
        "local packed, named = rl.LoadModel('packed.m3d'), rl.LoadModel('named.iqm')\n"
        "local cam = {position = {0, 0, 3}, target = {0, 0, 0}, up = {0, 1, 0}, fovy = 45, projection = 0}\n"
        "local function show(model, back)\n"
        "  rl.ClearBackground(back) rl.BeginMode3D(cam) rl.DrawModel(model, {0, 0, 0}, 1, rl.WHITE) "
        "rl.EndMode3D()\n"
        "end\n"
        "function applet.draw(w, h)\n"
        "  ui.canvas(0, 0, 200, 100, function() show(packed, rl.RED) end)\n"
        "  ui.canvas(0, 110, 200, 100, function() show(named, rl.BLUE) end)\n"
        "  ui.label(8, 230, 'models worn')\n"
        "end\n");
    put_file(own() + "/worn/packed.m3d",
             model_files::m3d_cube(std::string("\xFF\xFF\xFF\xFF", 4), png, true));
    put_file(own() + "/worn/named.iqm", model_files::iqm_cube(0, "skin.png"));
    put_file(own() + "/worn/skin.png", png);
    const std::string log = dir->path + "/worn.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(
        &client, *dir, x->name(), {"--no-connect", "--open", "lua-worn", "--solo", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "models worn"); }))
        << test_read_file(log) << client.errors();
    constexpr uint32_t k_blue = 0x0079F1;  // rl.BLUE
    XwdShot shot;
    box first, second;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x->name(), "Zevra Client", dir->path, &shot)) return false;
        first = box_of(shot, k_red);
        second = box_of(shot, k_blue);
        return first.x0 >= 0 && first.x1 - first.x0 + 1 == 200 && second.x0 >= 0 &&
               second.x1 - second.x0 + 1 == 200;
    })) << "no canvases on the screen";
    for (const box &b : {first, second}) {
        const int cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
        EXPECT_EQ(shot.at(cx, cy), 0x008000u) << std::hex << shot.at(cx, cy);
    }
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

TEST_F(AppletModelRoad, APressOverTheCanvasIsFollowedOutOfTheWindow) {
    // Each frame appends what the canvas reads; the file is rewritten whole (at most 400 lines).
    put_file(own() + "/input/main.lua",
             "applet.title = 'Input'\n"
             "applet.fps = 30\n"
             "local lines = {}\n"
             "function applet.draw(w, h)\n"
             "  ui.canvas(100, 100, 200, 100, function()\n"
             "    rl.ClearBackground(rl.RED)\n"
             "    local line = string.format('%s %s %s %.0f', rl.IsMouseButtonPressed(0) and 'P' or '-',\n"
             "      rl.IsMouseButtonDown(0) and 'D' or '-', rl.IsMouseButtonReleased(0) and 'R' or '-',\n"
             "      rl.GetMousePosition().x)\n"
             "    if line ~= lines[#lines] and #lines < 400 then lines[#lines + 1] = line fs.write('frames.txt', "
             "table.concat(lines, '\\n')) end\n"
             "  end)\n"
             "  ui.label(8, 220, 'input ready')\n"
             "end\n");
    const std::string log = dir->path + "/input.log";
    const std::string frames = dir->path + "/data/client_data/applet_data/input/frames.txt";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, *dir, x->name(),
                                          {"--no-connect", "--open", "lua-input", "--solo", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "input ready"); })) << test_read_file(log) << client.errors();
    XwdShot shot;
    box canvas;
    ASSERT_TRUE(wait_for([&] {
        if (!xwd_window_shot(x->name(), "Zevra Client", dir->path, &shot)) return false;
        canvas = box_of(shot, k_red);
        return canvas.x0 >= 0 && canvas.x1 - canvas.x0 + 1 == 200;
    })) << "no canvas on the screen";
    const int cx = (canvas.x0 + canvas.x1) / 2, cy = (canvas.y0 + canvas.y1) / 2;
    auto at = [](int v) { return std::to_string(v); };
    // Press over the canvas, drag to the far corner of the screen (out of the applet's window),
    // release there.
    ASSERT_TRUE(xdo(x->name(), dir->path,
                    {"mousemove", "--window", "%1", at(cx), at(cy), "sleep", "0.3", "mousedown", "1", "sleep", "0.3",
                     "mousemove", "--window", "%1", at(cx + 40), at(cy), "sleep", "0.3", "mousemove", "--window", "%1",
                     "1270", "790", "sleep", "0.3", "mouseup", "1", "sleep", "0.3"}));
    ASSERT_TRUE(wait_for([&] {
        const std::vector<std::string> l = frames_of(frames);
        return !l.empty() && l.back().rfind("- - -", 0) == 0 && count_starting(l, "- - R") == 1;
    })) << test_read_file(frames);
    std::vector<std::string> l = frames_of(frames);
    EXPECT_EQ(count_starting(l, "P D -"), 1) << test_read_file(frames);
    // Held while far outside the window (x past the canvas's right edge), released there.
    bool held_outside = false, released_outside = false;
    for (const std::string &line : l) {
        const int px = std::stoi(line.substr(6));
        if (line.rfind("- D -", 0) == 0 && px > 600) held_outside = true;
        if (line.rfind("- - R", 0) == 0 && px > 600) released_outside = true;
    }
    EXPECT_TRUE(held_outside) << test_read_file(frames);
    EXPECT_TRUE(released_outside) << test_read_file(frames);

    // A press left of the canvas dragged onto it: held there, never pressed; x left of it negative.
    const size_t before = l.size();
    ASSERT_TRUE(xdo(x->name(), dir->path,
                    {"mousemove", "--window", "%1", at(canvas.x0 - 30), at(cy), "sleep", "0.3", "mousedown", "1",
                     "sleep", "0.3", "mousemove", "--window", "%1", at(cx), at(cy), "sleep", "0.3", "mouseup", "1",
                     "sleep", "0.3", "mousemove", "--window", "%1", at(canvas.x0 - 30), at(cy), "sleep", "0.3"}));
    ASSERT_TRUE(wait_for([&] {
        l = frames_of(frames);
        return l.size() > before && l.back() == "- - - -30";
    })) << test_read_file(frames);
    const std::vector<std::string> second(l.begin() + long(before), l.end());
    EXPECT_EQ(count_starting(second, "P"), 0) << test_read_file(frames);
    EXPECT_GE(count_starting(second, "- D -"), 1) << test_read_file(frames);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace applet_model_road_test
