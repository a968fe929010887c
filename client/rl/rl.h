// The client's drawing layer: window, time, input, clipboard, cursors and dropped files on SDL2,
// and all drawing on OpenGL through one batch renderer (matrix stack, 2-D camera, scissor, blend
// factors, textures, fonts baked with stb_truetype). Its calls are named and shaped like those of
// the usual immediate-mode drawing libraries (DrawRectangleRec, BeginScissorMode, rlPushMatrix).
// UI thread only: the GL context is made current on the thread that calls InitWindow, and every
// call below runs there. Loaded textures, images and fonts belong to the caller until unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- records ----

struct Vector2 {
    float x, y;
};

struct Vector3 {
    float x, y, z;
};

struct Vector4 {
    float x, y, z, w;
};

// A 4x4 matrix, column-major like OpenGL (m0..m3 the first column).
struct Matrix {
    float m0, m4, m8, m12;
    float m1, m5, m9, m13;
    float m2, m6, m10, m14;
    float m3, m7, m11, m15;
};

struct Color {
    unsigned char r, g, b, a;
};

struct Rectangle {
    float x, y, width, height;
};

// Pixels in memory (owned by the Image; UnloadImage frees them).
struct Image {
    void *data;
    int width, height, mipmaps, format;
};

// A texture in the GL context; id 0 is none.
struct Texture {
    unsigned int id;
    int width, height, mipmaps, format;
};
typedef Texture Texture2D;

struct RenderTexture {
    unsigned int id;  // the frame buffer
    Texture texture;  // its colour
    Texture depth;
};
typedef RenderTexture RenderTexture2D;

// One glyph of a font: its code point, where it sits against the pen, its advance and its
// pixels (alpha in a grey+alpha image, kept so the atlas can be rebuilt).
struct GlyphInfo {
    int value;
    int offsetX, offsetY;
    int advanceX;
    Image image;
};

// A font: the atlas texture with one rectangle and one glyph record per code point. A font
// with texture id 0 is none; LoadFontEx failing returns the built-in font instead.
struct Font {
    int baseSize;
    int glyphCount;
    int glyphPadding;
    Texture2D texture;
    Rectangle *recs;
    GlyphInfo *glyphs;
};

struct Camera2D {
    Vector2 offset;  // screen point the target is drawn at
    Vector2 target;  // world point at the offset
    float rotation;  // degrees
    float zoom;
};

typedef Vector4 Quaternion;

// A camera in space: where it is, what it looks at, which way is up, its field of view (degrees
// of the vertical, or the view's height for an orthographic one) and projection
// (CAMERA_PERSPECTIVE or CAMERA_ORTHOGRAPHIC).
struct Camera3D {
    Vector3 position;
    Vector3 target;
    Vector3 up;
    float fovy;
    int projection;
};
typedef Camera3D Camera;

struct Ray {
    Vector3 position;
    Vector3 direction;
};

// Where a ray met something: whether it did, how far along, the point and the surface's normal.
struct RayCollision {
    bool hit;
    float distance;
    Vector3 point;
    Vector3 normal;
};

struct BoundingBox {
    Vector3 min;
    Vector3 max;
};

// A picture that stretches by its middle: the source rectangle and the borders kept unstretched.
struct NPatchInfo {
    Rectangle source;
    int left, top, right, bottom;
    int layout;  // NPATCH_NINE_PATCH, NPATCH_THREE_PATCH_VERTICAL or NPATCH_THREE_PATCH_HORIZONTAL
};

// Results of the maths that hands out plain arrays.
struct float3 {
    float v[3];
};
struct float16 {
    float v[16];
};

// Locations a shader keeps for the layer's own uniforms and attributes (SHADER_LOC_*).
constexpr int RL_SHADER_LOCS = 32;
// A linked GLSL program; id 0 is none. locs (RL_SHADER_LOCS entries) belong to the shader.
struct Shader {
    unsigned int id;
    int *locs;
};

// Maps of a material (MATERIAL_MAP_*).
constexpr int RL_MATERIAL_MAPS = 12;
struct MaterialMap {
    Texture2D texture;
    Color color;
    float value;
};
// A shader and its maps (RL_MATERIAL_MAPS of them, owned by the material); the shader and the
// textures are only referred to.
struct Material {
    Shader shader;
    MaterialMap *maps;
    float params[4];
};

// Triangles in memory, with what they were uploaded as: vaoId is the layer's number for the
// uploaded mesh (0: not uploaded) and vboId its buffers (RL_MESH_BUFFERS of them). Every array
// belongs to the mesh; indices may be absent (then the vertices run in threes).
constexpr int RL_MESH_BUFFERS = 9;
struct Mesh {
    int vertexCount;
    int triangleCount;
    float *vertices;    // 3 per vertex
    float *texcoords;   // 2 per vertex
    float *texcoords2;  // 2 per vertex
    float *normals;     // 3 per vertex
    float *tangents;    // 4 per vertex
    unsigned char *colors;   // 4 per vertex
    unsigned short *indices;  // 3 per triangle
    float *animVertices;
    float *animNormals;
    unsigned char *boneIds;
    float *boneWeights;
    Matrix *boneMatrices;
    int boneCount;
    unsigned int vaoId;
    unsigned int *vboId;
};

struct Transform {
    Vector3 translation;
    Quaternion rotation;
    Vector3 scale;
};

struct BoneInfo {
    char name[32];
    int parent;
};

// Meshes with their materials (meshMaterial: each mesh's material) and, for a skinned model, its
// skeleton: the bones, their bind pose, the pose now and the matrices drawn with.
struct Model {
    Matrix transform;
    int meshCount;
    int materialCount;
    Mesh *meshes;
    Material *materials;
    int *meshMaterial;
    int boneCount;
    BoneInfo *bones;
    Transform *bindPose;
    Transform *currentPose;
    Matrix *boneMatrices;
};

// The poses of a skeleton, frame by frame (framePoses[frame][bone]).
struct ModelAnimation {
    int boneCount;
    int frameCount;
    BoneInfo *bones;
    Transform **framePoses;
    char name[32];
};

