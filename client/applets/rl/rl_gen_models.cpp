// The generated rl wrappers of shapes in space, meshes, materials, models and waves (part 4 of rl_gen_table.h).
#define RL_GEN_PART 4
#include "client/applets/rl/rl_gen_part.h"
