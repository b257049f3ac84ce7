// Focus series on the virtual microscope (its background held still, so frames differ by focus
// alone), through Qt's camera stack and the real V4L2 focus control, and their merge.
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QtTest>

#include "camera_controls/native_camera_controls.h"
#include "capture/capture.h"
#include "stacking/focus_merge.h"
#include "stacking/sharpness.h"
#include "stacking/stack_series.h"
#include "support/listed_camera.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

CameraControl focusOf(CameraControlBackend& controls) {
    for (const CameraControl& c : controls.controls())
        if (c.property == CameraProperty::Focus)
            return c;
    return {};
}

struct Run {
    int start = 0;
    int width = 0;
};

// Dark runs along one row: the ruler's ticks where the row crosses them.
QList<Run> darkRuns(const QImage& image, int y) {
    QList<Run> runs;
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const bool dark = x < image.width() && qGray(image.pixel(x, y)) < 90;
        if (dark && start < 0)
            start = x;
        if (!dark && start >= 0) {
            runs.append({start, x - start});
            start = -1;
        }
    }
    return runs;
}

}  // namespace

class TestStackingE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void steppedSeriesMergesSharperThanAnyFrame();
    void handShiftedSeriesKeepsTicksSingle();
    void rimsWhereDepthsMeetHaveNoCut();

private:
    QList<QImage> series;
};

void TestStackingE2e::initTestCase() {
    QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
    VirtualMicroscopeControl::resetControls();
}

void TestStackingE2e::steppedSeriesMergesSharperThanAnyFrame() {
    Capture capture;
    QVERIFY(capture.startUsb(listedMicroscope(), QCameraFormat()));
    QVERIFY(QTest::qWaitFor([&] { return capture.isLive(); }, 15000));

    auto* probe = new NativeCameraControls;  // owned by the series
    StackSeries taker(capture, std::unique_ptr<CameraControlBackend>(probe));
    QVERIFY(taker.openFocus(VirtualMicroscopeControl::node()));
    QVERIFY(!focusOf(*probe).automatic);  // switched off for the series
    QSignalSpy finished(&taker, &StackSeries::finished);
    QSignalSpy failed(&taker, &StackSeries::failed);
    // Each step's frame is the first one the camera made with the new focus, however long the
    // device and the machine take to show it, instead of a settling time.
    QList<int> shownFocus;
    taker.setFocusShown([&](int value) {
        const int shown = VirtualMicroscopeControl::newestFrame().focus;
        if (shown == value)
            shownFocus.append(shown);
        return shown == value;
    });
    // The depths of the picture lie between 100 and 900.
    taker.startStepped(100, 900, 9, 0);
    QVERIFY(finished.wait(60000));
    QVERIFY(failed.isEmpty());
    series = finished.first().first().value<QList<QImage>>();
    QCOMPARE(series.size(), 9);
    QCOMPARE(shownFocus, (QList<int>{100, 200, 300, 400, 500, 600, 700, 800, 900}));
    // Put back as it was: automatic.
    QString error;
    QVERIFY(probe->refresh(&error));
    QVERIFY(focusOf(*probe).automatic);
    capture.stop();

    const FocusMergeResult merged = FocusMerge::merge(series);
    QVERIFY(!merged.cancelled);
    for (const QPoint& s : merged.shifts)
        QCOMPARE(s, QPoint());  // nothing moved but the focus
    constexpr int cols = 8, rows = 4;
    const QVector<double> mergedTiles = Sharpness::tiles(merged.image, cols, rows);
    QVector<double> bestTiles(cols * rows, 0.0);
    double bestOverall = 0;
    for (const QImage& frame : std::as_const(series)) {
        const QVector<double> t = Sharpness::tiles(frame, cols, rows);
        for (int i = 0; i < t.size(); ++i)
            bestTiles[i] = std::max(bestTiles[i], t[i]);
        bestOverall = std::max(bestOverall, Sharpness::overall(frame));
    }
    for (int i = 0; i < cols * rows; ++i)
        QVERIFY2(mergedTiles[i] >= 0.95 * bestTiles[i],
                 qPrintable(QStringLiteral("tile %1: merged %2, best frame %3")
                                .arg(i)
                                .arg(mergedTiles[i])
                                .arg(bestTiles[i])));
    const double overall = Sharpness::overall(merged.image);
    QVERIFY2(overall >= 1.2 * bestOverall,
             qPrintable(QStringLiteral("merged %1, best frame %2").arg(overall).arg(bestOverall)));
}