// Samples in memory: frameCount frames of channels samples, each sampleSize bits (8, 16 or 32,
// the last as floats).
struct Wave {
    unsigned int frameCount;
    unsigned int sampleRate;
    unsigned int sampleSize;
    unsigned int channels;
    void *data;
};

// ---- numbers ----

enum ConfigFlags {
    FLAG_VSYNC_HINT = 0x00000040,
    FLAG_FULLSCREEN_MODE = 0x00000002,
    FLAG_WINDOW_RESIZABLE = 0x00000004,
    FLAG_WINDOW_UNDECORATED = 0x00000008,
    FLAG_WINDOW_HIDDEN = 0x00000080,
    FLAG_WINDOW_MINIMIZED = 0x00000200,
    FLAG_WINDOW_MAXIMIZED = 0x00000400,
    FLAG_WINDOW_UNFOCUSED = 0x00000800,
    FLAG_WINDOW_TOPMOST = 0x00001000,
    FLAG_WINDOW_ALWAYS_RUN = 0x00000100,
    FLAG_WINDOW_TRANSPARENT = 0x00000010,
    FLAG_WINDOW_HIGHDPI = 0x00002000,
    FLAG_MSAA_4X_HINT = 0x00000020,
};

enum KeyboardKey {
    KEY_NULL = 0,
    KEY_APOSTROPHE = 39,
    KEY_COMMA = 44,
    KEY_MINUS = 45,
    KEY_PERIOD = 46,
    KEY_SLASH = 47,
    KEY_ZERO = 48,
    KEY_ONE = 49,
    KEY_TWO = 50,
    KEY_THREE = 51,
    KEY_FOUR = 52,
    KEY_FIVE = 53,
    KEY_SIX = 54,
    KEY_SEVEN = 55,
    KEY_EIGHT = 56,
    KEY_NINE = 57,
    KEY_SEMICOLON = 59,
    KEY_EQUAL = 61,
    KEY_A = 65,
    KEY_B = 66,
    KEY_C = 67,
    KEY_D = 68,
    KEY_E = 69,
    KEY_F = 70,
    KEY_G = 71,
    KEY_H = 72,
    KEY_I = 73,
    KEY_J = 74,
    KEY_K = 75,
    KEY_L = 76,
    KEY_M = 77,
    KEY_N = 78,
    KEY_O = 79,
    KEY_P = 80,
    KEY_Q = 81,
    KEY_R = 82,
    KEY_S = 83,
    KEY_T = 84,
    KEY_U = 85,
    KEY_V = 86,
    KEY_W = 87,
    KEY_X = 88,
    KEY_Y = 89,
    KEY_Z = 90,
    KEY_LEFT_BRACKET = 91,
    KEY_BACKSLASH = 92,
    KEY_RIGHT_BRACKET = 93,
    KEY_GRAVE = 96,
    KEY_SPACE = 32,
    KEY_ESCAPE = 256,
    KEY_ENTER = 257,
    KEY_TAB = 258,
    KEY_BACKSPACE = 259,
    KEY_INSERT = 260,
    KEY_DELETE = 261,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
    KEY_PAGE_UP = 266,
    KEY_PAGE_DOWN = 267,
    KEY_HOME = 268,
    KEY_END = 269,
    KEY_CAPS_LOCK = 280,
    KEY_SCROLL_LOCK = 281,
    KEY_NUM_LOCK = 282,
    KEY_PRINT_SCREEN = 283,
    KEY_PAUSE = 284,
    KEY_F1 = 290,
    KEY_F2 = 291,
    KEY_F3 = 292,
    KEY_F4 = 293,
    KEY_F5 = 294,
    KEY_F6 = 295,
    KEY_F7 = 296,
    KEY_F8 = 297,
    KEY_F9 = 298,
    KEY_F10 = 299,
    KEY_F11 = 300,
    KEY_F12 = 301,
    KEY_LEFT_SHIFT = 340,
    KEY_LEFT_CONTROL = 341,
    KEY_LEFT_ALT = 342,
    KEY_LEFT_SUPER = 343,
    KEY_RIGHT_SHIFT = 344,
    KEY_RIGHT_CONTROL = 345,
    KEY_RIGHT_ALT = 346,
    KEY_RIGHT_SUPER = 347,
    KEY_KB_MENU = 348,
    KEY_KP_0 = 320,
    KEY_KP_1 = 321,
    KEY_KP_2 = 322,
    KEY_KP_3 = 323,
    KEY_KP_4 = 324,
    KEY_KP_5 = 325,
    KEY_KP_6 = 326,
    KEY_KP_7 = 327,
    KEY_KP_8 = 328,
    KEY_KP_9 = 329,
    KEY_KP_DECIMAL = 330,
    KEY_KP_DIVIDE = 331,
    KEY_KP_MULTIPLY = 332,
    KEY_KP_SUBTRACT = 333,
    KEY_KP_ADD = 334,
    KEY_KP_ENTER = 335,
    KEY_KP_EQUAL = 336,
};
// Key numbers run below this; the layer keeps one state per number.
constexpr int RL_KEY_COUNT = 512;

enum MouseButton {
    MOUSE_BUTTON_LEFT = 0,
    MOUSE_BUTTON_RIGHT = 1,
    MOUSE_BUTTON_MIDDLE = 2,
    MOUSE_BUTTON_SIDE = 3,
    MOUSE_BUTTON_EXTRA = 4,
    MOUSE_BUTTON_FORWARD = 5,
    MOUSE_BUTTON_BACK = 6,
};

enum MouseCursor {
    MOUSE_CURSOR_DEFAULT = 0,
    MOUSE_CURSOR_ARROW = 1,
    MOUSE_CURSOR_IBEAM = 2,
    MOUSE_CURSOR_CROSSHAIR = 3,
    MOUSE_CURSOR_POINTING_HAND = 4,
    MOUSE_CURSOR_RESIZE_EW = 5,
    MOUSE_CURSOR_RESIZE_NS = 6,
    MOUSE_CURSOR_RESIZE_NWSE = 7,
    MOUSE_CURSOR_RESIZE_NESW = 8,
    MOUSE_CURSOR_RESIZE_ALL = 9,
    MOUSE_CURSOR_NOT_ALLOWED = 10,
};

