/*
 * Both functions set up their resource on the first call, keep it in static state for later calls,
 * and abort if the system refuses.
 */
#include "kv_fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

const char* KVfuzz_inputPath(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("kv_fuzz_input", 0);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    // Emptying the file first matters: after a 10-byte input, a 4-byte one would otherwise keep 6
    // stale bytes at its end.
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("fuzz input");
        std::abort();
    }
    return path.c_str();
}

static std::string s_scratch;

static void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_scratch, ignored);
}

const std::string& KVfuzz_scratchFolder()
{
    if (s_scratch.empty()) {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        pattern += "/kv_fuzz_XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern then holds the real folder name.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        s_scratch = pattern;
        // Runs before s_scratch, constructed earlier, is destroyed.
        std::atexit(removeScratch);
    }
    return s_scratch;
}
