/*
 * Checks a background pattern from its source picture to the finished widgets. The first tests
 * feed made-up pictures to tileFrom() and field() and compare pixels, so they need no artwork. The
 * later ones read the built-in picture or render real shells and a panel off screen, and their
 * expected results turn on EXPECT_ARTWORK. Most comparisons are exact; a tolerance of 1 appears
 * just where scaling or blending rounds.
 */
#include <QApplication>
#include <QPainter>
#include <QtTest>

#include "visual/microcosm.h"
#include "visual/microcosm_panel.h"
#include "visual/microcosm_shell.h"

#ifndef EXPECT_ARTWORK
// The build sets this to a nonzero value when the picture is compiled in. The tests use it
// negated, as the expected answer to "is it null?" or "is it plain?".
#define EXPECT_ARTWORK 0
#endif

namespace {

// The children only: the window's own background stays transparent.
QImage grabWindow(QWidget& window) {
    // The window is never shown, so the style sheet has to be applied by hand before rendering.
    window.ensurePolished();
    QImage image(window.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Without DrawWindowBackground, pixels that no child paints keep alpha 0, which the rounded
    // corner test relies on.
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A noisy opaque test tile, so that any shift of the pattern shows.
QPixmap noiseTile(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    // A fixed seed gives the same tile on every run, so a failure can be repeated.
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // The unsigned product wraps modulo 2^32, which is well defined. qRgb() then sets
            // alpha to 255, making the tile opaque.
            state = state * 1103515245u + 12345u;
            image.setPixel(x, y, qRgb((state >> 16) & 255, (state >> 8) & 255, state & 255));
        }
    return QPixmap::fromImage(image);
}

// Paints the pattern on a surface whose top left corner lies at origin in the window. The black
// ground adds nothing to a blended colour, so a painted channel is simply the tile's channel times
// the opacity.
QImage fieldImage(QSize size, QPoint origin, const QPixmap& tile) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    Microcosm::field(painter, QRect(QPoint(), size), origin, tile);
    return image;
}

// Exact comparison, alpha included. QRect's bottom() and right() are the last pixels inside, hence
// <=; an empty area counts as uniform.
bool uniform(const QImage& image, QRect area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) != colour)
                return false;
    return true;
}

// A window with a light background and two shells side by side, or one covering both.
struct Shells {
    QWidget window;
    explicit Shells(bool split) {
        window.resize(420, 300);
        window.setStyleSheet("MicrocosmShell{background:#f4f4f0;}");
        const QList<QRect> parts = split ? QList<QRect>{{10, 20, 200, 260}, {210, 20, 200, 260}}
                                         : QList<QRect>{{10, 20, 400, 260}};
        // The halves meet at x = 10 + 200 = 210 and end at 410, where the single shell ends too,
        // so both layouts cover the same pixels. The window owns the shells.
        for (const QRect& part : parts) {
            auto* shell = new MicrocosmShell(&window);
            shell->setAttribute(Qt::WA_StyledBackground);
            shell->setGeometry(part);
        }
    }
};

}  // namespace

class TestBackdrop : public QObject {
    Q_OBJECT
private slots:
    void tileIsCroppedAndScaled() {
        // Red above row 96, blue in the bottom 64 rows, green between.
        QImage art(1536, 1024, QImage::Format_ARGB32);
        art.fill(Qt::green);
        // The temporary painter is destroyed at the end of the statement; the next one can then
        // open the same image.
        QPainter(&art).fillRect(0, 0, 1536, 96, Qt::red);
        QPainter(&art).fillRect(0, 1024 - 64, 1536, 64, Qt::blue);
        const QImage tile = Microcosm::tileFrom(QPixmap::fromImage(art)).toImage();
        QCOMPARE(tile.width(), 760);
        // 1024 - 96 - 64 leaves 864 rows; 864 * 760 / 1536 is 427.5, cut to 427 here, so 426 to
        // 428 pass. The first and last rows must be pure green, so no red or blue may be blended
        // in by the scaling.
        QVERIFY(qAbs(tile.height() - 864 * 760 / 1536) <= 1);
        for (int y : {0, tile.height() / 2, tile.height() - 1})
            QCOMPARE(tile.pixelColor(380, y), QColor(Qt::green));
        QVERIFY(Microcosm::tileFrom(QPixmap()).isNull());
    }

