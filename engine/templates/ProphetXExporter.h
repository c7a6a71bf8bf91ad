// A whole project as one Sequential Prophet X sample program: a ZIP archive
// in px/uNN/NN Category/ below the chosen root, holding one folder with the
// ".grp" program document and the rendered key samples of every layer.
#pragma once

#include "TemplateExporter.h"

#include "kv_filesystem.h"

class ProphetXExporter : public TemplateExporter {
public:
    // targetPath: the root followed by "/<NN. Name1_Name2>.zip".
    ProphetXExporter(KVprj* project, const QString& targetPath, const QString& templateFolder = QString());

    void setTargetFolders(const QString& categoryFolder, const QString& userBankFolder);

    // Every layer covers the same keys with the same zones.
    bool hasConsistentLayers();
    // The layers' velocity ranges overlap or leave a gap.
    bool hasVelocityOverlapOrGap() const;
    // The program folder already holds an entry with this program number.
    bool programNumberExists() const;

    QString programFolder() const;
    QString archivePath() const;
    QString documentName() const;
    QString archiveFolderName() const;

    // The pitch of a key, A = 440 Hz at key 69, with two decimals.
    static QString pitchHertz(int key);

protected:
    bool performExport() override;
    bool finish() override;

private:
    void buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key, int multisampleIndex);
    bool createTargetFolders();
    bool zipTempDir();
    QString fileName() const;

    KVstagingFolder temporaryFolder_;
    QString categoryFolder_;
    QString userBankFolder_;
};
