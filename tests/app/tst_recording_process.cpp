// A recording process ended from outside, as a session's end, a closed terminal or a crash ends
// the program: the file decodes cleanly and holds the recording up to about a second before the
// end; a signal the program handles lets it finish the file completely. And once for real, as
// root in a mount namespace of its own, a small disk that the recording fills.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/decoding_errors.h"

namespace {

const QString kChild = QStringLiteral(RECORDING_PROCESS);

double duration(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed().toDouble();
}

// The top-level boxes of an MP4 file, as far as the first media data.
QStringList leadingBoxes(const QString& path) {
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    while (at + 8 <= file.size() && !boxes.contains(QStringLiteral("mdat"))) {
        file.seek(at);
        const QByteArray head = file.read(8);
        const quint32 size = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                             (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (size < 8)
            break;
        at += size;
    }
    return boxes;
}

// What GStreamer's players take the file's length to be, in seconds; -1 when it says none.
double gstreamerDuration(const QString& path) {
    QProcess discoverer;
    discoverer.start(QStringLiteral("gst-discoverer-1.0"), {path});
    discoverer.waitForFinished(60000);
    const QRegularExpression pattern(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)"));
    const QRegularExpressionMatch match =
        pattern.match(QString::fromUtf8(discoverer.readAllStandardOutput()));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toDouble() * 3600 + match.captured(2).toDouble() * 60 +
           match.captured(3).toDouble();
}

void makeOld(const QString& path) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                             QFileDevice::FileModificationTime));
}

bool waitForLine(QProcess& process, const QByteArray& start, QByteArray* all, int ms);

QByteArray finishUnfinished(const QString& list, const QString& folder) {
    QProcess finisher;
    finisher.start(kChild, {QStringLiteral("--finish"), list, folder});
    QByteArray output;
    if (!finisher.waitForStarted())
        return "(not started)";
    if (!waitForLine(finisher, "done", &output, 120000))
        output += "(no done) " + finisher.readAllStandardError();
    finisher.waitForFinished(10000);
    return output;
}

bool waitForLine(QProcess& process, const QByteArray& start, QByteArray* all, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            *all += line;
            if (line.startsWith(start))
                return true;
        }
        if (process.state() != QProcess::Running && !process.bytesAvailable())
            return false;
        process.waitForReadyRead(100);
    }
    return false;
}

}  // namespace

