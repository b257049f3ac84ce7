#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include "panorama/panorama.h"
#include "panorama/shift_tracker.h"
#include "synthetic_slide.h"

Q_DECLARE_METATYPE(QPointF)

namespace {

QImage slide(int width, int height, quint32 seed) {
    return syntheticSlide(width, height, {seed, 6000, 8, 40});
}

// The field of 640 × 360 whose corner is at `corner` (in pixels of `big`, twice as large).
QImage fieldAt(const QImage& big, QPoint corner) {
    // 2 × 2 means, so that an odd corner is exactly half a pixel away.
    QImage field(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            int sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += qGray(big.pixel(corner.x() + 2 * x + k % 2, corner.y() + 2 * y + k / 2));
            field.setPixel(x, y, qRgb(sum / 4, sum / 4, sum / 4));
        }
    return field;
}

}  // namespace

class TstShiftTracker : public QObject {
    Q_OBJECT

private slots:
    void findsTheShift_data() {
        QTest::addColumn<QPoint>("move");  // in pixels of the slide, two to a pixel of the field
        QTest::newRow("none") << QPoint(0, 0);
        QTest::newRow("right") << QPoint(200, 0);
        QTest::newRow("both ways") << QPoint(-148, 84);
        QTest::newRow("a third of the field") << QPoint(427, -241);
        // Overlaps of odd lengths in the planes.
        QTest::newRow("nearly half the field") << QPoint(-161, -331);
    }
    void findsTheShift() {
        QFETCH(QPoint, move);
        const QImage big = slide(2400, 1600, 5);
        const QPoint start(500, 400);
        const ShiftTracker::View from = ShiftTracker::view(fieldAt(big, start));
        const ShiftTracker::View to = ShiftTracker::view(fieldAt(big, start + move));
        const ShiftTracker::Match m = ShiftTracker::match(from, to);
        // The view moved by `move`, so the content moved the other way.
        const QPointF expected = -QPointF(move) / 2.0;
        QVERIFY2(std::hypot(m.shift.x() - expected.x(), m.shift.y() - expected.y()) < 0.25,
                 qPrintable(QStringLiteral("found %1, %2 for %3, %4")
                                .arg(m.shift.x())
                                .arg(m.shift.y())
                                .arg(expected.x())
                                .arg(expected.y())));
        QVERIFY(m.response > Panorama::Options().minResponse);
    }

    void unrelatedFramesDoNotMatch() {
        const ShiftTracker::View a = ShiftTracker::view(fieldAt(slide(2400, 1600, 5), {0, 0}));
        const ShiftTracker::View b = ShiftTracker::view(fieldAt(slide(2400, 1600, 6), {0, 0}));
        QVERIFY2(ShiftTracker::match(a, b).response < Panorama::Options().minResponse,
                 qPrintable(QString::number(ShiftTracker::match(a, b).response)));
    }

    void placesTracksAndUndoes() {
        // A slide moved right in steps of a tenth of the field: a frame is placed every third
        // or fourth step, each where the view was.
        const QImage big = slide(2400, 1600, 9);
        Panorama panorama;
        QList<QPointF> truth;
        for (int step = 0; step <= 12; ++step) {
            const QPoint corner(100 + step * 128, 300);
            const Panorama::Step s = panorama.add(fieldAt(big, corner));
            QCOMPARE(s.state, Panorama::State::Tracking);
            if (s.placed)
                truth.append(QPointF(corner - QPoint(100, 300)) / 2.0);
        }
        QVERIFY(panorama.count() >= 4);
        const QList<QPointF> positions = panorama.positions();
        QCOMPARE(positions.size(), truth.size());
        for (int i = 0; i < truth.size(); ++i)
            QVERIFY(std::hypot(positions[i].x() - truth[i].x(), positions[i].y() - truth[i].y()) <
                    0.5);
        const int before = panorama.count();
        QVERIFY(panorama.undoLast());
        QCOMPARE(panorama.count(), before - 1);
        QCOMPARE(panorama.field().topLeft(), positions[before - 2]);
        // Frames of another size do not count.
        QCOMPARE(panorama.add(QImage(320, 180, QImage::Format_RGB32)).placed, false);
        QCOMPARE(panorama.count(), before - 1);
    }

    void framesWaitOnDiskAndGoWithTheMosaic() {
        const QImage big = slide(2400, 1600, 9);
        QString folder;
        {
            Panorama panorama;
            for (int step = 0; step <= 8; ++step)
                panorama.add(fieldAt(big, {100 + step * 128, 300}));
            folder = panorama.tileFolder();
            QVERIFY(
                folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
            QCOMPARE(QDir(folder).entryList(QDir::Files).size(), panorama.count());
            panorama.undoLast();
            QCOMPARE(QDir(folder).entryList(QDir::Files).size(), panorama.count());
            // What a crash leaves: a mosaic's folder of a process that is gone, beside one of a
            // process still running (this one).
            QProcess gone;
            gone.start(QStringLiteral("true"));
            QVERIFY(gone.waitForFinished());
            const QString left =
                QDir(folder).filePath(QStringLiteral("../panorama-%1-1").arg(gone.processId()));
            QVERIFY(QDir().mkpath(left));
            QFile(QDir(left).filePath(QStringLiteral("1.tile"))).open(QIODevice::WriteOnly);
            Panorama::removeLeftovers();
            QVERIFY(!QFileInfo::exists(left));
            QVERIFY(QFileInfo::exists(folder));
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    void limitIsToldBeforeAndWhenReached() {
        // Room for the first frame and a third of a field more.
        Panorama::Options options;
        options.maxPixels = 900 * 361;
        Panorama panorama(options);
        const QImage big = slide(2400, 1600, 9);
        QVERIFY(panorama.add(fieldAt(big, {100, 300})).placed);
        QVERIFY(!panorama.nearLimit());
        bool refused = false;
        for (int step = 1; step <= 8 && !refused; ++step) {
            const Panorama::Step s = panorama.add(fieldAt(big, {100 + step * 128, 300}));
            QCOMPARE(s.state, Panorama::State::Tracking);
            refused = s.refused;
        }
        QVERIFY(refused);
        QCOMPARE(panorama.count(), 2);
        QVERIFY(panorama.nearLimit());
        QVERIFY(panorama.pixels() <= options.maxPixels);
        QCOMPARE(panorama.problem(), Panorama::limitText(options.maxPixels));
        QVERIFY(panorama.problem().contains(QStringLiteral("0,3 Мпикс")));
    }

    void bandsBlendAsTheWhole() {
        // A scan of two rows, blended in one band and in bands of 64 rows: the same picture.
        const QImage big = slide(2400, 1600, 9);
        Panorama::Options narrow;
        narrow.bandBytes = 1;
        Panorama whole, banded(narrow);
        for (Panorama* p : {&whole, &banded})
            for (int row = 0; row < 2; ++row)
                for (int step = 0; step <= 6; ++step)
                    p->add(fieldAt(big, {100 + (row ? 6 - step : step) * 128, 300 + row * 420}));
        QCOMPARE(banded.positions(), whole.positions());
        QVERIFY(whole.bounds().height() > 3 * 64);
        QString error;
        const QImage a = whole.blend(&error), b = banded.blend(&error);
        QVERIFY2(!a.isNull() && !b.isNull(), qPrintable(error));
        QCOMPARE(a.size(), b.size());
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                worst = std::max(worst, std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))));
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }
};

QTEST_GUILESS_MAIN(TstShiftTracker)
#include "tst_shift_tracker.moc"
