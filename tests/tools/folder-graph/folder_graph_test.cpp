// The folder-graph tool's rules, run as a process: the repository keeps them, and small trees
// that break one (the client including the daemon, a client folder including one above it, the
// daemon including the client, an OpenGL header outside the drawing layer, a circle) make it
// fail and name the line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

const std::string kTool = ZEVRA_SOURCE_DIR "/tools/folder-graph/folder_graph.py";

// Writes path (relative to root) with one include line per name ("<...>" as it is, else quoted),
// making its folders.
void write_source(const std::string &root, const std::string &path, const std::vector<std::string> &includes) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        mkdir((root + "/" + path.substr(0, at)).c_str(), 0755);
    std::ofstream f(root + "/" + path);
    for (const std::string &inc : includes)
        f << "#include " << (inc[0] == '<' ? inc : "\"" + inc + "\"") << "\n";
}

struct CheckRun {
    int code = -1;
    std::string out;
};

CheckRun check(const std::string &root, const std::string &out_dir) {
    TestChild c;
    CheckRun r;
    if (!c.start("/usr/bin/python3", {kTool, "--check", "--root", root}, out_dir)) return r;
    r.code = c.wait_exit(test_wait_ms(60000));
    r.out = c.output();
    return r;
}

TEST(FolderGraph, TheRepositoryKeepsTheRules) {
    TestTempDir dir{"zevra-folder-graph"};
    const CheckRun r = check(ZEVRA_SOURCE_DIR, dir.path);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

TEST(FolderGraph, ABrokenRuleFailsTheCheckAndNamesTheLine) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::vector<std::string>>> files;
        int code;
        std::string want;  // a line of the output
    };
    // Every tree has the lawful base: the client above common/, a model above the core.
    const std::vector<std::pair<std::string, std::vector<std::string>>> base = {
        {"common/json.h", {}},
        {"common/payloads/payload_mail.h", {"common/json.h"}},
        {"daemon/frames/frame.h", {"common/payloads/payload_mail.h"}},
        {"daemon/mac/mac.h", {"daemon/frames/frame.h"}},
        {"client/core/client_state.h", {"common/json.h"}},
        {"client/sound/sound_out.h", {"client/core/client_state.h"}},
        {"client/models/rig_model.h", {"client/core/client_state.h", "common/payloads/payload_mail.h",
                                       "client/sound/sound_out.h"}},
        {"client/rl/rl_clear.h", {}},
        {"client/rl/rl_clear.cpp", {"client/rl/rl_clear.h", "<SDL_opengl.h>"}},
        {"client/window.cpp", {"<SDL.h>", "client/rl/rl_clear.h"}},
        {"client/main.cpp", {"client/models/rig_model.h", "client/rl/rl_clear.h"}},
    };
    const Case cases[] = {
        {"lawful", {}, 0, ""},
        {"client includes daemon", {{"client/act_x.cpp", {"daemon/frames/frame.h"}}}, 1,
         "client/act_x.cpp:1: #include \"daemon/frames/frame.h\": the client includes the daemon"},
        {"core includes a model", {{"client/core/x.cpp", {"client/models/rig_model.h"}}}, 1,
         "client/core/x.cpp:1: #include \"client/models/rig_model.h\": client/models is not below client/core"},
        {"sound includes a model", {{"client/sound/s.cpp", {"client/models/rig_model.h"}}}, 1,
         "client/sound/s.cpp:1: #include \"client/models/rig_model.h\": client/models is not below client/sound"},
        {"model includes the program", {{"client/models/y.cpp", {"client/client_app.h"}}}, 1,
         "client/models/y.cpp:1: #include \"client/client_app.h\": client/program is not below client/models"},
        {"form engines over the models", {{"client/forms/f.cpp", {"client/models/rig_model.h", "client/core/client_state.h"}}}, 0, ""},
        {"model includes the form engines", {{"client/models/z.cpp", {"client/forms/form_doc.h"}}}, 1,
         "client/models/z.cpp:1: #include \"client/forms/form_doc.h\": client/forms is not below client/models"},
        {"form engines include the drawing layer", {{"client/forms/d.cpp", {"client/rl/rl_clear.h"}}}, 1,
         "client/forms/d.cpp:1: #include \"client/rl/rl_clear.h\": client/rl is not below client/forms"},
        {"action over the models", {{"client/actions/a.cpp", {"client/models/rig_model.h", "client/core/client_state.h"}}}, 0, ""},
        {"window and desktop call an action", {{"client/actions/act_a.h", {}}, {"client/windows/w.cpp", {"client/actions/act_a.h"}},
                                                {"client/desktop/d.cpp", {"client/actions/act_a.h"}}}, 0, ""},
        {"model includes an action", {{"client/actions/act_a.h", {}}, {"client/models/m.cpp", {"client/actions/act_a.h"}}}, 1,
         "client/models/m.cpp:1: #include \"client/actions/act_a.h\": client/actions is not below client/models"},
        {"action draws", {{"client/actions/b.cpp", {"client/rl/rl_clear.h"}}}, 1,
         "client/actions/b.cpp:1: #include \"client/rl/rl_clear.h\": client/rl is not below client/actions"},
        {"action includes a window", {{"client/actions/c.cpp", {"client/windows/w.h"}}}, 1,
         "client/actions/c.cpp:1: #include \"client/windows/w.h\": client/windows is not below client/actions"},
        {"applet host includes a window", {{"client/applets/host/h.cpp", {"client/windows/w.h"}}}, 1,
         "client/applets/host/h.cpp:1: #include \"client/windows/w.h\": client/windows is not below client/applets"},
        {"folder outside the order", {{"client/extra/e.cpp", {"client/core/client_state.h"}}}, 1,
         "client/extra/e.cpp:1: #include \"client/core/client_state.h\": client/extra is not in the client's order"},
        {"daemon includes client", {{"daemon/mac/m.cpp", {"client/core/client_state.h"}}}, 1,
         "daemon/mac/m.cpp:1: #include \"client/core/client_state.h\": the client is above this folder"},
        {"circle in the daemon", {{"daemon/frames/f.cpp", {"daemon/mac/mac.h"}}}, 1, "circle: frames, mac"},
        {"window calls GL", {{"client/window.cpp", {"<SDL_opengl.h>"}}}, 1,
         "client/window.cpp:1: #include <SDL_opengl.h>: OpenGL is the drawing layer's (client/rl)"},
        {"core includes GL", {{"client/core/g.cpp", {"<GL/gl.h>"}}}, 1,
         "client/core/g.cpp:1: #include <GL/gl.h>: OpenGL is the drawing layer's (client/rl)"},
    };
    for (const Case &c : cases) {
        TestTempDir root{"zevra-folder-graph-tree"};
        for (const auto &[path, incs] : base) write_source(root.path, path, incs);
        for (const auto &[path, incs] : c.files) write_source(root.path, path, incs);
        const CheckRun r = check(root.path, root.path);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
        if (c.want.empty())
            EXPECT_EQ(r.out, "") << c.name;
        else
            EXPECT_NE(r.out.find(c.want + "\n"), std::string::npos) << c.name << "\n" << r.out;
    }
}

}  // namespace