class TestRecordingProcess : public QObject {
    Q_OBJECT

private slots:
    void endedFromOutside_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("finishes");
        QTest::newRow("SIGKILL") << int(SIGKILL) << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << true;
        QTest::newRow("SIGINT") << int(SIGINT) << true;
    }

    void endedFromOutside() {
        QFETCH(int, signalNumber);
        QFETCH(bool, finishes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ended.mp4"));
        QProcess child;
        child.start(kChild, {path});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QVERIFY2(waitForLine(child, "started", &output, 20000),
                 (output + child.readAllStandardError()).constData());
        QElapsedTimer recorded;
        recorded.start();
        QTest::qWait(4000);
        const double elapsed = recorded.elapsed() / 1000.0;
        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(30000));
        output += child.readAll();

        QCOMPARE(decodingErrors(path), QString());
        const double kept = duration(path);
        const double lost = elapsed - kept;
        qInfo("%s after %.2f s of recording: %.2f s in the file, %.2f s lost",
              QTest::currentDataTag(), elapsed, kept, lost);
        if (finishes) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            QVERIFY2(output.contains("finished 1"), output.constData());
            // Complete: everything up to the signal, the index in front.
            QVERIFY2(std::abs(lost) < 0.5, qPrintable(QString::number(lost)));
            QCOMPARE(leadingBoxes(path).mid(0, 2), QStringList({"ftyp", "moov"}));
        } else {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QVERIFY2(kept > 0 && lost < 1.5, qPrintable(QString::number(lost)));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("ended.mp4")});
    }

    // A recording killed with SIGKILL stays fragmented: ffmpeg plays it whole, GStreamer only its
    // first fragment. The next start finishes it, unless another process still holds its
    // writer's lock; stale copies of the rewrite go too, but not the one of a locked file.
    void killedRecordingFinishedAtNextStart() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("killed.mp4"));
        const QString list = dir.filePath(QStringLiteral("state/unfinished-recordings"));
        QProcess child;
        child.start(kChild, {path, QStringLiteral("--list"), list});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QVERIFY2(waitForLine(child, "started", &output, 20000),
                 (output + child.readAllStandardError()).constData());
        // Several fragments on the disk.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > 3000000; }, 60000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));

        const auto listed = [&] {
            QFile file(list);
            return file.open(QIODevice::ReadOnly) &&
                   file.readAll().split('\n').contains(QFile::encodeName(path));
        };
        QVERIFY(listed());
        QVERIFY(leadingBoxes(path).contains(QStringLiteral("moof")));
        const double written = duration(path);
        qInfo("killed: ffprobe %.2f s, GStreamer %.2f s", written, gstreamerDuration(path));

        const QString staleCopy = dir.filePath(QStringLiteral(".old.mp4.faststart"));
        const QString lockedCopy = dir.filePath(QStringLiteral(".killed.mp4.faststart"));
        for (const QString& copy : {staleCopy, lockedCopy}) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("partial");
            file.close();
            makeOld(copy);
        }

        // Another instance still writes it.
        const qint64 size = QFileInfo(path).size();
        const int lock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX) == 0);
        output = finishUnfinished(list, dir.path());
        QVERIFY2(output.startsWith("done"), output.constData());
        QCOMPARE(QFileInfo(path).size(), size);
        QVERIFY(listed());
        QVERIFY(!QFileInfo::exists(staleCopy));
        QVERIFY(QFileInfo::exists(lockedCopy));
        ::close(lock);

        output = finishUnfinished(list, dir.path());
        QVERIFY2(output.contains("repaired " + QFile::encodeName(path)), output.constData());
        QCOMPARE(leadingBoxes(path).mid(0, 2), QStringList({"ftyp", "moov"}));
        QVERIFY(!leadingBoxes(path).contains(QStringLiteral("moof")));
        QCOMPARE(decodingErrors(path), QString());
        const double finished = duration(path);
        const double gstreamer = gstreamerDuration(path);
        qInfo("finished: ffprobe %.2f s, GStreamer %.2f s", finished, gstreamer);
        // At most the fragment the kill broke is gone.
        QVERIFY2(finished > written - 0.6, qPrintable(QString::number(finished)));
        // GStreamer's players read only the first fragment's length of a fragmented file. Its
        // tools are installed where the program's tests run in full; the Qt 6.8 root has none.
        if (!QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0")).isEmpty())
            QVERIFY2(std::abs(gstreamer - finished) < 0.05, qPrintable(QString::number(gstreamer)));
        QVERIFY(!listed());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("killed.mp4")});
    }

    // A real file system that runs out of room: 120 MB free, a reserve of 100 MB. The recording
    // stops by itself with its file complete and the disk not full.
    void fillsASmallDisk() {
        if (::geteuid() != 0)
            QSKIP("needs root for a mount namespace of its own");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare");
        QTemporaryDir dir;
        const QString script = QStringLiteral(
            "set -e\n"
            "mount -t tmpfs -o size=160m tessa-test \"$1\"\n"
            "fallocate -l 40m \"$1/filler\"\n"
            "\"$2\" \"$1/full.mp4\" --seconds 120 || echo \"exit $?\"\n"
            "ffmpeg -v error -i \"$1/full.mp4\" -fps_mode vfr -f null - 2>&1 | head -5 | sed "
            "'s/^/decoder /'\n"
            "echo \"free $(df -B1 --output=avail \"$1\" | tail -1)\"\n"
            "echo \"entries $(ls -A \"$1\" | tr '\\n' ' ')\"\n");
        QProcess shell;
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // Private propagation: the mount never reaches the machine's own namespace.
        shell.start(unshare, {"--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
                              dir.path(), kChild});
        QVERIFY(shell.waitForFinished(180000));
        const QString out = QString::fromUtf8(shell.readAll());
        // unshare's own complaints (no mount namespace here, or a root that is no mount point,
        // as in a chroot) begin with its name.
        if (out.startsWith(QStringLiteral("unshare: ")) ||
            out.contains(QStringLiteral("unshare failed")) ||
            out.contains("Operation not permitted"))
            QSKIP(qPrintable(QStringLiteral("no mount namespace here: ") + out.trimmed()));
        QVERIFY2(shell.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("message Видео сохранено: %1/full.mp4 · На диске "
                                             "осталось мало места: запись остановлена.")
                                  .arg(dir.path())),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("finished 1")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("decoder ")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("entries filler full.mp4 \n")), qPrintable(out));
        const qint64 free =
            QRegularExpression(QStringLiteral("^free (\\d+)$"), QRegularExpression::MultilineOption)
                .match(out)
                .captured(1)
                .toLongLong();
        QVERIFY2(free > 90 * 1000 * 1000, qPrintable(out));
        // Nothing of it is left outside.
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRecordingProcess)
#include "tst_recording_process.moc"
