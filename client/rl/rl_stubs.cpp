// Placeholder bodies of the layer calls not written yet.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "client/rl/rl.h"
#include "client/rl/vcr.h"

void SetConfigFlags(unsigned int flags) {}
void InitWindow(int width, int height, const char *title) {}
void CloseWindow() {}
bool IsWindowReady() { return {}; }
bool WindowShouldClose() { return {}; }
bool IsWindowHidden() { return {}; }
bool IsWindowMinimized() { return {}; }
bool IsWindowMaximized() { return {}; }
bool IsWindowFocused() { return {}; }
bool IsWindowResized() { return {}; }
bool IsWindowState(unsigned int flag) { return {}; }
void SetWindowState(unsigned int flags) {}
void ClearWindowState(unsigned int flags) {}
void MaximizeWindow() {}
void MinimizeWindow() {}
void RestoreWindow() {}
void SetWindowTitle(const char *title) {}
void SetWindowPosition(int x, int y) {}
void SetWindowSize(int width, int height) {}
void SetWindowMinSize(int width, int height) {}
void SetWindowFocused() {}
void SetWindowIcon(Image image) {}
void * GetWindowHandle() { return {}; }
int GetScreenWidth() { return {}; }
int GetScreenHeight() { return {}; }
int GetRenderWidth() { return {}; }
int GetRenderHeight() { return {}; }
Vector2 GetWindowPosition() { return {}; }
Vector2 GetWindowScaleDPI() { return {}; }
int GetCurrentMonitor() { return {}; }
int GetMonitorCount() { return {}; }
Vector2 GetMonitorPosition(int monitor) { return {}; }
int GetMonitorWidth(int monitor) { return {}; }
int GetMonitorHeight(int monitor) { return {}; }
int GetMonitorRefreshRate(int monitor) { return {}; }
const char * GetMonitorName(int monitor) { return {}; }
double GetTime() { return {}; }
float GetFrameTime() { return {}; }
int GetFPS() { return {}; }
void SetTargetFPS(int fps) {}
void PollInputEvents() {}
void WaitEvents(int timeout_ms) {}
void WaitTime(double seconds) {}
void EnableEventWaiting() {}
void DisableEventWaiting() {}
void SwapScreenBuffer() {}
bool IsKeyPressed(int key) { return {}; }
bool IsKeyPressedRepeat(int key) { return {}; }
bool IsKeyDown(int key) { return {}; }
bool IsKeyReleased(int key) { return {}; }
bool IsKeyUp(int key) { return {}; }
int GetKeyPressed() { return {}; }
int GetCharPressed() { return {}; }
void SetExitKey(int key) {}
bool IsMouseButtonPressed(int button) { return {}; }
bool IsMouseButtonDown(int button) { return {}; }
bool IsMouseButtonReleased(int button) { return {}; }
bool IsMouseButtonUp(int button) { return {}; }
int GetMouseX() { return {}; }
int GetMouseY() { return {}; }
Vector2 GetMousePosition() { return {}; }
Vector2 GetMouseDelta() { return {}; }
void SetMousePosition(int x, int y) {}
float GetMouseWheelMove() { return {}; }
Vector2 GetMouseWheelMoveV() { return {}; }
void SetMouseCursor(int cursor) {}
void ShowCursor() {}
void HideCursor() {}
bool IsCursorHidden() { return {}; }
bool IsCursorOnScreen() { return {}; }
int GetTouchPointCount() { return {}; }
Vector2 GetTouchPosition(int index) { return {}; }
int GetTouchX() { return {}; }
int GetTouchY() { return {}; }
int GetTouchPointId(int index) { return {}; }
const char * GetClipboardText() { return {}; }
void SetClipboardText(const char *text) {}
bool IsFileDropped() { return {}; }
FilePathList LoadDroppedFiles() { return {}; }
void UnloadDroppedFiles(FilePathList files) {}
void ClearBackground(Color color) {}
void BeginDrawing() {}
void EndDrawing() {}
void BeginMode2D(Camera2D camera) {}
void EndMode2D() {}
void BeginTextureMode(RenderTexture2D target) {}
void EndTextureMode() {}
void BeginScissorMode(int x, int y, int width, int height) {}
void EndScissorMode() {}
void BeginBlendMode(int mode) {}
void EndBlendMode() {}
Matrix GetCameraMatrix2D(Camera2D camera) { return {}; }
Vector2 GetWorldToScreen2D(Vector2 position, Camera2D camera) { return {}; }
Vector2 GetScreenToWorld2D(Vector2 position, Camera2D camera) { return {}; }
void DrawPixel(int posX, int posY, Color color) {}
void DrawPixelV(Vector2 position, Color color) {}
void DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color) {}
void DrawLineV(Vector2 startPos, Vector2 endPos, Color color) {}
void DrawLineEx(Vector2 startPos, Vector2 endPos, float thick, Color color) {}
void DrawLineStrip(const Vector2 *points, int pointCount, Color color) {}
void DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color) {}
void DrawCircle(int centerX, int centerY, float radius, Color color) {}
void DrawCircleV(Vector2 center, float radius, Color color) {}
void DrawCircleLines(int centerX, int centerY, float radius, Color color) {}
void DrawCircleLinesV(Vector2 center, float radius, Color color) {}
void DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {}
void DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {}
void DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color) {}
void DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color) {}
void DrawRing(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments, Color color) {}
void DrawRectangle(int posX, int posY, int width, int height, Color color) {}
void DrawRectangleV(Vector2 position, Vector2 size, Color color) {}
void DrawRectangleRec(Rectangle rec, Color color) {}
void DrawRectanglePro(Rectangle rec, Vector2 origin, float rotation, Color color) {}
void DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom) {}
void DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right) {}
void DrawRectangleGradientEx(Rectangle rec, Color topLeft, Color bottomLeft, Color topRight, Color bottomRight) {}
void DrawRectangleLines(int posX, int posY, int width, int height, Color color) {}
void DrawRectangleLinesEx(Rectangle rec, float lineThick, Color color) {}
void DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color) {}
void DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color) {}
void DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {}
void DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {}
void DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color) {}
void DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color) {}
bool CheckCollisionPointRec(Vector2 point, Rectangle rec) { return {}; }
bool CheckCollisionRecs(Rectangle rec1, Rectangle rec2) { return {}; }
Rectangle GetCollisionRec(Rectangle rec1, Rectangle rec2) { return {}; }
Image LoadImage(const char *fileName) { return {}; }
Image LoadImageFromMemory(const char *fileType, const unsigned char *fileData, int dataSize) { return {}; }
Image LoadImageFromTexture(Texture2D texture) { return {}; }
Image LoadImageFromScreen() { return {}; }
Image GenImageColor(int width, int height, Color color) { return {}; }
Image ImageCopy(Image image) { return {}; }
void ImageFlipVertical(Image *image) {}
bool IsImageValid(Image image) { return {}; }
void UnloadImage(Image image) {}
bool ExportImage(Image image, const char *fileName) { return {}; }
Color GetImageColor(Image image, int x, int y) { return {}; }
int GetPixelDataSize(int width, int height, int format) { return {}; }
Texture2D LoadTexture(const char *fileName) { return {}; }
Texture2D LoadTextureFromImage(Image image) { return {}; }
RenderTexture2D LoadRenderTexture(int width, int height) { return {}; }
bool IsTextureValid(Texture2D texture) { return {}; }
bool IsRenderTextureValid(RenderTexture2D target) { return {}; }
void UnloadTexture(Texture2D texture) {}
void UnloadRenderTexture(RenderTexture2D target) {}
void UpdateTexture(Texture2D texture, const void *pixels) {}
void UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels) {}
void SetTextureFilter(Texture2D texture, int filter) {}
void SetTextureWrap(Texture2D texture, int wrap) {}
void DrawTexture(Texture2D texture, int posX, int posY, Color tint) {}
void DrawTextureV(Texture2D texture, Vector2 position, Color tint) {}
void DrawTextureEx(Texture2D texture, Vector2 position, float rotation, float scale, Color tint) {}
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint) {}
void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation, Color tint) {}
Color Fade(Color color, float alpha) { return {}; }
Color ColorAlpha(Color color, float alpha) { return {}; }
int ColorToInt(Color color) { return {}; }
Color GetColor(unsigned int hexValue) { return {}; }
Vector4 ColorNormalize(Color color) { return {}; }
bool ColorIsEqual(Color col1, Color col2) { return {}; }
Font GetFontDefault() { return {}; }
Font LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount) { return {}; }
Font LoadFont(const char *fileName) { return {}; }
Font LoadFontFromMemory(const char *fileType, const unsigned char *fileData, int dataSize, int fontSize, const int *codepoints, int codepointCount) { return {}; }
Font LoadFontFromImage(Image image, Color key, int firstChar) { return {}; }
bool IsFontValid(Font font) { return {}; }
void UnloadFont(Font font) {}
void DrawFPS(int posX, int posY) {}
void DrawText(const char *text, int posX, int posY, int fontSize, Color color) {}
void DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint) {}
void DrawTextCodepoint(Font font, int codepoint, Vector2 position, float fontSize, Color tint) {}
int MeasureText(const char *text, int fontSize) { return {}; }
Vector2 MeasureTextEx(Font font, const char *text, float fontSize, float spacing) { return {}; }
int GetGlyphIndex(Font font, int codepoint) { return {}; }
GlyphInfo GetGlyphInfo(Font font, int codepoint) { return {}; }
Rectangle GetGlyphAtlasRec(Font font, int codepoint) { return {}; }
int GetCodepoint(const char *text, int *codepointSize) { return {}; }
int GetCodepointNext(const char *text, int *codepointSize) { return {}; }
const char * CodepointToUTF8(int codepoint, int *utf8Size) { return {}; }
int TextLength(const char *text) { return {}; }
bool FileExists(const char *fileName) { return {}; }
bool DirectoryExists(const char *dirPath) { return {}; }
const char * GetApplicationDirectory() { return {}; }
void rlDrawRenderBatchActive() {}
void rlMatrixMode(int mode) {}
void rlPushMatrix() {}
void rlPopMatrix() {}
void rlLoadIdentity() {}
void rlTranslatef(float x, float y, float z) {}
void rlRotatef(float angle, float x, float y, float z) {}
void rlScalef(float x, float y, float z) {}
void rlMultMatrixf(const float *matf) {}
void rlBegin(int mode) {}
void rlEnd() {}
void rlVertex2f(float x, float y) {}
void rlVertex2i(int x, int y) {}
void rlVertex3f(float x, float y, float z) {}
void rlTexCoord2f(float x, float y) {}
void rlNormal3f(float x, float y, float z) {}
void rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {}
void rlColor4f(float x, float y, float z, float w) {}
void rlSetTexture(unsigned int id) {}
unsigned int rlGetTextureIdDefault() { return {}; }
void rlSetBlendMode(int mode) {}
void rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation) {}
void rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB, int glEqAlpha) {}
void rlEnableScissorTest() {}
void rlDisableScissorTest() {}
void rlScissor(int x, int y, int width, int height) {}
void rlUnloadTexture(unsigned int id) {}
void * rlGetProcAddress(const char *name) { return {}; }
Matrix rlGetMatrixModelview() { return {}; }
Matrix rlGetMatrixProjection() { return {}; }
void vcc_buf_put(vcc_buf *b, const void *bytes, size_t len) {}
void vcc_buf_reset(vcc_buf *b) {}
void vcc_buf_free(vcc_buf *b) {}
uint32_t vcc_tex_ver(unsigned id) { return {}; }
void vcc_tex_touch(unsigned id) {}
bool vcc_tex_in_range(unsigned id) { return {}; }
vcr_block * vcr_block_state() { return {}; }
void vcr_record_begin() {}
void vcr_record_end() {}
void vcr_set_reason(int32_t reason) {}
void vcr_barrier(const char *name) {}
void vcr_streams_free() {}
unsigned vcr_rt_active() { return {}; }
bool vcr_replay_op(vcr_reader *r, int32_t op) { return {}; }
void vcr_replay_all() {}
void vcr_BeginScissorMode(int x, int y, int width, int height) {}
void vcr_EndScissorMode() {}
void vcr_DrawCircle(int centerX, int centerY, float radius, Color color) {}
void vcr_DrawCircleLines(int centerX, int centerY, float radius, Color color) {}
void vcr_DrawCircleLinesV(Vector2 center, float radius, Color color) {}
void vcr_DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {}
void vcr_DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color) {}
void vcr_DrawCircleV(Vector2 center, float radius, Color color) {}
void vcr_DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color) {}
void vcr_DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color) {}
void vcr_DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color) {}
void vcr_DrawLineEx(Vector2 startPos, Vector2 endPos, float thick, Color color) {}
void vcr_DrawLineStrip(const Vector2 *points, int pointCount, Color color) {}
void vcr_DrawLineV(Vector2 startPos, Vector2 endPos, Color color) {}
void vcr_DrawPixel(int posX, int posY, Color color) {}
void vcr_DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color) {}
void vcr_DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color) {}
void vcr_DrawRectangle(int posX, int posY, int width, int height, Color color) {}
void vcr_DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right) {}
void vcr_DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom) {}
void vcr_DrawRectangleLines(int posX, int posY, int width, int height, Color color) {}
void vcr_DrawRectangleLinesEx(Rectangle rec, float lineThick, Color color) {}
void vcr_DrawRectangleRec(Rectangle rec, Color color) {}
void vcr_DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color) {}
void vcr_DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color) {}
void vcr_DrawRing(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments, Color color) {}
void vcr_DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color) {}
void vcr_DrawText(const char *text, int posX, int posY, int fontSize, Color color) {}
void vcr_DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint) {}
void vcr_DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation, Color tint) {}
void vcr_DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {}
void vcr_DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color) {}
void vcr_ClearBackground(Color color) {}
void vcr_BeginMode2D(Camera2D camera) {}
void vcr_EndMode2D() {}
void vcr_BeginTextureMode(RenderTexture2D target) {}
void vcr_EndTextureMode() {}
void vcr_BeginBlendMode(int mode) {}
void vcr_EndBlendMode() {}
void vcr_UpdateTexture(Texture2D texture, const void *pixels) {}
void vcr_UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels) {}
void vcr_SetTextureFilter(Texture2D texture, int filter) {}
void vcr_SetTextureWrap(Texture2D texture, int wrap) {}
void vcr_UnloadTexture(Texture2D texture) {}
void vcr_UnloadFont(Font font) {}
void vcr_UnloadRenderTexture(RenderTexture2D target) {}
void vcr_rlBegin(int mode) {}
void vcr_rlEnd() {}
void vcr_rlVertex2f(float x, float y) {}
void vcr_rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {}
void vcr_rlTexCoord2f(float x, float y) {}
void vcr_rlNormal3f(float x, float y, float z) {}
void vcr_rlSetTexture(unsigned int id) {}
void vcr_rlPushMatrix() {}
void vcr_rlPopMatrix() {}
void vcr_rlLoadIdentity() {}
void vcr_rlTranslatef(float x, float y, float z) {}
void vcr_rlRotatef(float angle, float x, float y, float z) {}
void vcr_rlScalef(float x, float y, float z) {}
void vcr_rlMultMatrixf(const float *matf) {}
void vcr_rlDrawRenderBatchActive() {}
void vcr_rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation) {}
void vcr_rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB, int glEqAlpha) {}
void vcr_rlUnloadTexture(unsigned int id) {}
Texture2D vcr_LoadTexture(const char *fileName) { return {}; }
Texture2D vcr_LoadTextureFromImage(Image image) { return {}; }
Font vcr_LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount) { return {}; }
Font vcr_LoadFont(const char *fileName) { return {}; }
Font vcr_LoadFontFromImage(Image image, Color key, int firstChar) { return {}; }
RenderTexture2D vcr_LoadRenderTexture(int width, int height) { return {}; }
const char *const vcr_op_names[VCR_OP_COUNT] = {};
