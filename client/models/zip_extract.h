// Extracting a ZIP archive held in memory (stored and deflated entries, CRC-32 checked) into a
// folder, refusing unsafe paths, encrypted and zip64 archives and oversized entries; optionally
// only the part under the folder that holds a marker file. The caller lends the decompressor. Also
// making a path's parent folders and removing a folder tree without following links.
#pragma once

#include <cstddef>
#include <cstdint>

// Inflates in (n bytes) into out; the number of bytes produced (the entry is good only when that
// is expected).
typedef long (*zip_inflate_fn)(const uint8_t *in, size_t n, uint8_t *out, size_t expected);

// Writes the archive's files under dest (only those under the marker's folder, that folder taken
// off their names, when marker is given); the number written, or -1 with the reason in err.
// Files written before an error stay.
int zip_extract_all(const uint8_t *data, size_t size, const char *dest, const char *marker, zip_inflate_fn inflate,
                    char *err, size_t err_size);
// Makes every missing folder above path; -1 when one cannot be made or is no folder.
int zip_make_parents(const char *path);
// Removes a file or a folder tree; a symbolic link is removed itself, never followed. 0 when the
// path is gone (or never was), -1 when something stayed.
int zip_remove_tree(const char *path);
// The CRC-32 (reflected 0xEDB88320) of n bytes.
uint32_t zip_crc32(const uint8_t *p, size_t n);
