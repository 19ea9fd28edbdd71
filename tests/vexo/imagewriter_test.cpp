// vexo's PNG files, read back by Qt's own PNG reader: every pixel as it was,
// whatever the size (one strip of rows or several, a width of one pixel).

#include "imagehandler.h"
#include "testsupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <random>

TEST(VexoImageWriter, PngReadsBackPixelForPixel)
{
    const QString dir = vxtest::makeTempDir(QStringLiteral("png-writer"));
    std::mt19937 random(7);
    for (const QSize size : {QSize(1, 1), QSize(3, 17), QSize(64, 15), QSize(257, 130), QSize(1, 300)}) {
        QImage image(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < 4 * size.width(); ++x)
                // Runs of one value among noise, so that deflate finds matches across rows too.
                row[x] = (x / 16 + y / 8) % 3 == 0 ? uchar(200) : uchar(random() >> 24);
        }
        const QString file = dir + QStringLiteral("/image.png");
        QString error;
        ASSERT_TRUE(VexoImageWriter::save(image, file, &error)) << error.toStdString();
        QImage read(file, "PNG");
        ASSERT_FALSE(read.isNull()) << size.width() << "x" << size.height();
        EXPECT_EQ(read.convertToFormat(QImage::Format_RGBA8888), image) << size.width() << "x" << size.height();
    }
}
