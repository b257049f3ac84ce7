/*
 * Checks the window that shares a live picture, along with its QR code image, the wording of its
 * viewer count and its pointer. Both window tests bind a service to the local host, hand it to a
 * window and start sharing through begin; a web socket then joins as a viewer with the port and
 * access code read back from the service. Clicks and mouse moves are made directly, but what they
 * cause across the socket arrives through the event loop, so those checks wait with the QTRY
 * macros.
 */
#include <QtTest>

#include <QPushButton>
#include <QTcpServer>
#include <QWebSocket>

#include "capture/preview.h"
#include "share/share_pointer.h"
#include "share/share_qr.h"
#include "share/share_service.h"
#include "share/share_window.h"

class TestShareWindow : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls the slot ending in _data first, then runs its namesake once for each row added
    // there.
    void viewerWords_data();
    void viewerWords();
    void qrCodeHasItsFinderPatterns();
    void showsTheAddressCodeAndViewersAndStops();
    void pointerFollowsTheMouseInFramePixels();
};

void TestShareWindow::viewerWords_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    // The noun follows the last digit, as in 21 and 52, except that 11 and 14 take the form used
    // for 0. A rule that looked at the last digit alone would give 11 the form of 1.
    QTest::newRow("0") << 0 << QStringLiteral("0 зрителей");
    QTest::newRow("1") << 1 << QStringLiteral("1 зритель");
    QTest::newRow("3") << 3 << QStringLiteral("3 зрителя");
    QTest::newRow("11") << 11 << QStringLiteral("11 зрителей");
    QTest::newRow("21") << 21 << QStringLiteral("21 зритель");
    QTest::newRow("14") << 14 << QStringLiteral("14 зрителей");
    QTest::newRow("52") << 52 << QStringLiteral("52 зрителя");
}

void TestShareWindow::viewerWords() {
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(viewerCountText(n), text);
}

// The three corner squares: a dark 7×7 ring around a light ring around a dark 3×3 centre,
// inside the quiet zone of four light modules.
void TestShareWindow::qrCodeHasItsFinderPatterns() {
    const int m = 3;
    const QImage qr = ShareQr::image(QStringLiteral("http://192.168.1.20:8090/?code=ABC234"), m);
    QVERIFY(!qr.isNull());
    QCOMPARE(qr.width(), qr.height());
    QCOMPARE(qr.width() % m, 0);
    const int modules = qr.width() / m;
    // Offset 1 is the middle pixel of a module three pixels wide, so the sample stays off the
    // module's edges.
    const auto dark = [&](int x, int y) { return qGray(qr.pixel(x * m + 1, y * m + 1)) < 128; };
    // The far origin is the width less 4 quiet modules and the 7 of the square: in an image 37
    // modules wide it is 26, the square covers 26 to 32, and 33 to 36 stay light.
    for (const QPoint& corner : {QPoint(4, 4), QPoint(modules - 11, 4), QPoint(4, modules - 11)}) {
        QVERIFY(dark(corner.x(), corner.y()));
        QVERIFY(dark(corner.x() + 6, corner.y() + 6));
        QVERIFY(!dark(corner.x() + 1, corner.y() + 1));
        QVERIFY(dark(corner.x() + 3, corner.y() + 3));
    }
    QVERIFY(!dark(0, 0));
    // The fourth corner carries no such square, so only its quiet zone is checked.
    QVERIFY(!dark(modules - 1, modules - 1));
}

void TestShareWindow::showsTheAddressCodeAndViewersAndStops() {
    // Declared before the window that refers to it, so that it is destroyed after the window.
    ShareService service;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    service.setOptions(options);
    ShareWindow window(service);
    QTcpServer taken;
    // Port 0 lets the system pick a free port, which this server then keeps occupied until the
    // test ends. Asked for that same port, begin must still succeed and mention it in the note.
    QVERIFY(taken.listen(QHostAddress::Any, 0));
    QString error;
    QVERIFY2(window.begin(taken.serverPort(), &error), qPrintable(error));
    QVERIFY(window.isVisible());
    QVERIFY(window.addressText().startsWith(QStringLiteral("http://")));
    QVERIFY(window.addressText().endsWith(QLatin1Char(':') + QString::number(service.port())));
    QCOMPARE(window.codeText(),
             QStringLiteral("Код доступа: ") + QString::fromLatin1(service.code()));
    QVERIFY2(window.portNote().contains(QString::number(taken.serverPort())),
             qPrintable(window.portNote()));
    QVERIFY(!window.qrImage().isNull());
    QCOMPARE(window.viewersText(), QStringLiteral("Смотрят: 0 зрителей"));

    QWebSocket viewer;
    viewer.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                         .arg(service.port())
                         .arg(QString::fromLatin1(service.code()))));
    QTRY_COMPARE(window.viewersText(), QStringLiteral("Смотрят: 1 зритель"));

    window.stopControl()->click();
    QVERIFY(!service.isRunning());
    QVERIFY(!window.isVisible());
    // The service and the window change within the click itself, while the viewer learns of the
    // close only through its socket, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(window.addressText(), QStringLiteral("Показ остановлен"));
}