enum PixelFormat {
    PIXELFORMAT_UNCOMPRESSED_GRAYSCALE = 1,
    PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA = 2,
    PIXELFORMAT_UNCOMPRESSED_R5G6B5 = 3,
    PIXELFORMAT_UNCOMPRESSED_R8G8B8 = 4,
    PIXELFORMAT_UNCOMPRESSED_R5G5B5A1 = 5,
    PIXELFORMAT_UNCOMPRESSED_R4G4B4A4 = 6,
    PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 = 7,
    PIXELFORMAT_UNCOMPRESSED_R32 = 8,
    PIXELFORMAT_UNCOMPRESSED_R32G32B32 = 9,
    PIXELFORMAT_UNCOMPRESSED_R32G32B32A32 = 10,
    PIXELFORMAT_UNCOMPRESSED_R16 = 11,
    PIXELFORMAT_UNCOMPRESSED_R16G16B16 = 12,
    PIXELFORMAT_UNCOMPRESSED_R16G16B16A16 = 13,
    PIXELFORMAT_COMPRESSED_DXT1_RGB = 14,
    PIXELFORMAT_COMPRESSED_DXT1_RGBA = 15,
    PIXELFORMAT_COMPRESSED_DXT3_RGBA = 16,
    PIXELFORMAT_COMPRESSED_DXT5_RGBA = 17,
    PIXELFORMAT_COMPRESSED_ETC1_RGB = 18,
    PIXELFORMAT_COMPRESSED_ETC2_RGB = 19,
    PIXELFORMAT_COMPRESSED_ETC2_EAC_RGBA = 20,
    PIXELFORMAT_COMPRESSED_PVRT_RGB = 21,
    PIXELFORMAT_COMPRESSED_PVRT_RGBA = 22,
    PIXELFORMAT_COMPRESSED_ASTC_4x4_RGBA = 23,
    PIXELFORMAT_COMPRESSED_ASTC_8x8_RGBA = 24,
};

enum TextureFilter {
    TEXTURE_FILTER_POINT = 0,
    TEXTURE_FILTER_BILINEAR = 1,
    TEXTURE_FILTER_TRILINEAR = 2,
    TEXTURE_FILTER_ANISOTROPIC_4X = 3,
    TEXTURE_FILTER_ANISOTROPIC_8X = 4,
    TEXTURE_FILTER_ANISOTROPIC_16X = 5,
};

enum CameraProjection { CAMERA_PERSPECTIVE = 0, CAMERA_ORTHOGRAPHIC = 1 };

enum CameraMode { CAMERA_CUSTOM = 0, CAMERA_FREE = 1, CAMERA_ORBITAL = 2, CAMERA_FIRST_PERSON = 3, CAMERA_THIRD_PERSON = 4 };

enum NPatchLayout { NPATCH_NINE_PATCH = 0, NPATCH_THREE_PATCH_VERTICAL = 1, NPATCH_THREE_PATCH_HORIZONTAL = 2 };

enum MaterialMapIndex {
    MATERIAL_MAP_ALBEDO = 0,
    MATERIAL_MAP_METALNESS = 1,
    MATERIAL_MAP_NORMAL = 2,
    MATERIAL_MAP_ROUGHNESS = 3,
    MATERIAL_MAP_OCCLUSION = 4,
    MATERIAL_MAP_EMISSION = 5,
    MATERIAL_MAP_HEIGHT = 6,
    MATERIAL_MAP_CUBEMAP = 7,
    MATERIAL_MAP_IRRADIANCE = 8,
    MATERIAL_MAP_PREFILTER = 9,
    MATERIAL_MAP_BRDF = 10,
};

enum ShaderLocationIndex {
    SHADER_LOC_VERTEX_POSITION = 0,
    SHADER_LOC_VERTEX_TEXCOORD01 = 1,
    SHADER_LOC_VERTEX_TEXCOORD02 = 2,
    SHADER_LOC_VERTEX_NORMAL = 3,
    SHADER_LOC_VERTEX_TANGENT = 4,
    SHADER_LOC_VERTEX_COLOR = 5,
    SHADER_LOC_MATRIX_MVP = 6,
    SHADER_LOC_MATRIX_VIEW = 7,
    SHADER_LOC_MATRIX_PROJECTION = 8,
    SHADER_LOC_MATRIX_MODEL = 9,
    SHADER_LOC_MATRIX_NORMAL = 10,
    SHADER_LOC_VECTOR_VIEW = 11,
    SHADER_LOC_COLOR_DIFFUSE = 12,
    SHADER_LOC_COLOR_SPECULAR = 13,
    SHADER_LOC_COLOR_AMBIENT = 14,
    SHADER_LOC_MAP_ALBEDO = 15,
};

enum ShaderUniformDataType {
    SHADER_UNIFORM_FLOAT = 0,
    SHADER_UNIFORM_VEC2 = 1,
    SHADER_UNIFORM_VEC3 = 2,
    SHADER_UNIFORM_VEC4 = 3,
    SHADER_UNIFORM_INT = 4,
    SHADER_UNIFORM_IVEC2 = 5,
    SHADER_UNIFORM_IVEC3 = 6,
    SHADER_UNIFORM_IVEC4 = 7,
    SHADER_UNIFORM_UINT = 8,
    SHADER_UNIFORM_UIVEC2 = 9,
    SHADER_UNIFORM_UIVEC3 = 10,
    SHADER_UNIFORM_UIVEC4 = 11,
    SHADER_UNIFORM_SAMPLER2D = 12,
};

enum TraceLogLevel { LOG_ALL = 0, LOG_TRACE, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERROR, LOG_FATAL, LOG_NONE };

enum TextureWrap {
    TEXTURE_WRAP_REPEAT = 0,
    TEXTURE_WRAP_CLAMP = 1,
    TEXTURE_WRAP_MIRROR_REPEAT = 2,
    TEXTURE_WRAP_MIRROR_CLAMP = 3,
};

enum BlendMode {
    BLEND_ALPHA = 0,
    BLEND_ADDITIVE = 1,
    BLEND_MULTIPLIED = 2,
    BLEND_ADD_COLORS = 3,
    BLEND_SUBTRACT_COLORS = 4,
    BLEND_ALPHA_PREMULTIPLY = 5,
    BLEND_CUSTOM = 6,
    BLEND_CUSTOM_SEPARATE = 7,
};

