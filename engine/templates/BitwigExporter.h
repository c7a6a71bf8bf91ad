// A whole project as one Bitwig Studio ".multisample" file: a ZIP archive
// with "multisample.xml" and the rendered key samples at its root, tagged
// with the tagging dialog's category, creator and keywords.
#pragma once

#include "TemplateExporter.h"

#include "kv_filesystem.h"

class BitwigExporter : public TemplateExporter {
public:
    // archivePath: the ".multisample" file to write. templateFolder: where
    // the templates are read from (the program's resources when empty).
    BitwigExporter(KVprj* project, const QString& archivePath, const QString& templateFolder = QString());

    // The folder the key samples and the document are rendered into; removed
    // with the exporter.
    QString temporaryFolder() const { return temporaryFolder_.path(); }

protected:
    bool performExport() override;
    bool finish() override;

private:
    void buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key, int multisampleIndex);
    bool zipTempDir();

    KVstagingFolder temporaryFolder_;
};
