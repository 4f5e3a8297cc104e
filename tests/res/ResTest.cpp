// The drawn pictures: sizes, the lamp pixels the main window relies on, the
// icon's images, the string table and the icon export program.

#include "res/Images.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct BitmapSize {
    int id;
    int width;
    int height;
};

TEST(Bitmaps, HaveTheirSizes) {
    const std::vector<BitmapSize> cases{{IDB_LAMP_ON, 4, 4},
                                        {IDB_LAMP_OFF, 4, 4},
                                        {IDB_TXD, 45, 14},
                                        {IDB_RXD, 47, 14},
                                        {IDB_WIRING, 420, 360}};
    for (const BitmapSize& c : cases) {
        SCOPED_TRACE(c.id);
        const QPixmap pixmap = LoadBitmapResource(c.id);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.width(), c.width);
        EXPECT_EQ(pixmap.height(), c.height);
        EXPECT_FALSE(pixmap.hasAlphaChannel());
    }
}

TEST(Bitmaps, UnknownNumbersGiveNothing) {
    for (int id : {0, -1, 100, IDR_MAINFRAME, 134, 136, 141, IDS_ABOUTBOX}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(LoadBitmapResource(id).isNull());
    }
    for (int id : {0, -1, 100, 102, IDR_MAINFRAME, IDB_LAMP_ON}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(LoadStringResource(id).isEmpty());
    }
    EXPECT_TRUE(LoadIconResource(IDB_WIRING).isNull());
    EXPECT_TRUE(LoadIconResource(0).isNull());
}

TEST(Bitmaps, LitLampIsRedWithWhiteCorners) {
    const QImage lamp = LoadBitmapResource(IDB_LAMP_ON).toImage();
    ASSERT_EQ(lamp.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool corner = (x == 0 || x == 3) && (y == 0 || y == 3);
            EXPECT_EQ(lamp.pixelColor(x, y), corner ? QColor(Qt::white) : QColor(255, 0, 0));
        }
    }
}

TEST(Bitmaps, DarkLampIsWhite) {
    const QImage lamp = LoadBitmapResource(IDB_LAMP_OFF).toImage();
    ASSERT_EQ(lamp.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(lamp.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
        }
    }
}

bool isRed(const QColor& c) {
    return c.red() > 180 && c.green() < 120 && c.blue() < 120;
}

bool isDark(const QColor& c) {
    return c.lightness() < 140;
}

// The main window paints a lamp over (5,5)..(8,8) of each label: that square
// must be the inside of the drawn lamp, white like the dark lamp, with the
// ring around it and the red name to the right.
TEST(Bitmaps, LabelsHoldAnEmptyLampAndARedName) {
    for (int id : {IDB_TXD, IDB_RXD}) {
        SCOPED_TRACE(id);
        const QImage label = LoadBitmapResource(id).toImage();
        ASSERT_FALSE(label.isNull());
        for (int y = 5; y <= 8; ++y) {
            for (int x = 5; x <= 8; ++x) {
                EXPECT_EQ(label.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
            }
        }
        // The ring's shadow: dark pixels just outside the square, above and
        // to the left, and none of it far from the lamp.
        EXPECT_TRUE(isDark(label.pixelColor(4, 4)) || isDark(label.pixelColor(3, 6)) ||
                    isDark(label.pixelColor(6, 3)));
        EXPECT_EQ(label.pixelColor(0, 0), label.pixelColor(label.width() - 1, 0));
        EXPECT_FALSE(isDark(label.pixelColor(0, 0)));
        EXPECT_FALSE(isDark(label.pixelColor(0, 13)));

        int redLeft = label.width();
        int redRight = -1;
        for (int y = 0; y < label.height(); ++y) {
            for (int x = 0; x < label.width(); ++x) {
                if (isRed(label.pixelColor(x, y))) {
                    redLeft = std::min(redLeft, x);
                    redRight = std::max(redRight, x);
                }
            }
        }
        EXPECT_GE(redLeft, 12) << "the name must not run into the lamp";
        EXPECT_GE(redRight - redLeft, 15) << "three letters wide";
    }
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
}

// The scalable icon is written by hand as the same picture on the same 32
// unit grid: it must be well-formed SVG with that grid and the letters.
TEST(Icon, ScalableIconIsTheSamePictureAsSvg) {
    QFile file(QStringLiteral(SONDREL_ICON_SVG));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList elements;
    QString text;
    QString viewBox;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            elements << xml.name().toString();
            if (xml.name() == QLatin1String("svg")) {
                viewBox = xml.attributes().value(QLatin1String("viewBox")).toString();
            }
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            text += xml.text().toString().trimmed();
        }
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_FALSE(elements.isEmpty());
    EXPECT_EQ(elements.front(), QStringLiteral("svg"));
    EXPECT_EQ(viewBox, QStringLiteral("0 0 32 32"));
    for (const char* shape : {"rect", "circle", "polyline", "line", "text"}) {
        EXPECT_TRUE(elements.contains(QLatin1String(shape))) << shape;
    }
    EXPECT_EQ(text, QStringLiteral("RF"));
}

TEST(Strings, AboutItem) {
    EXPECT_EQ(LoadStringResource(IDS_ABOUTBOX), QStringLiteral("&About Sondrel..."));
}

TEST(Wiring, IsAnOpaquePictureOnALightGround) {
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
