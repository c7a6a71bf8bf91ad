// The one file layer of the program.
//
// Records, project files and the settings file keep paths the way files made on
// Windows have them: folders joined with a backslash. On this platform a
// backslash is an ordinary file-name character, so every call that touches the
// file system goes through the functions here, which turn "\" into "/" first.
// Nothing else in the program calls fopen, rename, remove, mkdir or QFile with a
// record path directly.
//
// Whole files are written through KVsafeFile: a temporary file in the target's
// folder, flushed and synced with every result checked, then renamed over the
// target and the folder synced, so a failed write never damages the previous
// file and a finished one survives a crash of the machine.
#pragma once

#include <QString>

class QFile;
struct KVresult;

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Path texts.

// The path as the file system wants it: every "\" turned into "/".
std::string KVutil_localPath(const char* path);
std::string KVutil_localPath(const std::string& path);
// Joins folder and name with a backslash, the form stored in records.
std::string KVutil_joinPath(const char* folder, const char* name);

// Qt-side helpers. Record texts are UTF-8; a stored text that is not valid
// UTF-8 is taken as Latin-1.
QString KVutil_fromRecordText(const char* text);
QString KVutil_fromRecordText(const char* text, size_t fieldSize);
// Writes a QString into a fixed record field (UTF-8, cut at a character boundary).
int KVutil_toRecordText(const QString& text, char* field, size_t fieldSize);
// "\" to "/" (for the toolkit's file classes) and back (for display in the
// form the records use).
QString KVutil_toSlashPath(const QString& path);
QString KVutil_toBackslashPath(const QString& path);
// A record path as a QString usable with QFile and QDir.
QString KVutil_qtPath(const char* path);

// ---------------------------------------------------------------------------
// File-system calls. Paths may use either separator.

// Opens only regular files, in any mode: a folder, a named pipe, a device or
// a socket in path's place is refused without waiting, before anything is
// read or written, with the reason in *notAFile ("it is a named pipe, not a
// file") and errno EISDIR for a folder, EINVAL otherwise. A failed open leaves
// *notAFile empty and errno the system's. A regular file that another program
// holds a lease on (a Samba oplock, an NFS delegation) opens once the holder
// gives it back, as a plain open does; on a thread that never waits (below)
// it is refused at once instead, with errno EWOULDBLOCK and the reason
// KV_HELD_BY_ANOTHER_PROGRAM in *notAFile.
FILE* KVutil_fopen(const char* path, const char* mode, std::string* notAFile = nullptr);
// Makes every open of this layer on the calling thread (the window's) refuse a
// file another program holds a lease on at once rather than wait for the
// holder, up to the kernel's lease-break time (45 s): the holder is asked to
// give it back all the same, so the file opens when it is tried again.
// Whatever needs such a file read whole anyway reads it on a job.
void KVutil_neverWaitOnThisThread();
// The reason an open refused on that thread gives.
extern const char* const KV_HELD_BY_ANOTHER_PROGRAM;
// The same, failed with the reason: what the path names instead ("it is a
// named pipe, not a file") or the system's words ("Permission denied").
KVresult KVutil_openFile(const char* path, const char* mode, FILE** file);
// The same for the toolkit's file class: opens file on path for reading, a
// regular file only and without waiting; false with the reason (the layer's
// or the system's text). The QFile closes what it opened.
bool KVutil_openForReading(QFile* file, const char* path, std::string* reason);
bool KVutil_exists(const char* path);       // file or folder
bool KVutil_isDirectory(const char* path);
bool KVutil_removeFile(const char* path);   // true when gone afterwards
// Renames (moves) a file; replaces an existing target.
bool KVutil_renameFile(const char* from, const char* to);
// Creates a folder with its missing parents; true when it exists afterwards.
bool KVutil_makeDirectories(const char* path);
// Size of a file in bytes, -1 when it cannot be read.
int64_t KVutil_fileSize(const char* path);
// What tells one version of a file from another without reading it: device,
// inode, size and modification time. Our writers replace files by renaming a
// new one over them, which gives a new inode; an edit in place changes the
// modification time.
struct KVfileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const KVfileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const KVfileStamp& o) const { return !(*this == o); }
};
// False when path is not a regular file that can be looked at.
bool KVutil_fileStamp(const char* path, KVfileStamp* stamp);
// Names of the files (not folders) in a folder, sorted; empty when unreadable.
std::vector<std::string> KVutil_listFiles(const char* folder);
// Whether two paths name the same file: same device and inode when both exist,
// otherwise byte-equal normalised paths. Never case-insensitive.
bool KVutil_sameFile(const char* a, const char* b);
// Free bytes on the volume holding path (or its nearest existing parent); -1
// when unknown.
int64_t KVutil_freeSpace(const char* path);
// The volume's block (statvfs's f_frsize) for the same folder; 0 when unknown.
int64_t KVutil_volumeBlockSize(const char* path);
// What a file of fileBytes takes on a volume of that block: whole blocks
// (the bytes themselves with the block unknown).
uint64_t KVutil_bytesOnVolume(uint64_t fileBytes, int64_t blockSize);
// What replacing the file at path gives back of its volume: its size in whole
// blocks, or the blocks it holds when fewer (a sparse file); -1 when it is
// not a file that can be looked at.
int64_t KVutil_fileBytesOnVolume(const char* path, int64_t blockSize);
// Copies a regular file through KVsafeFile, a block at a time (any size, no
// whole-file buffer); a folder or device in from's place is refused. Message
// naming the file and the reason on failure.
bool KVutil_copyFile(const char* from, const char* to, char* message, size_t messageSize);
// Why path cannot be read as a file: empty when it is a regular file,
// otherwise the reason ("it is a folder, not a file", "it is a named pipe,
// not a file", the system's text).
std::string KVutil_notAFileReason(const char* path);

