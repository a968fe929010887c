#include "client/models/audio_model.h"

#include <new>

cs_audio *audio_model_create() { return new (std::nothrow) cs_audio; }

void audio_model_destroy(cs_audio *m) { delete m; }
