#include "KestrelvaneResources.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QStyle>

#include <fstream>
#include <string>

namespace {

const QString kFormIcon = QStringLiteral(":/icons/Bitmaps/Icons/png/037__file_plus.png");
const QString kDockSmall = QStringLiteral(":/qt-project.org/styles/commonstyle/images/normalizedockup-10.png");
const QString kDockLarge = QStringLiteral(":/qt-project.org/styles/commonstyle/images/normalizedockup-16.png");

bool imagePluginLoaded()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

// The same images through Qt's own engine, which pixmaps added one by one use.
QIcon reference(const QStringList& files)
{
    QIcon icon;
    for (const QString& file : files)
        icon.addPixmap(QPixmap::fromImage(KVresources_readPng(file)));
    return icon;
}

QImage painted(const QIcon& icon, QIcon::Mode mode, QIcon::State state)
{
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, QRect(3, 2, 33, 25), Qt::AlignCenter, mode, state);
    return image;
}

}  // namespace

// The forms' icons and the style's standard icons are read without asking
// every image plug-in what the file is (which loads them all).
TEST(PngIconEngine, IconsFromPngFilesLoadNoImagePlugin)
{
    KVresources_init();
    ASSERT_FALSE(imagePluginLoaded()) << "an image plug-in was loaded before any icon";

    const QIcon form(kFormIcon);
    EXPECT_FALSE(form.isNull());
    EXPECT_FALSE(form.pixmap(24).isNull());
    EXPECT_FALSE(form.pixmap(16, QIcon::Disabled).isNull());
    for (const QStyle::StandardPixmap standard :
         {QStyle::SP_TitleBarNormalButton, QStyle::SP_TitleBarCloseButton, QStyle::SP_DockWidgetCloseButton,
          QStyle::SP_MessageBoxWarning, QStyle::SP_DialogOkButton}) {
        const QIcon icon = qApp->style()->standardIcon(standard);
        EXPECT_FALSE(icon.pixmap(16).isNull()) << standard;
    }
    EXPECT_FALSE(imagePluginLoaded());
}

// Every size, mode and state gives the pixels Qt's own engine gives for the
// same images: the closest size scaled down, the style's disabled and
// selected forms, the other state's image when a state has none.
TEST(PngIconEngine, DrawsWhatQtsOwnEngineDraws)
{
    KVresources_init();
    ASSERT_TRUE(QFile::exists(kDockSmall) && QFile::exists(kDockLarge));
    QIcon twoSizes;
    twoSizes.addFile(kDockLarge, QSize(16, 16));
    twoSizes.addFile(kDockSmall, QSize(10, 10));
    // One with its size left to be read from the file, as the forms give it.
    const struct {
        const char* name;
        QIcon ours;
        QIcon qts;
    } cases[] = {
        {"one file", QIcon(kFormIcon), reference({kFormIcon})},
        {"two sizes", twoSizes, reference({kDockLarge, kDockSmall})},
    };
    for (const auto& c : cases) {
        for (const QIcon::State state : {QIcon::Off, QIcon::On}) {
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Disabled, QIcon::Selected}) {
                for (const int side : {6, 10, 12, 16, 20, 24, 48}) {
                    const QSize size(side, side);
                    SCOPED_TRACE(testing::Message() << c.name << ", state " << state << ", mode " << mode << ", "
                                                    << side << " px");
                    EXPECT_EQ(c.ours.actualSize(size, mode, state), c.qts.actualSize(size, mode, state));
                    EXPECT_EQ(c.ours.pixmap(size, mode, state).toImage(), c.qts.pixmap(size, mode, state).toImage());
                }
                EXPECT_EQ(painted(c.ours, mode, state), painted(c.qts, mode, state)) << c.name << " painted";
            }
        }
    }
}

// An icon copied before a pixmap is added keeps its own images; sizes are
// known without drawing.
TEST(PngIconEngine, CopiesKeepTheirOwnImages)
{
    KVresources_init();
    const QIcon file(kFormIcon);
    const QSize fileSize = KVresources_readPng(kFormIcon).size();
    QIcon copy = file;
    QPixmap large(64, 64);
    large.fill(Qt::red);
    copy.addPixmap(large);

    EXPECT_EQ(file.availableSizes(), QList<QSize>{fileSize});
    EXPECT_EQ(copy.availableSizes(), (QList<QSize>{fileSize, QSize(64, 64)}));
    EXPECT_EQ(copy.pixmap(64).toImage().pixel(10, 10), QColor(Qt::red).rgb());
    EXPECT_EQ(file.actualSize(QSize(64, 64)), fileSize);
    EXPECT_TRUE(QIcon(QStringLiteral(":/no/such/icon.png")).pixmap(16).isNull());
}