// ---------------------------------------------------------------------------
// Safe whole-file writing.

// Each writer's temporary file is its own, named after its target, the
// process and the call (".<name>.<pid>.<n>.kvtmp"), created new and locked
// before anything is written; the rename is the one step that touches the
// target, so two writers of one target end with one of their complete files
// and both succeed. The leftover of a writer that was killed (a temporary
// file nobody holds locked) is removed by the next write of the same target. A target that is a symbolic link is
// written through to the file it points to, keeping that file's permission
// bits (and owner where allowed); a target without write permission (also
// for root) or that is a folder is refused and left untouched. errorText()
// gives the reason in the system's words ("No space left on device").
class KVsafeFile {
public:
    KVsafeFile() = default;
    ~KVsafeFile(); // an uncommitted file is discarded
    KVsafeFile(const KVsafeFile&) = delete;
    KVsafeFile& operator=(const KVsafeFile&) = delete;

    // Creates the temporary file beside path (beside the file it links to).
    // Null when the target is refused or the file cannot be created;
    // errorText() then says why.
    FILE* open(const char* path);
    // For a writer of many files that cleared the leftovers beside all of
    // them at once (KVsafeFile_clearLeftoversOf): open() then leaves the
    // folder as it is, rather than list it again for each file.
    void setLeftoversCleared(bool cleared) { leftoversCleared_ = cleared; }
    FILE* file() const { return file_; }
    // Writes count bytes and remembers a failure (checked again at commit).
    // Both writers go a piece at a time (KVprogress_nextPiece): a cancel of
    // the calling thread's job fails the file at its next piece.
    bool write(const void* data, size_t count);
    // Writes the pieces in order with as few system calls as the kernel
    // allows and no copy through the stream's buffer: a large file's header,
    // data and trailer go to disk in one call. Failures are kept as write()'s.
    struct Piece {
        const void* data;
        size_t count;
    };
    bool writePieces(const Piece* pieces, size_t count);
    // Flushes and syncs the temporary file ahead of commit, so that the slow
    // part of many files' writing can run on several threads while they are
    // put in place in an order of the caller's. A failure removes the
    // temporary file and returns false with the previous target untouched.
    bool sync();
    // Flushes and syncs the temporary file (unless sync() did), renames it
    // over the target and syncs the folder; a job cancelled by then gives the
    // file up instead (the rename is its last piece). Any failure before the rename
    // removes the temporary file and returns false with the previous target
    // untouched; a folder that cannot be synced is reported too, with the new
    // file in place. syncFolder false leaves the folder's sync to the caller
    // (KVutil_syncFolder), once for a batch of files in one folder.
    bool commit(bool syncFolder = true);
    // Throws the temporary file away.
    void discard();
    const std::string& errorText() const { return error_; }
    const std::string& targetPath() const { return target_; }
    // The folder the file is renamed in (that of the file a link points to).
    std::string targetFolder() const;

private:
    FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;
    std::string error_;
    // False, the file failed for good, once the job was asked to stop.
    bool givenUpAtPiece();