// Primitive kinds of rlBegin.
constexpr int RL_LINES = 0x0001;
constexpr int RL_TRIANGLES = 0x0004;
constexpr int RL_QUADS = 0x0007;

// GL blend factors and equations for rlSetBlendFactors (the GL numbers themselves).
constexpr int RL_ZERO = 0;
constexpr int RL_ONE = 1;
constexpr int RL_SRC_COLOR = 0x0300;
constexpr int RL_ONE_MINUS_SRC_COLOR = 0x0301;
constexpr int RL_SRC_ALPHA = 0x0302;
constexpr int RL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr int RL_DST_ALPHA = 0x0304;
constexpr int RL_ONE_MINUS_DST_ALPHA = 0x0305;
constexpr int RL_DST_COLOR = 0x0306;
constexpr int RL_ONE_MINUS_DST_COLOR = 0x0307;
constexpr int RL_FUNC_ADD = 0x8006;
constexpr int RL_FUNC_SUBTRACT = 0x800A;
constexpr int RL_FUNC_REVERSE_SUBTRACT = 0x800B;

// ---- colours ----

constexpr Color LIGHTGRAY{200, 200, 200, 255};
constexpr Color GRAY{130, 130, 130, 255};
constexpr Color DARKGRAY{80, 80, 80, 255};
constexpr Color YELLOW{253, 249, 0, 255};
constexpr Color GOLD{255, 203, 0, 255};
constexpr Color ORANGE{255, 161, 0, 255};
constexpr Color PINK{255, 109, 194, 255};
constexpr Color RED{230, 41, 55, 255};
constexpr Color MAROON{190, 33, 55, 255};
constexpr Color GREEN{0, 228, 48, 255};
constexpr Color LIME{0, 158, 47, 255};
constexpr Color DARKGREEN{0, 117, 44, 255};
constexpr Color SKYBLUE{102, 191, 255, 255};
constexpr Color BLUE{0, 121, 241, 255};
constexpr Color DARKBLUE{0, 82, 172, 255};
constexpr Color PURPLE{200, 122, 255, 255};
constexpr Color VIOLET{135, 60, 190, 255};
constexpr Color DARKPURPLE{112, 31, 126, 255};
constexpr Color BEIGE{211, 176, 131, 255};
constexpr Color BROWN{127, 106, 79, 255};
constexpr Color DARKBROWN{76, 63, 47, 255};
constexpr Color WHITE{255, 255, 255, 255};
constexpr Color BLACK{0, 0, 0, 255};
constexpr Color BLANK{0, 0, 0, 0};
constexpr Color MAGENTA{255, 0, 255, 255};
constexpr Color RAYWHITE{245, 245, 245, 255};

// ---- window (SDL2 with one OpenGL context) ----

// Flags for the next InitWindow (ConfigFlags ORed).
void SetConfigFlags(unsigned int flags);
// Opens the window and its GL context and looks up the GL functions. On failure the cause goes to
// standard error and IsWindowReady stays false.
void InitWindow(int width, int height, const char *title);
void CloseWindow();
bool IsWindowReady();
// True once the operator asked to close the window (no key closes it).
bool WindowShouldClose();
// The close request, once: true and cleared, so the program may ask before it quits (a window
// destroyed under the program keeps the request). rl_window_gone: the window was destroyed.
bool rl_close_take();
bool rl_window_gone();
// The display gone (its X server ended, the connection to it broke): nothing can be drawn or read
// any more, so the process ends with status 1 after one line on standard error. last, when set,
// runs first on the UI thread for what must not be lost; it must not touch the window.
void rl_on_display_gone(void (*last)());
bool IsWindowHidden();
bool IsWindowMinimized();
bool IsWindowMaximized();
bool IsWindowFocused();
bool IsWindowResized();
bool IsWindowState(unsigned int flag);
bool IsWindowFullscreen();
void SetWindowState(unsigned int flags);
void ClearWindowState(unsigned int flags);
void MaximizeWindow();
void MinimizeWindow();
void RestoreWindow();
void SetWindowTitle(const char *title);
void SetWindowPosition(int x, int y);
void SetWindowSize(int width, int height);
void SetWindowMinSize(int width, int height);
void SetWindowFocused();
// Window icon from an RGBA image.
void SetWindowIcon(Image image);
// The SDL window (an SDL_Window *), for the few callers that need SDL itself.
void *GetWindowHandle();
// Screen size: the window in screen coordinates; render size: its drawable in pixels.
int GetScreenWidth();
int GetScreenHeight();
int GetRenderWidth();
int GetRenderHeight();
Vector2 GetWindowPosition();
// Pixels per screen coordinate on each axis (1 on a plain display).
Vector2 GetWindowScaleDPI();
int GetCurrentMonitor();
int GetMonitorCount();
Vector2 GetMonitorPosition(int monitor);
int GetMonitorWidth(int monitor);
int GetMonitorHeight(int monitor);
int GetMonitorRefreshRate(int monitor);
// The monitor's size in millimetres, from its DPI (0 when the system does not know it).
int GetMonitorPhysicalWidth(int monitor);
int GetMonitorPhysicalHeight(int monitor);
const char *GetMonitorName(int monitor);

// ---- time and events ----

// Seconds since InitWindow (a monotonic clock).
double GetTime();
// Seconds the last frame took, from one EndDrawing to the next.
float GetFrameTime();
int GetFPS();
// Frame pacing of EndDrawing: 0 draws as fast as asked.
void SetTargetFPS(int fps);
// Reads every pending event into this frame's input state (EndDrawing does it too).
void PollInputEvents();
// Blocks until an event arrives or the timeout passes (milliseconds, <0 waits for ever).
void WaitEvents(int timeout_ms);
void WaitTime(double seconds);
// With event waiting on, EndDrawing blocks until an event comes instead of pacing.
void EnableEventWaiting();
void DisableEventWaiting();
void SwapScreenBuffer();

