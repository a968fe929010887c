#include <cstdio>
#include "common/version.h"
int main() { std::printf("zevrad %s\n", zevra_version_string); return 0; }
