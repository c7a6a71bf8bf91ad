// A whole project as one Waldorf Quantum / Iridium multisample map:
// samples/<name>/<name>.map below the chosen root, beside the rendered key
// samples of every layer. Loop points are fractions of the sample length.
#pragma once

#include "TemplateExporter.h"

class QuantumExporter : public TemplateExporter {
public:
    // targetPath: the root followed by "/<name>.map".
    QuantumExporter(KVprj* project, const QString& targetPath, const QString& templateFolder = QString());

    QString documentPath() const;
    QString sampleFolder() const;

protected:
    bool performExport() override;

private:
    void buildSampleSection(const KVmsl& multisample, const KVmsl_key& record, int key, int multisampleIndex);
    QString root() const;
    QString baseName() const;
};
