// Shared by the fuzz targets. The engine's readers take paths, so each input
// is put into a file that lives in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The path of an in-memory file holding exactly data (the same file on every
// call, rewritten each time).
const char* KVfuzz_inputPath(const uint8_t* data, size_t size);
// A folder for files a target writes; in memory where the system allows it,
// and removed when the program ends.
const std::string& KVfuzz_scratchFolder();
