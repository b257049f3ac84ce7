#pragma once

// Headless Chromium driven through its DevTools protocol (over Qt's own WebSocket client): the
// test waits until the page itself says it shows a frame, then takes the screenshot, however long
// a loaded machine needs to get there.
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <unistd.h>

// The flags of every headless run here: nothing reaches beyond loopback, no first-run pages.
inline QStringList headlessChromiumFlags(const QString& profile, const QSize& window) {
    QStringList args{
        QStringLiteral("--headless"),
        QStringLiteral("--disable-gpu"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"),
        QStringLiteral("--disable-sync"),
        QStringLiteral("--no-first-run"),
        QStringLiteral("--user-data-dir=") + profile,
        QStringLiteral("--window-size=%1,%2").arg(window.width()).arg(window.height())};
    // Chromium refuses to start as root with its sandbox; users are never root.
    if (getuid() == 0)
        args << QStringLiteral("--no-sandbox");
    return args;
}

// One run of the browser on its own (`mode` such as --dump-dom): what it printed once it ended.
// The test's event loop goes on meanwhile, so a server in the test keeps serving.
inline QByteArray runChromiumOnce(const QString& chromium, const QString& profile,
                                  const QString& url, const QStringList& mode,
                                  const QSize& window) {
    QProcess browser;
    browser.start(chromium, headlessChromiumFlags(profile, window) + mode + QStringList{url});
    if (!browser.waitForStarted(10000))
        return QByteArray();
    QDeadlineTimer deadline(90000);
    while (browser.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    return browser.readAllStandardOutput();
}

class HeadlessChromium {
public:
    HeadlessChromium() {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty() || !profile.isValid())
            return;
        QStringList args{QStringLiteral("--headless"),
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"),
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--remote-debugging-port=0"),
                         QStringLiteral("--user-data-dir=") + profile.path()};
        if (getuid() == 0)
            args << QStringLiteral("--no-sandbox");
        args << QStringLiteral("about:blank");
        browser.start(chromium, args);
        static const QRegularExpression listening(
            QStringLiteral("DevTools listening on (ws://\\S+)"));
        QByteArray said;
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && browser.state() != QProcess::NotRunning) {
            browser.waitForReadyRead(100);
            said += browser.readAllStandardError();
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(said));
            if (m.hasMatch()) {
                control.open(QUrl(m.captured(1)));
                break;
            }
        }
        QObject::connect(&control, &QWebSocket::textMessageReceived, [this](const QString& m) {
            const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
            if (o.contains(QStringLiteral("id")))
                replies.insert(o.value(QStringLiteral("id")).toInt(), o);
        });
        wait([this] { return control.state() == QAbstractSocket::ConnectedState; }, 30000);
    }
    ~HeadlessChromium() {
        control.close();
        browser.kill();
        browser.waitForFinished(10000);
    }
    static bool installed() {
        return !QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty();
    }
    bool ready() const { return control.state() == QAbstractSocket::ConnectedState; }

    // Opens `url` in a page of that size; false when the browser does not.
    bool open(const QString& url, QSize size) {
        const QJsonObject target =
            call(QStringLiteral("Target.createTarget"), {{QStringLiteral("url"), url}});
        const QString id = target.value(QStringLiteral("targetId")).toString();
        if (id.isEmpty())
            return false;
        session = call(QStringLiteral("Target.attachToTarget"),
                       {{QStringLiteral("targetId"), id}, {QStringLiteral("flatten"), true}})
                      .value(QStringLiteral("sessionId"))
                      .toString();
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), size.width()},
              {QStringLiteral("height"), size.height()},
              {QStringLiteral("deviceScaleFactor"), 1},
              {QStringLiteral("mobile"), false}});
        return !session.isEmpty();
    }
    // The open page's viewport, as a pupil's other screen would have it.
    void resize(QSize size) {
        call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
             {{QStringLiteral("width"), size.width()},
              {QStringLiteral("height"), size.height()},
              {QStringLiteral("deviceScaleFactor"), 1},
              {QStringLiteral("mobile"), false}});
    }
    // The value of a JavaScript expression in the open page, as text.
    QString evaluate(const QString& expression) {
        return call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                         {QStringLiteral("returnByValue"), true}})
            .value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("value"))
            .toVariant()
            .toString();
    }
    // Waits (generously) until the expression is true in the page.
    bool waitFor(const QString& expression, int timeoutMs = 90000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (evaluate(expression) == QLatin1String("true"))
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    QImage screenshot() {
        const QByteArray png =
            QByteArray::fromBase64(call(QStringLiteral("Page.captureScreenshot"),
                                        {{QStringLiteral("format"), QStringLiteral("png")}})
                                       .value(QStringLiteral("data"))
                                       .toString()
                                       .toLatin1());
        return QImage::fromData(png, "PNG");
    }

private:
    template <typename Done>
    static bool wait(Done done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QTest::qWait(10);
        return done();
    }
    // Sends one command (to the open page, once there is one) and returns its result.
    QJsonObject call(const QString& method, const QJsonObject& params) {
        const int id = ++lastId;
        QJsonObject message{{QStringLiteral("id"), id},
                            {QStringLiteral("method"), method},
                            {QStringLiteral("params"), params}};
        if (!session.isEmpty() && !method.startsWith(QLatin1String("Target.")))
            message.insert(QStringLiteral("sessionId"), session);
        control.sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        wait([&] { return replies.contains(id); }, 60000);
        return replies.take(id).value(QStringLiteral("result")).toObject();
    }

    QTemporaryDir profile;
    QProcess browser;
    QWebSocket control;
    QHash<int, QJsonObject> replies;
    QString session;
    int lastId = 0;
};
