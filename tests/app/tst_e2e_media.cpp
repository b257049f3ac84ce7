// Photographs and a video made by clicking in the running program under the virtual microscope,
// checked as files (the PNG's size, the video through ffprobe).
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform_ui.h"
#include "app/window.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

class TestE2eMedia : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;

    QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    QStringList files(const QString& pattern) {
        return QDir(folder.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QVERIFY(folder.isValid());
        resetSettings();
        appSettings().setValue(QStringLiteral("photoDir"), folder.path());
        appSettings().sync();
    }

    void photoAndVideoByClicking() {
        Window w(true);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(
            notice(w)->text(), QStringLiteral("Микроскоп готов. Сделайте первое открытие!"), 15000);

        auto* photo = w.findChild<QPushButton*>(QStringLiteral("primary"));
        QTest::mouseClick(photo, Qt::LeftButton);
        const QStringList photos = files(QStringLiteral("Tessa-*.png"));
        QCOMPARE(photos.size(), 1);
        QCOMPARE(QImageReader(QDir(folder.path()).filePath(photos.first())).size(),
                 QSize(1920, 1080));

        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        QCOMPARE(record->text(), QStringLiteral("Записать видео"));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Остановить · 00:02"), 6000);
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Записать видео"), 10000);
        QVERIFY2(notice(w)->text().startsWith(QStringLiteral("Видео сохранено")),
                 qPrintable(notice(w)->text()));
        const QStringList videos = files(QStringLiteral("Tessa-video-*.mp4"));
        QCOMPARE(videos.size(), 1);

        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                     QStringLiteral("json"), QStringLiteral("-show_streams"),
                     QStringLiteral("-show_format"), QDir(folder.path()).filePath(videos.first())});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QJsonObject info = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        const QJsonArray streams = info.value(QStringLiteral("streams")).toArray();
        QCOMPARE(streams.size(), 1);  // no sound
        const QJsonObject video = streams.first().toObject();
        QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        QCOMPARE(video.value(QStringLiteral("pix_fmt")).toString(), QStringLiteral("yuv420p"));
        QCOMPARE(video.value(QStringLiteral("width")).toInt(), 1920);
        QCOMPARE(video.value(QStringLiteral("height")).toInt(), 1080);
        const double duration = info.value(QStringLiteral("format"))
                                    .toObject()
                                    .value(QStringLiteral("duration"))
                                    .toString()
                                    .toDouble();
        QVERIFY2(duration > 1.5 && duration < 4.0, qPrintable(QString::number(duration)));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eMedia test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_media.moc"
