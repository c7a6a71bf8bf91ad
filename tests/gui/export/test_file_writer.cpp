// Writing a whole file image in 1 MiB chunks: the progress label, the file
// in place only when complete, and a full disk reported with the old file kept.
#include "FileWriter.h"

#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

TEST(FileWriter, WritesInChunksAndKeepsTheOldFileWhenTheDiskIsFull)
{
    KVtestDataFolder data;
    QWidget window;
    const QString path = QString::fromStdString(data.localPath("image.X7U"));
    QByteArray image(5 * 1048576 / 2, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);

    FileWriter writer(&window);
    QString error;
    ASSERT_TRUE(writer.write(image, path, &error)) << error.toStdString();
    EXPECT_EQ(kvReadFile(path.toStdString()), image);
    EXPECT_EQ(writer.written(), image.size());
    EXPECT_EQ(writer.labelText(), "2 MB written.") << "each whole MiB is announced";

    // A file under 1 MiB goes in one chunk and announces nothing.
    FileWriter small(&window);
    ASSERT_TRUE(small.write("abc", QString::fromStdString(data.localPath("small")), &error));
    EXPECT_EQ(small.labelText(), "");

    FileWriter full(&window);
    ASSERT_TRUE(kvWithFileSizeLimit(1048576 + 100, [&] { EXPECT_FALSE(full.write(image + "more", path, &error)); }));
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(kvReadFile(path.toStdString()), image) << "the previous file stays";
    EXPECT_EQ(QDir(QString::fromStdString(data.path())).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file is left";
}
