// The generated rl wrappers of the vector, matrix and quaternion maths (part 5 of rl_gen_table.h).
#define RL_GEN_PART 5
#include "client/applets/rl/rl_gen_part.h"