// What the events of this frame were, for a frame loop that paces itself: any input at all, a
// press or release of a key or button or typed text (a frame is owed at once), pointer motion,
// motion with a button held, the wheel, a change of the window's size.
struct rl_frame_events {
    bool input, press, motion, held, wheel, resized;
};
rl_frame_events rl_frame_events_get();

// ---- keyboard (edges come from events: a press and release in one frame both count) ----

bool IsKeyPressed(int key);
bool IsKeyPressedRepeat(int key);
bool IsKeyDown(int key);
bool IsKeyReleased(int key);
bool IsKeyUp(int key);
// The next key pressed this frame (queue order), 0 when none is left.
int GetKeyPressed();
// The next typed character (a Unicode code point) of this frame, 0 when none is left.
int GetCharPressed();
// No key closes the window: the exit key is ignored; kept for callers that set it.
void SetExitKey(int key);

// The key's name on the keyboard for a key that types a character ("a", "1", ";"), else null.
const char *GetKeyName(int key);

// ---- gamepads (the layer reads none: no pad is ever available) ----

bool IsGamepadAvailable(int gamepad);
const char *GetGamepadName(int gamepad);
int GetGamepadAxisCount(int gamepad);

// ---- random numbers (the layer's own generator, seeded from the clock until SetRandomSeed) ----

void SetRandomSeed(unsigned int seed);
// A value from min to max, both included (the two swapped when min is the larger).
int GetRandomValue(int min, int max);

// ---- mouse ----

bool IsMouseButtonPressed(int button);
bool IsMouseButtonDown(int button);
bool IsMouseButtonReleased(int button);
bool IsMouseButtonUp(int button);
// The window system's own time of this frame's press (or release) of a button, in its
// milliseconds (the X server's clock, which wraps: compare differences): when the operator
// pressed it, however late a slow frame read it. False when there was no such edge this frame or
// the video driver gives no time; the edge is then only known to have come by this frame.
bool rl_button_time(int button, bool release, uint32_t *ms);
int GetMouseX();
int GetMouseY();
Vector2 GetMousePosition();
Vector2 GetMouseDelta();
void SetMousePosition(int x, int y);
// The wheel moves of this frame, added up (y positive away from the operator).
float GetMouseWheelMove();
Vector2 GetMouseWheelMoveV();
void SetMouseCursor(int cursor);
// The pointer shape last set (0 the default).
int GetMouseCursor();
void ShowCursor();
void HideCursor();
bool IsCursorHidden();
bool IsCursorOnScreen();

// ---- touch (a plain window has only the pointer) ----

int GetTouchPointCount();
Vector2 GetTouchPosition(int index);
int GetTouchX();
int GetTouchY();
int GetTouchPointId(int index);

// ---- clipboard and dropped files ----

// The clipboard's text; the layer owns the returned text until the next call.
const char *GetClipboardText();
void SetClipboardText(const char *text);

struct FilePathList {
    unsigned int capacity;
    unsigned int count;
    char **paths;
};
// True when files were dropped on the window since the last LoadDroppedFiles.
bool IsFileDropped();
// The dropped paths, owned by the caller until UnloadDroppedFiles.
FilePathList LoadDroppedFiles();
void UnloadDroppedFiles(FilePathList files);

// ---- frame ----

void ClearBackground(Color color);
// Starts a frame: the projection of the render size, identity matrices, no scissor.
void BeginDrawing();
// Draws what is batched, swaps, paces to the target FPS and reads the next frame's events.
void EndDrawing();
// As EndDrawing, but without a swap: only the rectangle (pixels from the top-left) of the frame
// drawn is shown, the rest of the window keeps what it shows. For a frame drawn only there (under
// rlFrameClip); only where rlScreenShowsPart says so, else the rectangle is not shown.
void EndDrawingPart(int x, int y, int width, int height);
// The platform shows a part of a frame by itself (GLX's sub-buffer copy): a frame that redraws
// only a part needs no kept screen put back under it.
bool rlScreenShowsPart();
// Drawing in parts. A frame begun with BeginDrawingParts draws as one begun with BeginDrawing,
// but what it draws on the screen is held until EndDrawingParts, which compares it call by call
// with the frame shown before (every frame on the screen is recorded so: client/rl/rl_parts.h)
// and draws and shows only the rectangles that differ (at most k_parts_max), or nothing when none
// do. It draws the whole frame when most of the screen differs, when no frame of its size came
// before, when the platform can neither show a part by itself nor keep the screen, and from the
// point where the frame could not wait: it read the screen, changed a texture it had drawn, or
// drew in 3-D or with a shader on the screen. Render textures are drawn at once, as always.
constexpr int k_parts_max = 8;
struct rl_parts_shown {
    int rects = 0;        // rectangles drawn and shown (1 for the whole screen)
    bool whole = false;   // the whole screen
    int64_t pixels = 0;   // pixels drawn
    int rect[k_parts_max][4] = {};  // x, y, width, height of each, pixels from the top-left
};
void BeginDrawingParts();
rl_parts_shown EndDrawingParts();
// The next frame drawn in parts is drawn whole (the window may show something else now).
void rlPartsForget();
// Between frames: frees the drawing batch and the held frame, grown to the largest frame drawn
// (a window of many vertices since closed), keeping only the frame shown before; the next frame
// grows them again to what it needs.
void rlFreeSpare();
// The pieces from here on belong to the run of this key (a window, the taskbar), until the next.
void rlPartsRun(uint64_t key);
// The next vertices start a piece of their own (each drawing call of the client: vcr.h).
void rlPieceNext();
void BeginMode2D(Camera2D camera);
void EndMode2D();
void BeginTextureMode(RenderTexture2D target);
void EndTextureMode();
// Scissor in whole pixels of the current target, from its top-left.
void BeginScissorMode(int x, int y, int width, int height);
void EndScissorMode();
void BeginBlendMode(int mode);
void EndBlendMode();
Matrix GetCameraMatrix2D(Camera2D camera);
Vector2 GetWorldToScreen2D(Vector2 position, Camera2D camera);
Vector2 GetScreenToWorld2D(Vector2 position, Camera2D camera);

// ---- shapes ----

