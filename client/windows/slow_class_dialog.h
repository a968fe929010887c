// The "Slow radio class" question: the caller's first sentence, the warning for a radio slow to hear
// (or slow to key too), and "Use this radio" / "Choose another". It keeps no state of its own: the
// caller draws it each frame while its question is open and feeds the result to slow_ask_step.
// UI thread only, inside the toolkit's modal layer.
#pragma once

#include "client/toolkit/vui.h"

enum { SLOW_CLASS_NO_ANSWER = -1, SLOW_CLASS_USE = 1, SLOW_CLASS_OTHER = 2, SLOW_CLASS_CLOSED = 3,
       SLOW_CLASS_DISMISSED = 4 };
// The answer this frame: 1 use, 2 choose another (also when both are pressed), -1 none yet, 3 the
// dialog's own close control, 4 every dialog was dismissed.
int slow_class_ask(vui_widget_id modal_id, vui_widget_id use_id, vui_widget_id other_id, const char *head,
                   bool slow_to_key);
