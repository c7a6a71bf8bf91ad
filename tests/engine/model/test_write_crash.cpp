// Writers killed at random moments: every target is afterwards either its old
// or its new version, never a mix or nothing, and the next write leaves no
// temporary file behind. KV_CRASH_TRIALS sets the number of kills
// (scripts/crash_writes.sh runs many more than CI does).
#include "kv_folders.h"
#include "kv_prefs.h"
#include "kv_test_support.h"
#include "kv_write_versions.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const KVwriteKind kKinds[] = {KVwriteKind::Project, KVwriteKind::Settings, KVwriteKind::Wav};

int trialCount()
{
    const char* text = std::getenv("KV_CRASH_TRIALS");
    const int trials = text ? std::atoi(text) : 0;
    return trials > 0 ? trials : 30;
}

// Runs the writer until its timer kills it; the exit status.
int runWriter(const std::string& folder, unsigned seed, long longestDelay)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string seedText = std::to_string(seed);
        const std::string delayText = std::to_string(longestDelay);
        ::execl(KV_WRITE_LOOP, KV_WRITE_LOOP, folder.c_str(), seedText.c_str(), delayText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

TEST(WriteCrash, KilledWritersLeaveOldOrNewAndTheNextWriteCleansUp)
{
    KVtestDataFolder data;
    const std::string references = data.path() + "/references";
    const std::string folder = data.path() + "/targets";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(references)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));

    // Both versions of each target as the writers make them.
    QByteArray versions[3][2];
    std::string message;
    KVinit_setFolders(references.c_str(), references.c_str());
    for (int k = 0; k < 3; ++k) {
        for (int v = 0; v < 2; ++v) {
            ASSERT_TRUE(kvWriteVersion(kKinds[k], v, references, &message)) << message;
            versions[k][v] = kvReadFile(references + "/" + kvWriteTargetName(kKinds[k]));
            ASSERT_FALSE(versions[k][v].isEmpty());
        }
        ASSERT_NE(versions[k][0], versions[k][1]);
    }

    KVinit_setFolders(folder.c_str(), folder.c_str());
    QStringList targets;
    for (KVwriteKind kind : kKinds) {
        ASSERT_TRUE(kvWriteVersion(kind, 0, folder, &message)) << message;
        targets << QString::fromStdString(kvWriteTargetName(kind));
    }
    targets.sort();

    // A cycle of the three writes takes a few milliseconds; the kills land
    // anywhere in the first several cycles.
    const long longestDelay = 40000;
    const int trials = trialCount();
    std::mt19937 seeds(20240611u);
    int leftovers = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const unsigned seed = seeds();
        const int status = runWriter(folder, seed, longestDelay);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "trial " << trial << " (seed " << seed << "): the writer ended with status " << status;

        const QStringList present =
            QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (present != targets)
            ++leftovers;
        for (int k = 0; k < 3; ++k) {
            const QByteArray now = kvReadFile(folder + "/" + kvWriteTargetName(kKinds[k]));
            EXPECT_TRUE(now == versions[k][0] || now == versions[k][1])
                << "trial " << trial << " (seed " << seed << "): " << kvWriteTargetName(kKinds[k])
                << " is neither version (" << now.size() << " bytes)";
        }
        // The next write of each target takes its leftover with it.
        for (KVwriteKind kind : kKinds)
            ASSERT_TRUE(kvWriteVersion(kind, trial % 2, folder, &message)) << message;
        const QStringList after = QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        ASSERT_EQ(after.join(", ").toStdString(), targets.join(", ").toStdString())
            << "trial " << trial << " (seed " << seed << ")";
        if (HasFailure())
            break;
    }
    std::printf("%d of %d kills left a temporary file behind\n", leftovers, trials);
}

TEST(WriteCrash, WritersNameTheReasonAndKeepThePreviousFile)
{
    KVtestDataFolder data;
    const std::string folder = data.path();
    std::string message;
    for (KVwriteKind kind : {KVwriteKind::Project, KVwriteKind::Wav}) {
        SCOPED_TRACE(kvWriteTargetName(kind));
        ASSERT_TRUE(kvWriteVersion(kind, 0, folder, &message)) << message;
        const std::string target = folder + "/" + kvWriteTargetName(kind);
        const QByteArray before = kvReadFile(target);
        bool ok = true;
        // The file-size limit fails writes as a full disk does, with a reason of its own.
        ASSERT_TRUE(kvWithFileSizeLimit(4096, [&] { ok = kvWriteVersion(kind, 1, folder, &message); }));
        EXPECT_FALSE(ok);
        EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
        EXPECT_NE(message.find(kvWriteTargetName(kind)), std::string::npos) << message;
        EXPECT_EQ(kvReadFile(target), before);
    }
}
