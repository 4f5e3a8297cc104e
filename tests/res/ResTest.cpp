// The drawn pictures: the wiring picture and the lamps at their scales, the
// icon's images, the string table and the icon export program.

#include "res/Images.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace {

TEST(Bitmaps, UnknownNumbersAndBadScalesGiveNothing) {
    for (int id : {0, -1, 100, IDR_MAINFRAME, 134, 136, 137, 138, 139, 140, 141, IDS_ABOUTBOX}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(LoadBitmapResource(id).isNull());
    }
    for (qreal scale : {0.0, -1.0, 0.25, 9.0, std::numeric_limits<qreal>::quiet_NaN()}) {
        SCOPED_TRACE(scale);
        EXPECT_TRUE(LoadBitmapResource(IDB_WIRING, scale).isNull());
    }
    for (int id : {0, -1, 100, 102, IDR_MAINFRAME, IDB_WIRING}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(LoadStringResource(id).isEmpty());
    }
    EXPECT_TRUE(LoadIconResource(IDB_WIRING).isNull());
    EXPECT_TRUE(LoadIconResource(0).isNull());
}

bool isRed(const QColor& c) {
    return c.red() > 180 && c.green() < 120 && c.blue() < 120;
}

// Drawn for the scale, not an image of one pixel per layout pixel enlarged:
// at 2 an enlarged image is made of blocks of 2x2 equal pixels.
bool madeOfBlocks(const QImage& image) {
    for (int y = 0; y + 1 < image.height(); y += 2) {
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb p = image.pixel(x, y);
            if (image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p ||
                image.pixel(x + 1, y + 1) != p) {
                return false;
            }
        }
    }
    return true;
}

// Colours that tell the parts apart.
LampColours testColours() {
    return {QColor(0, 128, 0), QColor(255, 0, 0), QColor(0, 0, 255), QColor(60, 60, 60),
            QColor(250, 250, 250)};
}

struct LampCase {
    QSize size; // layout pixels
    qreal scale;
};

TEST(LampLabels, FillTheirRectangleAtEveryScale) {
    const LampColours colours = testColours();
    for (const LampCase& c :
         {LampCase{{45, 18}, 1.0}, LampCase{{45, 18}, 1.5}, LampCase{{45, 18}, 2.0},
          LampCase{{70, 24}, 1.0}, LampCase{{30, 12}, 2.0}}) {
        for (const bool lit : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height() << " at "
                                            << c.scale << (lit ? " lit" : " out"));
            const QPixmap pixmap =
                DrawLampLabel(QStringLiteral("TXD"), lit, c.size, c.scale, colours);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.devicePixelRatio(), c.scale);
            EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), c.size);
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), c.size * c.scale);
            // On a transparent ground, so the window's colour shows around it.
            EXPECT_EQ(image.pixelColor(image.width() - 1, 0).alpha(), 0);
            EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

            // The lamp: a disc nearly as high as the rectangle, in the lamp's
            // colour; the name, in its own colour, right of it and over much of the rest.
            const QColor glass = lit ? colours.lit : colours.out;
            int lampPixels = 0;
            int lampRight = -1;
            int nameLeft = image.width();
            int nameRight = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor p = image.pixelColor(x, y);
                    if (p.alpha() < 250) {
                        continue;
                    }
                    const bool lamp =
                        lit ? p.red() > 180 && p.green() < 150 && p.blue() < 150 : p == glass;
                    if (lamp) {
                        ++lampPixels;
                        lampRight = std::max(lampRight, x);
                    } else if (p == colours.name) {
                        nameLeft = std::min(nameLeft, x);
                        nameRight = std::max(nameRight, x);
                    }
                }
            }
            const double diameter = 0.55 * c.size.height() * c.scale;
            EXPECT_GT(lampPixels, 0.785 * diameter * diameter) << "a lamp seen at a glance";
            EXPECT_GT(nameLeft, lampRight) << "the name beside the lamp, not over it";
            EXPECT_GT(nameRight - nameLeft, (image.width() - lampRight) / 2) << "the name";
            EXPECT_LT(nameRight, image.width() - 1) << "the name whole";
            if (c.scale == 2.0) {
                EXPECT_FALSE(madeOfBlocks(image));
            }
        }
    }
    EXPECT_TRUE(DrawLampLabel(QStringLiteral("TXD"), true, QSize(0, 14), 1.0, colours).isNull());
    EXPECT_TRUE(DrawLampLabel(QStringLiteral("TXD"), true, QSize(45, 14), 0.0, colours).isNull());
}

