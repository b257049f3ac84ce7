#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include "capture/jpeg_samples.h"
#include "headless_chromium.h"
#include "share/share_service.h"

// A real browser on the page: headless Chromium on loopback, with a camera's frames lacking
// their Huffman tables, as many cameras send them.
class TestShareBrowser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pageShowsTheLiveImage();
    void pointerMarkerSitsOnTheFramePoint();
    void withoutTheCodeTheBrowserGetsTheRefusal();

private:
    // Runs Chromium on `url` with `mode` (--screenshot=…, --dump-dom) and returns its output;
    // the event loop goes on meanwhile, so the server answers it.
    QByteArray runBrowser(const QString& url, const QStringList& mode);
    QString chromium;
    QTemporaryDir profile;
};

void TestShareBrowser::initTestCase() {
    chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY(profile.isValid());
}

QByteArray TestShareBrowser::runBrowser(const QString& url, const QStringList& mode) {
    return runChromiumOnce(chromium, profile.path(), url, mode, QSize(800, 600));
}

void TestShareBrowser::pageShowsTheLiveImage() {
    ShareService service;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    service.setOptions(options);
    service.setScale({10, 2.0, QSize(640, 480), QString()});
    QString error;
    QVERIFY2(service.start(8090, &error), qPrintable(error));

    const QByteArray bare = JpegSamples::withoutHuffmanTables(
        JpegSamples::turboJpeg(JpegSamples::quadrants(QSize(640, 480)), TJSAMP_422));
    const CompressedFrame frame = CompressedFrame::fromJpeg(
        reinterpret_cast<const uchar*>(bare.constData()), bare.size(), QSize(640, 480), 1);
    QTimer camera;
    connect(&camera, &QTimer::timeout, [&] { service.offer(frame); });
    camera.start(100);

    // What is wrong with a screenshot of the page; empty when it shows the frame.
    const auto problem = [](const QImage& page) -> QString {
        if (page.isNull())
            return QStringLiteral("no screenshot");
        if (page.size() != QSize(800, 600))
            return QStringLiteral("screenshot of %1x%2").arg(page.width()).arg(page.height());
        // The frame fills the page (the same 4:3), no state laid over it: each quadrant's colour.
        for (int i = 0; i < 3; ++i) {
            const QColor got =
                page.pixelColor(JpegSamples::centreOf(i, page.size()) - QPoint(0, i < 2 ? 0 : 60));
            if (JpegSamples::distance(got, JpegSamples::quadrant[i]) >= 24)
                return QStringLiteral("quadrant %1: %2").arg(i).arg(got.name());
        }
        // The scale bar: a white line in the bottom right, over the blue quadrant.
        for (int y = 420; y < 560; ++y)
            for (int x = 560; x < 790; ++x)
                if (JpegSamples::distance(page.pixelColor(x, y), Qt::white) < 16)
                    return QString();
        return QStringLiteral("no scale bar");
    };
    HeadlessChromium chromium;
    QVERIFY2(chromium.ready(), "chromium did not start");
    QVERIFY(chromium.open(service.pageUrl(QHostAddress::LocalHost), QSize(800, 600)));
    // The page counts the frames it has shown.
    QVERIFY(chromium.waitFor(QStringLiteral("Number(document.body.dataset.frames || 0) >= 2")));
    QCOMPARE(chromium.evaluate(QStringLiteral("document.getElementById('objective').textContent")),
             QStringLiteral("Объектив 10×"));
    const QString wrong = problem(chromium.screenshot());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestShareBrowser::pointerMarkerSitsOnTheFramePoint() {
    ShareService service;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    service.setOptions(options);
    QVERIFY(service.start(8090, nullptr));
    const CompressedFrame frame =
        CompressedFrame::fromImage(JpegSamples::quadrants(QSize(640, 480)), 1);
    QTimer camera;
    connect(&camera, &QTimer::timeout, [&] { service.offer(frame); });
    camera.start(100);
    HeadlessChromium chromium;
    QVERIFY2(chromium.ready(), "chromium did not start");
    QVERIFY(chromium.open(service.pageUrl(QHostAddress::LocalHost), QSize(800, 600)));
    QVERIFY(chromium.waitFor(QStringLiteral("Number(document.body.dataset.frames || 0) >= 1")));
    QCOMPARE(chromium.evaluate(QStringLiteral("String(document.getElementById('pointer').hidden)")),
             QStringLiteral("true"));

    service.setPointerMode(true);
    service.pointAt(QPointF(480, 120), QSize(640, 480));
    // The marker's centre, in page pixels, once it shows.
    const auto markerAt = [&](QPointF expected) {
        return chromium.waitFor(
            QStringLiteral("(function () { var m = document.getElementById('pointer');"
                           " var r = m.getBoundingClientRect();"
                           " return !m.hidden && Math.abs(r.left + r.width / 2 - %1) < 1.5 &&"
                           " Math.abs(r.top + r.height / 2 - %2) < 1.5; })()")
                .arg(expected.x())
                .arg(expected.y()));
    };
    // The frame fills the 800 × 600 page: 1.25 page pixels a frame pixel.
    QVERIFY(markerAt(QPointF(600, 150)));
    // Drawn over the picture: its red ring beside the centre, the frame's own colour inside.
    const QImage page = chromium.screenshot();
    QVERIFY(!page.isNull());
    const QColor ring = page.pixelColor(600 + 15, 150);
    QVERIFY2(ring.red() > 200 && ring.green() < 90 && ring.blue() < 90, qPrintable(ring.name()));
    QVERIFY2(JpegSamples::distance(page.pixelColor(600, 150), JpegSamples::quadrant[1]) < 24,
             qPrintable(page.pixelColor(600, 150).name()));
    // A phone held upright: the frame fitted 400 wide, centred; the marker on the same spot.
    chromium.resize(QSize(400, 600));
    QVERIFY(markerAt(QPointF(300, 150 + 75)));

    service.hidePointer();
    QVERIFY(chromium.waitFor(QStringLiteral("document.getElementById('pointer').hidden")));
    service.pointAt(QPointF(160, 360), QSize(640, 480));
    QVERIFY(markerAt(QPointF(100, 150 + 225)));
    // The mode ended: the marker goes.
    service.setPointerMode(false);
    QVERIFY(chromium.waitFor(QStringLiteral("document.getElementById('pointer').hidden")));
}

void TestShareBrowser::withoutTheCodeTheBrowserGetsTheRefusal() {
    ShareService service;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    service.setOptions(options);
    QVERIFY(service.start(8090, nullptr));
    const QByteArray dom = runBrowser(QStringLiteral("http://127.0.0.1:%1/").arg(service.port()),
                                      {QStringLiteral("--dump-dom")});
    QVERIFY2(dom.contains("Нужен код доступа"), dom.constData());
    QVERIFY(!dom.contains("Сохранить кадр"));
}

QTEST_GUILESS_MAIN(TestShareBrowser)
#include "tst_share_browser.moc"
