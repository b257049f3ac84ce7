// The stored settings: defaults, the key names and value types earlier versions wrote, what a
// hand-edited file may hold, and the change signal.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "app/settings.h"

namespace {

// The identifier holds colons, a space and an at sign on purpose: these must be encoded before it
// can serve as a group name, so the tests cover the encoding as well.
const QString kCamera = QStringLiteral("usb:055e:a182::USB Microscope@1-2");

// Builds the group independently of Settings, so a change in its encoding shows up as a failure.
// For kCamera it gives "cameras/usb%3A055e%3Aa182%3A%3AUSB%20Microscope%401-2". Encoding matters
// because QSettings takes a slash as a group separator, and a raw identifier containing one would
// be split into nested groups.
QString cameraGroup() {
    return QStringLiteral("cameras/") + QString::fromLatin1(kCamera.toUtf8().toPercentEncoding());
}

// What the program reads under a stored key, through the accessor that reads it.
QVariant readThrough(const Settings& s, const QString& key) {
    using Read = std::function<QVariant(const Settings&)>;
    // Maps a stored key to the accessor that reads it, since the two names often differ and the
    // series keys share one struct. QVariant lets a single table of rows hold numbers, switches
    // and texts.
    static const QHash<QString, Read> accessors = {
        {"cameraId", [](const Settings& s) { return QVariant(s.cameraId()); }},
        {"autoUsb", [](const Settings& s) { return QVariant(s.autoConnect()); }},
        {"photoDir", [](const Settings& s) { return QVariant(s.photoDir()); }},
        {"searchEngine", [](const Settings& s) { return QVariant(s.googleSearch()); }},
        {"measurementObjective",
         [](const Settings& s) { return QVariant(s.measurementObjective()); }},
        {"viewMirrorHorizontal", [](const Settings& s) { return QVariant(s.mirrorHorizontal()); }},
        {"viewMirrorVertical", [](const Settings& s) { return QVariant(s.mirrorVertical()); }},
        {"mirrorPhotosAndVideo", [](const Settings& s) { return QVariant(s.mirrorMedia()); }},
        {"liveScaleBar", [](const Settings& s) { return QVariant(s.liveScaleBar()); }},
        {"photoScaleBar", [](const Settings& s) { return QVariant(s.photoScaleBar()); }},
        {"firstRunCameraHintShown",
         [](const Settings& s) { return QVariant(s.cameraHintShown()); }},
        {"stackSteps", [](const Settings& s) { return QVariant(s.stackSteps()); }},
        {"stackSettleMs", [](const Settings& s) { return QVariant(s.stackSettleMs()); }},
        {"seriesInterval", [](const Settings& s) { return QVariant(s.series().intervalSeconds); }},
        {"seriesLimit", [](const Settings& s) { return QVariant(s.series().limit); }},
        {"seriesCount", [](const Settings& s) { return QVariant(s.series().count); }},
        {"seriesDuration", [](const Settings& s) { return QVariant(s.series().durationSeconds); }},
        {"seriesOutput", [](const Settings& s) { return QVariant(s.series().output); }},
        {"seriesPlaybackRate", [](const Settings& s) { return QVariant(s.series().playbackRate); }},
        {"fullResolutionPhoto",
         [](const Settings& s) { return QVariant(s.fullResolutionPhoto()); }},
        {"mode", [](const Settings& s) { return QVariant(s.cameraMode(kCamera)); }},
        {"broadcastServer", [](const Settings& s) { return QVariant(s.broadcastServer()); }},
        {"broadcastBitrate", [](const Settings& s) { return QVariant(s.broadcastBitrate()); }},
    };
    // A key absent from the table yields an empty std::function, and calling that throws. A row
    // for a new key therefore needs an entry above.
    return accessors.value(key)(s);
}

}  // namespace

