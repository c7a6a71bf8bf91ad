// Runs an archive export and kills itself, as kill -9 would, at the given step
// of the safe writer (two steps a file it writes: created, renaming), or with
// a negative step -n at the n-th write the system reports in the archive's
// folder (inside the archive's writing, whoever writes it); step 0 runs the
// export to its end.
//   kv_archive_export <bitwig|prophetx> <folder> <version> <step>
#include "archive_exports.h"

#include <QCoreApplication>

#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_stepsLeft{0};

void killAtStep(const char*)
{
    if (--g_stepsLeft == 0)
        ::kill(::getpid(), SIGKILL);
}

// Counts the writes reported in folder from now on on a thread of its own.
bool killAtWrite(const QString& folder, int n)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_MODIFY) < 0)
        return false;
    std::thread([watch, n] {
        alignas(inotify_event) char buffer[4096];
        int seen = 0;
        for (;;) {
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (++seen == n)
                    ::kill(::getpid(), SIGKILL);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }).detach();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    ArchiveFormat format;
    if (argc != 5 || !archiveFormatFromName(argv[1], &format)) {
        std::fprintf(stderr, "usage: kv_archive_export <bitwig|prophetx> <folder> <version> <step>\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int step = std::atoi(argv[4]);
    g_stepsLeft = step;
    if (step > 0)
        KVsafeFile_setTestPause(killAtStep);
    if (step < 0 && !killAtWrite(QFileInfo(archiveIn(format, folder)).absolutePath(), -step)) {
        std::fprintf(stderr, "the archive's folder cannot be watched\n");
        return 2;
    }
    QString error;
    if (!runArchiveExport(format, folder, std::atoi(argv[3]), &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
