// The arithmetic behind resizable windows and readable colours, without a
// window: where anchored controls go, which kept placements are used, and
// contrast ratios.

#include "res/DialogTemplates.h"
#include "toolkit/Contrast.h"
#include "toolkit/Dialog.h"
#include "toolkit/Placement.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// One control's anchoring: `growth` is how much the window has gained over its smallest size, and
// `want` is where the base rectangle must then be.
struct AnchorCase {
    const char* what;
    std::uint32_t style;
    QSize growth;
    QRect want;
};

TEST(Anchors, ControlsKeepTheirEdges) {
    // All four numbers differ, so a mixed-up axis or a size taken for a position shows. With a
    // growth of 200 by 100 the right anchor gives x = 100 + 200 and keeps the width, while the
    // widening one keeps x and gives a width of 40 + 200.
    const QRect base(100, 50, 40, 20);
    // Two rules are easy to miss. Centring adds half the growth in whole pixels, so 201 moves x by
    // 100, to 200. A negative growth counts as zero for its own direction only: with {-50, 30} x
    // stays 100 while the height still becomes 20 + 30 = 50.
    const std::vector<AnchorCase> cases{
        {"no growth moves nothing", ST_RIGHT | ST_WIDEN | ST_BOTTOM | ST_TALLER, {0, 0}, base},
        {"top-left by default", DS_DEFAULT, {200, 100}, base},
        {"other styles do not anchor", ST_TABSTOP | ST_BORDER | ST_GROUP, {200, 100}, base},
        {"right edge", ST_RIGHT, {200, 100}, {300, 50, 40, 20}},
        {"middle", ST_HCENTRE, {200, 100}, {200, 50, 40, 20}},
        {"middle, odd growth rounds down", ST_HCENTRE, {201, 0}, {200, 50, 40, 20}},
        {"wider", ST_WIDEN, {200, 100}, {100, 50, 240, 20}},
        {"bottom edge", ST_BOTTOM, {200, 100}, {100, 150, 40, 20}},
        {"taller", ST_TALLER, {200, 100}, {100, 50, 40, 120}},
        {"bottom right corner", ST_RIGHT | ST_BOTTOM, {200, 100}, {300, 150, 40, 20}},
        {"bottom row, middle", ST_BOTTOM | ST_HCENTRE, {30, 10}, {115, 60, 40, 20}},
        {"takes the room", ST_WIDEN | ST_TALLER, {200, 100}, {100, 50, 240, 120}},
        {"below the smallest size counts as none", ST_RIGHT | ST_TALLER, {-50, -20}, base},
        {"one way only", ST_RIGHT | ST_TALLER, {-50, 30}, {100, 50, 40, 50}},
    };
    for (const AnchorCase& c : cases) {
        EXPECT_EQ(AnchoredRect(base, c.style, c.growth), c.want) << c.what;
    }
}

// The main window's controls: their edges relative to the window's stay as
// they were at the smallest size, in both directions.
TEST(Anchors, MainWindowKeepsItsMarginsWhenGrown) {
    const DlgTemplate* t = FindDialogTemplate(IDD_SONDREL_DIALOG);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->style & DS_RESIZABLE, DS_RESIZABLE);
    for (const int id : {IDD_COMSETUP, IDD_HELP, IDD_ABOUTBOX}) {
        EXPECT_EQ(FindDialogTemplate(id)->style & DS_RESIZABLE, 0u) << id;
    }
    const QSize small(t->cx, t->cy);
    const QSize growth(300, 200);
    const QSize large = small + growth;
    // The control's rectangle as designed. A number the template lacks is recorded as a failure
    // and the test goes on with an empty rectangle.
    auto find = [t](int id) {
        for (const DlgControl& c : t->controls) {
            if (c.id == id) {
                return QRect(c.x, c.y, c.cx, c.cy);
            }
        }
        ADD_FAILURE() << "no control " << id;
        return QRect();
    };
    // The same control after the growth. It says nothing about a missing number because each check
    // below also asks `find` for it, which does.
    auto at = [t, growth](int id) {
        for (const DlgControl& c : t->controls) {
            if (c.id == id) {
                return AnchoredRect(QRect(c.x, c.y, c.cx, c.cy), c.style, growth);
            }
        }
        return QRect();
    };
    // Measured from the window's far edge to the control's left or top edge. The two margins are
    // equal only if the control moved by the whole growth: (width + 300) - (x + 300) = width - x.
    // The control's own size does not enter.
    const auto rightMargin = [](const QRect& r, QSize window) { return window.width() - r.x(); };
    const auto bottomMargin = [](const QRect& r, QSize window) { return window.height() - r.y(); };
    // The log takes the extra room.
    EXPECT_EQ(at(IDC_EDIT_RECV).size(), find(IDC_EDIT_RECV).size() + growth);
    // The fields widen, keeping their height.
    for (const int id : {IDC_EDIT_TEXT, IDC_EDIT_BIN}) {
        EXPECT_EQ(at(id).width(), find(id).width() + growth.width()) << id;
        EXPECT_EQ(at(id).topLeft(), find(id).topLeft()) << id;
    }
    // The right column stays at the right edge, the bottom row at the bottom.
    for (const int id :
         {IDC_SEND, IDC_OFF, IDC_ECHO, IDC_BINARY, IDC_PACKET, IDC_CLEAR, IDC_INFO}) {
        EXPECT_EQ(rightMargin(at(id), large), rightMargin(find(id), small)) << id;
    }
    // IDC_INFO and IDC_CLEAR are in the list above as well as in this one, so they must follow the
    // bottom right corner.
    for (const int id : {IDOK, IDC_SETUP, IDC_INFO, IDC_CLEAR, IDC_TXD, IDC_RXD}) {
        EXPECT_EQ(bottomMargin(at(id), large), bottomMargin(find(id), small)) << id;
    }
    // These move down with the bottom row but must not drift sideways.
    for (const int id : {IDOK, IDC_TXD, IDC_RXD}) {
        EXPECT_EQ(at(id).x(), find(id).x()) << id;
    }
    // Check boxes and SEND keep their distance from the top.
    for (const int id : {IDC_SEND, IDC_OFF, IDC_ECHO, IDC_BINARY, IDC_PACKET}) {
        EXPECT_EQ(at(id).y(), find(id).y()) << id;
    }
}

