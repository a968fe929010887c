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

std::string model_save_text(const char *s) {
    std::string out;
    for (const char *p = s ? s : ""; *p && out.size() < 255; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') continue;
        out += char(c);
    }
    return out;
}

std::string model_list_text(const std::string &head, const std::vector<std::string> &rows, size_t cap) {
    if (cap <= 15 || head.size() + 3 > cap) return "";
    std::string s = head;
    for (const std::string &r : rows) {
        const size_t more = (s.size() > head.size() ? 1 : 0) + r.size();
        if (s.size() + more + 3 > cap) break;
        if (s.size() > head.size()) s += ",";
        s += r;
    }
    return s + "]}";
}

void model_each_object(const char *answer, const char *key, int max, void (*each)(const char *obj, void *user),
                       void *user) {
    json_walk w;
    json_value el;
    int n = 0;
    if (!answer || !json_array_open(&w, json_member(answer, key))) return;
    while (n < max && json_array_next(&w, &el) && el.kind == JSON_KIND_OBJECT) {
        const std::string one(el.begin, el.len);
        each(one.c_str(), user);
        n++;
    }
}
