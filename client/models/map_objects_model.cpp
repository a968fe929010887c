#include "client/models/map_objects_model.h"

#include <new>

#include "common/text.h"

cs_map_objects *map_objects_model_create() { return new (std::nothrow) cs_map_objects; }

void map_objects_model_destroy(cs_map_objects *m) { delete m; }

bool map_objects_model_mark_sent(cs_map_objects *m, const uint64_t *ids, int count, const char *dst, int64_t tx_id,
                                 bool withdrawn, int64_t wall_ms, int64_t now_ms) {
    if (!m || !ids) return false;
    bool any = false;
    for (int i = 0; i < count; i++)
        for (cs_map_object &o : m->objects)
            if (o.id == ids[i]) {
                text_copy(o.sent_to, sizeof o.sent_to, dst ? dst : "");
                o.sent_ms = wall_ms;
                o.tx_id = tx_id;
                o.withdrawn = withdrawn;
                any = true;
            }
    if (any) {
        m->unsaved = true;
        m->changed_ms = now_ms;
    }
    return any;
}
