// The scale bar on the virtual microscope: calibrated on its stage micrometer (one 10 µm
// division every width / 32 camera pixels), the live bar on a screenshot is n divisions of the
// scale as shown on screen, and a photo carries the bar and the scale's text chunks.
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "app/platform_ui.h"
#include "app/window.h"
#include "capture/capture.h"
#include "capture/preview.h"
#include "e2e_window_support.h"
#include "measurement/calibration_store.h"
#include "micrometer_calibration.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "visual/scale_bar.h"
#include "window_test_support.h"

namespace {

double luminance(QRgb c) {
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

// Centres of the dark ticks crossing `row` of the screenshot, weighted by their darkness.
QList<double> tickCentres(const QImage& shot, int row, int from, int to) {
    const double threshold = 100;
    QList<double> centres;
    double weight = 0, moment = 0;
    for (int x = from; x <= to; ++x) {
        const double dark = threshold - luminance(shot.pixel(x, row));
        if (dark > 0 && x < to) {
            weight += dark;
            moment += dark * x;
        } else if (weight > 0) {
            centres << moment / weight;
            weight = moment = 0;
        }
    }
    return centres;
}

// The run of pure white through (x, row): the inside of the bar.
int whiteRun(const QImage& image, int x, int row) {
    const auto white = [&](int at) {
        const QRgb c = image.pixel(at, row);
        return qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245;
    };
    if (!white(x))
        return 0;
    int left = x, right = x;
    while (left > 0 && white(left - 1))
        --left;
    while (right < image.width() - 1 && white(right + 1))
        ++right;
    return right - left + 1;
}

}  // namespace

class TestE2eScaleBar : public QObject {
    Q_OBJECT

private:
    // The live bar against the ruler, both measured on a screenshot of the window.
    void checkLiveBar(Window& w, Preview* view) {
        // A picture decoded for this zoom: a frame since set the screen scale the view asks for
        // now, and the view shows one of that size.
        QSignalSpy frames(&w.liveCapture(), &Capture::frame);
        const auto decodedForZoom = [&] {
            const Capture& capture = w.liveCapture();
            const QSize wanted =
                capture.screenSize().isValid() ? capture.screenSize() : capture.frameSize();
            return !frames.isEmpty() && view->image().size() == wanted;
        };
        QTRY_VERIFY_WITH_TIMEOUT(decodedForZoom(), 10000);
        view->repaint();
        const QImage shot =
            w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view->mapTo(&w, QPoint(0, 0));
        const QRectF bar = view->scaleBarRect().translated(origin);
        QVERIFY(!bar.isEmpty());
        const double microns =
            std::round(bar.width() * view->micronsPerPixel() / (view->fitScale() * view->zoom()));
        const double n = microns / 10;

        const int barLength = whiteRun(shot, int(bar.center().x()), int(bar.center().y()));
        // The ruler: its ticks rise from the frame's middle row; scan a row just above it.
        const QTransform toScreen =
            view->imageTransform() * QTransform::fromTranslate(origin.x(), origin.y());
        const int row = int(std::lround(toScreen.map(QPointF(960, 540 - 30)).y()));
        const QRect visible = toScreen.mapRect(QRectF(0, 0, 1920, 1080)).toAlignedRect() &
                              QRect(origin, view->size());
        const QList<double> ticks = tickCentres(shot, row, visible.left() + 2, visible.right() - 2);
        QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
        const double pitch = (ticks.last() - ticks.first()) / (ticks.size() - 1);
        QVERIFY2(qAbs(pitch - 60 * view->fitScale() * view->zoom()) < 0.5,
                 qPrintable(QString::number(pitch)));
        QVERIFY2(
            qAbs(barLength - n * pitch) <= 1,
            qPrintable(QString("bar %1 px, %2 × pitch %3 px").arg(barLength).arg(n).arg(pitch)));
    }

private slots:
    void liveBarAndPhoto() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        QTemporaryDir photos;
        appSettings().setValue(QStringLiteral("photoDir"), photos.path());
        appSettings().setValue(QStringLiteral("measurementObjective"), 10);
        QFile::remove(CalibrationStore().path());
        Workbench bench(true);
        Window w(bench);
        w.show();
        expectLiveOnMicrometer(w);
        if (QTest::currentTestFailed())
            return;

        // Calibrated on the stage micrometer: ticks 0 and 30 are 300 µm apart.
        const MeasurementFrame frame = w.measurementFrame();
        QList<Calibration> set;
        for (int objective : {4, 10, 40})
            set << *CalibrationStore::fromReference(objective, frame, QPointF(60, 540),
                                                    QPointF(31 * 60, 540), 300);
        QString error;
        QVERIFY2(CalibrationStore().saveSet(set, &error), qPrintable(error));
        auto* view = w.findChild<Preview*>();
        QTRY_VERIFY_WITH_TIMEOUT(view->micronsPerPixel() > 0, 3000);
        QVERIFY(qAbs(view->micronsPerPixel() - 1 / 6.0) < 1e-12);

        checkLiveBar(w, view);
        view->zoomAtCentre(2.5);
        checkLiveBar(w, view);

        w.findChild<QPushButton*>(QStringLiteral("primary"))->click();
        w.finishPhotos();
        const QStringList files =
            QDir(photos.path()).entryList({QStringLiteral("Tessa-*.png")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QImageReader reader(QDir(photos.path()).filePath(files.first()));
        QVERIFY(qAbs(reader.text(QStringLiteral("MicronsPerPixel")).toDouble() - 1 / 6.0) < 1e-9);
        QCOMPARE(reader.text(QStringLiteral("Objective")), QStringLiteral("10"));
        QCOMPARE(reader.text(QStringLiteral("CalibrationDate")), set[1].savedAt);
        const QImage photo = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(photo.size(), QSize(1920, 1080));
        // 50 µm: five divisions, 300 camera pixels, in the bottom-right corner.
        const QRectF bar = ScaleBar::barRect(QRectF(photo.rect()), {50, 300, QString()},
                                             ScaleBar::unitFor(photo.size()));
        const int length = whiteRun(photo, int(bar.center().x()), int(bar.center().y()));
        QVERIFY2(qAbs(length - 300) <= 1, qPrintable(QString::number(length)));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eScaleBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_scale_bar.moc"