// «Указка» on the live image: the mouse over the teacher's view, mirrored and fitted, arrives at
// the pupils as the camera frame's pixel under it.
void TestShareWindow::pointerFollowsTheMouseInFramePixels() {
    ShareService service;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    service.setOptions(options);
    ShareWindow window(service);
    QVERIFY(!window.pointerControl()->isEnabled());
    service.setPointerMode(true);  // not while nothing is shared
    QVERIFY(!service.pointerMode());

    Preview view;
    // View and frame are both 4:3, so the fitted picture fills the view without bars and no offset
    // enters the sums below.
    view.resize(400, 300);
    QImage frame(640, 480, QImage::Format_RGB32);
    frame.fill(Qt::darkGreen);
    view.setImage(frame);
    view.setMirror(true, false);
    new SharePointerFollower(service, &view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    QVERIFY(window.begin(0, nullptr));
    QWebSocket pupil;
    QList<QJsonValue> told;
    connect(&pupil, &QWebSocket::textMessageReceived, [&](const QString& m) {
        // Messages without the key are skipped, so a null in the list means that a null pointer
        // was really sent.
        const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
        if (o.contains(QStringLiteral("pointer")))
            told.append(o.value(QStringLiteral("pointer")));
    });
    pupil.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                        .arg(service.port())
                        .arg(QString::fromLatin1(service.code()))));
    // Pointer messages go to viewers already connected, so the pupil must be counted before the
    // mouse moves.
    QTRY_COMPARE(service.viewers(), 1);

    QTest::mouseMove(&view, QPoint(50, 50));  // before the mode: nothing goes
    QVERIFY(window.pointerControl()->isEnabled());
    window.pointerControl()->click();
    QVERIFY(service.pointerMode());
    // 0.625 widget pixels a frame pixel, the frame mirrored left to right.
    QTest::mouseMove(&view, QPoint(100, 75));
    QTRY_VERIFY(!told.isEmpty());
    // 100 / 0.625 = 160 from the left as shown, which mirrored is 640 - 160 = 480 in the frame.
    // The height is not mirrored: 75 / 0.625 = 120.
    QTRY_COMPARE(told.last().toObject().value(QStringLiteral("x")).toDouble(), 480.0);
    QCOMPARE(told.last().toObject().value(QStringLiteral("y")).toDouble(), 120.0);
    QCOMPARE(told.last().toObject().value(QStringLiteral("frameWidth")).toInt(), 640);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    QTRY_VERIFY(told.last().isNull());
    QTest::mouseMove(&view, QPoint(300, 150));
    QTRY_COMPARE(told.last().toObject().value(QStringLiteral("x")).toDouble(), 160.0);

    // The mode ended from the window: the marker goes, and moves no longer reach the pupils.
    window.pointerControl()->click();
    QVERIFY(!service.pointerMode());
    QTRY_VERIFY(told.last().isNull());
    const qsizetype before = told.size();
    QTest::mouseMove(&view, QPoint(200, 100));
    // That nothing arrives cannot be waited for as a condition, so the event loop runs for a fixed
    // time in which a stray message would come in.
    QTest::qWait(100);
    QCOMPARE(told.size(), before);
    // Sharing stopped: the mode with it, at the next start off again.
    window.pointerControl()->click();
    QVERIFY(window.pointerControl()->isChecked());
    // Stopped on the service rather than by the window's button: the window has to follow the
    // service's state.
    service.stop();
    QVERIFY(!window.pointerControl()->isChecked());
    QVERIFY(!window.pointerControl()->isEnabled());
}

QTEST_MAIN(TestShareWindow)
#include "tst_share_window.moc"
