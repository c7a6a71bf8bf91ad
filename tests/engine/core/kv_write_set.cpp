// Writes the file set of kv_write_set.h into a folder and kills itself, as
// kill -9 would, at the given step of the safe writer (two steps a file:
// created, renaming).
//   kv_write_set <folder> <step>
#include "kv_write_set.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<int> g_stepsLeft{0};

void killAtStep(const char*)
{
    if (--g_stepsLeft == 0)
        ::kill(::getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_write_set <folder> <step>\n");
        return 2;
    }
    g_stepsLeft = std::atoi(argv[2]);
    KVsafeFile_setTestPause(killAtStep);
    return writeSet(argv[1]) ? 0 : 1;
}
