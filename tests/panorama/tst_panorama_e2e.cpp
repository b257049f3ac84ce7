// Panoramas on the virtual microscope's stage, through Qt's camera stack: the test moves the slide
// through pan and tilt (one unit one micrometre, 4 pixels at 1280 × 720), so it knows where every
// frame was and what the mosaic must show.
#include <QApplication>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "capture/capture.h"
#include "panorama/panorama.h"
#include "panorama/panorama_dialog.h"
#include "support/listed_camera.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

using VM = VirtualMicroscopeControl;
constexpr double kPixelsPerMicron = 1280.0 / 320.0;

// A control of the device, written as any other program would.
bool setControl(quint32 id, int value) {
    const int fd = ::open(VM::node().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_control c = {id, value};
    const bool ok = ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
    ::close(fd);
    return ok;
}

// Where a frame at this stage position lies on the mosaic of a scan that started at `start`.
QPointF truthFor(QPoint stage, QPoint start) {
    return QPointF((stage.x() - start.x()) * kPixelsPerMicron,
                   -(stage.y() - start.y()) * kPixelsPerMicron);
}

double meanLuma(const QImage& image, const QRect& area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (double(area.width()) * area.height());
}

}  // namespace

class TstPanoramaE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(VM::available(), "run under tools/virtual-microscope/run --stage");
        QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
        QVERIFY(capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(QTest::qWaitFor([&] { return capture.isLive(); }, 15000));
    }
    void cleanupTestCase() { capture.stop(); }

    void scanOfThreeByThreeFields();
    void lostTrackIsFoundAgain();
    void windowTracksTheLiveFrames();

private:
    // The first frame received with the stage at `stage` (micrometres): the device tells which
    // picture the frame just received was made with.
    QImage frameAt(QPoint stage) {
        if (!VM::setStage(stage.x(), stage.y()))
            return QImage();
        if (!QTest::qWaitFor(
                [&] {
                    const VM::Frame f = VM::newestFrame();
                    return f.pan == stage.x() && f.tilt == stage.y();
                },
                10000))
            return QImage();
        // The device has handed that frame out; Capture gets frames queued from the media
        // thread, so the frames that arrive from now on are made at this position.
        QSignalSpy arrived(&capture, &Capture::compressedFrame);
        if (!QTest::qWaitFor([&] { return arrived.size() >= 2; }, 10000))
            return QImage();
        return capture.latestFrame();
    }

    Capture capture;
};

void TstPanoramaE2e::scanOfThreeByThreeFields() {
    // Rows 150 µm apart, fields 320 µm wide: three fields across the specimen in each row, the
    // slide moved 40 µm (an eighth of the field) at a time, the rows in turn, and between rows
    // the camera's gain changed so that each row is brighter than the one before.
    QList<QPoint> path;
    const int rows[3] = {150, 0, -150};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i <= 16; ++i)
            path.append(QPoint(r % 2 == 0 ? -320 + 40 * i : 320 - 40 * i, rows[r]));
        if (r < 2)
            for (int t = rows[r] - 30; t > rows[r + 1]; t -= 30)
                path.append(QPoint(path.last().x(), t));
    }
    Panorama panorama;
    QList<QPoint> placedAt;
    int gain = -1;
    for (const QPoint& stage : std::as_const(path)) {
        const int rowGain = stage.y() > 75 ? 0 : (stage.y() > -75 ? 10 : 20);
        if (rowGain != gain) {
            QVERIFY(setControl(V4L2_CID_GAIN, rowGain));
            gain = rowGain;
        }
        const QImage frame = frameAt(stage);
        QVERIFY(!frame.isNull());
        const Panorama::Step step = panorama.add(frame);
        QVERIFY2(step.state == Panorama::State::Tracking,
                 qPrintable(QStringLiteral("lost at %1, %2").arg(stage.x()).arg(stage.y())));
        if (step.placed)
            placedAt.append(stage);
    }
    QVERIFY(setControl(V4L2_CID_GAIN, 0));
    QVERIFY2(panorama.count() >= 9, qPrintable(QString::number(panorama.count())));

    const QList<QPointF> positions = panorama.positions();
    double sum = 0, worst = 0;
    for (int i = 0; i < positions.size(); ++i) {
        const QPointF truth = truthFor(placedAt[i], placedAt[0]);
        const double error = std::hypot(positions[i].x() - truth.x(), positions[i].y() - truth.y());
        sum += error;
        worst = std::max(worst, error);
    }
    qInfo("%d frames placed, error %.2f px on average, %.2f px at most", int(positions.size()),
          sum / positions.size(), worst);
    QVERIFY(sum / positions.size() <= 1.0);
    QVERIFY(worst <= 3.0);

    QString error;
    const QImage mosaic = panorama.blend(&error);
    QVERIFY2(!mosaic.isNull(), qPrintable(error));
    const QRect bounds = panorama.bounds();
    QCOMPARE(mosaic.size(), bounds.size());
    QVERIFY(std::abs(bounds.width() - (1280 + 640 * kPixelsPerMicron)) <= 2);

    // The ruler of the middle row, across the seams between its frames: ticks 10 µm (40 px)
    // apart rising from the baseline on the specimen's middle row; every 100 µm measured on the
    // mosaic within 0.5 %.
    const int baseline = int(std::lround(truthFor({0, 0}, placedAt[0]).y())) - bounds.top() + 360;
    QList<double> ticks;
    int start = -1;
    for (int x = 0; x <= mosaic.width(); ++x) {
        const bool dark = x < mosaic.width() && qGray(mosaic.pixel(x, baseline - 20)) < 90;
        if (dark && start < 0)
            start = x;
        if (!dark && start >= 0) {
            if (x - start >= 3 && x - start <= 7)
                ticks.append((start + x - 1) / 2.0);
            start = -1;
        }
    }
    QVERIFY2(ticks.size() >= 80, qPrintable(QString::number(ticks.size())));
    for (int i = 0; i + 10 < ticks.size(); ++i)
        QVERIFY2(std::abs(ticks[i + 10] - ticks[i] - 100 * kPixelsPerMicron) <=
                     0.005 * 100 * kPixelsPerMicron,
                 qPrintable(QStringLiteral("ticks at %1 and %2").arg(ticks[i]).arg(ticks[i + 10])));

    // Saved with the frames' scale.
    const QString file = QDir::temp().filePath(QStringLiteral("tessa-panorama-test.png"));
    QVERIFY2(Panorama::savePng(mosaic, file, 0.25, 10, QStringLiteral("2026-12-30"), &error),
             qPrintable(error));
    const QImage saved(file);
    QCOMPARE(saved.size(), mosaic.size());
    QCOMPARE(saved.text(QStringLiteral("MicronsPerPixel")).toDouble(), 0.25);
    QCOMPARE(saved.text(QStringLiteral("Objective")), QStringLiteral("10"));
    QFile::remove(file);

    // Across the seams between the rows: the mosaic against frames of the same places taken at
    // the first row's gain, just above the overlap of two rows and just below it. A step of the
    // gain (about 8 grey levels a row) would show as a difference between the two.
    const QPoint first = placedAt[0];
    for (int seam = 0; seam < 2; ++seam) {
        const QPoint truthStage(0, rows[seam] - 75);
        const QImage truth = frameAt(truthStage);
        QVERIFY(!truth.isNull());
        const QPointF at = truthFor(truthStage, first) - QPointF(bounds.topLeft());
        // The overlap of the two rows (600 px apart, 720 high) is the truth frame's rows 240 to
        // 480; 40 rows each side of it, away from the frame's sides.
        const QRect above(200, 200, 880, 40), below(200, 480, 880, 40);
        const auto differenceIn = [&](const QRect& r) {
            return meanLuma(mosaic, r.translated(at.toPoint())) - meanLuma(truth, r);
        };
        const double step = std::abs(differenceIn(above) - differenceIn(below));
        qInfo("seam %d: mean brightness step %.2f grey levels", seam, step);
        QVERIFY(step < 2.0);
    }
}