void TestStackingE2e::handShiftedSeriesKeepsTicksSingle() {
    if (series.isEmpty())
        QSKIP("needs the series of the stepped test");
    // A hand on the knob: every frame a few pixels off the one before.
    const QVector<QPoint> hand{{0, 0},  {3, -2}, {-1, 2}, {4, 1},  {2, -3},
                               {-3, 0}, {1, 4},  {5, 2},  {-2, -1}};
    QList<QImage> shifted;
    for (int i = 0; i < series.size(); ++i)
        shifted.append(series[i].copy(QRect(-hand[i], series[i].size())));
    const FocusMergeResult merged = FocusMerge::merge(shifted);
    QCOMPARE(merged.shifts, hand);

    // 1280 × 720: ticks 5 px wide, 40 px apart, on columns 40 … 1240, rising from row 360; the
    // row 20 px above the baseline crosses every one of them. Near each tick the merge must show
    // the dark runs of the series merged as it was taken (where a sharp cell's rim may touch a
    // tick), and no doubled edge.
    const auto runsNearTicks = [](const QImage& image) {
        const QList<Run> runs = darkRuns(image, image.height() / 2 - 20);
        QList<QList<Run>> near(31);
        for (int k = 0; k <= 30; ++k)
            for (const Run& r : runs)
                if (r.start + r.width > (k + 1) * 40 - 10 && r.start < (k + 1) * 40 + 10)
                    near[k].append(r);
        return near;
    };
    const QList<QList<Run>> reference = runsNearTicks(FocusMerge::merge(series).image);
    const auto ticksAsInFocus = [&](const QImage& image, QString* why) {
        const QList<QList<Run>> near = runsNearTicks(image);
        for (int k = 0; k <= 30; ++k) {
            bool same = near[k].size() == reference[k].size();
            for (int i = 0; same && i < near[k].size(); ++i)
                same = std::abs(near[k][i].start - reference[k][i].start) <= 1 &&
                       std::abs(near[k][i].width - reference[k][i].width) <= 1;
            if (!same) {
                *why = QStringLiteral("tick %1: %2 runs (in focus %3), the first %4 px at %5")
                           .arg(k)
                           .arg(near[k].size())
                           .arg(reference[k].size())
                           .arg(near[k].value(0).width)
                           .arg(near[k].value(0).start);
                return false;
            }
        }
        return true;
    };
    // Most ticks stand alone: their single run is the tick itself.
    int alone = 0;
    for (int k = 0; k <= 30; ++k)
        alone += reference[k].size() == 1 && reference[k][0].width == 5 &&
                 std::abs(reference[k][0].start + 2 - (k + 1) * 40) <= 1;
    QVERIFY(alone >= 25);
    QString why;
    QVERIFY2(ticksAsInFocus(merged.image, &why), qPrintable(why));
    // The same series merged without aligning doubles them.
    QVERIFY(!ticksAsInFocus(FocusMerge::merge(shifted, {0, false}).image, &why));
}

void TestStackingE2e::rimsWhereDepthsMeetHaveNoCut() {
    if (series.isEmpty())
        QSKIP("needs the series of the stepped test");
    // Where the merge hands over from one frame to another (the depth map changes), a hard
    // choice sets pieces of two frames side by side and leaves steps that neither frame has.
    const FocusMergeResult merged = FocusMerge::merge(series);
    const auto gradient = [](const QImage& image, int x, int y) {
        const auto g = [&](int u, int v) { return double(qGray(image.pixel(u, v))); };
        return std::hypot(g(x + 1, y) - g(x - 1, y), g(x, y + 1) - g(x, y - 1)) / 2.0;
    };
    const int n = int(series.size());
    double mergedSum = 0, sharperSum = 0;
    int boundary = 0;
    for (int y = 2; y + 2 < merged.image.height(); ++y)
        for (int x = 2; x + 2 < merged.image.width(); ++x) {
            const int here = qGray(merged.depthMap.pixel(x, y));
            if (here == qGray(merged.depthMap.pixel(x + 1, y)) &&
                here == qGray(merged.depthMap.pixel(x, y + 1)))
                continue;
            const int frame = (here * (n - 1) + 127) / 255;
            ++boundary;
            mergedSum += gradient(merged.image, x, y);
            sharperSum += gradient(series[frame], x, y);
        }
    QVERIFY(boundary > 1000);
    qInfo("%d boundary pixels: mean gradient %.3f, the sharper frame's %.3f", boundary,
          mergedSum / boundary, sharperSum / boundary);
    // A hard choice of the sharpest frame gives 0.77 against 0.68 here.
    QVERIFY(mergedSum <= sharperSum);
}

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TestStackingE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stacking_e2e.moc"
