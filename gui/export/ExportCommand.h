// The export command behind every entry of the "Export selected Project as
// ..." menu: it runs the writer of the entry's ExportEntry, proposes an export
// settings word and lets the user confirm it in the settings dialog, asks for
// the target, checks the free space, computes the key zones and runs the
// format's writer behind the progress dialog. It shows the writer's error, its
// note or nothing; a cancelled export shows nothing. Everything applies to
// the model's current project.
//
// The proposed word and the folder of the last export target are kept in the
// window-state file, so the next export (also after a restart) starts from
// them.
#pragma once

#include "ExportFormat.h"
#include "kv_export.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class KestrelvaneModel;
class QWidget;
struct KVprj;

class ExportCommand : public QObject {
    Q_OBJECT
public:
    // window: the parent of every dialog and message box, and of the command.
    ExportCommand(KestrelvaneModel* model, QWidget* window);
    ~ExportCommand() override;

    // Runs the export of the menu entry; its text (as shown) titles the
    // settings dialog and filters the save dialog, it never picks the writer.
    void exportSelectedProject(ExportEntry entry, const QString& entryText);

    // True when the volume of folder has room for what the export writes;
    // otherwise the user is told and false.
    bool checkFreeSpace(const QString& folder, const KVprj* project, ExportSettings word, const ExportFormat& format);
    // The same for a WAV or AIFF set named from nameTemplate in folder: its
    // files replace those of their names there one by one, so the room
    // needed is what the set adds to them and its largest file written beside
    // the file it replaces, compared with the free space exactly; a refusal
    // names it.
    bool checkSetFreeSpace(const QString& folder, const QString& nameTemplate, bool loopOnly, const KVprj* project,
                           ExportSettings word, const ExportFormat& format);
    // The Yamaha Montage export of the current project into filePath; reports
    // every outcome itself.
    void testMontageExport(const QString& filePath, ExportSettings word);

    ExportSettings exportSettings() const { return exportSettings_; }
    QString lastExportFolder() const { return lastExportFolder_; }

    // The reference performance the Montage export builds on, beside the program.
    static QString montageTemplatePath();

    // Free bytes of the volume holding a folder (-1 when unknown); a test can
    // stand in for the disk.
    std::function<int64_t(const QString& folder)> freeSpace;

private:
    void proposeSettings(const ExportFormat& format, const KVprj* project);
    // True when folder's volume has room for `needed` bytes (UINT64_MAX: the
    // estimate failed on the file `unreadable` names), exactly for a set and
    // with 5 MiB allowed beyond the free space for the other exports;
    // otherwise the user is told, with the figures for a set, and false.
    bool hasRoomFor(const QString& folder, uint64_t needed, const std::string& unreadable, bool forSet);
    // The folder the file and folder choosers start in: the last export's, or
    // the data folder when that no longer exists.
    QString startFolder() const;
    void rememberFolder(const QString& folder);
    void saveState() const;
    // The writer's outcome: its error, its note, or nothing.
    void showResult(KVexportResult result, const char* message);
    // Runs `write` on a copy of the project as a job of the facade, under a
    // progress dialog; `ended` gets the result on the window's thread. False
    // when it could not start (another job runs, no memory for the copy).
    using Writer = std::function<KVexportResult(KVprj* copy, char* message)>;
    using Ended = std::function<void(KVexportResult result, const char* message)>;
    bool startWriter(const KVprj* project, const QString& title, Writer write, Ended ended);
    void runWriter(ExportEntry entry, const QString& entryText, const KVprj* project, ExportSettings word,
                   const QString& target);
    void exportSet(ExportEntry entry, const KVprj* project, ExportSettings word);

    KestrelvaneModel* model_;
    QWidget* window_;
    ExportSettings exportSettings_ = 0;
    QString lastExportFolder_;
    // An export is being set up: its dialogs are open (their event loops run
    // a second click of an entry).
    bool settingUp_ = false;
};
