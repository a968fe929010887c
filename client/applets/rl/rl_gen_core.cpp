// The generated rl wrappers of the window, files, shaders and text (part 1 of rl_gen_table.h).
#include "client/rl/rl.h"

namespace {

// LoadFont: the file at the size and with the glyphs a plain load takes (32 pixels, 95 glyphs).
Font rl_font_load_default_size(const char *fileName) { return rl_font_load_foreign(fileName, 32, nullptr, 95); }

}  // namespace

#define RL_GEN_PART 1
#include "client/applets/rl/rl_gen_part.h"
