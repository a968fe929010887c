// The generated rl wrappers of the flat shapes, splines and collisions (part 2 of rl_gen_table.h).
#define RL_GEN_PART 2
#include "client/applets/rl/rl_gen_part.h"
