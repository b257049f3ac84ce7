/*
 * Checks the animated search button from two sides: its reported sweep state and the pixels it
 * paints. The sweep tests either step the band by hand with advance() or show the button in a
 * window and let its own timer run, then read bandPhase() and isAnimating(). The colour tests
 * render the button into an image through paint() and compare single pixels with the face
 * constants, falling back on distance() where blending rules out an exact match. Tests that show a
 * window wait for activation, exposure or focus before they judge the button.
 */
#include <QApplication>
#include <QtTest>

#include "visual/search_button.h"

namespace {

// DrawChildren without DrawWindowBackground leaves whatever the button does not paint transparent,
// which the corner checks in faceColours() rely on. The image takes the button's current size, so
// resize before calling.
QImage paint(SearchButton& button) {
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Sum of the three channel differences, 0 to 765, with alpha ignored. From normalFace to hoverFace
// it is 8 + 19 + 10 = 37.
int distance(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// The colour of the icon square (w − 48, h/2 − 15, 29, 29) that differs most from the face.
QColor iconInk(const QImage& image, QColor face) {
    const int w = image.width(), h = image.height();
    // Starting from the face gives a distance of 0 to beat, so a face without an icon returns the
    // face colour itself and the caller's comparison with the ink fails.
    QColor best = face;
    for (int y = h / 2 - 15; y < h / 2 + 14; ++y)
        for (int x = w - 48; x < w - 19; ++x)
            if (distance(image.pixelColor(x, y), face) > distance(best, face))
                best = image.pixelColor(x, y);
    return best;
}

const QColor normalFace(0x23, 0x5e, 0x58);
const QColor hoverFace(0x1b, 0x71, 0x62);
const QColor disabledFace(0xd5, 0xe4, 0xdf);

}  // namespace

class TestSearchButton : public QObject {
    Q_OBJECT
private slots:
    void construction() {
        SearchButton button("Что я вижу\nв микроскоп?");
        QCOMPARE(button.text(), QString("Что я вижу\nв микроскоп?"));
        QCOMPARE(button.minimumHeight(), 70);
        QVERIFY(button.testAttribute(Qt::WA_Hover));
        QCOMPARE(button.bandPhase(), -0.25);
        QVERIFY(!button.isAnimating());
    }

    void sweepWrapsAfter125Ticks() {
        SearchButton button("x");
        // A tick moves the band by 1.5 / 125 = 0.012, so 124 ticks end at 1.238 and the next one
        // wraps. The button is never shown, so no timer adds ticks of its own.
        for (int i = 0; i < 124; ++i)
            button.advance();
        QVERIFY(button.bandPhase() > 1.2 && button.bandPhase() <= 1.25);
        button.advance();
        QCOMPARE(button.bandPhase(), -0.25);
    }

    void timerRunsOnlyWhileVisibleAndEnabled() {
        QWidget window;
        auto* button = new SearchButton("x", &window);
        button->resize(300, 80);
        QVERIFY(!button->isAnimating());
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(button->isAnimating());
        // The real timer moves the band a few ticks along.
        QTRY_VERIFY_WITH_TIMEOUT(button->bandPhase() > -0.25 + 0.02, 2000);

        button->setEnabled(false);
        QVERIFY(!button->isAnimating());
        // Read while the timer is stopped, so the value cannot move before the button is enabled
        // again.
        const double stopped = button->bandPhase();
        button->setEnabled(true);
        QVERIFY(button->isAnimating());
        QVERIFY(button->bandPhase() >= stopped);  // continues from where it stood

        button->hide();
        QVERIFY(!button->isAnimating());
        // Disabled while hidden, then shown: being visible must not be enough to start the timer,
        // and enabling it afterwards must be.
        button->setEnabled(false);
        button->show();
        QVERIFY(!button->isAnimating());
        button->setEnabled(true);
        QVERIFY(button->isAnimating());

        // Disabling the parent disables the button too.
        window.setEnabled(false);
        QVERIFY(!button->isAnimating());
        window.setEnabled(true);
        QVERIFY(button->isAnimating());
        window.hide();
        QVERIFY(!button->isAnimating());
    }

    // The sweep rests while nobody can see it and goes on from where it stood.
    void restsWhileCardHiddenOrWindowInactive() {
        QWidget window;
        // The button sits in a card inside the window, so hiding the card hides it without any
        // call on the button itself.
        auto* card = new QWidget(&window);
        auto* button = new SearchButton("x", card);
        button->resize(300, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(button->isAnimating());

        card->hide();
        QVERIFY(!button->isAnimating());
        card->show();
        QVERIFY(button->isAnimating());

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // The loss of activation arrives as an event, so it is polled rather than checked at once.
        QTRY_VERIFY(!window.isActiveWindow());
        QVERIFY(!button->isAnimating());
        const double resting = button->bandPhase();
        // Neither an enabled change nor showing its card again wakes it behind another window.
        button->setEnabled(false);
        button->setEnabled(true);
        card->hide();
        card->show();
        QVERIFY(!button->isAnimating());
        QCOMPARE(button->bandPhase(), resting);

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(button->isAnimating());
        QTRY_VERIFY_WITH_TIMEOUT(button->bandPhase() > resting, 2000);
    }

    void faceColours() {
        SearchButton button("Что я вижу\nв микроскоп?");
        button.resize(320, 80);
        QImage image = paint(button);
        QCOMPARE(image.pixelColor(160, 4), normalFace);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
        QCOMPARE(image.pixelColor(319, 79).alpha(), 0);
        QVERIFY(distance(iconInk(image, normalFace), QColor(0xb3, 0xe3, 0xd2)) < 12);

        // Sets the hover attribute by hand, so the test does not depend on where the pointer is.
        // It is cleared again before the disabled face is checked.
        button.setAttribute(Qt::WA_UnderMouse, true);
        image = paint(button);
        QCOMPARE(image.pixelColor(160, 4), hoverFace);
        button.setAttribute(Qt::WA_UnderMouse, false);

        button.setEnabled(false);
        image = paint(button);
        QCOMPARE(image.pixelColor(160, 4), disabledFace);
        QVERIFY(distance(iconInk(image, disabledFace), QColor(0x9a, 0xb3, 0xaa)) < 12);
        // The caption in the disabled text colour, somewhere left of the icon.
        bool caption = false;
        // At width 320 the icon square starts at x = 272 and this scan ends at 270, so icon ink
        // cannot pass for the caption.
        for (int y = 12; y < 67 && !caption; ++y)
            for (int x = 16; x < 271 && !caption; ++x)
                caption = distance(image.pixelColor(x, y), QColor(0x79, 0x97, 0x8d)) < 20;
        QVERIFY(caption);
    }

    void lightBandOnlyWhenEnabled() {
        SearchButton button("x");
        button.resize(320, 100);
        for (int i = 0; i < 63; ++i)  // phase ≈ 0.506
            button.advance();
        // Phase 0.506 on a height of 100 gives row 50. Rows 36 and 64 must then show the plain
        // face, which limits the band's reach to less than 14 rows either way.
        const int y = int(100 * button.bandPhase());
        QImage image = paint(button);
        // A soft band across the whole width, with a brighter line from x = 8 to w − 8.
        QVERIFY(distance(image.pixelColor(4, y), normalFace) > 0);
        QVERIFY(distance(image.pixelColor(10, y), normalFace) >
                distance(image.pixelColor(4, y), normalFace) + 30);
        // x = 316 lies beyond the line's end at w − 8 = 312 and x = 300 before it, so only the
        // soft band is left at 316.
        QVERIFY(distance(image.pixelColor(316, y), normalFace) <
                distance(image.pixelColor(300, y), normalFace));
        QCOMPARE(image.pixelColor(10, y - 14), normalFace);
        QCOMPARE(image.pixelColor(10, y + 14), normalFace);

        button.setEnabled(false);
        image = paint(button);
        QCOMPARE(image.pixelColor(10, y), disabledFace);

        // Before the sweep starts the band lies above the face.
        SearchButton fresh("x");
        // A fresh button has phase −0.25, which puts the band at row −25 of 100.
        fresh.resize(320, 100);
        image = paint(fresh);
        for (int row = 12; row < 88; ++row)
            QCOMPARE(image.pixelColor(10, row), normalFace);
    }

    void focusRing() {
        QWidget window;
        auto* button = new SearchButton("x", &window);
        button->setGeometry(0, 0, 320, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        // The pointer may happen to rest over the window, and the hover face would spoil the
        // comparisons with normalFace.
        button->setAttribute(Qt::WA_UnderMouse, false);
        const QImage image = paint(*button);
        // The ring's stroke: rounded rectangle (4, 4, w − 8, h − 8), 2 pixels wide.
        QVERIFY(distance(image.pixelColor(160, 4), QColor(0x92, 0xb6, 0xa9)) < 40);
        // A 2-pixel stroke centred on y = 4 covers rows 3 and 4, so rows 1 and 8 must keep the
        // face colour.
        QCOMPARE(image.pixelColor(160, 1), normalFace);
        QCOMPARE(image.pixelColor(160, 8), normalFace);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestSearchButton test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_search_button.moc"
