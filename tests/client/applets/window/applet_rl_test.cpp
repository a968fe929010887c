// The rl library as applets call it, in a real window: the generated wrappers' bounds, checks and
// results, the constants and the names left out, one rl table per applet, the texture budget, and
// the handle kinds' members and refusals.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/applets/rl/rl_consts.h"
#include "client/applets/rl/rl_gen.h"
#include "client/rl/rl_image.h"
#include "tests/client/applets/window/applet_draw_fixture.h"

namespace applet_rl_test {

using AppletRl = AppletDraw;

namespace {

// src is a Lua expression for the applet's eval and want is the text it must give back. Several
// results are joined by '|', a raised error comes back with '!' in front, and both no result and
// an empty string give "". Numbers keep Lua's types: 8192 is an integer, 8192.0 would be a float.
struct row {
    std::string src, want;
};

// The rows evaluated inside a frame, each checked.
void check_rows(AppletDraw *t, const std::vector<row> &rows) {
    // The rows run in the order given, each in a frame of its own, and a mismatch does not stop
    // the ones after it. The failing source is printed because the line number would be the same
    // for each row.
    for (const row &r : rows) EXPECT_EQ(t->in_frame(r.src), r.want) << r.src;
}

// Puts drawing calls into the callback of a 100 x 50 canvas, so {50, 25} in the rows is its
// centre. The callback returns nothing, so a row that only draws expects "".
std::string in_canvas(const std::string &body) { return "ui.canvas(0, 0, 100, 50, function() " + body + " end)"; }

}  // namespace

// The rows share one applet, so their order counts. T.img is made 3000 x 1200, is still that size
// after the refused ImageRotate, becomes 1200 x 3000 by ImageRotateCW, and is still 1200 wide
// after the refused ImageResize. A refused call must leave its image as it was.
TEST_F(AppletRl, GeneratedWrappersKeepTheirBoundsAndResults) {
    // Limits are tested on both sides: 8192 x 2048 is 16,777,216 pixels and passes, while 8192 x
    // 2049 passes each side's limit but fails on the product. Where pcall calls a wrapper
    // directly, no Lua line is the caller, so the message has no "case:1:" and Lua finds the name
    // as 'rl.ImageCopy' instead of 'ImageCopy'. ColorToInt(rl.WHITE) is -1 because all 32 bits are
    // set in a signed int. GetPixelDataSize counts bits: 4 x 4 pixels at 32 bits are 64 bytes, at
    // 4 bits 8 bytes.
    const std::vector<row> rows = {
        {in_canvas("rl.DrawPoly({50, 25}, 1025, 10, 0, rl.RED)"),
         "!case:1: bad argument #2 to 'DrawPoly' (number out of range (0 to 1024))"},
        {in_canvas("rl.DrawPoly({50, 25}, 0, 10, 0, rl.RED)"), ""},
        {"(function() local i = rl.GenImageColor(8192, 2048, rl.RED) local w = i.width rl.UnloadImage(i) return w end)()",
         "8192"},
        {"rl.GenImageColor(8192, 2049, rl.RED)",
         "!case:1: bad argument #1 to 'GenImageColor' (size out of range (1 to 8192 each side, 16 million pixels))"},
        {"rl.GenImageColor(0, 10, rl.RED)", "!case:1: bad argument #1 to 'GenImageColor' (number out of range (1 to 8192))"},
        {"(function() T.img = rl.GenImageColor(3000, 1200, rl.RED) end)()", ""},
        {"rl.ImageRotate(T.img, 45)",
         "!case:1: bad argument #1 to 'ImageRotate' (the result would be too large (8192 each side, 16 million pixels))"},
        {"T.img.width, T.img.height", "3000|1200"},
        {"(function() rl.ImageRotateCW(T.img) return T.img.width, T.img.height end)()", "1200|3000"},
        {"rl.ImageResize(T.img, 4096, 4097)",
         "!case:1: bad argument #2 to 'ImageResize' (size out of range (1 to 8192 each side, 16 million pixels))"},
        {"T.img.width", "1200"},
        {"rl.ColorToInt(rl.WHITE), rl.TextLength('abc'), math.type(rl.TextLength('abc'))", "-1|3|integer"},
        {"rl.Vector2Equals({1, 2}, {1, 2}), rl.Vector2Equals({1, 2}, {3, 4}), rl.ColorIsEqual(rl.RED, rl.RED)", "1|0|true"},
        {"(function() local m = rl.MatrixTranslate(1, 2, 3) return m.m12, m.m13, m.m14, m.m0, m.m15 end)()",
         "1.0|2.0|3.0|1.0|1.0"},
        {"table.concat(rl.MatrixToFloatV(rl.MatrixTranslate(1, 2, 3)), ',')",
         "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,1.0,2.0,3.0,1.0"},
        {"table.concat(rl.Vector3ToFloatV({1, 2, 3}), ',')", "1.0,2.0,3.0"},
        {"(function() local a, b = rl.QuaternionAdd({1, 2, 3, 4}, {1, 1, 1, 1}), rl.Vector4Add({1, 2, 3, 4}, {1, 1, 1, 1}) "
         "return a.x == b.x and a.w == b.w, a.w end)()",
         "true|5.0"},
        {"rl.QuaternionSlerp({0, 0, 0, 1}, {0, 0, 0, 1}, 0.5).w", "1.0"},
        {"(function() local i = rl.GenImageColor(70, 70, rl.RED) local p = {} for k = 1, 64 do p[k] = {k, k} end "
         "rl.ImageDrawTriangleFan(i, p) p[65] = {1, 1} return pcall(rl.ImageDrawTriangleFan, i, p) end)()",
         "!case:1: bad argument #3 to 'ImageDrawTriangleFan' (Color table expected, got nil)"},
        {"(function() local i = rl.GenImageColor(70, 70, rl.RED) local p = {} for k = 1, 65 do p[k] = {k, k} end "
         "return select(2, pcall(rl.ImageDrawTriangleFan, i, p, rl.RED)) end)()",
         "bad argument #2 to 'rl.ImageDrawTriangleFan' (too many points for drawing into an image)"},
        {"(function() local i = rl.GenImageColor(8, 8, rl.RED) return select(2, pcall(rl.ImageDrawPixel, i, 65537, 0, rl.RED)) end)()",
         "bad argument #2 to 'rl.ImageDrawPixel' (number out of range (-65536 to 65536))"},
        {"(function() local i = rl.GenImageColor(8, 8, rl.RED) return select(2, pcall(rl.ImageDrawPixelV, i, {65537, 0}, rl.RED)) end)()",
         "bad argument #2 to 'rl.ImageDrawPixelV' (coordinate out of range for drawing into an image (65536))"},
        {"rl.ImageText(string.rep('a', 257), 10, rl.RED)", "!case:1: bad argument #1 to 'ImageText' (string too long)"},
        {"rl.ImageText(string.rep('a', 256), 10, rl.RED).width > 0", "true"},
        // 1024 x 1024 pixels pass the image check; the mesh they make is then too large for the budget.
        {"(function() collectgarbage() return rl.GenMeshHeightmap(rl.GenImageColor(1024, 1024, rl.RED), {1, 1, 1}) end)()",
         "!case:1: graphics memory limit reached (256 MB) loading a Mesh"},
        {"rl.GenMeshHeightmap(rl.GenImageColor(1025, 1024, rl.RED), {1, 1, 1})",
         "!case:1: bad argument #1 to 'GenMeshHeightmap' (image has too many pixels for this function)"},
        {"rl.GenMeshCubicmap(rl.GenImageColor(256, 256, rl.WHITE), {1, 1, 1}).vertexCount > 0", "true"},
        {"rl.GenMeshCubicmap(rl.GenImageColor(257, 256, rl.WHITE), {1, 1, 1})",
         "!case:1: bad argument #1 to 'GenMeshCubicmap' (image has too many pixels for this function)"},
        {"rl.GenMeshPoly(0, 1)", "!case:1: GenMeshPoly failed: no mesh (parameters out of range) (see the client log)"},
        {"rl.SetTextureFilter(rl.LoadTextureFromImage(rl.GenImageColor(4, 4, rl.RED)), 6)",
         "!case:1: bad argument #2 to 'SetTextureFilter' (number out of range (0 to 5))"},
        {"rl.SetRandomSeed(-1)", "!case:1: bad argument #1 to 'SetRandomSeed' (number out of range (0 to 4294967295))"},
        {"rl.GetMonitorName(99)", ""},
        {"rl.LoadShaderFromMemory(nil, 'x')",
         "!case:1: bad argument #1 to 'LoadShaderFromMemory' (string expected, got nil)"},
        {"(function() local i = rl.GenImageColor(4, 4, rl.RED) rl.UnloadImage(i) local ok, e = pcall(rl.UnloadImage, i) "
         "local ok2, e2 = pcall(rl.ImageCopy, i) return e, e2 end)()",
         "bad argument #1 to 'rl.UnloadImage' (Image was already unloaded)|bad argument #1 to 'rl.ImageCopy' (Image was unloaded)"},
        {"rl.GetPixelDataSize(4, 4, 7), rl.GetPixelDataSize(4, 4, 14)", "64|8"},
        {"rl.GetRandomValue(5, 5), rl.Clamp(5, 0, 3), rl.FloatEquals(1, 1 + 1e-9)", "5|3.0|1"},
        {"rl.CheckCollisionRecs({0, 0, 10, 10}, {5, 5, 10, 10}), rl.CheckCollisionPointPoly({1, 1}, {{0, 0}, {4, 0}, {0, 4}})",
         "true|true"},
        {"rl.GetImageColor(rl.GenImageGradientLinear(10, 10, 0, rl.BLACK, rl.WHITE), 9, 0).r > 200", "true"},
    };
    check_rows(this, rows);
}

// Checks the values of the constants, then that two applets do not share them, then the size and
// order of the tables the bindings are registered from.
TEST_F(AppletRl, ConstantsAreRaylibsAndEachAppletHasItsOwnTable) {
    // raylib's PI, DEG2RAD and EPSILON are single precision, and 17 digits show the exact float
    // after it is widened to Lua's double. A colour has named fields only, so rl.RED[1] is nil,
    // and names that are left out read as nil too. The row that writes rl.RED.r stands last
    // because the change stays in this applet's table and an earlier row expects 230.
    const std::vector<row> rows = {
        {"string.format('%.17g', rl.PI), rl.KEY_A, rl.KEY_SPACE, rl.BLANK.a, rl.RED.a", "3.1415927410125732|65|32|0|255"},
        {"rl.RED.r, rl.RED.g, rl.RED.b, rl.RED[1]", "230|41|55|nil"},
        {"rl.PIXELFORMAT_UNCOMPRESSED_R8G8B8A8, rl.MOUSE_LEFT_BUTTON == rl.MOUSE_BUTTON_LEFT", "7|true"},
        {"rl.MATERIAL_MAP_DIFFUSE, rl.SHADER_LOC_MAP_SPECULAR, rl.SHADER_LOC_MAP_METALNESS", "0|16|16"},
        {"string.format('%.17g|%.17g|%.17g', rl.DEG2RAD, rl.RAD2DEG, rl.EPSILON)",
         "0.01745329238474369|57.2957763671875|9.9999999747524271e-07"},
        {"rl.InitWindow, rl.LoadFileData, rl.SetMasterVolume, rl.TextFormat, rl.ImageCrop", "nil|nil|nil|nil|nil"},
        {"(function() rl.RED.r = 1 return rl.RED.r end)()", "1"},
    };
    // These rows must run before the second applet is asked: the last one leaves rl.RED.r at 1
    // here, and only then does 230 in the other applet prove separate tables.
    check_rows(this, rows);
    // Another applet's rl.RED is its own.
    AppletTree::put(t.user, "other", kEvalMain);
    // The new folder has to be scanned before applet_find can return a record for it.
    applet_host_rescan();
    applet_rec *b = applet_find("other");
    // An assert, not an expect, because the evals below use b.
    ASSERT_TRUE(b && applet_start(b));
    EXPECT_EQ(applet_eval(b, "rl.RED.r"), "230");
    // Every generated name, the constants and the modes, once each.
    EXPECT_EQ(applet_rl_gen_count, 451);
    // Exact counts on purpose: whoever adds or drops a binding or a constant has to change the
    // number here, in the loop's check and in the sum at the end.
    EXPECT_EQ(applet_rl_const_count, 342);
    int n = 0;
    // The table ends at an entry with a null name, which n does not count. Each name must be
    // strictly below the next in byte order, which proves at once that the table is sorted and
    // that no name stands in it twice.
    for (const luaL_Reg *r = applet_rl_gen_funcs; r->name; r++, n++) {
        if (r > applet_rl_gen_funcs) {
            EXPECT_LT(std::string(r[-1].name), std::string(r->name));
        }
    }
    EXPECT_EQ(n, 451);
    EXPECT_EQ(std::string(applet_rl_gen_funcs[0].name), "CheckCollisionBoxSphere");
    // Index 450 is the last of 451 entries; the one after it is the null end mark.
    EXPECT_EQ(std::string(applet_rl_gen_funcs[450].name), "Wrap");
    // Counts the keys the applet really sees, 900 in all. A Lua table holds a key once, so a name
    // registered by two of the groups would make this count fall short of the sum.
    EXPECT_EQ(applet_eval(b, "(function() local n = 0 for k in pairs(rl) do n = n + 1 end return n end)()"),
              std::to_string(451 + 34 + 342 + 12 + 32 + 29));
}

// The rows depend on each other: the third texture is unloaded to test a dead handle, the first
// stays loaded to test a handle of the wrong kind, and then everything is freed before the render
// texture is made. 4096 x 4096 pixels of 4 bytes are 64 MiB, so the image and three textures reach
// 256 MiB exactly and a fourth texture would make 320.
TEST_F(AppletRl, TexturesCountAgainstTheBudgetAndHandlesAreLockedAndChecked) {
    // A 64 MiB image and three textures made from it fill the 256 MiB; the fourth does not fit.
    const std::vector<row> rows = {
        {"(function() T.big = rl.GenImageColor(4096, 4096, rl.RED) T.tex = {} for i = 1, 3 do "
         "T.tex[i] = rl.LoadTextureFromImage(T.big) end return #T.tex end)()",
         "3"},
        {"rl.LoadTextureFromImage(T.big)", "!case:1: graphics memory limit reached (256 MB) loading a Texture2D"},
        {"T.tex[3].width, tostring(T.tex[1])", "4096|Texture2D"},
        {"(function() rl.UnloadTexture(T.tex[3]) return tostring(T.tex[3]) end)()", "Texture2D (unloaded)"},
        {in_canvas("rl.DrawTexture(T.tex[2], 0, 0, rl.WHITE)"), ""},
        {"select(2, pcall(rl.UnloadTexture, T.tex[3]))", "bad argument #1 to 'rl.UnloadTexture' (Texture2D was already unloaded)"},
        {"select(2, pcall(rl.ImageCopy, T.tex[1]))", "bad argument #1 to 'rl.ImageCopy' (Image expected, got Texture2D)"},
        {"select(2, pcall(rl.ImageCopy, 5))", "bad argument #1 to 'rl.ImageCopy' (Image expected, got number)"},
        {"(function() for i = 1, 2 do rl.UnloadTexture(T.tex[i]) end rl.UnloadImage(T.big) end)()", ""},
        {"(function() T.rt = rl.LoadRenderTexture(32, 16) T.v = T.rt.texture return tostring(T.v), T.v.width end)()",
         "TextureView|32"},
        {in_canvas("rl.DrawTexture(T.v, 0, 0, rl.WHITE)"), ""},
        {"select(2, pcall(rl.UnloadTexture, T.v))", "bad argument #1 to 'rl.UnloadTexture' (Texture2D expected, got TextureView)"},
        {"rl.GetFontDefault().texture",
         "!case:1: that texture belongs to the client and cannot be used by a script"},
        {"(function() local f = rl.GetFontDefault() rl.UnloadFont(f) return tostring(f), rl.GetFontDefault().baseSize > 0 end)()",
         "Font (unloaded)|true"},
        {"(function() local kinds = {rl.GenImageColor(2, 2, rl.RED), rl.LoadTextureFromImage(rl.GenImageColor(2, 2, rl.RED)), "
         "T.rt, T.v, rl.GetFontDefault(), rl.GenMeshCube(1, 1, 1), rl.LoadMaterialDefault()} local out = {} "
         "for i, h in ipairs(kinds) do out[i] = getmetatable(h) end return table.concat(out, ',') end)()",
         "locked,locked,locked,locked,locked,locked,locked"},
    };
    // A render texture's colour picture comes out as a TextureView, which can be drawn but is
    // refused by UnloadTexture. Unloading the default font ends only the script's handle; asking
    // again gives a usable font. The metatables answer "locked" because getmetatable returns a
    // __metatable field in place of the real table.
    check_rows(this, rows);
    // A 9000 x 10 picture from a file is refused by its header, before anything is decoded.
    Image wide = GenImageColor(9000, 10, RED);
    // Written with raylib itself, since rl.GenImageColor would refuse a side of 9000. The picture
    // has only 90,000 pixels, so it is the limit of 8192 a side that refuses it, not the pixel
    // count.
    ASSERT_TRUE(ExportImage(wide, (t.user + "/demo/wide.png").c_str()));
    UnloadImage(wide);
    // The name is relative to the applet's own folder, where the picture was just written.
    EXPECT_EQ(in_frame("rl.LoadImage('wide.png')"),
              "!case:1: LoadImage failed: image too large (8192 each side, 16 million pixels) (see the client log)");
}

// Goes from loading fonts to the rules for file names, and then fills the data folder up to its
// limit. The exports in the rows leave two files behind that the later count includes.
TEST_F(AppletRl, FontsLoadWithinTheirAtlasAndFilesStayInsideTheAppletsFolders) {
    // A system font is used, so the machine running the test needs DejaVu Sans at this path.
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(test_write_file(t.user + "/demo/face.ttf", test_read_file(font)));
    // Without a list of code points LoadFontEx takes the 95 characters from 32 to 126. The refused
    // list holds 10,000 code points, 33 to 10032; at 64 pixels square each they would cover about
    // 41 million pixels. Exports go to the data folder, yet LoadImage and FileExists find them by
    // the same plain name, so reading looks there as well.
    const std::vector<row> rows = {
        {"rl.LoadFontEx('face.ttf', 64).glyphCount", "95"},
        {"(function() local cps = {} for i = 1, 10000 do cps[i] = 32 + i end return rl.LoadFontEx('face.ttf', 64, cps) end)()",
         "!case:1: bad argument #2 to 'LoadFontEx' (the font atlas would be too large (fewer glyphs or a smaller size))"},
        {"rl.LoadFontEx('face.ttf', 513)", "!case:1: bad argument #2 to 'LoadFontEx' (number out of range (1 to 512))"},
        {"rl.FileExists('face.ttf'), rl.FileExists('none.ttf'), rl.GetFileLength('face.ttf') > 1000", "true|false|true"},
        {"rl.FileExists('/etc/passwd')",
         "!case:1: bad argument #1 to 'FileExists' ('/etc/passwd' is not a file name inside the applet's folder (no '..', "
         "no absolute path))"},
        {"rl.DirectoryExists('.'), rl.DirectoryExists('nothere')",
         "!case:1: bad argument #1 to 'DirectoryExists' ('.' is not a file name inside the applet's folder (no '..', no "
         "absolute path))"},
        {"rl.ExportImage(rl.GenImageColor(4, 4, rl.RED), '../x.png')",
         "!case:1: bad argument #2 to 'ExportImage' (a plain file name for the applet's data folder (letters, digits, "
         "'-', '_', '.'))"},
        {"rl.ExportImage(rl.GenImageColor(4, 4, rl.RED), 'out.png'), rl.LoadImage('out.png').width", "true|4"},
        {"rl.ExportMesh(rl.GenMeshCube(1, 1, 1), 'cube.obj'), rl.FileExists('cube.obj')", "true|true"},
    };
    check_rows(this, rows);
    // Face lines in an OBJ file start with "f ", so finding one shows that the mesh was written
    // with its triangles and not just as an empty file.
    EXPECT_NE(test_read_file(t.data_root + "/demo/cube.obj").find("\nf "), std::string::npos);
    // out.png and cube.obj and 254 more: the data folder holds 256 files, and the next export is taken back.
    for (int i = 0; i < 254; i++) ASSERT_TRUE(test_write_file(t.data_root + "/demo/f" + std::to_string(i), ""));
    // The folder is now exactly full at 256. Writing out.png again adds no file, so it must still
    // succeed; more.png would be number 257.
    EXPECT_EQ(in_frame("rl.ExportImage(rl.GenImageColor(4, 4, rl.RED), 'out.png')"), "true") << "replacing keeps 256";
    EXPECT_EQ(in_frame("rl.ExportImage(rl.GenImageColor(4, 4, rl.RED), 'more.png')"),
              "!case:1: the export was removed: the applet's data folder is full (64 MB, 256 files)");
    // The error alone is not enough: the refused file must also be gone from the disk.
    EXPECT_EQ(access((t.data_root + "/demo/more.png").c_str(), F_OK), -1);
    // 'sub' is made in the applet's own folder. 'nothere' is a valid name that does not exist, so
    // it gives false, unlike '.', which raises an error.
    mkdir((t.user + "/demo/sub").c_str(), 0755);
    EXPECT_EQ(in_frame("rl.DirectoryExists('sub'), rl.DirectoryExists('nothere')"), "true|false");
}

}  // namespace applet_rl_test