void DrawPixel(int posX, int posY, Color color);
void DrawPixelV(Vector2 position, Color color);
void DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color);
void DrawLineV(Vector2 startPos, Vector2 endPos, Color color);
void DrawLineEx(Vector2 startPos, Vector2 endPos, float thick, Color color);
void DrawLineStrip(const Vector2 *points, int pointCount, Color color);
void DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color);
void DrawCircle(int centerX, int centerY, float radius, Color color);
void DrawCircleV(Vector2 center, float radius, Color color);
void DrawCircleLines(int centerX, int centerY, float radius, Color color);
void DrawCircleLinesV(Vector2 center, float radius, Color color);
void DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color);
void DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color);
void DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color);
void DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color);
void DrawRing(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
              Color color);
void DrawRectangle(int posX, int posY, int width, int height, Color color);
void DrawRectangleV(Vector2 position, Vector2 size, Color color);
void DrawRectangleRec(Rectangle rec, Color color);
void DrawRectanglePro(Rectangle rec, Vector2 origin, float rotation, Color color);
void DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom);
void DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right);
void DrawRectangleGradientEx(Rectangle rec, Color topLeft, Color bottomLeft, Color topRight, Color bottomRight);
void DrawRectangleLines(int posX, int posY, int width, int height, Color color);
void DrawRectangleLinesEx(Rectangle rec, float lineThick, Color color);
void DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color);
void DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color);
void DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color);
void DrawTriangleGradient(Vector2 v1, Vector2 v2, Vector2 v3, Color c1, Color c2, Color c3);
void DrawTriangleLinesEx(Vector2 v1, Vector2 v2, Vector2 v3, float lineThick, Color color);
// The first point is every triangle's; then each next point with the one before.
void DrawTriangleFan(const Vector2 *points, int pointCount, Color color);
// Each point with the two before it.
void DrawTriangleStrip(const Vector2 *points, int pointCount, Color color);
void DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color);
void DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color);
void DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color);
void DrawPolyLinesEx(Vector2 center, int sides, float radius, float rotation, float lineThick, Color color);
void DrawCircleGradient(int centerX, int centerY, float radius, Color inner, Color outer);
void DrawCircleLinesEx(Vector2 center, float radius, float lineThick, Color color);
void DrawCircleSectorLinesEx(Vector2 center, float radius, float startAngle, float endAngle, int segments,
                             float lineThick, Color color);
void DrawEllipseV(Vector2 center, float radiusH, float radiusV, Color color);
void DrawEllipseLinesV(Vector2 center, float radiusH, float radiusV, Color color);
void DrawEllipseLinesEx(Vector2 center, float radiusH, float radiusV, float lineThick, Color color);
void DrawRingLines(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
                   Color color);
void DrawRingLinesEx(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle,
                     int segments, float lineThick, Color color);
void DrawRectangleRoundedLines(Rectangle rec, float roundness, int segments, Color color);
// A line of dashes dashSize long with spaceSize between them.
void DrawLineDashed(Vector2 startPos, Vector2 endPos, int dashSize, int spaceSize, Color color);
// An S-curve (cubic ease in and out) from start to end.
void DrawLineBezier(Vector2 startPos, Vector2 endPos, float thick, Color color);
// Splines through arrays of points: B-spline (4 or more points), Catmull-Rom (4 or more), quadratic
// Bezier (3, 5, 7 ... points: start, control, end, control, end) and cubic Bezier (4, 7, 10 ...).
void DrawSplineBasis(const Vector2 *points, int pointCount, float thick, Color color);
void DrawSplineCatmullRom(const Vector2 *points, int pointCount, float thick, Color color);
void DrawSplineBezierQuadratic(const Vector2 *points, int pointCount, float thick, Color color);
void DrawSplineBezierCubic(const Vector2 *points, int pointCount, float thick, Color color);
void DrawSplineSegmentLinear(Vector2 p1, Vector2 p2, float thick, Color color);
void DrawSplineSegmentBasis(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float thick, Color color);
void DrawSplineSegmentCatmullRom(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float thick, Color color);
void DrawSplineSegmentBezierQuadratic(Vector2 p1, Vector2 c2, Vector2 p3, float thick, Color color);
void DrawSplineSegmentBezierCubic(Vector2 p1, Vector2 c2, Vector2 c3, Vector2 p4, float thick, Color color);
// The point at t (0 to 1) of one segment.
Vector2 GetSplinePointLinear(Vector2 startPos, Vector2 endPos, float t);
Vector2 GetSplinePointBasis(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float t);
Vector2 GetSplinePointCatmullRom(Vector2 p1, Vector2 p2, Vector2 p3, Vector2 p4, float t);
Vector2 GetSplinePointBezierQuadratic(Vector2 p1, Vector2 c2, Vector2 p3, float t);
Vector2 GetSplinePointBezierCubic(Vector2 p1, Vector2 c2, Vector2 c3, Vector2 p4, float t);
bool CheckCollisionPointRec(Vector2 point, Rectangle rec);
bool CheckCollisionRecs(Rectangle rec1, Rectangle rec2);
bool CheckCollisionCircles(Vector2 center1, float radius1, Vector2 center2, float radius2);
bool CheckCollisionCircleRec(Vector2 center, float radius, Rectangle rec);
// The circle touches the segment p1 .. p2.
bool CheckCollisionCircleLine(Vector2 center, float radius, Vector2 p1, Vector2 p2);
bool CheckCollisionPointCircle(Vector2 point, Vector2 center, float radius);
bool CheckCollisionPointTriangle(Vector2 point, Vector2 p1, Vector2 p2, Vector2 p3);
// The point lies within threshold pixels of the segment p1 .. p2.
bool CheckCollisionPointLine(Vector2 point, Vector2 p1, Vector2 p2, int threshold);
bool CheckCollisionPointPoly(Vector2 point, const Vector2 *points, int pointCount);
// Whether the segments cross; the crossing point into collisionPoint (when not null). Parallel
// segments never cross.
bool CheckCollisionLines(Vector2 startPos1, Vector2 endPos1, Vector2 startPos2, Vector2 endPos2,
                         Vector2 *collisionPoint);
Rectangle GetCollisionRec(Rectangle rec1, Rectangle rec2);

