/*
 * Checks the Google hand-over page in a real browser: ImageSearch writes the page, Chromium opens
 * a copy of it, and what comes out is compared with the picture that went in. For each test init()
 * builds fresh folders, a server, a live picture and its encoded form, and cleanup() takes the
 * folders and the server down after stopping the browser. One test waits for the form's upload and
 * takes it apart; the other spoils the picture inside the page and reads the text the page then
 * shows. Both get their page from writePage().
 */
#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "search/image_search.h"
#include "search/loopback_access.h"
#include "search/loopback_http_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

const QString kChromium = QStringLiteral("/usr/bin/chromium");

// Blue mixes both coordinates and the channels wrap at 256, so the picture has detail in both
// directions: pixel (300, 2) gets red 44, green 2 and blue 600 & 0xff = 88.
QImage testFrame() {
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x * y) & 0xff));
        }
    }
    return image;
}

}  // namespace

// The Google hand-over page opened by a real headless Chromium, its form pointed at a loopback
// server. Name resolution outside loopback is switched off in the browser, so nothing leaves
// the machine.
class HandOverPageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void browserPostsThePicture();
    void fallbackTextWhenTheScriptFails();

private:
    QStringList chromiumArguments() const;
    QString writePage();
    QString logPath() const { return profile->filePath(QStringLiteral("chromium.log")); }

    QString base;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<QTemporaryDir> profile;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<QProcess> browser;
    Capture capture;  // live on testFrame()
    // Encoded in init() from the same frame the search encodes later, so the uploaded bytes can be
    // compared with it and its base64 form can be found in the page.
    QByteArray png;
};

void HandOverPageTest::initTestCase() {
    // A skip in initTestCase() makes Qt Test leave out the tests of this class, so a machine
    // without the browser reports a skip and not a failure.
    if (!QFile::exists(kChromium)) {
        QSKIP(
            "No Chromium at /usr/bin/chromium (Debian package \"chromium\"): the hand-over "
            "page cannot be opened in a real browser here");
    }
    // Read once, before init() points TMPDIR elsewhere: QDir::tempPath() follows TMPDIR, so asking
    // again for the second test would name a folder that cleanup() has already removed.
    base = QDir::tempPath();
}

void HandOverPageTest::init() {
    tmp = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tmp-XXXXXX"));
    profile = std::make_unique<QTemporaryDir>(base + QStringLiteral("/chromium-XXXXXX"));
    QVERIFY(tmp->isValid() && profile->isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp->path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp->path()));
    server = std::make_unique<LoopbackHttpServer>();
    server->answer(200, "{}");
    capture.startWithoutCamera(QStringLiteral("Тесса"));
    QVERIFY(CaptureFeed::push(capture, testFrame()));
    png = ImageSearch::encodeImage(capture.latestFrame());
    QVERIFY(!png.isEmpty());
}

// The browser is stopped first because it still uses the profile folder and may be talking to the
// server. The log is read before profile.reset() because it lies in that folder. A test that
// failed before launching leaves browser null.
void HandOverPageTest::cleanup() {
    if (browser && browser->state() != QProcess::NotRunning) {
        browser->terminate();
        if (!browser->waitForFinished(10000)) {
            browser->kill();
            browser->waitForFinished(5000);
        }
    }
    browser.reset();
    if (QTest::currentTestFailed()) {
        QFile log(logPath());
        if (log.open(QIODevice::ReadOnly)) {
            qWarning("Chromium said:\n%s", log.readAll().right(4000).constData());
        }
    }
    server.reset();
    profile.reset();
    tmp.reset();
}

