// The crash test's writer: writes the three targets in turn, each in its two
// versions, until a timer it arms at a random moment kills it as kill -9
// would (no clean-up of any kind runs).
//   kv_write_loop <folder> <seed> <longest delay in microseconds>
#include "kv_folders.h"
#include "kv_prefs.h"
#include "kv_write_versions.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/time.h>
#include <unistd.h>

static void killNow(int)
{
    ::kill(::getpid(), SIGKILL);
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::string folder = argv[1];
    KVinit_setFolders(folder.c_str(), folder.c_str());
    KVprefs_reset();
    KVprefs_setDefaults();

    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    const long longest = std::max(1L, std::strtol(argv[3], nullptr, 10));
    const long delay = 1 + static_cast<long>(random() % static_cast<unsigned long>(longest));
    std::signal(SIGALRM, killNow);
    itimerval timer{};
    timer.it_value.tv_sec = delay / 1000000;
    timer.it_value.tv_usec = delay % 1000000;
    if (::setitimer(ITIMER_REAL, &timer, nullptr) != 0)
        return 2;

    const KVwriteKind kinds[] = {KVwriteKind::Project, KVwriteKind::Settings, KVwriteKind::Wav};
    // Bounded, so a timer that never fires cannot leave the program running.
    for (int i = 0; i < 100000; ++i) {
        std::string message;
        if (!kvWriteVersion(kinds[i % 3], (i / 3) % 2, folder, &message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
    }
    return 3;
}