struct FitCase {
    const char* what;
    QRect rect;
    bool fits;
};

// The second screen stands to the right of the first and begins 200 pixels higher, so negative y
// values can be valid. The place across both is refused although the two screens together cover
// all of it (x from 1700 to 2299, with the border at 1920): one screen alone must hold the whole
// window.
TEST(Placement, KeptPlacesAreUsedOnlyWhollyOnAScreen) {
    const std::vector<QRect> screens{{0, 0, 1920, 1050}, {1920, -200, 1280, 1024}};
    const QSize minimum(400, 300);
    const std::vector<FitCase> cases{
        {"inside the first", {100, 100, 600, 500}, true},
        {"filling the first", {0, 0, 1920, 1050}, true},
        {"inside the second, above the first's top", {2000, -150, 600, 500}, true},
        {"across both", {1700, 100, 600, 500}, false},
        {"off every screen (one unplugged)", {3500, 100, 600, 500}, false},
        {"half off the bottom", {100, 800, 600, 500}, false},
        {"left of every screen", {-700, 100, 600, 500}, false},
        {"larger than any screen", {0, 0, 2000, 1100}, false},
        {"smaller than the window can be", {100, 100, 300, 500}, false},
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(FitsOnAScreen(c.rect, minimum, screens), c.fits) << c.what;
    }
    // With no screens to compare against, even a place of a good size is refused.
    EXPECT_FALSE(FitsOnAScreen({0, 0, 500, 400}, minimum, {})) << "no screen";
}

// Where a kept place is either used or refused, an asked one is corrected. Its size is first
// brought between the minimum and the screen's, then it is moved in by as little as will do.
// Hanging off the first screen, 600 by 500 ends at 1920 - 600 = 1320 and 1050 - 500 = 550; from
// far away it lands in the second screen's corner, at 3200 - 600 = 2600 and 824 - 500 = 324.
TEST(Placement, AskedPlacesAreFittedToTheScreenTheyStartOn) {
    const std::vector<QRect> screens{{0, 0, 1920, 1050}, {1920, -200, 1280, 1024}};
    const QSize minimum(400, 300);
    const struct {
        const char* what;
        QRect asked;
        QRect got;
    } cases[] = {
        {"fits: as asked", {100, 100, 600, 500}, {100, 100, 600, 500}},
        {"huge: the first screen", {0, 0, 100000, 100000}, {0, 0, 1920, 1050}},
        {"huge on the second: that one", {2000, 0, 100000, 100000}, {1920, -200, 1280, 1024}},
        {"hanging off the right: moved in", {1800, 900, 600, 500}, {1320, 550, 600, 500}},
        {"far off every screen: onto the nearest",
         {100000, 100000, 600, 500},
         {2600, 324, 600, 500}},
        {"left of every screen", {-5000, 100, 600, 500}, {0, 100, 600, 500}},
        {"too small: the least the window can be", {10, 10, 1, 1}, {10, 10, 400, 300}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitToScreens(c.asked, minimum, screens), c.got) << c.what;
    }
    // A screen smaller than the window can be: the window's least size, at
    // the screen's corner.
    const std::vector<QRect> tiny{{0, 0, 320, 240}};
    // The minimum wins over the screen: 400 by 300 is kept on 320 by 240, though part of it cannot
    // be seen.
    EXPECT_EQ(FitToScreens({50, 50, 800, 600}, minimum, tiny), QRect(0, 0, 400, 300));
    EXPECT_EQ(FitToScreens({5, 6, 7000, 8000}, minimum, {}), QRect(5, 6, 7000, 8000))
        << "no screen known: left to the window manager";
}

