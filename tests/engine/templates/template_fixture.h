// A two-layer project for the template exporters, the tools that check their
// output (unzip, soxi, xmllint) and a progress listener that cancels when a
// given text is reported.
#pragma once

#include "TemplateExporter.h"
#include "ZipArchive.h"
#include "export_fixture.h"
#include "kv_export.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <map>

inline QString templateFolder()
{
    return QString::fromLocal8Bit(qgetenv("KV_TEST_SOURCE_DIR")) + QStringLiteral("/resources/Resources");
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool; its standard output, and the exit code in *code.
inline QString runTool(const QString& program, const QStringList& arguments, int* code = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(60000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Layers "Soft" (velocities 0..63) and "Hard" (64..127) of project `name`:
// key 48 mono without loop, key 60 stereo with a forward loop 100..299, key
// 72 mono with a forward-backward loop 50..249.
struct TemplateProject : ExportProject {
    explicit TemplateProject(const char* name = "Piano", std::vector<const char*> layers = {"Soft", "Hard"})
        : ExportProject(layers)
    {
        KVutil_copyText(project->name, name);
        for (int m = 0; m < static_cast<int>(layers.size()); ++m) {
            addTake(48, m, kvSineTake(16, 1, 44100, 400, 0.3 + 0.2 * m));
            addTake(60, m, kvSineTake(16, 2, 44100, 400, 0.3 + 0.2 * m));
            addTake(72, m, kvSineTake(16, 1, 44100, 400, 0.3 + 0.2 * m));
            setLoop(60, m, 100, 300, 0);
            setLoop(72, m, 50, 250, 0, KV_LOOP_FORWARD_BACKWARD);
        }
        prepare();
    }
};

// 44.1 kHz, 16 bit, channels kept; no level adjustment, nothing cut.
const ExportSettings kTemplateWord = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME |
                                     KV_EXPORT_HQ_OFF | KV_EXPORT_LEVELS_OFF | KV_EXPORT_TRIM_OFF;

// Cancels the test thread's job when a report carries this text.
class CancelOnText {
public:
    explicit CancelOnText(std::string text)
        : text_(std::move(text)), job_([this](float, unsigned, const std::string& text) {
              if (text == text_)
                  job_.cancel();
          })
    {
    }

private:
    std::string text_;
    KVthreadJob job_;
};

// The attributes of every element named `element` in an XML document.
inline std::vector<std::map<QString, QString>> xmlElements(const QByteArray& xml, const QString& element)
{
    std::vector<std::map<QString, QString>> found;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element) {
            std::map<QString, QString> attributes;
            for (const QXmlStreamAttribute& a : reader.attributes())
                attributes[a.name().toString()] = a.value().toString();
            if (attributes.empty())
                attributes[QString()] = reader.readElementText();
            found.push_back(attributes);
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

// Extracts an archive and checks it: unzip -t passes, every WAV passes soxi.
// Returns the entries in archive order.
inline QStringList checkArchive(const QString& archive, const QString& into)
{
    int code = 0;
    runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive}, &code);
    EXPECT_EQ(code, 0) << "unzip -t " << archive.toStdString();
    const QStringList entries =
        runTool(QStringLiteral("zipinfo"), {QStringLiteral("-1"), archive}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    runTool(QStringLiteral("unzip"), {QStringLiteral("-qo"), archive, QStringLiteral("-d"), into}, &code);
    EXPECT_EQ(code, 0);
    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String(".wav")))
            continue;
        runTool(QStringLiteral("soxi"), {into + QLatin1Char('/') + entry}, &code);
        EXPECT_EQ(code, 0) << "soxi " << entry.toStdString();
    }
    return entries;
}

inline void checkXmlLint(const QString& path)
{
    int code = 0;
    runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}, &code);
    EXPECT_EQ(code, 0) << "xmllint " << path.toStdString();
}
