// Environment settings given to one test.
#include "tests/support/test_env.h"

#include <cstdlib>

#include "common/env_settings.h"

TestEnv::TestEnv(std::initializer_list<std::pair<const char *, const char *>> vars) {
    for (const auto &[name, value] : vars) {
        const char *old = std::getenv(name);
        // was_set tells a variable that was unset from one set to an empty text.
        olds_.push_back({name, old ? old : "", old != nullptr});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    env_settings_reload();
}

TestEnv::~TestEnv() {
    // Newest first, so a name given twice ends at its first value: unset, then "1", then "2" goes
    // back to "1", then to unset.
    for (auto o = olds_.rbegin(); o != olds_.rend(); ++o) {
        if (o->was_set)
            ::setenv(o->name.c_str(), o->value.c_str(), 1);
        else
            ::unsetenv(o->name.c_str());
    }
    env_settings_reload();
}
