// A small ZIP writer: entries collected in memory, then written by libzip
// straight into the safe writer's temporary file beside the target, which is
// synced and renamed over it as every other file the program writes (mode and
// owner of a replaced archive kept, links written through, leftovers of killed
// writers cleared). A cancelled or failed archive never reaches the target, so
// an older file there stays.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class ZipArchive {
public:
    // An empty archive.
    ZipArchive() = default;

    // Adds bytes under an entry name ("folder/name" with "/"; UTF-8 in the
    // archive) at a deflate level 0..9. False when the name could leave the
    // archive's root (absolute, empty part, "." or "..", "\").
    bool addFile(const QString& entryName, const QByteArray& bytes, int level);

    // Writes the archive to path (either separator), replacing any file
    // there only when the whole archive is written. False with errorText.
    bool save(const QString& path);

    const QString& errorText() const { return error_; }
    int count() const { return static_cast<int>(entries_.size()); }

    static bool isSafeEntryName(const QString& entryName);

private:
    struct Entry {
        QByteArray name;
        QByteArray bytes;
        int level;
    };
    std::vector<Entry> entries_;
    QString error_;
};