// Checks Settings from both sides: a raw QSettings on the same store plays the file and its other
// writers, while a Settings object plays the program. Instances in one process see each other's
// changes at once, so most tests need no sync; the two that deal with the file itself flush it
// explicitly. The tests share one store, so each clears it before it starts and leaves it empty.
// Reading must not write, and a value that cannot be used must read as a default or a limit.
class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    // What earlier versions stored must read back the same, and what is written must stay in
    // their key names and types.
    void settingsKeepTheirStoredForm() {
        // Both objects stay open throughout. Values written through raw must reach the existing
        // Settings object, so its accessors cannot keep what they read earlier.
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        QCOMPARE(settings.autoConnect(), true);
        QCOMPARE(settings.googleSearch(), false);
        QCOMPARE(settings.measurementObjective(), 4);
        QCOMPARE(settings.cameraHintShown(), false);
        QCOMPARE(settings.cameraId(), QByteArray());
        QCOMPARE(settings.photoDir(), Settings::defaultPhotoDir());
        QCOMPARE(settings.stackSteps(), 10);
        QCOMPARE(settings.stackSettleMs(), 300);
        QVERIFY(raw.allKeys().isEmpty());  // reading writes nothing

        raw.setValue(QStringLiteral("searchEngine"), 7);  // anything but 1 is Yandex
        QCOMPARE(settings.googleSearch(), false);
        raw.setValue(QStringLiteral("autoUsb"),
                     QStringLiteral("false"));  // as an INI file holds it
        QCOMPARE(settings.autoConnect(), false);

        // The values chosen here differ from the defaults checked above, so a setter that did
        // nothing would be noticed.
        settings.setCameraId("/dev/video2");
        settings.setGoogleSearch(true);
        settings.setMeasurementObjective(40);
        settings.setPhotoDir(QStringLiteral("/tmp/фото"));
        settings.setCameraHintShown();
        settings.setStackSteps(12);
        settings.setStackSettleMs(450);
        QCOMPARE(raw.value(QStringLiteral("stackSteps")).toInt(), 12);
        QCOMPARE(raw.value(QStringLiteral("stackSettleMs")).toInt(), 450);
        QCOMPARE(raw.value(QStringLiteral("cameraId")).toByteArray(), QByteArray("/dev/video2"));
        // The setter takes a bool, but the file keeps the number 1, the same form the reader
        // compares against.
        QCOMPARE(raw.value(QStringLiteral("searchEngine")).toInt(), 1);
        QCOMPARE(raw.value(QStringLiteral("measurementObjective")).toInt(), 40);
        QCOMPARE(raw.value(QStringLiteral("photoDir")).toString(), QStringLiteral("/tmp/фото"));
        QCOMPARE(raw.value(QStringLiteral("firstRunCameraHintShown")).toBool(), true);
        raw.clear();
    }

    void viewSettings() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        // The mirrors are off and the scale bars on by default. Each setter below is given the
        // opposite, so the value read back through raw cannot be a default in disguise.
        QCOMPARE(settings.mirrorHorizontal(), false);
        QCOMPARE(settings.mirrorVertical(), false);
        QCOMPARE(settings.mirrorMedia(), false);
        QCOMPARE(settings.liveScaleBar(), true);
        QCOMPARE(settings.photoScaleBar(), true);
        QVERIFY(raw.allKeys().isEmpty());
        settings.setMirrorHorizontal(true);
        settings.setMirrorVertical(true);
        settings.setMirrorMedia(true);
        settings.setLiveScaleBar(false);
        settings.setPhotoScaleBar(false);
        QCOMPARE(raw.value(QStringLiteral("viewMirrorHorizontal")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("viewMirrorVertical")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("mirrorPhotosAndVideo")).toBool(), true);
        QCOMPARE(raw.value(QStringLiteral("liveScaleBar")).toBool(), false);
        QCOMPARE(raw.value(QStringLiteral("photoScaleBar")).toBool(), false);
        raw.clear();
    }

    // A value as a hand-edited or old file holds it (text), and what the program reads from it.
    void handEditedValues_data() {
        // Qt Test calls this function first and then runs handEditedValues once for each row. The
        // stored column is text because that is how an INI file holds its values; the read column
        // is a QVariant because the accessors return different types.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("read");
        // The row is named after its key and stored text, for example "stackSteps=1000", so a
        // failure report identifies the case without further searching.
        const auto row = [](const char* key, const char* stored, const QVariant& read) {
            QTest::addRow("%s=%s", key, stored)
                << QString::fromLatin1(key) << QString::fromUtf8(stored) << read;
        };
        // No objective magnifies -40 or 1000 times: the default, not the nearest one.
        row("measurementObjective", "-40", 4);
        row("measurementObjective", "0", 4);
        // 151 falls back to the default while 150 below is accepted, which fixes the upper limit.
        // Clamping would have given 150 here.
        row("measurementObjective", "151", 4);
        row("measurementObjective", "99999999999999999999", 4);
        // The whole text must be a whole number: a trailing unit or a fraction makes it unusable,
        // while the spaces around 100 below are tolerated.
        row("measurementObjective", "40x", 4);
        row("measurementObjective", "12.5", 4);
        row("measurementObjective", "", 4);
        row("measurementObjective", " 100 ", 100);
        row("measurementObjective", "150", 150);
        // Counts and times clamp into what their windows offer.
        row("stackSteps", "-5", 3);
        row("stackSteps", "1000", 30);
        // Too large for a 64-bit integer, yet it must still clamp to 30. The objective rejects the
        // same digits, because there a number out of range means the default.
        row("stackSteps", "99999999999999999999", 30);
        // Text that is not a number has no nearest limit, so it gives the default of 10 and not 3
        // or 30.
        row("stackSteps", "ten", 10);
        row("stackSteps", "", 10);
        row("stackSettleMs", "-1", 0);
        // Exponent notation counts as a number, so this huge value clamps to the upper limit of
        // 5000 instead of falling back to 300.
        row("stackSettleMs", "1e30", 5000);
        row("stackSettleMs", "450", 450);
        row("seriesInterval", "0", 1);
        row("seriesInterval", "86400", 3600);
        row("seriesCount", "0", 1);
        // One below the smallest 32-bit integer. If it wrapped around it would become 2147483647
        // and clamp to the upper end; the expected 1 shows that the sign survives.
        row("seriesCount", "-2147483649", 1);
        row("seriesDuration", "5", 60);
        // The upper limit of 36000000 seconds equals 10000 hours; the lower one, seen in the row
        // above, is one minute.
        row("seriesDuration", "100000000", 36000000);
        row("seriesPlaybackRate", "1", 10);
        row("seriesPlaybackRate", "240", 30);
        row("seriesPlaybackRate", "25", 25);
        // A mode outside its set is the default mode.
        row("seriesLimit", "3", 0);
        // These numbers select a choice and have no meaningful neighbour: clamping the 3 above
        // would pick choice 2, which the user never asked for.
        row("seriesLimit", "-1", 0);
        row("seriesLimit", "Время", 0);
        row("seriesLimit", "2", 2);
        row("seriesOutput", "7", 0);
        row("seriesOutput", "1", 1);
        row("searchEngine", "1", true);
        // The accessor answers whether the stored value is exactly 1, so words and other numbers
        // both read as false.
        row("searchEngine", "google", false);
        row("searchEngine", "-1", false);
        // Switches: true/false as QSettings writes them, 1/0 as a person may; anything else is
        // the default.
        row("autoUsb", "FALSE", false);
        row("autoUsb", "0", false);
        row("autoUsb", "yes", true);
        // Plain QVariant conversion would turn an empty text into false. The expected true shows
        // that the default is used instead.
        row("autoUsb", "", true);
        row("liveScaleBar", "maybe", true);
        row("photoScaleBar", "0", false);
        row("viewMirrorHorizontal", "1", true);
        // QVariant conversion would read "2" as true, since it is neither empty, "0" nor "false".
        // Here it is unrecognised, and the default for a mirror is off. The "on" below follows the
        // same rule.
        row("viewMirrorVertical", "2", false);
        row("mirrorPhotosAndVideo", "true", true);
        row("firstRunCameraHintShown", "on", false);
        row("fullResolutionPhoto", "", false);
        // Texts.
        row("photoDir", "", Settings::defaultPhotoDir());
        // A relative folder is taken from the home folder, not from the working directory, and the
        // path is cleaned: "Снимки/.." cancels out and leaves "микро" directly under home.
        row("photoDir", "Снимки/../микро", QDir::home().filePath(QStringLiteral("микро")));
        row("photoDir", "/srv/фото", QStringLiteral("/srv/фото"));
        row("cameraId", "/dev/video2", QByteArray("/dev/video2"));
        row("mode", "1280x720@29.97 Jpeg", QStringLiteral("1280x720@29.97 Jpeg"));
        row("mode", "1280x720@30 YUYV", QStringLiteral("1280x720@30 YUYV"));
        // A mode needs a nonzero size, a rate and a format. This row and the next two each break
        // that rule and read as an empty string, while the fractional rate above is accepted.
        row("mode", "best", QString());
        row("mode", "0x720@30 Jpeg", QString());
        row("mode", "1280x720@30", QString());
        // A stream key typed into the file with the address is never read back.
        row("broadcastServer", "rtmp://host/live/KEY", QStringLiteral("rtmp://host/live"));
        // The key sits in a different place for each protocol: it is the last path segment of the
        // RTMP address and the query of the SRT one. Everything before it is kept, including the
        // port.
        row("broadcastServer", "srt://host:9000?streamid=KEY", QStringLiteral("srt://host:9000"));
        // The limits are 300 and 20000, and an empty text gives the default of 2500.
        row("broadcastBitrate", "10", 300);
        row("broadcastBitrate", "99999", 20000);
        row("broadcastBitrate", "", 2500);
    }

    void handEditedValues() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QVariant, read);
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        // The mode belongs to one camera and is stored inside its group; the other keys in the
        // table sit at the top level under their own names.
        const QString storedKey =
            key == QLatin1String("mode") ? cameraGroup() + QStringLiteral("/mode") : key;
        raw.setValue(storedKey, stored);
        // Created after the value is stored, so it meets the odd text from the start, as the
        // program does when it launches.
        Settings settings;
        QCOMPARE(readThrough(settings, key), read);
        QCOMPARE(raw.value(storedKey).toString(), stored);  // reading writes nothing back
        raw.clear();
    }

    // The file as a person edits it: INI text, lists where a comma is unquoted (a QSettings key
    // holds its '%' as "%25", a group's '/' as a backslash), and a camera's controls, each of which
    // is dropped alone.
    void handEditedFile() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        // Flushes the pending clear before the file is rewritten by hand, so that it cannot be
        // applied on top of the text written below.
        raw.sync();
        QFile file(raw.fileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Rebuilds by hand how the INI format spells this group: the colon is "%3A" after encoding
        // and "%253A" in the file, and a backslash separates the group from the key. Without the
        // second step QSettings would decode the name to a different group.
        const QString camera =
            QString::fromLatin1(kCamera.toUtf8().toPercentEncoding()).replace("%", "%25") + '\\';
        // One arg() call fills all the %1 markers at once. A second chained call would find the
        // "%25" sequences in the inserted camera name and take them for further markers.
        file.write(QStringLiteral("[General]\n"
                                  "measurementObjective=-40\n"
                                  "stackSteps=1000\n"
                                  "seriesLimit=5\n"
                                  "photoDir=/srv/фото, микро\n"
                                  "searchEngine=1, 2\n"
                                  "autoUsb=maybe\n"
                                  "cameraId=@ByteArray(/dev/video2)\n"
                                  "\n[cameras]\n"
                                  "%1mode=1280x720@30 Jpeg, 640x480@30 YUYV\n"
                                  "%1controls\\0098091a=3200\n"
                                  "%1controls\\009a0902=auto\n"
                                  "%1controls\\009a090a=loud\n"
                                  "%1controls\\zz=5\n")
                       .arg(camera)
                       .toUtf8());
        // Closing flushes the text to disk, which has to happen before Settings is created and
        // reads it.
        file.close();

        Settings settings;
        QCOMPARE(settings.measurementObjective(), 4);
        QCOMPARE(settings.stackSteps(), 30);
        QCOMPARE(settings.series().limit, 0);
        // The unquoted comma makes QSettings return a list of two texts. For a folder the parts
        // are joined again, because a comma is legal in a path. The search engine and the mode
        // below are not valid as lists, so they fall back to false and an empty string.
        QCOMPARE(settings.photoDir(), QStringLiteral("/srv/фото, микро"));
        QCOMPARE(settings.googleSearch(), false);
        QCOMPARE(settings.autoConnect(), true);
        QCOMPARE(settings.cameraId(), QByteArray("/dev/video2"));
        QCOMPARE(settings.cameraMode(kCamera), QString());
        const QList<Settings::StoredControl> stored = settings.cameraControls(kCamera);
        // Two of the four entries survive: "loud" is neither a number nor "auto", and "zz" is not
        // a hexadecimal identifier. Neither of them spoils the entries next to it.
        QCOMPARE(stored.size(), 2);
        // The loop accepts the controls in either order. The key is the control's identifier in
        // hexadecimal, so "0098091a" must come back as 0x0098091a.
        for (const Settings::StoredControl& c : stored) {
            if (c.id == 0x0098091a)
                QVERIFY(!c.automatic && c.value == 3200);
            else
                QVERIFY(c.id == 0x009a0902 && c.automatic);
        }
        raw.clear();
    }

    // Written values keep the keys, groups and types the earlier reader takes: it reads them
    // back from the file itself. A value out of its range is stored as what is read.
    void writtenFileKeepsItsLayout() {
        {
            // The scope ends this QSettings before Settings is opened. The unusable -40 it leaves
            // behind must first read as 4 and then be replaced by the 10 that is set below.
            QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
            raw.clear();
            raw.setValue(QStringLiteral("measurementObjective"), QStringLiteral("-40"));
        }
        QString path;
        {
            Settings settings;
            QCOMPARE(settings.measurementObjective(), 4);
            settings.setMeasurementObjective(10);
            // Three values here lie outside their ranges and must reach the file already limited:
            // 100 steps become 30, a settle time of -20 becomes 0, and the playback rate of 99 in
            // the series becomes 30.
            settings.setStackSteps(100);
            settings.setStackSettleMs(-20);
            settings.setAutoConnect(false);
            settings.setCameraId("/dev/video2");
            settings.setCameraKey(kCamera);
            settings.setAcceptedCamera(QStringLiteral("node:/dev/video0"));
            settings.setMirrorVertical(true);
            settings.setFullResolutionPhoto(true);
            // The fields are positional: interval, limit, count, duration, output and playback
            // rate. Reordering the struct would silently move these numbers to other keys, which
            // the checks below would catch.
            settings.setSeries({30, 1, 5, 7200, 2, 99});
            settings.setCameraMode(kCamera, QStringLiteral("1280x720@30 Jpeg"));
            settings.setCameraControl(kCamera, {0x0098091a, -3, false});
            settings.setCameraControl(kCamera, {0x009a0902, 0, true});
            QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
            // Puts the values on disk before the path is opened again as a plain INI file.
            raw.sync();
            path = raw.fileName();
        }
        // Opened by path and format, without going through Settings. The fallback values passed
        // below differ from the expected results, so a missing key cannot pass as a stored one.
        QSettings old(path, QSettings::IniFormat);
        QCOMPARE(old.value(QStringLiteral("measurementObjective"), 4).toInt(), 10);
        QCOMPARE(old.value(QStringLiteral("stackSteps"), 10).toInt(), 30);
        QCOMPARE(old.value(QStringLiteral("stackSettleMs"), 300).toInt(), 0);
        QCOMPARE(old.value(QStringLiteral("autoUsb"), true).toBool(), false);
        QCOMPARE(old.value(QStringLiteral("cameraId")).toByteArray(), QByteArray("/dev/video2"));
        QCOMPARE(old.value(QStringLiteral("cameraKey")).toString(), kCamera);
        QCOMPARE(old.value(QStringLiteral("acceptedCamera")).toString(),
                 QStringLiteral("node:/dev/video0"));
        QCOMPARE(old.value(QStringLiteral("viewMirrorVertical"), false).toBool(), true);
        QCOMPARE(old.value(QStringLiteral("fullResolutionPhoto"), false).toBool(), true);
        QCOMPARE(old.value(QStringLiteral("seriesInterval")).toInt(), 30);
        QCOMPARE(old.value(QStringLiteral("seriesLimit")).toInt(), 1);
        QCOMPARE(old.value(QStringLiteral("seriesCount")).toInt(), 5);
        QCOMPARE(old.value(QStringLiteral("seriesDuration")).toInt(), 7200);
        QCOMPARE(old.value(QStringLiteral("seriesOutput")).toInt(), 2);
        QCOMPARE(old.value(QStringLiteral("seriesPlaybackRate")).toInt(), 30);
        QCOMPARE(old.value(cameraGroup() + QStringLiteral("/mode")).toString(),
                 QStringLiteral("1280x720@30 Jpeg"));
        old.beginGroup(cameraGroup() + QStringLiteral("/controls"));
        // The identifiers are written as eight hexadecimal digits with their leading zeros; a
        // shorter spelling would be a different key to the reader.
        QCOMPARE(old.childKeys(), (QStringList{"0098091a", "009a0902"}));
        QCOMPARE(old.value(QStringLiteral("0098091a")).toString(), QStringLiteral("-3"));
        // An automatic control is stored as the word "auto", and the number 0 passed with it is
        // not kept.
        QCOMPARE(old.value(QStringLiteral("009a0902")).toString(), QStringLiteral("auto"));
        old.endGroup();

        // Out of every range, or not a mode at all: nothing stored, the default read.
        Settings settings;
        // The store still holds 10 and a valid mode from the block above. The setters must
        // therefore remove those keys: merely ignoring the bad value would leave the old one in
        // force.
        settings.setMeasurementObjective(-40);
        settings.setCameraMode(kCamera, QStringLiteral("best"));
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        QVERIFY(!raw.contains(QStringLiteral("measurementObjective")));
        QVERIFY(!raw.contains(cameraGroup() + QStringLiteral("/mode")));
        QCOMPARE(settings.measurementObjective(), 4);
        raw.clear();
    }

    // Once for every change of what is read, under the key the file holds; never for a value
    // equal to the one read, be it stored, the default or a clamped one.
    void changeSignal() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        QSignalSpy spy(&settings, &Settings::changed);
        // Returns the keys announced since the last call and empties the spy, so each group of
        // checks below starts from nothing. as_const keeps the loop from detaching the spy's list.
        const auto told = [&spy] {
            QStringList keys;
            for (const QList<QVariant>& args : std::as_const(spy))
                keys.append(args.at(0).toString());
            spy.clear();
            return keys;
        };

        settings.setLiveScaleBar(true);  // the default, now the user's choice
        // Choosing the default still creates the key, but since the value read does not change, no
        // signal may follow.
        QVERIFY(raw.contains(QStringLiteral("liveScaleBar")));
        settings.setPhotoDir(Settings::defaultPhotoDir());
        QVERIFY(raw.contains(QStringLiteral("photoDir")));
        QCOMPARE(told(), QStringList());
        settings.setLiveScaleBar(false);
        settings.setLiveScaleBar(false);
        QCOMPARE(told(), QStringList{"liveScaleBar"});

        // The value read goes from 10 to 30 here. The two calls after it also end at 30, so the
        // three calls give a single signal.
        settings.setStackSteps(100);
        settings.setStackSteps(30);  // clamped to what is already read
        settings.setStackSteps(31);
        QCOMPARE(told(), QStringList{"stackSteps"});

        // Setting the default over a value the file cannot mean mends the file, silently.
        raw.setValue(QStringLiteral("measurementObjective"), QStringLiteral("-40"));
        settings.setMeasurementObjective(4);
        QCOMPARE(raw.value(QStringLiteral("measurementObjective")).toInt(), 4);
        // The list below holds one entry, and it belongs to this call: the repair just above went
        // from a value read as 4 to a stored 4.
        settings.setMeasurementObjective(40);
        QCOMPARE(told(), QStringList{"measurementObjective"});

        Settings::Series series;
        // A default Series equals what an empty store reads, so storing it is silent. Changing
        // only the count then has to announce that one key, which requires comparing the fields
        // one by one and not the struct as a whole.
        settings.setSeries(series);
        series.count = 61;
        settings.setSeries(series);
        settings.setSeries(series);
        QCOMPARE(told(), QStringList{"seriesCount"});

        const QString group = cameraGroup();
        settings.setCameraMode(kCamera, QStringLiteral("1280x720@30 Jpeg"));
        settings.setCameraMode(kCamera, QStringLiteral("1280x720@30 Jpeg"));
        // An empty mode removes the stored one and counts as a change; repeating it does not. Four
        // calls therefore give two signals.
        settings.setCameraMode(kCamera, QString());
        settings.setCameraMode(kCamera, QString());
        QCOMPARE(told(), QStringList({group + "/mode", group + "/mode"}));
        settings.setCameraControl(kCamera, {0x0098091a, 3200, false});
        settings.setCameraControl(kCamera, {0x0098091a, 3200, false});
        // Switching to automatic is a change even though the identifier is the same. Together with
        // the first manual value and the clearing below it makes three signals out of five calls.
        settings.setCameraControl(kCamera, {0x0098091a, 0, true});
        settings.clearCameraControls(kCamera);
        settings.clearCameraControls(kCamera);
        // The signal names the camera's group of controls and not the single control, so a
        // listener has to read the whole set again.
        QCOMPARE(told(), QStringList(3, group + "/controls"));

        settings.setCameraHintShown();
        settings.setCameraHintShown();
        QCOMPARE(told(), QStringList{"firstRunCameraHintShown"});

        // Forgetting everything tells of what it changed, a camera's controls once; the scale
        // bar and the folder stored as their defaults stay as they are read.
        settings.setCameraControl(kCamera, {0x0098091a, 1, false});
        settings.setCameraControl(kCamera, {0x009a0902, 0, true});
        settings.setLiveScaleBar(true);
        // Called for its side effect alone: it discards the signals of the preparation above,
        // leaving those of reset() to be counted.
        told();
        settings.reset();
        QStringList reset = told();
        // Sorted because the order in which reset() announces keys is not part of what is
        // promised; the expected list is written in sorted order to match.
        reset.sort();
        QCOMPARE(reset, (QStringList{group + "/controls", "firstRunCameraHintShown",
                                     "measurementObjective", "seriesCount", "stackSteps"}));
        // Values equal to their defaults were not announced above, but their keys must be gone
        // from the store all the same.
        QVERIFY(raw.allKeys().isEmpty());
    }
};

// Supplies a main function with a QCoreApplication, which is enough here: these tests use storage
// and signals but no widgets, so they run without a display.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
