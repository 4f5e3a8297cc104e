// sondrel-export-icons FOLDER
// Writes the program icon as sondrel-16.png, sondrel-32.png and sondrel-48.png
// into FOLDER, for the desktop menu. Runs without a display.

#include "res/Images.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdio>

namespace {

bool writePng(const QImage& image, const QDir& folder, int size) {
    const QString path = folder.filePath(QStringLiteral("sondrel-%1.png").arg(size));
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "sondrel-export-icons: cannot create %s\n", argv[1]);
        return 1;
    }

    const QIcon icon = LoadIconResource(IDR_MAINFRAME);
    const QImage small = icon.pixmap(QSize(16, 16)).toImage();
    const QImage large = icon.pixmap(QSize(32, 32)).toImage();
    // The icon has no 48 pixel image of its own; menus that want one get the
    // 32 pixel image enlarged.
    const QImage larger = large.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const bool ok =
        writePng(small, folder, 16) && writePng(large, folder, 32) && writePng(larger, folder, 48);
    return ok ? 0 : 1;
}
