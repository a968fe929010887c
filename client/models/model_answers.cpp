#include "client/models/model_answers.h"

#include <cstdlib>

#include "common/json.h"

std::string model_text(const char *answer, const char *key) {
    char *v = answer ? json_get_string(answer, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

int answer_count(const char *answer, const char *key) {
    const int n = json_get_int(answer, "count", -1);
    if (n >= 0) return n;
    json_walk w;
    if (!json_array_open(&w, json_member(answer, key))) return 0;
    int count = 0;
    json_value el;
    while (json_array_next(&w, &el)) count++;
    return count;
}
