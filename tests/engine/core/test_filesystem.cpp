#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(FileLayer, BackslashesBecomeFolders)
{
    KVtestDataFolder data;
    const std::string recordPath = data.path() + "\\Sub\\take.wav";
    EXPECT_EQ(KVutil_localPath(recordPath), data.path() + "/Sub/take.wav");
    ASSERT_TRUE(KVutil_makeDirectories((data.path() + "\\Sub").c_str()));

    FILE* f = KVutil_fopen(recordPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);

    // The file is inside the named folder, not a file with a backslash in its name.
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(data.path() + "/Sub/take.wav")));
    EXPECT_EQ(QDir(QString::fromStdString(data.path())).entryList(QDir::Files), QStringList());
    EXPECT_EQ(KVutil_fileSize(recordPath.c_str()), 3);
    EXPECT_TRUE(KVutil_fileExists(recordPath.c_str()));
    EXPECT_EQ(KVutil_isFileReadable(recordPath.c_str()), 1);
    EXPECT_EQ(KVutil_listFiles((data.path() + "\\Sub").c_str()), std::vector<std::string>{"take.wav"});

    const std::string moved = data.path() + "\\Sub\\moved.wav";
    EXPECT_TRUE(KVutil_renameFile(recordPath.c_str(), moved.c_str()));
    EXPECT_FALSE(KVutil_exists(recordPath.c_str()));
    EXPECT_TRUE(KVutil_removeFile(moved.c_str()));
    EXPECT_FALSE(KVutil_exists(moved.c_str()));
    EXPECT_EQ(KVutil_fopen("", "rb"), nullptr);
    EXPECT_EQ(KVutil_fileSize((data.path() + "\\nothing").c_str()), -1);
}

TEST(FileLayer, WholeFileWriteGoesThroughTemporaryFile)
{
    KVtestDataFolder data;
    const std::string path = data.recordPath("out.bin");
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(path.c_str(), "first", 5, message, sizeof message)) << message;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KVutil_readWholeFile(path.c_str(), &bytes, 1 << 20));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");

    // Discarded (never committed) writes leave the target and no temporary file.
    {
        KVsafeFile out;
        ASSERT_NE(out.open(path.c_str()), nullptr);
        out.write("second", 6);
    }
    ASSERT_TRUE(KVutil_readWholeFile(path.c_str(), &bytes, 1 << 20));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
    EXPECT_EQ(QDir(QString::fromStdString(data.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"out.bin"});

    // A missing folder is reported with the file's name.
    const std::string missing = data.path() + "\\no\\such\\out.bin";
    EXPECT_FALSE(KVutil_writeWholeFile(missing.c_str(), "x", 1, message, sizeof message));
    EXPECT_NE(std::strstr(message, "out.bin"), nullptr) << message;
}

TEST(FileLayer, FailingWriteKeepsPreviousFile)
{
    KVtestDataFolder data;
    const std::string path = data.recordPath("big.bin");
    char message[KV_MSG_SIZE] = "";
    ASSERT_TRUE(KVutil_writeWholeFile(path.c_str(), "keep me", 7, message, sizeof message));

    std::vector<char> large(1 << 20, 'x');
    bool ok = true;
    ASSERT_TRUE(kvWithFileSizeLimit(4096, [&] {
        ok = KVutil_writeWholeFile(path.c_str(), large.data(), large.size(), message, sizeof message);
    }));

    EXPECT_FALSE(ok);
    EXPECT_NE(std::strstr(message, "big.bin"), nullptr) << message;
    // The reason too: the limit fails writes as a full disk does, with its own text.
    EXPECT_NE(std::strstr(message, std::strerror(EFBIG)), nullptr) << message;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KVutil_readWholeFile(path.c_str(), &bytes, 1 << 20));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
    EXPECT_EQ(QDir(QString::fromStdString(data.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"big.bin"});
}

