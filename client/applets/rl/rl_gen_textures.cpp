// The generated rl wrappers of images, textures and colours (part 3 of rl_gen_table.h).
#define RL_GEN_PART 3
#include "client/applets/rl/rl_gen_part.h"
