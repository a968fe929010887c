// The folder-graph tool's rules, run as a process: the repository keeps them, and small trees
// that break one (the client including the daemon, a client folder including one above it, the
// daemon including the client, a daemon folder including or calling one above it, an OpenGL
// header outside the drawing layer, a circle of includes or of calls, a command sent from a folder
// that sends none) make it fail and name the line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

namespace {

// Runs the folder-graph script as a child process and judges it only by its exit status and what
// it prints. One test points it at the real source tree; the other writes small trees into
// temporary folders and expects silence or a given line. Data goes from a table of cases through
// write_source onto disk, then through check into a CheckRun that is compared with the case. Each
// tree starts from the same base files, so writing order counts: a case's own files come
// afterwards and may replace a base file.
const std::string kTool = ZEVRA_SOURCE_DIR "/tools/folder-graph/folder_graph.py";

// Writes path (relative to root) with one include line per name ("<...>" as it is, else quoted)
// and then code, making its folders.
void write_source(const std::string &root, const std::string &path, const std::vector<std::string> &includes,
                  const std::string &code = "") {
    // Makes one folder for each slash, outermost first, since mkdir creates a single level at a
    // time: client/applets/host/h.cpp gives client, client/applets, then client/applets/host. The
    // result is ignored because files share folders and a repeated mkdir simply fails. A path
    // without a slash, such as LAYOUT.md, skips the loop and lands in the root.
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        mkdir((root + "/" + path.substr(0, at)).c_str(), 0755);
    std::ofstream f(root + "/" + path);
    for (const std::string &inc : includes)
        f << "#include " << (inc[0] == '<' ? inc : "\"" + inc + "\"") << "\n";
    f << code;
}

// What one run of the tool gave. The code starts at -1, which no case expects, so a run that never
// started cannot pass as a lawful tree (0) or as a broken rule (1).
struct CheckRun {
    int code = -1;
    std::string out;
};

// Runs the tool with --check on the tree at root; out_dir goes to the child launcher. A failed
// start returns the untouched result, with code -1 and no text, and leaves the failing to the
// caller's comparison.
CheckRun check(const std::string &root, const std::string &out_dir) {
    TestChild c;
    CheckRun r;
    if (!c.start("/usr/bin/python3", {kTool, "--check", "--root", root}, out_dir)) return r;
    r.code = c.wait_exit(test_wait_ms(60000));
    // Read after the wait, so that the text belongs to the finished run and not to a moment in the
    // middle of it.
    r.out = c.output();
    return r;
}

TEST(FolderGraph, TheRepositoryKeepsTheRules) {
    // The real tree is only named as the root to check; the launcher gets a temporary folder in
    // place of the source tree.
    TestTempDir dir{"zevra-folder-graph"};
    const CheckRun r = check(ZEVRA_SOURCE_DIR, dir.path);
    EXPECT_EQ(r.code, 0) << r.out;
    // Status 0 is not enough: the tool must also print nothing, so a notice on a clean run fails
    // here too.
    EXPECT_EQ(r.out, "");
}

// Three tables share one loop: includes and calls, the layout document, and the README's folder
// map. Trees with neither LAYOUT.md nor README.md are lawful as well, since the first table
// expects status 0 and no output from several of them.
TEST(FolderGraph, ABrokenRuleFailsTheCheckAndNamesTheLine) {
    struct Case {
        const char *name;
        // Paths with the includes each file gets, written over the base tree. A case lists only
        // what it adds or replaces.
        std::vector<std::pair<std::string, std::vector<std::string>>> files;
        int code;
        // Empty means the tool must print nothing. Otherwise the text must reach to the end of an
        // output line, but may start inside it: "circle: frames, mac" is also found in "call
        // circle: frames, mac".
        std::string want;  // a line of the output
        // Whole file texts for cases that need function bodies or documents; the default lets
        // cases about includes leave it out. These are written last, so one may replace a base
        // file, as the daemon/frames/frame.h that declares mac_x does.
        std::vector<std::pair<std::string, std::string>> code_files = {};  // path and its text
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
    // Lawful and broken cases stand side by side, so a rule that is too strict shows up as well as
    // one that is too lax. Some included headers, such as daemon/loop/event_loop.h, are in no
    // tree: the tool has to judge them by path alone. Others rely on the base: "circle in the
    // daemon" adds only frames including mac.h, and the circle closes because the base mac.h
    // includes frame.h. Files straight in client/ are reported as client/program.
    const Case cases[] = {
        {"lawful", {}, 0, ""},
        {"client includes daemon",
         {{"client/act_x.cpp", {"daemon/frames/frame.h"}}},
         1,
         "client/act_x.cpp:1: #include \"daemon/frames/frame.h\": the client includes the daemon"},
        {"core includes a model",
         {{"client/core/x.cpp", {"client/models/rig_model.h"}}},
         1,
         "client/core/x.cpp:1: #include \"client/models/rig_model.h\": client/models is not below "
         "client/core"},
        {"sound includes a model",
         {{"client/sound/s.cpp", {"client/models/rig_model.h"}}},
         1,
         "client/sound/s.cpp:1: #include \"client/models/rig_model.h\": client/models is not below "
         "client/sound"},
        {"model includes the program",
         {{"client/models/y.cpp", {"client/client_app.h"}}},
         1,
         "client/models/y.cpp:1: #include \"client/client_app.h\": client/program is not below "
         "client/models"},
        {"form engines over the models",
         {{"client/forms/f.cpp", {"client/models/rig_model.h", "client/core/client_state.h"}}},
         0,
         ""},
        {"model includes the form engines",
         {{"client/models/z.cpp", {"client/forms/form_doc.h"}}},
         1,
         "client/models/z.cpp:1: #include \"client/forms/form_doc.h\": client/forms is not below "
         "client/models"},
        {"form engines include the drawing layer",
         {{"client/forms/d.cpp", {"client/rl/rl_clear.h"}}},
         1,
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
        {"applet host includes a window",
         {{"client/applets/host/h.cpp", {"client/windows/w.h"}}},
         1,
         "client/applets/host/h.cpp:1: #include \"client/windows/w.h\": client/windows is not below "
         "client/applets/host"},
        {"the Notepad and the applets' libraries over the applet host and editor",
         {{"client/applets/host/applet_host.h", {"client/core/client_state.h"}},
          {"client/applets/editor/lua_lex.h", {"client/applets/host/applet_host.h"}},
          {"client/windows/notepad.cpp", {"client/applets/host/applet_host.h", "client/applets/editor/lua_lex.h"}},
          {"client/applets/libs/l.cpp", {"client/applets/host/applet_host.h"}}},
         0,
         ""},
        {"applet host includes the applets' libraries",
         {{"client/applets/libs/applet_libs.h", {}},
          {"client/applets/host/h2.cpp", {"client/applets/libs/applet_libs.h"}}},
         1,
         "client/applets/host/h2.cpp:1: #include \"client/applets/libs/applet_libs.h\": client/applets is not below "
         "client/applets/host"},
        {"applet editor under the host",
         {{"client/applets/editor/lua_lex.h", {}}, {"client/applets/host/h3.cpp", {"client/applets/editor/lua_lex.h"}}},
         1,
         "client/applets/host/h3.cpp:1: #include \"client/applets/editor/lua_lex.h\": client/applets/editor is not "
         "below client/applets/host"},
        {"folder outside the order",
         {{"client/extra/e.cpp", {"client/core/client_state.h"}}},
         1,
         "client/extra/e.cpp:1: #include \"client/core/client_state.h\": client/extra is not in the client's "
         "order"},
        {"daemon includes client",
         {{"daemon/mac/m.cpp", {"client/core/client_state.h"}}},
         1,
         "daemon/mac/m.cpp:1: #include \"client/core/client_state.h\": the client is above this folder"},
        {"circle in the daemon", {{"daemon/frames/f.cpp", {"daemon/mac/mac.h"}}}, 1, "circle: frames, mac"},
        {"window calls GL",
         {{"client/window.cpp", {"<SDL_opengl.h>"}}},
         1,
         "client/window.cpp:1: #include <SDL_opengl.h>: OpenGL is the drawing layer's (client/rl)"},
        {"core includes GL",
         {{"client/core/g.cpp", {"<GL/gl.h>"}}},
         1,
         "client/core/g.cpp:1: #include <GL/gl.h>: OpenGL is the drawing layer's (client/rl)"},
        {"daemon folder includes one above it",
         {{"daemon/frames/up.cpp", {"daemon/loop/event_loop.h"}}},
         1,
         "daemon/frames/up.cpp:1: #include \"daemon/loop/event_loop.h\": loop is not below frames"},
        {"daemon folder outside the order",
         {{"daemon/extra/e.cpp", {"daemon/frames/frame.h"}}},
         1,
         "daemon/extra/e.cpp:1: #include \"daemon/frames/frame.h\": extra is not in the daemon's order"},
        {"the MAC calls a frames function",
         {},
         0,
         "",
         {{"daemon/frames/frame.cpp",
           "int frame_pack(int n) { return n; }\nstatic int helper() { return 1; }\n"},
          {"daemon/mac/mac.cpp", "int mac_x() { return frame_pack(1); }\n"}}},
        {"frames calls the MAC",
         {},
         1,
         "daemon/frames/f.cpp:2: mac_x is defined in mac: mac is not below frames",
         {{"daemon/mac/mac.cpp", "int mac_x() { return 1; }\n"},
          {"daemon/frames/f.cpp", "int mac_x();\nint frame_y() { return mac_x(); }\n"}}},
        {"frames takes the MAC's function",
         {},
         1,
         "daemon/frames/f.cpp:1: mac_x is defined in mac: mac is not below frames",
         {{"daemon/mac/mac.cpp", "int mac_x() { return 1; }\n"},
          {"daemon/frames/f.cpp", "int (*const k_fn)() = mac_x;\n"}}},
        {"frames declares the MAC's function for the MAC",
         {},
         1,
         "call circle: frames, mac",
         {{"daemon/mac/mac.cpp", "#include \"daemon/frames/frame.h\"\nint mac_x() { return 1; }\n"},
          {"daemon/frames/frame.h", "// what frames lends\nint mac_x();\n"}}},
        {"the actions, the models, the repository and the applets' API library send commands",
         {},
         0,
         "",
         {{"client/core/zevra_client.cpp",
           "int zevra_client_call(int c) { return c; }\nint act_call(int c) { return c; }\n"},
          {"client/actions/act_x.cpp", "int act_x() { return act_call(1); }\n"},
          {"client/models/m_x.cpp", "int m_x() { return zevra_client_call(2); }\n"},
          {"client/repository/r_x.cpp", "int r_x() { return zevra_client_call(3); }\n"},
          {"client/applets/libs/l_x.cpp", "int l_x() { return zevra_client_call(4); }\n"}}},
        {"a window sends a command",
         {},
         1,
         "client/windows/w_x.cpp:1: act_call sends a command: only the actions, the core, the models, the "
         "repository and the applets' API library (client/applets/libs) send commands",
         {{"client/core/client_cmd.cpp", "int act_call(int c) { return c; }\n"},
          {"client/windows/w_x.cpp", "int w_x() { return act_call(1); }\n"}}},
        {"an applet window sends a command",
         {},
         1,
         "client/applets/window/a_x.cpp:2: zevra_client_call sends a command: only the actions, the core, the "
         "models, the repository and the applets' API library (client/applets/libs) send commands",
         {{"client/core/zevra_client.cpp", "int zevra_client_call(int c) { return c; }\n"},
          {"client/applets/window/a_x.cpp", "// asks the station\nint a_x() { return zevra_client_call(1); }\n"}}},
        {"a static function, a member and a field are no calls",
         {},
         0,
         "",
         {{"daemon/mac/mac.cpp", "int mac_x() { return 1; }\n"},
          {"daemon/frames/f.cpp",
           "namespace {\nint mac_x() { return 2; }\n}\nstruct s { int mac_x; };\n"
           "int g(s *p, s q) { return p->mac_x + q.mac_x + mac_x(); }\n"
           "const char *t = \"mac_x()\";  // mac_x()\n"}}},
    };
    // The layout document states both orders and names files: held to the tool's orders and the tree.
    const std::string daemon_order =
        "`core` -> `release`, `cluster` -> `setup` -> `control` -> `mac` -> `emergency` -> `relay` -> "
        "`sendqueue` "
        "-> `rxsessions` -> `calibration` -> `nets` -> `air` -> `loop` -> `tx`, `receiver` -> `meshcore`, "
        "`inet` -> "
        "`rig` -> `audio` -> `modem`, `stationdb`, `rules` -> `frames` -> `dsp` -> `common`";
    // Arrows lead from the upper folder to the lower, and names joined by commas share a step. The
    // closing words quote the tool's own path, which no small tree contains; the lawful layout
    // case expects no output, so that quote must not count as a missing file.
    const std::string client_order =
        "program (`client/`) -> `windows`, `applets` -> `desktop`, `map` -> `toolkit` -> `rl`, `applets/editor` -> "
        "`forms`, `repository`, `applets/host` -> `actions` -> `models` -> `sound` -> `core`. "
        "`tools/folder-graph/folder_graph.py --check` fails";
    // Builds a LAYOUT.md around the two orders, so a case can spoil one of them and keep the rest
    // lawful. The names go in as free text at the end; an empty string names no further file.
    auto layout = [&](const std::string &daemon, const std::string &client, const std::string &names) {
        return "a folder includes and calls only folders below it:\n  " + daemon +
               " (folders on one step use neither).\n- The client's folders:\n  " + client + ".\n" + names +
               "\n";
    };
    std::string swapped = daemon_order;
    // The 20 is the length of "`setup` -> `control`" (7 + 4 + 9), and the replacement is just as
    // long. If daemon_order stops containing that exact text, find gives npos and replace throws,
    // so the two must be changed together.
    swapped.replace(swapped.find("`setup` -> `control`"), 20, "`control` -> `setup`");
    std::string client_swapped = client_order;
    // The same swap for the client, with 19 characters: 8 + 4 + 7.
    client_swapped.replace(client_swapped.find("`models` -> `sound`"), 19, "`sound` -> `models`");
    // These trees hold the base plus a LAYOUT.md, so a complaint can only come from the document.
    // The lawful one names a file once by its full path and once as plain mac.h, and both forms
    // must be accepted.
    const Case layout_cases[] = {
        {"the layout states the orders",
         {},
         0,
         "",
         {{"LAYOUT.md", layout(daemon_order, client_order, "`daemon/frames/frame.h` and `mac.h`")}}},
        {"the layout's daemon order is not the tool's",
         {},
         1,
         "LAYOUT.md: the daemon's order it states is not DAEMON_RANKS",
         {{"LAYOUT.md", layout(swapped, client_order, "")}}},
        {"the layout's client order is not the tool's",
         {},
         1,
         "LAYOUT.md: the client's order it states is not CLIENT_RANKS",
         {{"LAYOUT.md", layout(daemon_order, client_swapped, "")}}},
        {"the layout names a file that is gone",
         {},
         1,
         "LAYOUT.md: names daemon/mac/gone.h, which is not in the tree",
         {{"LAYOUT.md", layout(daemon_order, client_order, "`daemon/mac/gone.h`")}}},
    };
    // The README's folder map: one line for each folder, top down in the orders.
    auto readme = [](const std::vector<std::string> &folders) {
        std::string t = "# Zevra\n\n### Folders\n\nOne line a folder.\n\n";
        for (const std::string &f : folders) t += "- `" + f + "/`: what it holds\n";
        // The following heading closes the folder section, so the list has an end as well as a
        // start.
        return t + "\n## Next\n";
    };
    // Exactly the folders of the base tree that hold files directly, upper before lower; daemon
    // has only subfolders and gets no line. A base file in a new folder needs a line here, or the
    // lawful map case fails.
    const std::vector<std::string> map = {"daemon/mac",    "daemon/frames", "common/payloads",
                                          "common",        "client",        "client/rl",
                                          "client/models", "client/sound",  "client/core"};
    std::vector<std::string> map_missing = map, map_swapped = map, map_wrong = map;
    // Index 7 is client/sound, the folder the expected message names; reordering the map means
    // changing this number.
    map_missing.erase(map_missing.begin() + 7);
    // Puts daemon/frames before daemon/mac, the reverse of the daemon's order.
    std::swap(map_swapped[0], map_swapped[1]);
    map_wrong.push_back("daemon/gone");
    const Case readme_cases[] = {
        {"the folder map has every folder in order", {}, 0, "", {{"README.md", readme(map)}}},
        {"the folder map leaves a folder out",
         {},
         1,
         "README.md: the folder map has 0 lines for client/sound/, not one",
         {{"README.md", readme(map_missing)}}},
        {"the folder map puts a folder below one it is above",
         {},
         1,
         "README.md: the folder map puts daemon/mac/ below daemon/frames/, which it is above",
         {{"README.md", readme(map_swapped)}}},
        {"the folder map names a folder that is not there",
         {},
         1,
         "README.md: the folder map names daemon/gone/, which is not a folder",
         {{"README.md", readme(map_wrong)}}},
    };
    // Pointers let the loop walk three arrays of different lengths without copying cases; the
    // arrays live until the test ends, so the pointers stay valid.
    std::vector<const Case *> all;
    for (const Case &c : readme_cases) all.push_back(&c);
    for (const Case &c : cases) all.push_back(&c);
    for (const Case &c : layout_cases) all.push_back(&c);
    for (const Case *each : all) {
        const Case &c = *each;
        // A new root for each case, so files from one broken tree cannot reach the next.
        TestTempDir root{"zevra-folder-graph-tree"};
        // The base must come first: in the other order its files would overwrite the ones a case
        // replaces, and the broken rule would vanish.
        for (const auto &[path, incs] : base) write_source(root.path, path, incs);
        for (const auto &[path, incs] : c.files) write_source(root.path, path, incs);
        for (const auto &[path, text] : c.code_files) write_source(root.path, path, {}, text);
        const CheckRun r = check(root.path, root.path);
        // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after
        // it; the case's name and the tool's output tell them apart.
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
        if (c.want.empty())
            EXPECT_EQ(r.out, "") << c.name;
        else
            EXPECT_NE(r.out.find(c.want + "\n"), std::string::npos) << c.name << "\n" << r.out;
    }
}

}  // namespace
