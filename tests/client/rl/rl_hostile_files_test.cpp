// Small files from elsewhere that name huge work, read by the layer's decoders in a child process
// held to two seconds of processor time: a 337-byte font whose one glyph would be drawn 19,000
// pixels square at 67 pixels (FreeType clears such a bitmap for each of the 95 glyphs), and a
// 1,243-byte model whose animation names two million frames of eight bones that carry no data.
// Each is refused or read at once, well inside the limit, and what it gives is within the layer's
// limits. The files are the fuzz targets' seeds of these faults.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "client/rl/rl.h"
#include "client/rl/rl_3d.h"
#include "tests/support/test_temp.h"

namespace rl_hostile_files_test {

namespace {

// Runs check in a child with at most two seconds of processor time; true when it returned true.
// *cpu_s gets the child's processor seconds.
bool in_child(const std::function<bool()> &check, double *cpu_s) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit cpu{2, 2};
        setrlimit(RLIMIT_CPU, &cpu);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return false;
    *cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The seed after its first byte (the fuzz target's size choice: 63 gives 67 pixels).
std::string seed(const char *target, const char *name, bool size_byte) {
    const std::string bytes =
        test_read_file(std::string(ZEVRA_SOURCE_DIR "/fuzz/corpus/") + target + "/" + name);
    return size_byte && !bytes.empty() ? bytes.substr(1) : bytes;
}

}  // namespace

TEST(RlHostileFiles, SmallFilesNamingHugeWorkAreRefusedOrReadAtOnce) {
    const std::string font = seed("fuzz_rl_font", "huge_glyphs", true);
    const std::string model = seed("fuzz_rl_iqm", "frames_without_data.iqm", false);
    ASSERT_EQ(font.size(), 336u);
    ASSERT_EQ(model.size(), 1243u);
    struct hostile {
        const char *name;
        std::function<bool()> read;  // true when it refused, or gave what the layer's limits allow
    };
    const hostile files[] = {
        {"a font of 19,000-pixel glyphs",
         [&] {
             Font f{};
             Image atlas{};
             if (!rl_font_bake_foreign(reinterpret_cast<const unsigned char *>(font.data()), int(font.size()),
                                       67, nullptr, 0, &f, &atlas))
                 return true;
             bool within = f.glyphCount == 95;
             for (int i = 0; i < f.glyphCount; i++)
                 within = within && f.glyphs[i].image.width <= 4 * 67 + 64 &&
                          f.glyphs[i].image.height <= 4 * 67 + 64;
             rl_font_free_glyphs(&f);
             UnloadImage(atlas);
             return within;
         }},
        {"a model of two million frames without data",
         [&] {
             int count = 0;
             ModelAnimation *anims =
                 rl_iqm_read_animations("hostile.iqm", reinterpret_cast<const unsigned char *>(model.data()),
                                        int(model.size()), &count);
             long long poses = 0;
             for (int i = 0; i < count; i++) poses += (long long)anims[i].frameCount * anims[i].boneCount;
             UnloadModelAnimations(anims, count);
             return poses <= RL_ANIM_POSES_MAX;
         }},
    };
    for (const hostile &h : files) {
        SCOPED_TRACE(h.name);
        double cpu = 0;
        EXPECT_TRUE(in_child(h.read, &cpu)) << "the child ran out of its two seconds or read past the limits";
        std::printf("%s: %.3f s of processor time\n", h.name, cpu);
    }
}

}  // namespace rl_hostile_files_test
