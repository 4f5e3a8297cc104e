// sondrel-export-icons FOLDER
// Writes the program icon as sondrel-<size>.png for the sizes of the desktop's
// icon theme (16 to 256 pixels) into FOLDER. Runs without a display.

#include "res/Images.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <array>
#include <cstdio>

namespace {

// Each size goes from DrawIconImage to writePng, and the first failure ends the run with exit code
// 1, leaving the files already written in place.
constexpr std::array kSizes{16, 32, 48, 64, 128, 256};

bool writePng(const QImage& image, const QDir& folder, int size) {
    const QString path = folder.filePath(QStringLiteral("sondrel-%1.png").arg(size));
    // Sizes are compared before saving, so a null image, whose width is 0, leaves no file behind.
    if (image.width() != size || image.height() != size || !image.save(path, "PNG")) {
        std::fprintf(stderr, "sondrel-export-icons: cannot write %s\n",
                     qPrintable(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sondrel-export-icons FOLDER\n");
        return 2;
    }
    // Must come before the QGuiApplication, which picks its platform plugin when constructed; a
    // non-empty value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parents and succeeds if the folder already exists.
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "sondrel-export-icons: cannot create %s\n", argv[1]);
        return 1;
    }

    for (const int size : kSizes) {
        if (!writePng(DrawIconImage(size), folder, size)) {
            return 1;
        }
    }
    return 0;
}