QStringList HandOverPageTest::chromiumArguments() const {
    QStringList arguments{
        QStringLiteral("--headless"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
        QStringLiteral("--user-data-dir=") + profile->path()};
    // Chromium refuses to start as root while its sandbox is on.
    if (::geteuid() == 0) {
        arguments << QStringLiteral("--no-sandbox");
    }
    return arguments;
}

// The page as the program writes it, with the form aimed at the loopback server.
QString HandOverPageTest::writePage() {
    // Only the browser goes to the network here; the manager is the loopback one all the same,
    // so nothing this object might send can leave the machine.
    LoopbackAccess access(server->port());
    ImageSearch search(capture, nullptr, &access);
    SearchServices services;
    services.lensUpload = QUrl(QString::fromLatin1(server->origin()));
    search.setServices(services);
    QSignalSpy requested(&search, &ImageSearch::browserRequested);
    // No event loop runs here, so browserRequested has to be emitted before start() returns. Any
    // other outcome gives an empty path, which the callers check.
    if (!search.start(ImageSearch::Engine::Google) || requested.size() != 1) {
        return QString();
    }
    // The page would go with the object; keep a copy for the browser.
    const QString page = requested.at(0).at(0).toUrl().toLocalFile();
    // QFile::copy() does not overwrite, so a second call within one test would find page.html in
    // place and return an empty path.
    const QString copy = tmp->filePath(QStringLiteral("page.html"));
    return QFile::copy(page, copy) ? copy : QString();
}

void HandOverPageTest::browserPostsThePicture() {
    const QString page = writePage();
    QVERIFY(!page.isEmpty());

    browser = std::make_unique<QProcess>();
    browser->setStandardOutputFile(QProcess::nullDevice());
    browser->setStandardErrorFile(logPath());
    browser->start(kChromium, chromiumArguments()
                                  << QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded));
    QVERIFY2(browser->waitForStarted(10000), qPrintable(browser->errorString()));
    // The server lives in this thread and needs its event loop to accept and read. This macro
    // keeps the loop turning; a plain blocking wait would never see the request.
    QTRY_VERIFY_WITH_TIMEOUT(!server->requests().isEmpty(), 60000);

    const LoopbackHttpServer::Request& request = server->requests().at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v3/upload?hl=ru"));
    const QByteArray contentType = request.headers.value("content-type");
    QVERIFY2(contentType.startsWith("multipart/form-data"), contentType);
    const QList<MultipartPart> parts = multipartParts(contentType, request.body);
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.at(0).name, QByteArray("encoded_image"));
    QCOMPARE(parts.at(0).fileName, QByteArray("microscope.png"));
    QCOMPARE(parts.at(0).headers.value("content-type"), QByteArray("image/png"));
    QVERIFY(parts.at(0).body == png);
    QVERIFY2(!request.headers.contains("referer"), request.headers.value("referer"));
}

void HandOverPageTest::fallbackTextWhenTheScriptFails() {
    const QString written = writePage();
    QVERIFY(!written.isEmpty());
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // A picture that cannot be decoded makes the script fail at its first step.
    const QByteArray base64 = png.toBase64();
    // The page carries the picture twice and replace() spoils both copies. The exact count also
    // catches a page whose base64 differs from ours, where replace() would change nothing and the
    // script would succeed.
    QCOMPARE(text.count(base64), 2);
    text.replace(base64, "%%% not base64 %%%");
    const QString page = tmp->filePath(QStringLiteral("broken.html"));
    QFile broken(page);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(text);
    broken.close();

    browser = std::make_unique<QProcess>();
    browser->setStandardErrorFile(logPath());
    // With --dump-dom headless Chromium prints the loaded document and exits by itself, so the end
    // of the process can be waited for. Standard output therefore stays piped, unlike in the other
    // test, while error output goes to the log and cannot mix with the DOM.
    browser->start(kChromium, chromiumArguments() << QStringLiteral("--dump-dom")
                                                  << QUrl::fromLocalFile(page).toString());
    QVERIFY2(browser->waitForStarted(10000), qPrintable(browser->errorString()));
    QVERIFY(browser->waitForFinished(60000));
    const QString dom = QString::fromUtf8(browser->readAllStandardOutput());
    QVERIFY2(dom.contains(QStringLiteral(
                 "<p id=\"status\">Откройте Google Lens и загрузите сохранённый снимок.</p>")),
             qPrintable(dom.left(2000)));
    QVERIFY(server->requests().isEmpty());
}

// Converting video frames needs the GUI application.
QTEST_MAIN(HandOverPageTest)
#include "tst_hand_over_page.moc"
