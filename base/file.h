// Whole files between the file system and memory, for the tools and the PNG files: reading a
// file and parsing it are separate steps, so every parser works on memory.
//
//   uint32_t size = 0;
//   uint8_t* bytes = File_ReadWhole("muck.dil", &size, error, sizeof error);   // Mem_Free
//   if (!bytes) Log_Printf("app: cannot read 'muck.dil': %s\n", error);
#pragma once
#include <cstddef>
#include <cstdint>

// A regular file of at most 4 GiB in a new heap block (Mem_Free; one byte even for an empty
// file) of *size bytes; null plus a reason without the path ("cannot open: …", "not a regular
// file", "larger than 4 GiB", "read failed: …").
uint8_t* File_ReadWhole(const char* path, uint32_t* size, char* error, uint32_t errorSize);
// size bytes to path, created or truncated; false plus a reason that names the path (a file
// that was created but not wholly written is removed).
bool File_WriteWhole(const char* path, const void* data, size_t size, char* error, uint32_t errorSize);
// path replaced whole: the bytes go to a part file of this writer's own beside it
// ("NAME.PID-N.part", created exclusively, never through a symbolic link), renamed over path when
// whole; false plus a reason that names the path, and path as it stood (the part file removed).
bool File_WriteReplacing(const char* path, const void* data, size_t size, char* error, uint32_t errorSize);