// The icon's picture at any size: a green box, red letters and antenna tip,
// a yellow wave, on a transparent ground.
void ExpectIconPicture(const QImage& image, int size) {
    ASSERT_EQ(image.size(), QSize(size, size));
    ASSERT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    int green = 0;
    int red = 0;
    int yellow = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 255) {
                continue;
            }
            green += c.green() > 150 && c.red() < 100 ? 1 : 0;
            red += isRed(c) ? 1 : 0;
            yellow += c.red() > 200 && c.green() > 180 && c.blue() < 80 ? 1 : 0;
        }
    }
    EXPECT_GT(green, size * size / 8) << "the green box";
    EXPECT_GT(red, size / 2) << "the letters and the antenna tip";
    EXPECT_GT(yellow, size / 8) << "the wave";
}

TEST(Icon, HasSixteenAndThirtyTwoPixelImagesOnTransparentGround) {
    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    for (int size : {16, 32}) {
        SCOPED_TRACE(size);
        ExpectIconPicture(icon.pixmap(QSize(size, size)).toImage(), size);
    }
    // Drawn for each size, not one image scaled: the small one differs from
    // the large one shrunk.
    const QImage small =
        icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage shrunk = icon.pixmap(QSize(32, 32))
                              .toImage()
                              .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(small, shrunk);
    // At 2, the 32 pixel icon is the picture drawn at 64.
    const QPixmap sharp = icon.pixmap(QSize(32, 32), 2.0);
    EXPECT_EQ(sharp.size(), QSize(64, 64));
    ExpectIconPicture(sharp.toImage().convertToFormat(QImage::Format_ARGB32), 64);
}

// The scalable icon is written by hand as the same picture the program
// paints. Rendered at a painted size, the two must look alike pixel by
// pixel: only the edges (the two draw them with different smoothing) and the
// letters (the SVG's font is the desktop's) may differ a little.
QImage RenderSvg(const QByteArray& svg, int size) {
    QSvgRenderer renderer(svg);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!renderer.isValid()) {
        return {};
    }
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

// The share of pixels whose colour (with its opacity) is clearly not the same.
double UnlikePixels(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (x.size() != y.size() || x.isNull()) {
        return 1.0;
    }
    int unlike = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            const int most =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            unlike += most > 96 ? 1 : 0;
        }
    }
    return static_cast<double>(unlike) / (x.width() * x.height());
}