TEST(FileLayer, SameFileIsDecidedByIdentityNotCase)
{
    KVtestDataFolder data;
    const std::string piano = data.recordPath("Piano.wav");
    const std::string lower = data.recordPath("piano.wav");
    char message[KV_MSG_SIZE];
    ASSERT_TRUE(KVutil_writeWholeFile(piano.c_str(), "a", 1, message, sizeof message));
    EXPECT_FALSE(KVutil_sameFile(piano.c_str(), lower.c_str()));
    EXPECT_TRUE(KVutil_sameFile(piano.c_str(), (data.path() + "/Piano.wav").c_str()));
    const std::string linked = data.localPath("link.wav");
    ASSERT_EQ(::link(KVutil_localPath(piano).c_str(), linked.c_str()), 0);
    EXPECT_TRUE(KVutil_sameFile(piano.c_str(), linked.c_str()));
    EXPECT_TRUE(KVutil_sameFile("x\\none", "x/none")); // neither exists: compared as paths
}

TEST(FileLayer, QtSideTextsAndPaths)
{
    EXPECT_EQ(KVutil_toSlashPath("C:\\a\\b"), QString("C:/a/b"));
    EXPECT_EQ(KVutil_toBackslashPath("/a/b"), QString("\\a\\b"));
    EXPECT_EQ(KVutil_fromRecordText("Kl\xc3\xa4nge"), QString::fromUtf8("Kl\xc3\xa4nge"));
    // Not valid UTF-8: taken as Latin-1.
    EXPECT_EQ(KVutil_fromRecordText("Kl\xe4nge"), QString::fromUtf8("Kl\xc3\xa4nge"));
    char field[6];
    EXPECT_EQ(KVutil_toRecordText(QString::fromUtf8("abcd\xc3\xa4"), field, sizeof field), 0);
    EXPECT_STREQ(field, "abcd");
    EXPECT_EQ(KVutil_qtPath("a\\b"), QString("a/b"));

    KVtestDataFolder data;
    EXPECT_GT(KVutil_freeSpace((data.path() + "\\not\\yet\\made").c_str()), 0);
}