    void fieldIsAnchoredToTheWindow() {
        const QPixmap tile = noiseTile(QSize(97, 61));
        // One wide surface at window position (30, 40) against two halves side by side.
        const QImage whole = fieldImage(QSize(300, 120), QPoint(30, 40), tile);
        const QImage left = fieldImage(QSize(130, 120), QPoint(30, 40), tile);
        // The right half starts 130 pixels further on, so its origin is 30 + 130 = 160. As 130 is
        // no multiple of the tile's 97, a pattern restarted at the seam would not match.
        const QImage right = fieldImage(QSize(170, 120), QPoint(160, 40), tile);
        QCOMPARE(left, whole.copy(0, 0, 130, 120));
        QCOMPARE(right, whole.copy(130, 0, 170, 120));

        // Painting only part of a widget keeps the same pattern.
        QImage part(300, 120, QImage::Format_ARGB32);
        part.fill(Qt::black);
        {
            QPainter painter(&part);
            // The origin still names the surface's corner, not that of the painted rectangle. The
            // inner scope ends the painter before the image is read.
            Microcosm::field(painter, QRect(50, 30, 100, 50), QPoint(30, 40), tile);
        }
        QCOMPARE(part.copy(50, 30, 100, 50), whole.copy(50, 30, 100, 50));

        // The tile point origin + (45, 70) sits at the surface's corner.
        const QImage tileImage = tile.toImage();
        // Here that is tile pixel (75, 110 % 61) = (75, 49). At opacity 0.29 over black, a channel
        // of 200 becomes 58.
        const QColor expected = tileImage.pixelColor((30 + 45) % 97, (40 + 70) % 61);
        const QColor painted = whole.pixelColor(0, 0);
        QVERIFY(qAbs(painted.red() - qRound(expected.red() * 0.29)) <= 1);
        QVERIFY(qAbs(painted.green() - qRound(expected.green() * 0.29)) <= 1);
    }

    void nullTilePaintsNothing() {
        const QImage image = fieldImage(QSize(50, 50), QPoint(3, 4), QPixmap());
        QVERIFY(uniform(image, image.rect(), Qt::black));
    }

    void artwork() {
        QCOMPARE(Microcosm::art().isNull(), !EXPECT_ARTWORK);
        QCOMPARE(Microcosm::pattern().isNull(), !EXPECT_ARTWORK);
        if (EXPECT_ARTWORK) {
            QCOMPARE(Microcosm::art().size(), QSize(1536, 1024));
            QVERIFY(Microcosm::art().hasAlphaChannel());
            QCOMPARE(Microcosm::pattern().width(), 760);
            // 160 is the sum of the 96 rows cut at the top and the 64 at the bottom.
            QVERIFY(qAbs(Microcosm::pattern().height() -
                         (Microcosm::art().height() - 160) * 760 / 1536) <= 1);
        }
    }

    void shellsShowOneField() {
        Shells split(true), single(false);
        const QImage a = grabWindow(split.window);
        const QImage b = grabWindow(single.window);
        const QRect inside(10, 20, 400, 260);
        QCOMPARE(a.copy(inside), b.copy(inside));
        // Equal images alone would also pass if neither shell drew a pattern, so with artwork the
        // area must not be plain.
        const bool plain = uniform(a, inside, QColor("#f4f4f0"));
        QCOMPARE(plain, !EXPECT_ARTWORK);
    }

    void panelPatternStaysInsideRoundedCorners() {
        QWidget window;
        window.resize(400, 300);
        auto* panel = new MicrocosmPanel(&window);
        // The style sheet selects by this name; without it the card gets neither background nor
        // radius.
        panel->setObjectName("tipCard");
        panel->setStyleSheet("QFrame#tipCard{background:#eeeee7;border-radius:16px;}");
        panel->setGeometry(40, 30, 320, 200);
        const QImage image = grabWindow(window);
        const QRect card(40, 30, 320, 200);
        // The corners outside radius 16 stay untouched by both background and pattern.
        for (QPoint corner :
             {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()})
            QCOMPARE(image.pixelColor(corner).alpha(), 0);
        // The arc's centre is (16, 16) from the corner, so this point is about 14 * 1.41 = 19.8
        // away, clearly beyond the radius and its smoothed edge.
        QCOMPARE(image.pixelColor(card.topLeft() + QPoint(2, 2)).alpha(), 0);
        QCOMPARE(image.pixelColor(card.bottomRight() - QPoint(2, 2)).alpha(), 0);
        // Inside, the card's background, with the pattern over it when there is artwork.
        const QRect inner = card.adjusted(16, 16, -16, -16);
        QCOMPARE(uniform(image, inner, QColor("#eeeee7")), !EXPECT_ARTWORK);
        QVERIFY(image.pixelColor(card.center()).alpha() == 255);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestBackdrop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backdrop.moc"