    bool failed_ = false;
    bool synced_ = false;
    bool leftoversCleared_ = false;
    // Counts the bytes written; every kWritebackBytes starts them to disk
    // and waits for the range started the time before.
    void wroteOut(size_t bytes);
    uint64_t unsynced_ = 0; // bytes written since writeback was last started
    uint64_t written_ = 0;
    uint64_t startedTo_ = 0; // writeback started up to here
    uint64_t waitedTo_ = 0;  // and waited for up to here
    static constexpr uint64_t kWritebackBytes = 8u << 20;
};

// Removes the leftovers beside every target (each once its links are
// followed) in one listing of each folder: what a writer of many files in one
// folder calls once before it writes them with setLeftoversCleared(true), so
// that its writers neither list the folder once per file nor wait for one
// another to hold it alone.
void KVsafeFile_clearLeftoversOf(const std::vector<std::string>& targets);

// A private folder in the system's temporary folder where an export renders
// the files it then packs ("kestrelvane-staging-<pid>-XXXXXX/files"), removed with
// everything in it when the object goes. It is held locked for as long as it
// exists, so the folders of exports that were killed (nobody holds them) can
// be told from those of exports still at work, in this or another process:
// clearLeftovers() removes the former, and a finished export calls it.
class KVstagingFolder {
public:
    KVstagingFolder();
    ~KVstagingFolder();
    KVstagingFolder(const KVstagingFolder&) = delete;
    KVstagingFolder& operator=(const KVstagingFolder&) = delete;

    bool isValid() const { return lock_ >= 0; }
    QString path() const { return QString::fromStdString(path_); }
    // Why the folder could not be made, in the system's words.
    QString errorString() const { return QString::fromStdString(error_); }

    // Removes the staging folders of this user that no live export holds.
    static void clearLeftovers();

private:
    std::string root_; // holds the lock file and path_
    std::string path_;
    std::string error_;
    int lock_ = -1;
};

// Tests widen the windows between a writer's steps with a pause called at
// "created" (the temporary file exists, not yet locked) and "renaming", and
// that of an open of a leased file at "leased" (the file was found regular,
// the open that waits for the lease is next).
void KVsafeFile_setTestPause(void (*pause)(const char* stage));

// Benchmarks only: false leaves out the file's and folder's syncs, so the
// writer's own cost can be set beside a writer that does not sync.
void KVsafeFile_setSyncing(bool syncing);

// Makes the renames in a folder durable: until the folder itself is synced, a
// machine crash may bring back the old entries. False with the reason in
// error; a file system that cannot sync a folder at all counts as synced.
bool KVutil_syncFolder(const std::string& folder, std::string* error);

// Appends "\n\n" and the reason (a KVsafeFile's errorText()) to a writer's
// message; nothing when the reason is empty.
void KVutil_appendReason(char* message, size_t messageSize, const std::string& reason);

// Writes a whole file from memory through KVsafeFile. On failure the message
// names the file and the reason.
bool KVutil_writeWholeFile(const char* path, const void* data, size_t size,
                           char* message, size_t messageSize);
// Reads a whole regular file of at most maxSize bytes: a folder or device in
// its place, or a larger file than the caller expects, is refused before
// anything is allocated. False when it cannot be read, with the reason in
// reason when given.
bool KVutil_readWholeFile(const char* path, std::vector<uint8_t>* data, size_t maxSize,
                          std::string* reason = nullptr);
