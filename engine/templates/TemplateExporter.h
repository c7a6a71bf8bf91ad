// An exporter whose document is filled from two text templates beside the
// program: the document skeleton and the skeleton of one sample entry, with
// ###key### placeholders. It renders the key samples through the export
// pipeline, reads each rendered WAV's length and loop back, and writes the
// document in text mode (CR LF line ends on every platform), UTF-8, naming the
// rendered files by the very bytes of their names.
#pragma once

#include "BaseExporter.h"
#include "kv_export.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

struct KVmsl;
struct KVmsl_key;

// Replace every ###key### (case-sensitive) from left to right; the inserted
// text is not searched again.
void replaceTemplateText(QByteArray& buffer, const QString& key, const QString& text); // UTF-8
void replaceTemplateFloat(QByteArray& buffer, const QString& key, float value);         // "%.8f", C locale
void replaceTemplateInt(QByteArray& buffer, const QString& key, int value);
void replaceTemplateBytes(QByteArray& buffer, const QString& key, const QByteArray& bytes);

// Text for an XML attribute or element: & < > " ' escaped, CR and LF dropped.
QString KVxmlText(const QString& text);
// Text for a line-based document: CR and LF dropped.
QString KVlineText(const QString& text);
// A name that becomes one file, folder or entry name: "/", "\", ":" and
// control characters become "_". Empty, "." and ".." stay as they are: the
// caller refuses them (KVisUsableName).
QString KVsafeNamePart(const QString& name);
bool KVisUsableName(const QString& name);
// A file or folder name for a device's card (KVutil_cardFileName): the stem
// made card-safe and cut to leave room for the extension ("" or ".map" etc.).
QString KVcardName(const QString& stem, const QString& extension = QString());
// The name of a file for a card, its extension (after the last ".") kept.
QString KVcardFileName(const QString& fileName);
// Removes every attribute whose value is the placeholder of key, with the
// blank before it: ` name="###key###"`.
void removeTemplateAttribute(QByteArray& buffer, const QString& key);

class TemplateExporter : public BaseExporter {
public:
    TemplateExporter(KVprj* project, const QString& targetPath);

    // The whole file with every CR dropped; empty when it cannot be read.
    static QByteArray readFile(const QString& path);
    bool loadMainTemplate(const QString& path);
    bool loadSampleTemplate(const QString& path);
    bool hasTemplates() const { return !mainTemplate_.isEmpty() && !sampleTemplate_.isEmpty(); }

    // The program's "Resources" folder beside it, where the templates live.
    static QString resourceFolder();

protected:
    // Loads "<folder>/<main>" and "<folder>/<sample>" (folder: resourceFolder()
    // when empty).
    void loadTemplates(const QString& folder, const char* mainName, const char* sampleName);

    // Renders the listed multisamples (all when empty) as WAV files named by
    // nameTemplate into folder. False on failure (errorText set) or cancel.
    bool renderWavFiles(const QString& folder, const char* nameTemplate, const std::vector<int>& multisamples);
    // How the rendered files are named: Card for the exporters that write to a
    // device's card or into an archive a device unpacks.
    void setNameRule(KVnameRule rule) { nameRule_ = rule; }

    struct ReadBack {
        int frames = 0;
        int loopStart = -1;
        int loopEnd = -1;
    };
    // The rendered file's frame count and loop (0 and -1 when unreadable).
    static ReadBack readBack(const QString& path);
    // The rendered file's name for a key: the name template expanded, ".wav".
    QString wavName(int multisample, int key, const char* nameTemplate) const;

    // Calls build for every exported key: multisamples in the order given,
    // keys ascending, inside the key range, selected and with a sample.
    void forEachKey(const std::vector<int>& multisamples,
                    const std::function<void(const KVmsl&, const KVmsl_key&, int key, int multisample)>& build);

    // The keys every sample section of Bitwig, Deluge and Quantum fills first,
    // in this order: fileName (already escaped as the format needs), gain,
    // sampleStart, sampleStop (floats or integers), tune, keyHigh, keyLow,
    // keyRoot, velocityHigh, velocityLow.
    static void fillZone(QByteArray& section, const QString& fileName, const ReadBack& wav, bool floatPositions,
                         const KVmsl& multisample, const KVmsl_key& record, int key);
    // Drops low="0" and high="127" when the layer reaches the velocity ends.
    static void applyVelocityAttributes(QByteArray& section, const KVmsl& multisample);
    // name, generator, category, creator and keywordsSection; xml escapes.
    void fillDocumentHeader(QByteArray& document, bool xml) const;

    // Writes the document with CR LF line ends through a temporary file.
    // Refused, naming it, when a placeholder of the templates is left unfilled.
    bool writeDocument(const QString& path, const QByteArray& document);

    // Packs every file of folder (by name, case ignored) into the archive at
    // archivePath under entryName(file name), deflated at level (0: stored),
    // reporting progress with progressText. Cancel leaves no archive. False on
    // cancel or failure.
    bool packFolder(const QString& folder, const QString& archivePath, const QString& progressText,
                    const std::function<QString(const QString&)>& entryName, int level);

    QByteArray mainTemplate_;
    QByteArray sampleTemplate_;
    QByteArray sampleSections_;

private:
    KVnameRule nameRule_ = KVnameRule::Plain;
};
