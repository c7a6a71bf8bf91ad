// The two exports that write an archive (Bitwig Studio, Sequential Prophet X),
// run the same way by the archive safety test and by kv_archive_export, the
// program that test kills mid-export. Two versions of the project, so that an
// archive can be told to be the old one or the new one.
#pragma once

#include "BitwigExporter.h"
#include "ProphetXExporter.h"
#include "template_fixture.h"

#include <QString>

#include <cstring>
#include <string>

enum class ArchiveFormat { Bitwig, ProphetX };

inline const char* archiveFormatName(ArchiveFormat format)
{
    return format == ArchiveFormat::Bitwig ? "bitwig" : "prophetx";
}

inline bool archiveFormatFromName(const char* name, ArchiveFormat* format)
{
    if (std::strcmp(name, "bitwig") != 0 && std::strcmp(name, "prophetx") != 0)
        return false;
    *format = std::strcmp(name, "bitwig") == 0 ? ArchiveFormat::Bitwig : ArchiveFormat::ProphetX;
    return true;
}

// Where the export of folder puts its archive.
inline QString archiveIn(ArchiveFormat format, const QString& folder)
{
    return format == ArchiveFormat::Bitwig ? folder + QStringLiteral("/Piano.multisample")
                                           : folder + QStringLiteral("/px/u05/03 Brass/05. Warm_Pad.zip");
}

// Exports version 0 or 1 of the two-layer project into folder.
inline bool runArchiveExport(ArchiveFormat format, const QString& folder, int version, QString* error)
{
    TemplateProject p;
    if (version == 1) {
        for (int m = 0; m < 2; ++m)
            p.addTake(60, m, kvSineTake(16, 2, 44100, 600, 0.7 - 0.1 * m, 330.0));
        p.prepare();
    }
    if (format == ArchiveFormat::Bitwig) {
        QDir().mkpath(folder); // the export dialog's folder exists
        BitwigExporter exporter(p.get(), archiveIn(format, folder), templateFolder());
        exporter.setExportSettings(kTemplateWord);
        const bool ok = exporter.run();
        *error = exporter.errorText();
        return ok;
    }
    ProphetXExporter exporter(p.get(), folder + QStringLiteral("/05. Warm_Pad.zip"), templateFolder());
    exporter.setTargetFolders(QStringLiteral("03 Brass"), QStringLiteral("u05"));
    exporter.setExportSettings(kTemplateWord);
    const bool ok = exporter.run();
    *error = exporter.errorText();
    return ok;
}