// ---- images (in memory) ----

// Image files are decoded only after their header's size passed the limits given (each side at
// most max_side, at most max_pixels pixels), so a small file declaring a huge picture allocates
// nothing. The size from the header: false for bytes that are no picture stb_image reads, or too
// large. The decode: RGBA pixels, none (data null) when the header is refused (a picture too large
// keeps its header's width and height), the bytes do not decode or the decoded size differs from
// the header's.
bool rl_image_header_size(const unsigned char *data, size_t size, int max_side, long long max_pixels, int *w, int *h);
Image rl_image_decode(const unsigned char *data, size_t size, int max_side, long long max_pixels);
// The layer's own loaders keep to 8192 per side and 16777216 pixels; LoadImage reads the file
// through LoadFileData.
constexpr int RL_IMAGE_SIDE = 8192;
constexpr long long RL_IMAGE_PIXELS = 16777216;
Image LoadImage(const char *fileName);
Image LoadImageFromMemory(const char *fileType, const unsigned char *fileData, int dataSize);
Image LoadImageFromTexture(Texture2D texture);
// The current frame buffer's pixels, top row first, RGBA.
Image LoadImageFromScreen();
Image GenImageColor(int width, int height, Color color);
Image ImageCopy(Image image);
void ImageFlipVertical(Image *image);
bool IsImageValid(Image image);
void UnloadImage(Image image);
bool ExportImage(Image image, const char *fileName);
Color GetImageColor(Image image, int x, int y);
int GetPixelDataSize(int width, int height, int format);

// ---- textures ----

Texture2D LoadTexture(const char *fileName);
Texture2D LoadTextureFromImage(Image image);
RenderTexture2D LoadRenderTexture(int width, int height);
// A render texture whose colour has that uncompressed pixel format (1 to 13); none when the driver
// cannot draw into that format.
RenderTexture2D LoadRenderTextureEx(int width, int height, int format);
// Makes the texture's smaller levels (mipmaps becomes their count) where the driver can.
void GenTextureMipmaps(Texture2D *texture);
bool IsTextureValid(Texture2D texture);
bool IsRenderTextureValid(RenderTexture2D target);
void UnloadTexture(Texture2D texture);
void UnloadRenderTexture(RenderTexture2D target);
// Replaces the whole texture's pixels (same format and size as the texture).
void UpdateTexture(Texture2D texture, const void *pixels);
void UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels);
void SetTextureFilter(Texture2D texture, int filter);
// Tells the layer the texture holds no transparent texel (its owner keeps it so): drawn with an
// opaque tint it skips blending. Forgotten when the texture is unloaded.
void rl_texture_opaque_set(Texture2D texture, bool opaque);
void SetTextureWrap(Texture2D texture, int wrap);
void DrawTexture(Texture2D texture, int posX, int posY, Color tint);
void DrawTextureV(Texture2D texture, Vector2 position, Color tint);
void DrawTextureEx(Texture2D texture, Vector2 position, float rotation, float scale, Color tint);
void DrawTextureRec(Texture2D texture, Rectangle source, Vector2 position, Color tint);
// Draws the source part of the texture into dest, turned by rotation degrees about origin
// (relative to dest's corner). A negative source width or height flips the picture.
void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation, Color tint);
// The source stretched into dest by its middle, its borders (left, top, right, bottom) kept.
void DrawTextureNPatch(Texture2D texture, NPatchInfo nPatchInfo, Rectangle dest, Vector2 origin, float rotation,
                       Color tint);

// ---- colour helpers ----

Color Fade(Color color, float alpha);
Color ColorAlpha(Color color, float alpha);
int ColorToInt(Color color);
Color GetColor(unsigned int hexValue);
Vector4 ColorNormalize(Color color);
bool ColorIsEqual(Color col1, Color col2);
Color ColorFromNormalized(Vector4 normalized);
// Hue (degrees), saturation and value (0 to 1).
Vector3 ColorToHSV(Color color);
Color ColorFromHSV(float hue, float saturation, float value);
Color ColorTint(Color color, Color tint);
// factor -1 (black) to 1 (white).
Color ColorBrightness(Color color, float factor);
// contrast -1 to 1.
Color ColorContrast(Color color, float contrast);
// src over dst, src tinted first.
Color ColorAlphaBlend(Color dst, Color src, Color tint);
Color ColorLerp(Color color1, Color color2, float factor);

// ---- fonts and text ----

// The built-in font (stb_easy_font's glyphs baked into a small atlas at first use).
Font GetFontDefault();
// Loads a TTF at fontSize pixels with the given code points (null: 32..126), baked with
// stb_truetype into one texture. A file that cannot be read gives the built-in font.
Font LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount);
Font LoadFont(const char *fileName);
// Fonts from elsewhere (an applet's files): stb_truetype is not made for font files nobody
// vouches for, so these are rasterised with FreeType, the same sizes and metrics otherwise. The
// file through LoadFileData; the built-in font when it cannot be read or baked. What a file says
// is checked before FreeType draws anything: each glyph's outline box before it is rendered (a
// glyph beyond a few times the size is kept blank), the count of glyphs asked for and their
// pixels in all, so a small file cannot hold the frame while huge glyphs are drawn and cleared.
constexpr int RL_FONT_GLYPHS_MAX = 8192;
constexpr long long RL_FONT_PIXELS_MAX = 33554432;  // of every glyph's image together
Font rl_font_load_foreign(const char *fileName, int fontSize, const int *codepoints, int codepointCount);
// The glyphs and the atlas image without a window (nothing uploaded); false for bytes that are no
// scalable font, more than RL_FONT_GLYPHS_MAX glyphs or more than RL_FONT_PIXELS_MAX pixels of
// glyphs. Free with rl_font_free_glyphs and UnloadImage.
bool rl_font_bake_foreign(const unsigned char *data, int size, int fontSize, const int *codepoints, int count,
                          Font *font, Image *atlas);
void rl_font_free_glyphs(Font *font);
Font LoadFontFromMemory(const char *fileType, const unsigned char *fileData, int dataSize, int fontSize,
                        const int *codepoints, int codepointCount);
