// The layer's files: every file a loader of the layer reads goes through LoadFileData or
// LoadFileText, and every file it writes through SaveFileData or SaveFileText, so a caller can
// put callbacks in front of them (the applets' file guard does). The layer's log line, TraceLog,
// goes to standard error. UI thread for the callbacks; the plain reads and writes are thread-safe.
#pragma once

#include <cstddef>

// Callbacks in front of the file functions; null takes a callback away.
typedef unsigned char *(*LoadFileDataCallback)(const char *fileName, int *dataSize);
typedef char *(*LoadFileTextCallback)(const char *fileName);
typedef bool (*SaveFileDataCallback)(const char *fileName, void *data, int dataSize);
typedef bool (*SaveFileTextCallback)(const char *fileName, const char *text);
void SetLoadFileDataCallback(LoadFileDataCallback callback);
void SetLoadFileTextCallback(LoadFileTextCallback callback);
void SetSaveFileDataCallback(SaveFileDataCallback callback);
void SetSaveFileTextCallback(SaveFileTextCallback callback);

// The bytes of a file (the callback's when one is set), freed with UnloadFileData; null with the
// size 0 when it cannot be read.
unsigned char *LoadFileData(const char *fileName, int *dataSize);
void UnloadFileData(unsigned char *data);
// The text of a file with a terminating zero, freed with UnloadFileText; null when unreadable.
char *LoadFileText(const char *fileName);
void UnloadFileText(char *text);
// Writes (creates or replaces) the file; false when it cannot.
bool SaveFileData(const char *fileName, void *data, int dataSize);
bool SaveFileText(const char *fileName, const char *text);

// What the callbacks stand in front of: a plain file of at most max bytes read whole without
// waiting on a device or a pipe (malloc'd; null when it is none or larger), and a whole write.
unsigned char *rl_file_read(const char *path, size_t max, size_t *size);
// The same as a text with a terminating zero (at most max bytes before it).
char *rl_file_read_text(const char *path, size_t max);
bool rl_file_write(const char *path, const void *data, size_t size);

bool FileExists(const char *fileName);
bool DirectoryExists(const char *dirPath);
// Bytes of a plain file (0 when none); its change time in seconds since 1970 (0 when none).
int GetFileLength(const char *fileName);
long GetFileModTime(const char *fileName);
// The extension of the last part of a path with its dot (".png"), or null when it has none.
const char *GetFileExtension(const char *fileName);
const char *GetApplicationDirectory();

// One line to standard error: "[rl] " and the level's word (LOG_WARNING: "warning: ") before the
// formatted text. LOG_NONE and levels outside LOG_TRACE .. LOG_FATAL write nothing.
void TraceLog(int logLevel, const char *text, ...) __attribute__((format(printf, 2, 3)));
