// The test daemon (never installed): zevrad whose build constants come from ZEVRA_TEST_
// variables, so tests can run a release build against their own project server.
#include "common/version.h"
#include "daemon/core/zevrad_main.h"

int main(int argc, char **argv) {
    zevra_build_take_test_env();
    return zevrad_main(argc, argv);
}
