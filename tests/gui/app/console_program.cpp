// A program with the console handling the real program takes first in main,
// for the console tests: it does what its argument names and writes to
// stderr as the program and its libraries do.
//   abort:            a line, then abort()
//   assert in flood:  a library thread writes in a loop; an assertion fails
//   throw:            an exception out of main
//   qFatal:           a fatal Qt message
//   no display:       the application object on a display that is not there
//   child:            a child process that writes to stderr once <go> exists,
//                     and then writes <done>, after this program has ended
//   quit in flood:    a library thread writes in a loop while main returns;
//                     main writes a line of its own, past the gate, first
#include "ApplicationStartup.h"

#include <QApplication>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <spawn.h>
#include <unistd.h>

extern char** environ;

extern "C" const char* __lsan_default_options()
{
    return "suppressions=" KV_LSAN_SUPPRESSIONS;
}

namespace {

std::atomic<long> g_floodLines{0};

// A library thread failing in a loop, as an audio library thread may once
// its server has gone. Left to run until the process ends.
void startFlood()
{
    std::thread([] {
        for (;;) {
            std::fprintf(stderr, "Expression 'self->capture.ready || self->playback.ready' failed\n");
            g_floodLines++;
        }
    }).detach();
}

void awaitFloodLines(long lines)
{
    const long until = g_floodLines.load() + lines;
    while (g_floodLines.load() < until)
        std::this_thread::yield();
}

} // namespace

int main(int argc, char** argv)
{
    KVapp_takeConsole();
    KVapp_catchTerminate();
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "abort") {
        std::fprintf(stderr, "the last words before an abort\n");
        std::abort();
    }
    if (what == "assert in flood") {
        startFlood();
        awaitFloodLines(1000);
        assert(!"the last words of an assertion");
    }
    if (what == "throw")
        throw std::runtime_error("the last words of a throw");
    if (what == "qFatal")
        qFatal("the last words of qFatal,\non two lines");
    if (what == "no display") {
        KVapp_setAttributes();
        QApplication application(argc, argv);
        return 0;
    }
    if (what == "child" && argc == 4) {
        const char* script = "while [ ! -e \"$1\" ]; do sleep 0.05; done; "
                             "echo 'the child writes after the program' >&2 && echo written > \"$2\"";
        char* const args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                              const_cast<char*>("sh"), argv[2], argv[3], nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, args, environ) != 0)
            return 2;
        std::fprintf(stderr, "the program ends\n");
        return 0;
    }
    if (what == "quit in flood") {
        startFlood();
        awaitFloodLines(1000);
        const char line[] = "main ends\n";
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
        awaitFloodLines(1000);
        return 0;
    }
    return 2;
}