TEST(Placement, ReadsBackWhatWasWrittenAndRefusesJunk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("p.ini")).toStdString();
    {
        // The inner block closes the stream, so the text is in the file before the profile is
        // opened on it.
        std::ofstream out(path);
        out << "[Sondrel]\nCOM=COM2\nBAUD=9600\n";
    }
    IniFile profile(path);
    // A profile without the section gives no placement, not one made of zeros.
    EXPECT_FALSE(ReadPlacement(profile, "Window"));
    // The negative x is deliberate: a screen left of the main one has such coordinates, and they
    // must survive the round trip.
    const WindowPlacement placed{QRect(-1200, 40, 640, 560), true};
    ASSERT_TRUE(WritePlacement(profile, "Window", placed)) << profile.LastError();
    EXPECT_EQ(ReadPlacement(profile, "Window"), placed);
    // The design's keys are left alone.
    EXPECT_EQ(profile.GetString("Sondrel", "COM", ""), "COM2");
    EXPECT_EQ(profile.GetString("Sondrel", "BAUD", ""), "9600");

    // One bad value a round: trailing letters, nothing at all, a position just past 100000 either
    // way, a size that is not positive, a number too long for an integer, and a flag other than 0
    // or 1. One such key spoils the whole placement; it is not replaced by a default.
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"X", "12a"},
                                                          {"X", ""},
                                                          {"Y", "100001"},
                                                          {"Y", "-100001"},
                                                          {"Width", "0"},
                                                          {"Height", "-5"},
                                                          {"Height", "99999999999999999999"},
                                                          {"Maximized", "2"},
                                                          {"Maximized", "yes"}}) {
        IniFile copy(path);
        // Written whole again each round, since the rounds share one file: only the key spoilt
        // next can then be the cause of the refusal.
        ASSERT_TRUE(WritePlacement(copy, "Window", placed));
        ASSERT_TRUE(copy.WriteString("Window", key, value));
        EXPECT_FALSE(ReadPlacement(copy, "Window")) << key << "=" << value;
    }
}

struct ContrastCase {
    QColor a;
    QColor b;
    double ratio;
};

// The ratio is (lighter + 0.05) / (darker + 0.05) over relative luminances, so black and white
// give 1.05 / 0.05 = 21 and equal colours give 1.
TEST(Contrast, RatiosAsTheGuidelinesComputeThem) {
    const std::vector<ContrastCase> cases{
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0, 0, 255), Qt::white, 8.59},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {QColor(0, 0, 255), QColor(0x2a, 0x2a, 0x2a), 1.67},
        {QColor(190, 200, 200), QColor(0x35, 0x35, 0x35), 7.18},
        {QColor(255, 0, 0), QColor(212, 208, 200), 2.60},
    };
    for (const ContrastCase& c : cases) {
        // The expected ratios are rounded to two decimals, hence the tolerance.
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01)
            << c.a.name().toStdString() << " on " << c.b.name().toStdString();
        // Which of the two is the ground must not matter.
        EXPECT_DOUBLE_EQ(ContrastRatio(c.a, c.b), ContrastRatio(c.b, c.a));
    }
}

TEST(Contrast, ReadableColoursMoveOnlyAsFarAsNeeded) {
    const QColor blue(0, 0, 255);
    // Readable as it is: kept.
    EXPECT_EQ(ReadableOn(blue, Qt::white, Qt::black), blue);
    // Not readable: moved toward the text colour until it is, and no further.
    const QColor darkGround(0x2a, 0x2a, 0x2a);
    // Blue on this ground has a ratio of only 1.67, as in the table above, so it has to move.
    const QColor moved = ReadableOn(blue, darkGround, Qt::white);
    EXPECT_GE(ContrastRatio(moved, darkGround), kReadableContrast);
    // Going 5% back toward blue must bring the ratio below the limit or close to it; a colour
    // moved much too far would stay well above.
    EXPECT_LT(ContrastRatio(Blend(moved, blue, 0.05), darkGround), kReadableContrast + 0.3);
    EXPECT_GT(moved.blue(), moved.red()) << "still blue-ish";
    // Even moved all the way the colour does not read (a ground as grey as
    // the text): black or white, whichever reads better.
    const QColor mid(0x80, 0x80, 0x80);
    // On this grey, black reaches about 5.3 and white about 3.9, so black is the better one.
    const QColor fallback = ReadableOn(QColor(0x90, 0x90, 0x90), mid, QColor(0x70, 0x70, 0x70));
    EXPECT_EQ(fallback, QColor(Qt::black));
    EXPECT_GE(ContrastRatio(fallback, mid), kReadableContrast);
    // Every ground gets a readable colour.
    for (int g = 0; g <= 255; g += 15) {
        // The ground is also given as the colour and as the text, so every blend of them has a
        // ratio of 1 and only the black or white fallback can pass.
        const QColor ground(g, g / 2, 255 - g);
        EXPECT_GE(ContrastRatio(ReadableOn(ground, ground, ground), ground), kReadableContrast)
            << ground.name().toStdString();
    }
    // Half of 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(Blend(Qt::black, Qt::white, 0.5), QColor(128, 128, 128));
    // An amount above 1 counts as 1, giving the second colour itself.
    EXPECT_EQ(Blend(Qt::black, Qt::white, 7.0), QColor(Qt::white));
}

} // namespace
