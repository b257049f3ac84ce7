/*
 * Checks the line icons by looking at single pixels of their rendered pixmaps. Points are given on
 * a 24-unit grid and at() turns them into device pixels, so one table of points serves several
 * icon sizes. Further tests compare whole drawings: their bounds at two sizes, a stroke shared by
 * two icons, and the blank result for unknown names. The last one checks the tool button that
 * carries such an icon.
 */
#include <QApplication>
#include <QToolButton>
#include <QtTest>

#include "visual/line_icon.h"
#include "visual/tool_button.h"

namespace {

// The icon's own pixmap: 2·size device pixels with device pixel ratio 2.
QImage render(const QString& name, const QColor& color, int size) {
    const QIcon icon = lineIcon(name, color, size);
    const QPixmap pixmap = icon.pixmap(QSize(size, size), 2.0);
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The device pixel under a point of the 24-unit grid.
QRgb at(const QImage& image, int size, QPointF grid) {
    // Twice the size because of the pixel ratio: 2 pixels per unit at size 24, 4 at size 48. Grid
    // point (8.5, 13.5) is pixel (17, 27) at size 24. Coordinates must stay below 24, or the pixel
    // lies outside the image.
    const double k = 2.0 * size / 24.0;
    return image.pixel(int(grid.x() * k), int(grid.y() * k));
}

// The smallest rectangle around all pixels more than half opaque; fainter smoothed edges don't
// count. Uniting with the initial null rectangle yields the other one, so a blank image returns an
// empty rectangle.
QRect opaqueBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

using Points = QList<QPointF>;

}  // namespace

class TestLineIcon : public QObject {
    Q_OBJECT
private slots:
    void shapes_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<Points>("ink");    // on a stroke or fill
        QTest::addColumn<Points>("clear");  // inside the drawing, but empty
        for (int size : {24, 48}) {
            // Starts a row named like "camera@24" and fills its first column with the size. What
            // follows must keep the column order: name, ink, clear.
            auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QString("%1@%2").arg(name).arg(size))) << size;
            };
            row("camera") << "camera" << Points{{3, 13}, {21, 13}, {12, 20}, {12, 4}, {8.5, 13.5}}
                          << Points{{12, 13.5}, {5, 10}, {12, 5.5}};
            row("sliders") << "sliders" << Points{{5, 4}, {12, 20}, {19, 3.5}, {12, 11}}
                           << Points{{8.5, 12}, {15.5, 12}};
            row("video") << "video" << Points{{2, 12}, {15, 12}, {22, 12}, {18.5, 8}}
                         << Points{{8.5, 12}, {19, 12}};
            row("search") << "search" << Points{{4, 10}, {16, 10}, {18, 18}, {10, 8}, {8, 10}}
                          << Points{{6.5, 6.5}, {12.5, 12.5}, {21, 12}};
            row("folder") << "folder" << Points{{3, 15}, {21, 15}, {12, 20}, {6, 5}, {16, 8}}
                          << Points{{12, 15}, {16, 6}};
            row("settings") << "settings" << Points{{5.5, 12}, {12, 18.5}, {12, 3.2}, {20.8, 12}}
                            << Points{{12, 12}, {8, 8.5}};
            row("usb") << "usb" << Points{{12, 18}, {6, 9}, {18, 5}, {6, 4}, {15, 10.5}}
                       << Points{{9, 17}, {15, 17}};
            row("rotate") << "rotate" << Points{{4, 12}, {12, 20}, {12, 4}, {19.5, 6}}
                          << Points{{12, 12}, {17, 10}};
            row("plus") << "plus" << Points{{6, 12}, {18, 12}, {12, 6}, {12, 18}}
                        << Points{{7, 7}, {17, 17}};
            row("minus") << "minus" << Points{{6, 12}, {18, 12}, {12, 12}}
                         << Points{{12, 6}, {12, 18}};
            row("expand") << "expand" << Points{{4, 6}, {6, 4}, {20, 6}, {18, 20}, {4, 18}}
                          << Points{{12, 12}, {12, 4}, {4, 12}};
            row("stop") << "stop" << Points{{12, 12}, {7, 7}, {17, 17}} << Points{{4, 4}, {20, 12}};
            row("play") << "play" << Points{{10, 12}, {8, 5.5}, {18, 12}}
                        << Points{{14, 6}, {14, 18}, {22, 12}};
            row("help") << "help" << Points{{3, 12}, {21, 12}, {12, 3}, {12, 21}}
                        << Points{{5.5, 12}, {18.5, 12}};
        }
    }
    void shapes() {
        QFETCH(int, size);
        QFETCH(QString, name);
        QFETCH(Points, ink);
        QFETCH(Points, clear);
        const QColor color(0x43, 0x53, 0x66);
        const QImage image = render(name, color, size);
        QCOMPARE(image.size(), QSize(2 * size, 2 * size));
        for (const QPointF& point : ink) {
            const QRgb pixel = at(image, size, point);
            // Ink must be nearly opaque and clear points, below, nearly transparent. The gap
            // between 200 and 40 tolerates smoothing, but a point on a half-covered edge fails
            // either way.
            QVERIFY2(qAlpha(pixel) > 200,
                     qPrintable(QString("no ink at %1,%2").arg(point.x()).arg(point.y())));
        }
        for (const QPointF& point : clear)
            QVERIFY2(qAlpha(at(image, size, point)) < 40,
                     qPrintable(QString("ink at %1,%2").arg(point.x()).arg(point.y())));
    }

    void strokesTakeTheColour() {
        const QColor color(0xcc, 0x19, 0x35);
        const QImage stop = render("stop", color, 24);
        // QColor made from a QRgb ignores the alpha, so this compares the colour alone.
        QCOMPARE(QColor(at(stop, 24, {12, 12})), color);
        const QImage minus = render("minus", color, 24);
        QCOMPARE(QColor(at(minus, 24, {12, 12})), color);
        // The slider knobs are filled pale, outlined in the pen colour.
        const QImage sliders = render("sliders", color, 24);
        QCOMPARE(QColor(at(sliders, 24, {5, 8})), QColor(0xf7, 0xfa, 0xf6));
    }

    // Catches strokes or offsets given in pixels instead of grid units, as these would not double
    // with the size. "layers" has no points in shapes_data(); here it is at least shown to draw
    // something.
    void doubleSizeIsTheSameDrawingScaled() {
        for (const char* name :
             {"camera", "sliders", "video", "search", "folder", "settings", "usb", "rotate", "plus",
              "minus", "expand", "stop", "play", "layers"}) {
            const QRect small = opaqueBounds(render(name, Qt::black, 24));
            const QRect large = opaqueBounds(render(name, Qt::black, 48));
            // Two blank drawings would pass the comparison below, since 0 is twice 0.
            QVERIFY(!small.isEmpty());
            // Each edge may be rounded differently at the two sizes: a left edge at 6 allows 10 to
            // 14 in the large drawing. Width and height depend on two edges, so they get one pixel
            // more.
            QVERIFY2(qAbs(large.left() - 2 * small.left()) <= 2 &&
                         qAbs(large.top() - 2 * small.top()) <= 2 &&
                         qAbs(large.width() - 2 * small.width()) <= 3 &&
                         qAbs(large.height() - 2 * small.height()) <= 3,
                     name);
        }
    }

    void plusAndMinusShareTheHorizontalStroke() {
        const QImage plus = render("plus", Qt::black, 24);
        const QImage minus = render("minus", Qt::black, 24);
        for (int x = 0; x < plus.width(); ++x)
            QCOMPARE(qAlpha(plus.pixel(x, 24)), qAlpha(minus.pixel(x, 24)));
        // Pixel (24, 12) is grid point (12, 6), on the upright stroke that the plus has and the
        // minus lacks.
        QVERIFY(qAlpha(plus.pixel(24, 12)) > 200);
        QCOMPARE(qAlpha(minus.pixel(24, 12)), 0);
    }

    void unknownNamesAreTransparent_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("capital") << "Camera";
        QTest::newRow("unknown") << "microscope";
        QTest::newRow("empty") << "";
    }
    void unknownNamesAreTransparent() {
        QFETCH(QString, name);
        // 34 is no multiple of 24, so the grid scale is fractional here.
        for (int size : {24, 34}) {
            const QIcon icon = lineIcon(name, Qt::black, size);
            // An unknown name still yields a usable icon with a pixmap of full size, so it takes
            // the same room as a drawn one.
            QVERIFY(!icon.isNull());
            const QImage image = render(name, Qt::black, size);
            QCOMPARE(image.size(), QSize(2 * size, 2 * size));
            QVERIFY(opaqueBounds(image).isEmpty());
            // opaqueBounds() overlooks alpha up to 128, so faint traces need this exact check.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }
    }

    void toolButtonLook() {
        // The button is made without a parent, so the scoped pointer has to delete it.
        QScopedPointer<QToolButton> button(::toolButton("rotate", "Повернуть на 90 градусов"));
        QVERIFY(button->parent() == nullptr);
        QCOMPARE(button->size(), QSize(40, 40));
        // Equal minimum and maximum sizes keep a layout from stretching or shrinking the button.
        QCOMPARE(button->minimumSize(), QSize(40, 40));
        QCOMPARE(button->maximumSize(), QSize(40, 40));
        QCOMPARE(button->iconSize(), QSize(21, 21));
        QCOMPARE(button->toolTip(), QString("Повернуть на 90 градусов"));
        QCOMPARE(button->accessibleName(), QString("Повернуть на 90 градусов"));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        // Asks for 24 rather than the button's 21, so that a grid unit is exactly 2 device pixels.
        const QImage icon = button->icon().pixmap(QSize(24, 24), 2.0).toImage();
        QCOMPARE(QColor(icon.pixel(8, 24)), QColor(0x43, 0x53, 0x66));  // arc at grid (4, 12)
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestLineIcon test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_line_icon.moc"
