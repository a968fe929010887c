/*
 * Both clears use glClear, which ignores the viewport, so only the scissor test bounds them.
 */
#include "client/rl/rl_clear.h"

#include <SDL_opengl.h>

void rl_clear_window(int w, int h, rl_color c) {
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(c.r, c.g, c.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void rl_clear_rect(int win_h, int x, int y, int w, int h, rl_color c) {
    glEnable(GL_SCISSOR_TEST);
    // GL counts y from the bottom: win_h 100, y 10, h 20 gives 70.
    glScissor(x, win_h - y - h, w, h);
    glClearColor(c.r, c.g, c.b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}
