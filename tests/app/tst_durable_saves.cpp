// Saving onto a disk with no room left: the photo and the diagnostics report fail and the file
// of the same name keeps its old content, whole. (Qt 6.4's QSaveFile alone would rename a
// truncated copy over it when the last buffered bytes do not fit.) Runs for real, as root, in a
// mount namespace of its own with a small full tmpfs; skipped elsewhere.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cerrno>

#include <sys/mount.h>
#include <unistd.h>

#include "app/platform_ui.h"
#include "app/save_failure.h"
#include "app/window.h"
#include "capture/capture.h"
#include "window_test_support.h"

namespace {

const char* const kInside = "TESSA_DURABLE_SAVES_INSIDE";

QVideoFrame greyFrame(const QSize& size) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRX8888));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width() * 4; ++x)
            frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar((x * 7 + y * 13) & 0xff);
    frame.unmap();
    return frame;
}

// Fills the file system of `folder` to the last byte.
bool fill(const QString& folder) {
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    return true;
}

}  // namespace

class TestDurableSaves : public QObject {
    Q_OBJECT

private:
    // Runs the current row of `test` again in a mount namespace of its own, as root, and checks
    // that it passed there; skips where no such namespace can be made.
    void runInside(const QString& test, int totals) {
        if (::geteuid() != 0)
            QSKIP("needs root for a mount namespace of its own");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare");
        QProcess self;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kInside), QStringLiteral("1"));
        self.setProcessEnvironment(env);
        self.setProcessChannelMode(QProcess::MergedChannels);
        // Private propagation: the mount never reaches the machine's own namespace.
        self.start(unshare, {"--mount", "--propagation", "private", "--",
                             QCoreApplication::applicationFilePath(),
                             test + QLatin1Char(':') + QLatin1String(QTest::currentDataTag())});
        QVERIFY(self.waitForFinished(60000));
        const QByteArray out = self.readAll();
        // unshare's own complaints (no mount namespace here, or a root that is no mount point,
        // as in a chroot) begin with its name.
        if (out.startsWith("unshare: ") || out.contains("unshare failed"))
            QSKIP(out.constData());
        QVERIFY2(
            self.exitCode() == 0 &&
                out.contains(QStringLiteral("Totals: %1 passed, 0 failed").arg(totals).toUtf8()),
            out.constData());
    }

private slots:
    // Causes that need no file system of their own: an empty folder setting, for a photo and
    // for a video, and a folder that went away after it was made.
    void folderCausesAreNamed() {
        Workbench bench(false);
        Window w(bench);
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        Capture& capture = w.liveCapture();
        capture.startWithoutCamera(QStringLiteral("Test camera"));
        capture.receiveFrame(capture.generation(), greyFrame(QSize(48, 32)));
        const QString saved = bench.photoFolder();
        bench.setPhotoFolder(QString());
        w.savePhoto();
        QCOMPARE(bench.lastNotice(),
                 QStringLiteral("Папка для фото не задана: выберите её в настройках."));
        bench.toggleRecording();
        QCOMPARE(bench.lastNotice(),
                 QStringLiteral("Папка для видео не задана: выберите её в настройках."));
        QVERIFY(!bench.recording().isActive());
        bench.setPhotoFolder(saved);
        capture.stop();

        QTemporaryDir tmp;
        const QString gone = tmp.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(gone));
        QVERIFY(QDir(gone).removeRecursively());
        QCOMPARE(
            SaveFailure::text(QStringLiteral("фото"), gone, gone + QStringLiteral("/a.png"), 0),
            QStringLiteral("Папка «gone» пропала: фото не сохранено. Выберите папку в "
                           "настройках."));
        QCOMPARE(SaveFailure::cause(tmp.path(), 0), SaveFailure::Cause::Other);
    }

    // Each reason a photo or a video could not be saved, told with its cause and the file.
    void failureNamesItsCause_data() {
        QTest::addColumn<QString>("disk");
        QTest::addColumn<QString>("expected");  // %1: the photo's file name
        QTest::newRow("full disk") << QStringLiteral("full")
                                   << QStringLiteral("На диске нет места: фото «%1» не сохранено.");
        QTest::newRow("read-only folder")
            << QStringLiteral("read-only")
            << QStringLiteral("Нет права записи в папку «photos»: фото не сохранено.");
    }

    void failureNamesItsCause() {
        QFETCH(QString, disk);
        QFETCH(QString, expected);
        if (!qEnvironmentVariableIsSet(kInside)) {
            runInside(QStringLiteral("failureNamesItsCause"), 3);
            return;
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray mountPoint = QFile::encodeName(folder);
        QVERIFY(::mount("tessa-test", mountPoint.constData(), "tmpfs", 0, "size=256k") == 0);
        if (disk == QStringLiteral("full"))
            QVERIFY(fill(folder));
        else
            QVERIFY(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                            nullptr) == 0);
        resetSettings();
        appSettings().setValue(QStringLiteral("photoDir"), folder);
        appSettings().sync();
        {
            Workbench bench(false);
            Window w(bench);
            w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
            Capture& capture = w.liveCapture();
            capture.startWithoutCamera(QStringLiteral("Test camera"));
            capture.receiveFrame(capture.generation(), greyFrame(QSize(48, 32)));
            w.savePhoto();
            bench.finishPhotos();
            QVERIFY(bench.lastNoticeIsError());
            const QString notice = bench.lastNotice();
            // The file is named in the notice, its full path in the journal.
            const QString journal = bench.journal().text();
            const int at = journal.lastIndexOf(folder + QStringLiteral("/Tessa-"));
            QVERIFY2(at >= 0, qPrintable(journal));
            const QString name =
                journal.mid(at + folder.size() + 1).section(QLatin1Char(')'), 0, 0);
            QCOMPARE(notice, expected.arg(name));
            capture.stop();
        }
        QVERIFY(::umount(mountPoint.constData()) == 0);
    }

    void fullDiskKeepsTheOldFile_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("photo") << QStringLiteral("photo");
        QTest::newRow("diagnostics report") << QStringLiteral("report");
    }

    void fullDiskKeepsTheOldFile() {
        QFETCH(QString, what);
        if (!qEnvironmentVariableIsSet(kInside)) {
            runInside(QStringLiteral("fullDiskKeepsTheOldFile"), 3);
            return;
        }

        QTemporaryDir dir;
        QVERIFY(::mount("tessa-test", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                        "size=256k") == 0);
        const QString path = dir.filePath(QStringLiteral("kept.bin"));
        const QByteArray old(20000, 'o');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        }
        QVERIFY(fill(dir.path()));

        if (what == QStringLiteral("photo")) {
            Capture capture;
            capture.startWithoutCamera(QStringLiteral("Test camera"));
            // Small enough to sit in QSaveFile's buffer until the commit.
            capture.receiveFrame(capture.generation(), greyFrame(QSize(48, 32)));
            QVERIFY(capture.hasCurrentFrame());
            QString error;
            QVERIFY(!capture.savePng(path, &error));
            QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить PNG: ")),
                     qPrintable(error));
        } else {
            Workbench bench(false);
            Window w(bench);
            w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
            w.dialogs.saveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
                return path;
            };
            bool warned = false;
            w.dialogs.warning = [&](QWidget*, const QString&, const QString&) { warned = true; };
            w.exportLog();
            QVERIFY(warned);
        }
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"filler", "kept.bin"}));
        kept.close();
        QVERIFY(::umount(QFile::encodeName(dir.path()).constData()) == 0);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    resetSettings();
    TestDurableSaves test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_durable_saves.moc"