// Whole-file reads and copies take regular files only, within a limit, and
// say why they refuse; a copy goes a block at a time, whatever the size.
TEST(FileLayer, WholeFileReadsAndCopiesTakeRegularFilesWithinALimit)
{
    KVtestDataFolder data;
    ASSERT_TRUE(KVutil_makeDirectories(data.recordPath("C 3.wav").c_str()));
    const std::string file = data.localPath("small.bin");
    ASSERT_TRUE(kvWriteFile(file, "0123456789"));
    const std::string fifo = data.localPath("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string path;
        size_t limit;
        const char* reason;
    } refusals[] = {
        {data.localPath("C 3.wav"), SIZE_MAX, "it is a folder, not a file"},
        {fifo, SIZE_MAX, "it is a named pipe, not a file"},
        {"/dev/null", SIZE_MAX, "it is a device, not a file"},
        {file, 9, "it is larger than 9 bytes"},
        {data.localPath("missing.bin"), SIZE_MAX, std::strerror(ENOENT)},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes{1, 2, 3};
        std::string reason;
        EXPECT_FALSE(KVutil_readWholeFile(c.path.c_str(), &bytes, c.limit, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(bytes.empty());
        if (c.limit != SIZE_MAX)
            continue;
        char message[KV_MSG_SIZE] = "";
        EXPECT_FALSE(KVutil_copyFile(c.path.c_str(), data.recordPath("copy.wav").c_str(), message, sizeof message));
        EXPECT_EQ(std::string(message), "Could not read the file \"" + c.path + "\": " + c.reason);
        EXPECT_FALSE(KVutil_exists(data.recordPath("copy.wav").c_str())) << "nothing written";
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(KVutil_readWholeFile(file.c_str(), &bytes, 10));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    // A folder opened for reading is refused by the file layer itself.
    EXPECT_EQ(KVutil_fopen(data.recordPath("C 3.wav").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    // So is a pipe or a device, in every mode and without waiting for the
    // pipe's other end; a regular file opens as before.
    int pipes = 0;
    for (const char* mode : {"rb", "r+b", "wb", "ab"}) {
        SCOPED_TRACE(mode);
        const std::string pipe = data.localPath("p c3 " + std::to_string(++pipes) + ".wav");
        EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe(pipe, [&] {
            std::string reason;
            EXPECT_EQ(KVutil_fopen(pipe.c_str(), mode, &reason), nullptr);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(reason, "it is a named pipe, not a file");
        }));
        std::string reason = "before";
        EXPECT_EQ(KVutil_fopen("/dev/null", mode, &reason), nullptr);
        EXPECT_EQ(reason, "it is a device, not a file");
        FILE* f = KVutil_fopen(file.c_str(), mode, &reason);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(reason, "");
        // Blocking again: a read or write waits as a file's does.
        EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);
        std::fclose(f);
        ASSERT_TRUE(kvWriteFile(file, "0123456789"));
    }

    // Copies across the copy's block size, and of nothing, arrive whole.
    for (const int size : {0, 1, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, 3 << 20}) {
        SCOPED_TRACE(size);
        QByteArray source(size, '\0');
        for (int i = 0; i < size; ++i)
            source[i] = static_cast<char>(i * 7 + i / 4099);
        ASSERT_TRUE(kvWriteFile(data.localPath("source.bin"), source));
        char message[KV_MSG_SIZE] = "";
        ASSERT_TRUE(KVutil_copyFile(data.recordPath("source.bin").c_str(), data.recordPath("copy.bin").c_str(),
                                    message, sizeof message))
            << message;
        EXPECT_EQ(kvReadFile(data.localPath("copy.bin")), source);
    }
}

namespace {

std::string g_leasedFile;
std::string g_pipeBeside;
KVleaseHolder* g_holder = nullptr;

// Lets the holder write back only once the file was looked at, before the
// open that waits for the lease: what was looked at is then older than what
// is read.
void writeBackNow(const char* stage)
{
    if (std::strcmp(stage, "leased") == 0)
        g_holder->writeBack();
}

} // namespace

// A regular file another program holds a lease on (a Samba oplock, an NFS
// delegation) opens in every mode once its holder gives it back, as a plain
// open does, and a read takes the file as the holder left it.
TEST(FileLayer, AFileUnderALeaseOpensOnceItsHolderGivesItBack)
{
    KVtestDataFolder data;
    g_leasedFile = data.localPath("leased.wav");
    const std::string& file = g_leasedFile;
    const struct {
        const char* what;
        int lease;
        const char* mode; // null: a whole-file read
        const char* onBreak;
        const char* after; // the file's contents afterwards
    } cases[] = {
        {"read under a write lease, the holder writing back", F_WRLCK, nullptr, " and more", "0123456789 and more"},
        {"opened to read", F_WRLCK, "rb", "", "0123456789"},
        {"opened to update under a read lease", F_RDLCK, "r+b", "", "0123456789"},
        {"replaced under a read lease", F_RDLCK, "wb", "", ""},
        {"appended to under a write lease", F_WRLCK, "ab", "!", "0123456789!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kvWriteFile(file, "0123456789"));
        KVleaseHolder holder(file, c.lease, c.onBreak, !c.mode);
        ASSERT_TRUE(holder.holding());
        if (!c.mode) {
            g_holder = &holder;
            KVsafeFile_setTestPause(writeBackNow);
            std::vector<uint8_t> bytes;
            std::string reason;
            EXPECT_TRUE(KVutil_readWholeFile(file.c_str(), &bytes, 1 << 20, &reason)) << reason;
            KVsafeFile_setTestPause(nullptr);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.after);
        } else {
            FILE* f = KVutil_fopen(file.c_str(), c.mode);
            EXPECT_NE(f, nullptr) << std::strerror(errno);
            if (f) {
                EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);
                std::fclose(f);
            }
        }
        EXPECT_TRUE(holder.gaveBack());
        EXPECT_EQ(kvReadFile(file), QByteArray(c.after));
    }
}

// On the window's thread no open waits for a holder: every way in refuses a
// leased file at once, naming the cause, and leaves it as it was; the holder
// has been asked all the same, so the file opens once it gave it back. The
// holder here gives the lease back only when told, after the opens returned:
// an open that waited would wait the kernel's whole lease-break time and
// then find the file, not the refusal.
TEST(FileLayer, AThreadThatNeverWaitsIsRefusedALeasedFileAtOnce)
{
    KVtestDataFolder data;
    const std::string file = data.localPath("held.txt");
    const struct {
        const char* what;
        int lease;
        std::function<std::string()> open; // the reason; empty when it opened
        bool readable; // told so by KVutil_isFileReadable
    } cases[] = {
        {"opened to read", F_WRLCK,
         [&] {
             std::string reason;
             FILE* f = KVutil_fopen(file.c_str(), "rb", &reason);
             if (f)
                 std::fclose(f);
             return f ? std::string() : reason;
         },
         true},
        {"opened to update under a read lease", F_RDLCK,
         [&] {
             FILE* f = nullptr;
             const KVresult opened = KVutil_openFile(file.c_str(), "r+b", &f);
             if (f)
                 std::fclose(f);
             return opened.message;
         },
         false},
        {"read whole", F_WRLCK,
         [&] {
             std::vector<uint8_t> bytes;
             std::string reason;
             return KVutil_readWholeFile(file.c_str(), &bytes, 1 << 20, &reason) ? std::string() : reason;
         },
         true},
        {"opened for the toolkit", F_WRLCK,
         [&] {
             QFile qfile;
             std::string reason;
             return KVutil_openForReading(&qfile, file.c_str(), &reason) ? std::string() : reason;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(kvWriteFile(file, "0123456789"));
        KVleaseHolder holder(file, c.lease, "", true);
        ASSERT_TRUE(holder.holding());
        std::string reason;
        int readable = -1;
        std::thread window([&] {
            KVutil_neverWaitOnThisThread();
            reason = c.open();
            if (c.readable)
                readable = KVutil_isFileReadable(file.c_str());
        });
        window.join();
        EXPECT_EQ(reason, KV_HELD_BY_ANOTHER_PROGRAM);
        if (c.readable) {
            EXPECT_EQ(readable, 1) << "it is there, and readable once given back";
        }
        holder.writeBack();
        EXPECT_TRUE(holder.gaveBack()) << "the holder was asked to give it back";
        EXPECT_EQ(kvReadFile(file), QByteArray("0123456789"));
        EXPECT_EQ(c.open(), "") << "given back, it opens";
    }
}

namespace {


// Puts the pipe in the leased file's place.
void replaceByPipe(const char* stage)
{
    if (std::strcmp(stage, "leased") == 0 && ::unlink(g_leasedFile.c_str()) == 0)
        ::link(g_pipeBeside.c_str(), g_leasedFile.c_str());
}

} // namespace

// A named pipe put in a leased file's place after the file was found regular
// is never opened: the open that waits for the lease opens the file that was
// looked at.
TEST(FileLayer, APipePutInALeasedFilesPlaceIsNotWaitedOn)
{
    KVtestDataFolder data;
    g_leasedFile = data.localPath("leased.wav");
    g_pipeBeside = data.localPath("pipe");
    ASSERT_TRUE(kvWriteFile(g_leasedFile, "0123456789"));
    KVleaseHolder holder(g_leasedFile, F_WRLCK);
    ASSERT_TRUE(holder.holding());
    KVsafeFile_setTestPause(replaceByPipe);
    std::vector<uint8_t> bytes;
    std::string reason;
    bool read = false;
    EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe(g_pipeBeside, [&] {
        read = KVutil_readWholeFile(g_leasedFile.c_str(), &bytes, 1 << 20, &reason);
    }));
    KVsafeFile_setTestPause(nullptr);
    EXPECT_TRUE(read) << reason;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
    EXPECT_TRUE(holder.gaveBack());
    struct stat st;
    ASSERT_EQ(::stat(g_leasedFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was put in place";
}