void TstPanoramaE2e::lostTrackIsFoundAgain() {
    Panorama panorama;
    for (int pan = -320; pan <= -160; pan += 40)
        QCOMPARE(panorama.add(frameAt({pan, 150})).state, Panorama::State::Tracking);
    const int placed = panorama.count();
    QVERIFY(placed >= 2);
    // A jump of a whole field and more, onto a place never seen.
    Panorama::Step step = panorama.add(frameAt({320, 150}));
    QCOMPARE(step.state, Panorama::State::Lost);
    QVERIFY(step.field.isNull());
    step = panorama.add(frameAt({320, -150}));
    QCOMPARE(step.state, Panorama::State::Lost);
    QCOMPARE(panorama.count(), placed);
    // Back over what is covered: found, and where it really is.
    step = panorama.add(frameAt({-240, 150}));
    QCOMPARE(step.state, Panorama::State::Tracking);
    QVERIFY(step.found);
    const QPointF truth = truthFor({-240, 150}, {-320, 150});
    QVERIFY2(std::hypot(step.field.x() - truth.x(), step.field.y() - truth.y()) <= 3.0,
             qPrintable(QStringLiteral("%1, %2").arg(step.field.x()).arg(step.field.y())));
}

void TstPanoramaE2e::windowTracksTheLiveFrames() {
    // The window takes the camera's frames as they come, on its own thread, from the JPEG
    // decoded at a reduced size; the slide moved an eighth of a field at a time.
    QVERIFY(!frameAt({-320, 150}).isNull());
    PanoramaDialog dialog(capture);
    dialog.show();
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("panoramaStatus"));
    for (int pan = -320; pan <= 0; pan += 40) {
        QVERIFY(!frameAt({pan, 150}).isNull());
        // Tracked here before the next move: the view outlined where the slide now is.
        QVERIFY(QTest::qWaitFor([&] { return !dialog.placedPositions().isEmpty(); }, 10000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(dialog.placedPositions().size() >= 3, 10000);
    QVERIFY2(status->text().startsWith(QStringLiteral("Кадров в панораме:")),
             qPrintable(status->text()));
    // Every frame where the stage put it: whole steps of 40 µm from the first.
    for (const QPointF& p : dialog.placedPositions()) {
        const double step = 40 * kPixelsPerMicron;
        const double off = p.x() - std::round(p.x() / step) * step;
        QVERIFY2(std::abs(off) <= 1 && std::abs(p.y()) <= 1,
                 qPrintable(QStringLiteral("%1, %2").arg(p.x()).arg(p.y())));
    }
}

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // No session bus to start: the first window would have the bus library start one from a
    // thread of its own, and the child it forks for it stops in the virtual microscope's close()
    // of the camera it inherited (a lock taken by another thread at the fork).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    QApplication app(argc, argv);
    TstPanoramaE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panorama_e2e.moc"