TEST(Icon, ScalableIconIsTheSamePictureAsSvg) {
    QFile file(QStringLiteral(SONDREL_ICON_SVG));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    const QImage painted64 = icon.pixmap(QSize(32, 32), 2.0).toImage();
    ASSERT_EQ(painted64.size(), QSize(64, 64));

    // At 64 pixels (the 32 pixel icon on a screen at 200 %) the two differ in
    // under 1 % of the pixels, and a changed part makes 5 % or more. At 32
    // the edges alone make 6 %: too close to a change to tell.
    constexpr double kAlike = 0.02;
    EXPECT_LT(UnlikePixels(RenderSvg(svg, 64), painted64), kAlike);

    // The comparison tells a changed picture apart: a part moved, a colour
    // changed, a part missing.
    const std::pair<const char*, const char*> changes[] = {
        {R"(<circle cx="19" cy="5")", R"(<circle cx="9" cy="5")"},
        {R"(fill="#28be3c")", R"(fill="#3c28be")"},
        {R"(>RF<)", R"(><)"},
        {R"(points="24,13 29.5,10 25,6.5 30,2" stroke="#ffdc00")",
         R"(points="24,13 24,13" stroke="#ffdc00")"},
    };
    for (const auto& [from, to] : changes) {
        ASSERT_TRUE(svg.contains(from)) << from;
        QByteArray changed = svg;
        changed.replace(from, to);
        EXPECT_GT(UnlikePixels(RenderSvg(changed, 64), painted64), kAlike) << to;
    }
}

TEST(Strings, AboutItem) {
    EXPECT_EQ(LoadStringResource(IDS_ABOUTBOX), QStringLiteral("&About Sondrel..."));
}

TEST(Wiring, IsAnOpaquePictureOnALightGroundDrawnForItsScale) {
    for (const qreal scale : {1.5, 2.0}) {
        SCOPED_TRACE(scale);
        const QPixmap pixmap = LoadBitmapResource(IDB_WIRING, scale);
        EXPECT_EQ(pixmap.devicePixelRatio(), scale);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(420, 360));
        const QImage image = pixmap.toImage();
        EXPECT_EQ(image.size(), QSize(420, 360) * scale);
        EXPECT_FALSE(image.hasAlphaChannel());
        if (scale == 2.0) {
            EXPECT_FALSE(madeOfBlocks(image));
        }
    }
    // Below 1 (a window too small for it) it is the whole picture, smaller:
    // like the full one shrunk, not a part of it.
    const QImage half =
        LoadBitmapResource(IDB_WIRING, 0.5).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shrunk = LoadBitmapResource(IDB_WIRING)
                              .toImage()
                              .scaled(210, 180, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(half.size(), shrunk.size());
    double difference = 0;
    for (int y = 0; y < half.height(); ++y) {
        for (int x = 0; x < half.width(); ++x) {
            difference += std::abs(qGray(half.pixel(x, y)) - qGray(shrunk.pixel(x, y)));
        }
    }
    EXPECT_LT(difference / (half.width() * half.height()), 12.0);

    const QImage wiring = LoadBitmapResource(IDB_WIRING).toImage();
    ASSERT_EQ(wiring.size(), QSize(420, 360));
    EXPECT_FALSE(wiring.hasAlphaChannel());
    int light = 0;
    int dark = 0;
    for (int y = 0; y < wiring.height(); ++y) {
        for (int x = 0; x < wiring.width(); ++x) {
            const int l = wiring.pixelColor(x, y).lightness();
            light += l > 200 ? 1 : 0;
            dark += l < 80 ? 1 : 0;
        }
    }
    const int all = wiring.width() * wiring.height();
    EXPECT_GT(light, all / 2);
    EXPECT_GT(dark, all / 100) << "lines and text";
    // Drawn once and kept: a second load is the same picture.
    EXPECT_EQ(LoadBitmapResource(IDB_WIRING).cacheKey(), LoadBitmapResource(IDB_WIRING).cacheKey());
}

#ifdef SONDREL_EXPORT_ICONS

int runExporter(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SONDREL_EXPORT_ICONS), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

TEST(ExportIcons, WritesTheThemeSizesIntoANewFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("icons/nested"));
    ASSERT_EQ(runExporter({folder}), 0);

    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    const auto load = [&](int size) {
        return QImage(QDir(folder).filePath(QStringLiteral("sondrel-%1.png").arg(size)))
            .convertToFormat(QImage::Format_ARGB32);
    };
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage image = load(size);
        ASSERT_FALSE(image.isNull());
        ExpectIconPicture(image, size);
        if (size <= 32) {
            EXPECT_EQ(
                image,
                icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32));
        }
    }
    // The large ones are drawn at their size, not the small picture enlarged:
    // their edges stay about a pixel wide instead of blurring over eight.
    const auto blurred = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = image.pixelColor(x, y).alpha();
                n += alpha > 0 && alpha < 255 ? 1 : 0;
            }
        }
        return n;
    };
    const QImage enlarged =
        load(32).scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(blurred(load(256)) * 3, blurred(enlarged));
}

TEST(ExportIcons, FailsWithoutAUsableFolder) {
    EXPECT_EQ(runExporter({}), 2);
    EXPECT_EQ(runExporter({QStringLiteral("a"), QStringLiteral("b")}), 2);

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString file = temp.filePath(QStringLiteral("plain-file"));
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(runExporter({file + QStringLiteral("/icons")}), 1);
}

#endif

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