// A font cut from an image: glyphs in rows, separated by the key colour, code points from
// firstChar on; the built-in font when the image holds none.
Font LoadFontFromImage(Image image, Color key, int firstChar);
bool IsFontValid(Font font);
void UnloadFont(Font font);
void DrawFPS(int posX, int posY);
// Text at the built-in font, fontSize pixels high.
void DrawText(const char *text, int posX, int posY, int fontSize, Color color);
void DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint);
void DrawTextCodepoint(Font font, int codepoint, Vector2 position, float fontSize, Color tint);
int MeasureText(const char *text, int fontSize);
// Text turned by rotation degrees about origin (relative to position).
void DrawTextPro(Font font, const char *text, Vector2 position, Vector2 origin, float rotation, float fontSize,
                 float spacing, Color tint);
void DrawTextCodepoints(Font font, const int *codepoints, int codepointCount, Vector2 position, float fontSize,
                        float spacing, Color tint);
Vector2 MeasureTextCodepoints(Font font, const int *codepoints, int length, float fontSize, float spacing);
// Code points in the UTF-8 text.
int GetCodepointCount(const char *text);
// The byte offset of search in text, -1 when it is not there.
int TextFindIndex(const char *text, const char *search);
bool TextIsEqual(const char *text1, const char *text2);
// The number at the start of the text (0 when there is none).
int TextToInteger(const char *text);
float TextToFloat(const char *text);
Vector2 MeasureTextEx(Font font, const char *text, float fontSize, float spacing);
// Index of the glyph of a code point, or of '?' (else 0) when the font lacks it.
int GetGlyphIndex(Font font, int codepoint);
GlyphInfo GetGlyphInfo(Font font, int codepoint);
Rectangle GetGlyphAtlasRec(Font font, int codepoint);
// The code point at text and its length in bytes (0x3f with length 1 for a broken sequence).
int GetCodepoint(const char *text, int *codepointSize);
int GetCodepointNext(const char *text, int *codepointSize);
const char *CodepointToUTF8(int codepoint, int *utf8Size);
unsigned int TextLength(const char *text);

// ---- files (rl_files.h), the layer's log line ----

#include "client/rl/rl_files.h"

// ---- rlgl-style calls: the batch, the matrix stack and raw vertices ----

// Draws what is batched now.
void rlDrawRenderBatchActive();
void rlMatrixMode(int mode);
void rlPushMatrix();
void rlPopMatrix();
void rlLoadIdentity();
void rlTranslatef(float x, float y, float z);
void rlRotatef(float angle, float x, float y, float z);
void rlScalef(float x, float y, float z);
void rlMultMatrixf(const float *matf);
void rlBegin(int mode);
void rlEnd();
void rlVertex2f(float x, float y);
void rlVertex2i(int x, int y);
void rlVertex3f(float x, float y, float z);
void rlTexCoord2f(float x, float y);
void rlNormal3f(float x, float y, float z);
void rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void rlColor4f(float x, float y, float z, float w);
// Texture of the following vertices (0: none, the plain white one).
void rlSetTexture(unsigned int id);
unsigned int rlGetTextureIdDefault();
void rlSetBlendMode(int mode);
void rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation);
void rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB,
                               int glEqAlpha);
void rlEnableScissorTest();
void rlDisableScissorTest();
// Scissor in GL's form: from the bottom-left of the target.
void rlScissor(int x, int y, int width, int height);
void rlUnloadTexture(unsigned int id);
// One quad of rlDrawQuads: its four corners in drawing order, their texture coordinates and
// one colour for all four.
struct rlQuad {
    Vector2 p[4];
    Vector2 uv[4];
    Color color;
};
// Appends the quads to the batch with one texture (0: the white one), through the modelview
// like rlVertex2f: many quads for one call, drawn together with the shapes around them.
void rlDrawQuads(unsigned int texture, const rlQuad *quads, int count);
// The texture solid shapes sample (the white texel) and its rectangle in it.
Texture2D GetShapesTexture();
Rectangle GetShapesTextureRectangle();
// Draws the batch and waits until the driver has finished every call (timing a frame's drawing).
void rlFinish();

// The window-picture cache's calls (client/toolkit/vcache.h). True when the driver offers every GL
// function they use; false names the first one it lacks in *missing ("glCopyTexSubImage2D").
// Needs an open window.
bool rlPictureCallsReady(const char **missing);
// Tests: the driver counts as lacking that GL function for the calls above (null or "": none).
void rlTestWithholdGl(const char *name);
// The largest texture side the driver takes (0 without a window).
int rlGetMaxTextureSize();
// The w x h RGBA pixels of what the target holds at (x, y), rows counted from its bottom (the batch
// is drawn first).
void rlReadScreenPixels(int x, int y, int width, int height, void *rgba);
// An unfilled w x h RGBA texture sampled nearest and clamped at its edges: its id, 0 when the
// driver gave none; *error is the driver's error after it (0 none).
unsigned int rlLoadPictureTexture(int width, int height, unsigned int *error);
// Copies w x h pixels of the target at (x, y), rows from its bottom, into the texture's corner;
// the driver's error (0 none).
unsigned int rlCopyScreenToTexture(unsigned int id, int x, int y, int width, int height);
// The frame clip on the screen, in pixels from its top-left (width or height 0: none): while set,
// drawing and clearing on the screen change only its pixels; render textures are not clipped.
void rlFrameClip(int x, int y, int width, int height);
// The screen kept between frames, for a frame that redraws only a part of it. Keep copies the
// screen's pixels in the rectangle (pixels from the top-left) before the swap, the whole screen
// while the kept copy is new or of another size; true when the copy then holds a whole frame.
// Put back draws the kept copy over the whole screen: false when there is none of its size.
bool rlScreenKeep(int x, int y, int width, int height);
bool rlScreenPutBack();
void rlScreenForget();
// The driver's error says it ran out of memory.
bool rlErrorIsOutOfMemory(unsigned int error);
// The scissor box in force (x, y from the target's bottom-left, width, height) and whether the
// scissor test is on.
void rlGetScissorBox(int box[4], bool *enabled);
Matrix rlGetMatrixModelview();
Matrix rlGetMatrixProjection();
