// The current multisample of a project as one Synthstrom Deluge synth preset:
// SYNTHS/SYNTnnn.XML below the chosen root (a Deluge card) and its key samples
// in SAMPLES/KVAN/SYNTnnn/.
#pragma once

#include "TemplateExporter.h"

class DelugeExporter : public TemplateExporter {
public:
    // targetPath: the root followed by "/SYNTnnn.XML".
    DelugeExporter(KVprj* project, const QString& targetPath, const QString& templateFolder = QString());

    QString documentPath() const;
    QString sampleFolder() const;

protected:
    bool performExport() override;

private:
    void buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key, int multisampleIndex);
    QString root() const;
    QString baseName() const;
};
