/*
 * Tests CalibrationStore and CalibrationDraft against real files in a temporary folder that is
 * made anew for each test. Small builders produce frames, calibrations and whole documents that
 * agree with each other, so a test can spoil one field and compare the file with what it expects.
 * The same binary also plays the second process: main() sends helper arguments to helperMain(),
 * and tests start it to hold the lock, to save until killed or to save under a read-only mount.
 * Background saves are followed by ticket through outcomeOf(), which needs the event loop of the
 * calling thread.
 */
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <utime.h>
#include <csignal>
#include <utility>

#include "measurement/calibration_draft.h"
#include "measurement/calibration_store.h"

namespace {

// These texts are compared whole with what the store reports, so a change of wording there has to
// be repeated here.
const QString lockMessage =
    QStringLiteral("Калибровка открыта в другом экземпляре программы. Повторите сохранение.");
const QString setMessage = QStringLiteral(
    "Нужны от 3 до 5 разных объективов для одного подключения и размера кадра. Прежние "
    "настройки сохранены.");
// Expected when plain values include a demo one or one whose scale contradicts its reference. The
// same demo value inside a set is refused with setMessage instead.
const QString demoMessage = QStringLiteral(
    "Демонстрационные или неполные данные нельзя сохранить как калибровку микроскопа.");
const QString writeMessage =
    QStringLiteral("Не удалось сохранить калибровку. Прежние настройки не заменены.");
// Expected when the folder itself cannot be made; writeMessage stands for a folder that exists but
// a file in it that cannot be written.
const QString folderMessage =
    QStringLiteral("Не удалось открыть папку калибровки. Прежние настройки сохранены.");

// The defaults match those of calibration(), so find(10, frame()) looks for the key
// 10/usb/1280x720 that validDocument() holds. The pixels stay uninitialised, as the tests here
// rely on the image's size and not on its content.
MeasurementFrame frame(int w = 1280, int h = 720, bool demo = false) {
    MeasurementFrame f;
    f.image = QImage(w, h, QImage::Format_RGB32);
    f.channel = QStringLiteral("usb");
    f.demo = demo;
    return f;
}

// The scale is derived from the reference, so the result is consistent: 100 µm over 200 px gives
// 0.5, and 400 px would give 0.25. The fixed savedAt keeps the written bytes predictable. Tests
// that need an invalid value change micronsPerPixel afterwards.
Calibration calibration(int objective, QSize size = QSize(1280, 720), double pixels = 200) {
    Calibration c;
    c.objective = objective;
    c.channel = QStringLiteral("usb");
    c.size = size;
    c.referenceMicrons = 100;
    c.referencePixels = pixels;
    c.micronsPerPixel = c.referenceMicrons / c.referencePixels;
    c.savedAt = QStringLiteral("2025-03-14T09:26:53Z");
    return c;
}

// Mirrors the eight fields the store writes for one key, and saveMergesIntoFile() compares against
// it exactly. The demo flag is not among them, because demo values are refused before anything is
// written.
QJsonObject entry(const Calibration& c) {
    return QJsonObject{{"objective", c.objective},
                       {"channel", c.channel},
                       {"width", c.size.width()},
                       {"height", c.size.height()},
                       {"micronsPerPixel", c.micronsPerPixel},
                       {"referenceMicrons", c.referenceMicrons},
                       {"referencePixels", c.referencePixels},
                       {"savedAt", c.savedAt}};
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell them apart has to check for existence itself.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The checks here return from this helper only: a failed write marks the test as failed, but the
// caller runs on. An empty array still creates the file, which the empty lock cases depend on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Malformed text or a root that is not an object comes back as an empty object, so the comparisons
// that follow fail rather than crash.
QJsonObject readJson(const QString& path) {
    return QJsonDocument::fromJson(readAll(path)).object();
}

// QJsonObject keeps its keys sorted, so the order in which a test inserts them does not affect the
// bytes. That is what lets tests compare this text with the store's file byte by byte.
QByteArray document(const QJsonObject& root) {
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The objectives 1, 150, 20 differ from the store's fallback 4, 10, 40 on purpose: a test can see
// from the list alone whether the file was read. The one calibration is for objective 10, which
// need not be in that list.
QByteArray validDocument() {
    return document(
        QJsonObject{{"schema", 1},
                    {"calibrations", QJsonObject{{"10/usb/1280x720", entry(calibration(10))}}},
                    {"objectives", QJsonArray{1, 150, 20}}});
}

// A save as the program makes it, on the store's own thread, and its outcome from the signal.
struct Outcome {
    bool ok = false;
    QString error;
    // Filled when a damaged file was moved aside before the save, and empty when nothing was
    // moved.
    QString notice;
};

// Call it on the thread that owns the store and with no other save under way, because the first
// signal to arrive must carry this ticket. The signal's arguments are, in order, ticket, success,
// error and notice.
Outcome outcomeOf(CalibrationStore& store, quint64 ticket) {
    // Made after the save was asked for: its signal can only come from this thread's event loop.
    QSignalSpy finished(&store, &CalibrationStore::saveFinished);
    // Two signals in one wait count as a failure too, since it would be unclear which outcome
    // belongs to the caller.
    if (!finished.wait(30000) || finished.size() != 1 ||
        finished[0][0].value<quint64>() != ticket) {
        qWarning("no outcome of save %llu", ticket);
        // This text equals none of the expected messages, so the caller's comparison fails and
        // shows that the signal was the trouble.
        return {false, QStringLiteral("no outcome"), {}};
    }
    return {finished[0][1].toBool(), finished[0][2].toString(), finished[0][3].toString()};
}

// Collects what the store writes to the developer log while it lives.
class DeveloperLog {
public:
    // The message handler is one for the whole process, so keep a single instance alive at a time.
    // The list outlives the objects, hence the clearing before the handler goes in.
    DeveloperLog() {
        lines().clear();
        previous = qInstallMessageHandler(&DeveloperLog::handle);
    }
    ~DeveloperLog() { qInstallMessageHandler(previous); }
    // Returns the lines gathered so far and empties the list, so each call shows just what was
    // logged since the one before.
    QStringList take() { return std::exchange(lines(), {}); }

private:
    // Qt takes a plain function as its handler, with no object to pass along, so the collected
    // lines have to be static.
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    // Messages of other categories are dropped, not passed on to the previous handler. A warning
    // gets the prefix W and any other level gets I.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (QLatin1String(context.category) == QLatin1String("tessa.measurement"))
            lines() << QStringLiteral("%1 %2").arg(type == QtWarningMsg ? "W" : "I", text);
    }
    QtMessageHandler previous = nullptr;
};

// Helper modes: the test binary re-run as a second instance of the program.
int helperMain(const QStringList& args) {
    if (args.value(1) == "--hold-lock") {
        // The same name as the store's own lock, the calibration path plus .lock, so a store in
        // the parent process runs into it.
        QLockFile lock(args.value(2) + ".lock");
        if (!lock.lock())
            return 2;
        QTextStream out(stdout);
        // The parent waits for this line as proof that the lock is held; endl flushes it, as it
        // would otherwise sit in the buffer of the pipe.
        out << "locked" << Qt::endl;
        QTextStream in(stdin);
        in.readLine();  // hold until the parent writes a line or closes the pipe
        // Leaving normally destroys the QLockFile, which releases the lock and removes its file. A
        // killed helper skips this and leaves the file behind.
        return 0;
    }
    if (args.value(1) == "--save-forever") {
        // Saves one key over and over with a changing value until killed.
        CalibrationStore store(args.value(2));
        QTextStream out(stdout);
        // Printed before the loop, so the parent's random delay starts at about the time of the
        // first save.
        out << "saving" << Qt::endl;
        // The reference runs from 100 to 999 px and then starts again: i = 899 gives 999 and i =
        // 900 gives 100. It never reaches zero, and neighbouring saves differ in content.
        for (int i = 0;; ++i)
            store.save(calibration(10, QSize(1280, 720), 100 + i % 900));
    }
    if (args.value(1) == "--save-read-only") {
        // The folder made read-only for this process alone, in a mount namespace of its own:
        // as root, permissions do not stop a write, a read-only mount does.
        const QByteArray folder = QFile::encodeName(QFileInfo(args.value(2)).absolutePath());
        // The order matters. The new namespace is first cut off from mount propagation, so that
        // the parent process sees none of this; the folder is then bound onto itself to become a
        // mount point, and only a mount point can be remounted read-only. If a step fails the exit
        // code is 77, which the parent turns into a skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) != 0)
            return 77;
        QString error;
        // Success of this helper means a refused save: exit code 0 when the store said no, 1 when
        // the write went through. The refusal text goes to the parent on standard output.
        const bool saved = CalibrationStore(args.value(2)).save(calibration(20), &error);
        QTextStream(stdout) << error << Qt::endl;
        return saved ? 1 : 0;
    }
    if (args.value(1) == "--save-many") {
        CalibrationStore store(args.value(2));
        const QSize size(args.value(3).toInt(), args.value(4).toInt());
        // The frame size comes from the arguments, so two processes given different sizes write
        // separate keys for the same objectives. The first refused save ends the run with code 3,
        // and the parent then fails on the exit code.
        for (int objective = 1; objective <= args.value(5).toInt(); ++objective) {
            QString error;
            if (!store.save(calibration(objective, size), &error)) {
                QTextStream(stderr) << error << Qt::endl;
                return 3;
            }
        }
        return 0;
    }
    // Reached by an argument that passed the prefix test in main() but names none of the modes
    // above.
    return -1;
}

}  // namespace

// The tests share nothing but the folder in dir, which init() replaces before each test and each
// data row, so none may count on files left by another.
class TestCalibrationStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void defaultLocation();
    void unusableFilesReadAsEmpty_data();
    void unusableFilesReadAsEmpty();
    void objectives_data();
    void objectives();
    void findChecksEntryAgainstFrame();
    void fromReference_data();
    void fromReference();
    void saveMergesIntoFile();
    void faultsOnDisk_data();
    void faultsOnDisk();
    void leftoverCopiesRemovedOnStart();
    void savesKilledAtRandomMoments();
    void refusedSavesLeaveFileUntouched_data();
    void refusedSavesLeaveFileUntouched();
    void failedWritesKeepPreviousFile();
    void lockHeldByAnotherProcess();
    void developerLogCarriesTheReason();
    void concurrentSavesFromTwoProcesses();
    void backgroundSavesKeepTheirOrder();
    void draftBesideTheFileLeftAlone();
    void draftsThatDoNotReadAreNone_data();
    void draftsThatDoNotReadAreNone();

private:
    // Names the file without creating it; a test that wants one there writes it first.
    QString path() const { return dir->filePath("calibration-v1.json"); }
    std::unique_ptr<QTemporaryDir> dir;
};

// Assigning a new QTemporaryDir destroys the previous one and deletes its folder with all
// contents. QtTest calls a _data function before the init() of its rows, so _data functions must
// not use path() or dir.
void TestCalibrationStore::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestCalibrationStore::defaultLocation() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    QVERIFY2(!data.isEmpty(), "the test must run with its own XDG_DATA_HOME");
    // The last two parts of the path match the organisation and application names that main()
    // sets.
    const QString folder = data + "/Bravik/BravikLabTessa";
    // Deletes whatever lies there, so XDG_DATA_HOME must point to a place whose contents may go.
    QDir(folder).removeRecursively();

    CalibrationStore store;
    QCOMPARE(store.path(), folder + "/calibration-v1.json");
    // Neither building a store nor reading from it may create the folder; the first save does
    // that.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(store.objectives(), (QList<int>{4, 10, 40}));
    QVERIFY(!QFileInfo::exists(folder));

    QString error = "untouched";
    QVERIFY(store.save(calibration(10), &error));
    // A successful save leaves the error text as it was, so callers must judge by the return value
    // and not by an empty string.
    QCOMPARE(error, QString("untouched"));
    QVERIFY(QFileInfo(store.path()).isFile());
    QVERIFY(store.find(10, frame()).has_value());
    QVERIFY(CalibrationStore("").path() == store.path());
}

void TestCalibrationStore::unusableFilesReadAsEmpty_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::newRow("valid") << validDocument() << true;
    // Empty content stands for no file at all: the test skips writing it.
    QTest::newRow("missing") << QByteArray() << false;
    QJsonObject root = QJsonDocument::fromJson(validDocument()).object();
    // The same root is changed step by step, so each row carries the state left by the line before
    // it. All of these differ from the valid document in the schema alone.
    root["schema"] = 2;
    QTest::newRow("schema 2") << document(root) << false;
    root["schema"] = "1";
    QTest::newRow("schema as text") << document(root) << false;
    root.remove("schema");
    QTest::newRow("no schema") << document(root) << false;
    // The indented text ends with a line break, the closing brace and another line break. Cutting
    // three bytes takes exactly the root's closing brace away.
    QTest::newRow("malformed") << validDocument().left(validDocument().size() - 3) << false;
    QTest::newRow("array root") << QByteArray("[1, 2, 3]") << false;
    // A document just inside the limit is read; one byte more of the same kind is not.
    QByteArray fits = validDocument();
    // Puts an empty padding string in front of the other keys; the next step fills it between its
    // quotes. The number of letters is the limit less the present size, so the document ends up at
    // exactly the limit and is still valid JSON.
    fits.insert(fits.indexOf('{') + 1, "\"padding\": \"\",");
    fits.insert(fits.indexOf("\"\",") + 1,
                QByteArray(CalibrationStore::readLimit - fits.size(), 'x'));
    QCOMPARE(fits.size(), CalibrationStore::readLimit);
    QTest::newRow("exactly 1 MiB") << fits << true;
    QByteArray oversized = fits;
    oversized.insert(oversized.indexOf("\"\",") + 1, 'x');
    QTest::newRow("1 MiB + 1") << oversized << false;
}

void TestCalibrationStore::unusableFilesReadAsEmpty() {
    QFETCH(QByteArray, content);
    QFETCH(bool, usable);
    if (!content.isEmpty())
        writeFile(path(), content);
    CalibrationStore store(path());
    QCOMPARE(store.find(10, frame()).has_value(), usable);
    // Both answers must change together: an unusable file gives no calibration and the fallback
    // list, not one without the other.
    QCOMPARE(store.objectives(), (usable ? QList<int>{1, 150, 20} : QList<int>{4, 10, 40}));
}

void TestCalibrationStore::objectives_data() {
    QTest::addColumn<QJsonValue>("objectives");
    QTest::addColumn<QList<int>>("expected");
    // One bad element discards the whole list, and nothing is repaired: 4, 10, 151 becomes 4, 10,
    // 40 and not 4, 10. The rows sit on the borders: 1 and 150 are accepted while 0 and 151 are
    // not, and three and five entries are accepted while two and six are not.
    const QList<int> fallback{4, 10, 40};
    QTest::newRow("missing") << QJsonValue() << fallback;
    QTest::newRow("repeated") << QJsonValue(QJsonArray{4, 10, 10}) << fallback;
    QTest::newRow("two") << QJsonValue(QJsonArray{4, 10}) << fallback;
    QTest::newRow("order kept") << QJsonValue(QJsonArray{1, 150, 20}) << QList<int>{1, 150, 20};
    QTest::newRow("five") << QJsonValue(QJsonArray{5, 4, 3, 2, 1}) << QList<int>{5, 4, 3, 2, 1};
    QTest::newRow("zero") << QJsonValue(QJsonArray{0, 10, 40}) << fallback;
    QTest::newRow("151") << QJsonValue(QJsonArray{4, 10, 151}) << fallback;
    QTest::newRow("six") << QJsonValue(QJsonArray{4, 10, 40, 60, 100, 150}) << fallback;
    QTest::newRow("fraction") << QJsonValue(QJsonArray{4, 10.5, 40}) << fallback;
    QTest::newRow("text") << QJsonValue(QJsonArray{4, "10", 40}) << fallback;
    QTest::newRow("not an array") << QJsonValue(QJsonObject{{"a", 4}}) << fallback;
}

void TestCalibrationStore::objectives() {
    QFETCH(QJsonValue, objectives);
    QFETCH(QList<int>, expected);
    QJsonObject root{{"schema", 1}};
    // A null value means the row wants the key left out, not written as null.
    if (!objectives.isUndefined() && !objectives.isNull())
        root["objectives"] = objectives;
    writeFile(path(), document(root));
    QCOMPARE(CalibrationStore(path()).objectives(), expected);
}

void TestCalibrationStore::findChecksEntryAgainstFrame() {
    // Three entries sit under a key that find() would accept but contradict it or themselves
    // inside, which shows that the key alone does not decide.
    QJsonObject wrongSize = entry(calibration(4, QSize(1920, 1080)));
    QJsonObject wrongObjective = entry(calibration(10));
    QJsonObject disagreeing = entry(calibration(40));
    // The reference says 100 / 200 = 0.5, so a stored scale of 0.6 makes the entry invalid.
    disagreeing["micronsPerPixel"] = 0.6;
    QJsonObject calibrations{{"10/usb/1280x720", entry(calibration(10))},
                             {"4/usb/1280x720", wrongSize},
                             {"20/usb/1280x720", wrongObjective},
                             {"40/usb/1280x720", disagreeing},
                             {"60/usb/1280x720", "not an object"}};
    writeFile(path(), document({{"schema", 1}, {"calibrations", calibrations}}));
    CalibrationStore store(path());

    const std::optional<Calibration> found = store.find(10, frame());
    QVERIFY(found.has_value());
    QCOMPARE(found->objective, 10);
    QCOMPARE(found->channel, QString("usb"));
    QCOMPARE(found->size, QSize(1280, 720));
    QCOMPARE(found->micronsPerPixel, 0.5);
    QCOMPARE(found->referenceMicrons, 100.0);
    QCOMPARE(found->referencePixels, 200.0);
    QCOMPARE(found->savedAt, QString("2025-03-14T09:26:53Z"));
    // The file has no field for the demo flag, so a calibration read back counts as real.
    QVERIFY(!found->demo);

    QVERIFY(!store.find(4, frame()));    // width/height inside do not match the key's size
    QVERIFY(!store.find(20, frame()));   // objective inside does not match
    QVERIFY(!store.find(40, frame()));   // invalid entry ignored
    QVERIFY(!store.find(60, frame()));   // not an object
    QVERIFY(!store.find(100, frame()));  // no entry
    QVERIFY(!store.find(10, frame(1920, 1080)));
    QVERIFY(!store.find(10, frame(1280, 720, true)));  // demo frames never get a calibration
    MeasurementFrame other = frame();
    // The channel is compared with regard to case, so USB does not find what was saved for usb.
    other.channel = "USB";
    QVERIFY(!store.find(10, other));
    // A frame without an image has no size to match.
    QVERIFY(!store.find(10, MeasurementFrame()));
}

void TestCalibrationStore::fromReference_data() {
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<double>("microns");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<double>("scale");  // 0: no calibration
    // The shortest accepted distance, 10 px, next to the 9 px row that is refused: 50 µm / 10 px =
    // 5.
    QTest::newRow("10 px of 50 µm") << QPointF(5, 5) << QPointF(15, 5) << 50.0 << false << 5.0;
    // In a 640x480 frame the last pixel is 639, 479. The points are 479 - 279 = 200 px apart, so
    // the scale is 100 / 200 = 0.5.
    QTest::newRow("corner accepted")
        << QPointF(639, 479) << QPointF(639, 279) << 100.0 << false << 0.5;
    // Coordinates must stay below the width, so 640 already lies outside the frame although the
    // distance of 540 px would be enough.
    QTest::newRow("x = width rejected")
        << QPointF(640, 100) << QPointF(100, 100) << 100.0 << false << 0.0;
    QTest::newRow("negative y rejected")
        << QPointF(100, -0.5) << QPointF(100, 100) << 100.0 << false << 0.0;
    QTest::newRow("9 px") << QPointF(0, 0) << QPointF(9, 0) << 50.0 << false << 0.0;
    QTest::newRow("zero length") << QPointF(7, 7) << QPointF(7, 7) << 50.0 << false << 0.0;
    QTest::newRow("zero microns") << QPointF(0, 0) << QPointF(100, 0) << 0.0 << false << 0.0;
    QTest::newRow("negative microns") << QPointF(0, 0) << QPointF(100, 0) << -5.0 << false << 0.0;
    // A 30 by 40 offset is 50 px long, and 100 / 50 = 2. Measuring on a demo frame is allowed and
    // marks the result; refusing it is left to find() and the saves.
    QTest::newRow("demo accepted, flag kept")
        << QPointF(0, 0) << QPointF(30, 40) << 100.0 << true << 2.0;
}

void TestCalibrationStore::fromReference() {
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(double, microns);
    QFETCH(bool, demo);
    QFETCH(double, scale);
    // savedAt has whole seconds, so it can lie up to a second before the call. At 12:00:00.7 it
    // reads 12:00:00, which is not before the allowed 11:59:59.7.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const std::optional<Calibration> c =
        CalibrationStore::fromReference(40, frame(640, 480, demo), a, b, microns);
    QCOMPARE(c.has_value(), scale > 0);
    // Rows that expect no calibration have nothing more to compare.
    if (!c)
        return;
    QCOMPARE(c->micronsPerPixel, scale);
    QCOMPARE(c->referencePixels, QLineF(a, b).length());
    QCOMPARE(c->referenceMicrons, microns);
    QCOMPARE(c->objective, 40);
    QCOMPARE(c->size, QSize(640, 480));
    QCOMPARE(c->demo, demo);
    QVERIFY(c->savedAt.endsWith('Z'));
    QVERIFY(!c->savedAt.contains('.'));
    const QDateTime saved = QDateTime::fromString(c->savedAt, Qt::ISODate);
    QVERIFY(saved >= before && saved <= QDateTime::currentDateTimeUtc());

    // Reached only by rows whose points and length were accepted, so the refusal below can come
    // only from the empty channel.
    MeasurementFrame other = frame(640, 480);
    other.channel = "";
    QVERIFY(!CalibrationStore::fromReference(40, other, a, b, microns));
}

void TestCalibrationStore::saveMergesIntoFile() {
    // An entry under a key that is not being saved must come back unchanged, with fields the store
    // does not know.
    QJsonObject kept = entry(calibration(4, QSize(640, 480)));
    kept["note"] = "written by a later version";
    // This entry shares its key with the coming save and is replaced as a whole: its extra field
    // must be gone, which the count of eight fields checks later.
    QJsonObject stale = entry(calibration(10));
    stale["micronsPerPixel"] = 7;  // invalid: overwritten by the next save of its key
    stale["extra"] = true;
    const QJsonObject foreign{{"list", QJsonArray{1, "two", QJsonObject{{"x", 3.25}}}}};
    writeFile(path(), document({{"schema", 1},
                                {"foreign", foreign},
                                {"calibrations",
                                 QJsonObject{{"4/usb/640x480", kept}, {"10/usb/1280x720", stale}}},
                                {"objectives", QJsonArray{1, 150, 20}}}));

    CalibrationStore store(path());
    QVERIFY(!store.find(10, frame()));
    Calibration fresh = calibration(10, QSize(1280, 720), 321.5);
    // Differs from the builder's fixed time to show that a save stores the time it is given and
    // sets none of its own.
    fresh.savedAt = "2026-01-02T03:04:05Z";
    QVERIFY(store.save(fresh));

    QJsonObject root = readJson(path());
    QCOMPARE(root.value("schema"), QJsonValue(1));
    QCOMPARE(root.value("foreign"), QJsonValue(foreign));
    QCOMPARE(root.value("objectives"), QJsonValue(QJsonArray{1, 150, 20}));
    QJsonObject calibrations = root.value("calibrations").toObject();
    QCOMPARE(calibrations.size(), 2);
    QCOMPARE(calibrations.value("4/usb/640x480"), QJsonValue(kept));
    QCOMPARE(calibrations.value("10/usb/1280x720"), QJsonValue(entry(fresh)));
    QCOMPARE(calibrations.value("10/usb/1280x720").toObject().size(), 8);
    QCOMPARE(store.find(10, frame())->micronsPerPixel, 100 / 321.5);
    // Indented form, four spaces, keys in order: the file stays readable and diffable.
    QCOMPARE(readAll(path()), document(root));
    QVERIFY(readAll(path()).startsWith("{\n    \"calibrations\": {\n        \"10/usb/"));

    // A set writes its objectives in its own order; a later single save keeps them.
    QVERIFY(store.saveSet({calibration(60), calibration(5), calibration(20)}));
    QCOMPARE(store.objectives(), (QList<int>{60, 5, 20}));
    // Objective 100 gets an entry but does not join the list, since saving a single value does not
    // touch the set.
    QVERIFY(store.save(calibration(100)));
    QCOMPARE(store.objectives(), (QList<int>{60, 5, 20}));
    root = readJson(path());
    QCOMPARE(root.value("foreign"), QJsonValue(foreign));
    // Keys sort as text and not as numbers. 10/ comes before 100/ because the slash sorts before
    // the digit 0, and both come before 20/.
    QCOMPARE(root.value("calibrations").toObject().keys(),
             (QStringList{"10/usb/1280x720", "100/usb/1280x720", "20/usb/1280x720", "4/usb/640x480",
                          "5/usb/1280x720", "60/usb/1280x720"}));
    // Two values (not a set) of the same key: the later wins, objectives stay.
    Calibration later = calibration(5, QSize(1280, 720), 400);
    // Being no set, the list escapes the rule of three to five different objectives; its values
    // are applied in order, so 400 px remains.
    QVERIFY(store.saveValues({calibration(5), later}));
    QCOMPARE(store.find(5, frame())->referencePixels, 400.0);
    QCOMPARE(store.objectives(), (QList<int>{60, 5, 20}));
}

namespace {

// What faultsOnDisk() arranges around the calibration file before the save. The content of the
// file is chosen separately by each row.
enum class Fault {
    None,
    EmptyLock,
    GarbageLock,
    DeadOwnerLock,
    DeadOwnerEmptyGuard,  // and Qt's removal guard beside it, killed before its id was in
    LiveHolder,
    UnwritableFolder,
};

// What the calibration file holds after the save.
enum class Holds {
    OldBytes,       // exactly what was there
    OldAndNew,      // the old entries and the new one, written clean
    NewBesideCopy,  // only the new entry; the old bytes in a dated copy beside it
};

// Moves both file times into the past, so that tests need not wait for a lock or a leftover copy
// to grow old.
void setAge(const QString& path, int seconds) {
    const time_t then = time(nullptr) - seconds;
    struct utimbuf times {
        then, then
    };
    QCOMPARE(utime(QFile::encodeName(path).constData(), &times), 0);
}

}  // namespace

// Both enums are used as test data columns, and QVariant needs them declared as metatypes at
// global scope before addColumn() names them.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Holds)

void TestCalibrationStore::faultsOnDisk_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("problem");     // fileProblem() reports something before the save
    QTest::addColumn<QString>("message");  // of a refused save; a moved file gives a notice
    QTest::addColumn<Holds>("holds");
    const QByteArray valid = validDocument();
    const QString newer = QStringLiteral(
        "Файл калибровки записан более новой версией программы, и эта версия не будет его "
        "менять. Прежние настройки сохранены.");
    QByteArray stray = valid;
    // A single foreign character before a key is enough to make the whole document unreadable,
    // although the rest of it is intact.
    stray.insert(stray.indexOf("\"objectives\""), '#');
    QJsonObject root = QJsonDocument::fromJson(valid).object();
    root["schema"] = 2;
    const QByteArray schema2 = document(root);
    // A schema of 1.5 is treated as damage and moved aside, while 2 is taken for a newer version
    // and left in place. The rows below keep these two answers apart.
    root["schema"] = 1.5;
    const QByteArray fractional = document(root);
    root.remove("schema");
    const QByteArray noSchema = document(root);
    // Whole and of schema 1, but larger than what is read: not damaged, and never replaced.
    QJsonObject padded = QJsonDocument::fromJson(valid).object();
    // The note alone is as long as the read limit, so the document around it is larger for
    // certain.
    padded["note"] = QString(int(CalibrationStore::readLimit), QLatin1Char('x'));
    const QByteArray tooLarge = document(padded);

    QTest::newRow("stray byte") << stray << Fault::None << true << "" << Holds::NewBesideCopy;
    QTest::newRow("truncated") << valid.left(valid.size() / 2) << Fault::None << true << ""
                               << Holds::NewBesideCopy;
    QTest::newRow("all zeros") << QByteArray(valid.size(), '\0') << Fault::None << true << ""
                               << Holds::NewBesideCopy;
    QTest::newRow("array root") << QByteArray("[1]") << Fault::None << true << ""
                                << Holds::NewBesideCopy;
    QTest::newRow("no schema") << noSchema << Fault::None << true << "" << Holds::NewBesideCopy;
    QTest::newRow("schema 1.5") << fractional << Fault::None << true << "" << Holds::NewBesideCopy;
    // The one content here that parses in full and is still refused: it is neither replaced nor
    // copied.
    QTest::newRow("schema 2") << schema2 << Fault::None << true << newer << Holds::OldBytes;
    QTest::newRow("over the read limit")
        << tooLarge << Fault::None << true
        << QStringLiteral(
               "Файл калибровки слишком велик, и программа не будет его менять. "
               "Прежние настройки сохранены.")
        << Holds::OldBytes;
    // Trailing NUL bytes or white space after a whole document are no problem: the file is read,
    // and the next save writes it without them.
    QTest::newRow("trailing NUL") << valid + QByteArray(3, '\0') << Fault::None << false << ""
                                  << Holds::OldAndNew;
    QTest::newRow("trailing white space") << valid + "\n \t\r\n" + QByteArray(1, '\0')
                                          << Fault::None << false << "" << Holds::OldAndNew;
    QTest::newRow("empty lock") << valid << Fault::EmptyLock << false << "" << Holds::OldAndNew;
    QTest::newRow("unreadable lock")
        << valid << Fault::GarbageLock << false << "" << Holds::OldAndNew;
    QTest::newRow("dead owner") << valid << Fault::DeadOwnerLock << false << "" << Holds::OldAndNew;
    QTest::newRow("dead owner, fresh empty guard")
        << valid << Fault::DeadOwnerEmptyGuard << false << "" << Holds::OldAndNew;
    // The lock of a living process wins over the save, however old its file looks.
    QTest::newRow("live holder") << valid << Fault::LiveHolder << false << lockMessage
                                 << Holds::OldBytes;
    // The placeholder is filled in by the test, because the folder does not exist yet when the
    // rows are made.
    QTest::newRow("unwritable folder")
        << valid << Fault::UnwritableFolder << false
        << QStringLiteral(
               "Нет доступа на запись в папку калибровки «%1». Прежние настройки "
               "сохранены.")
        << Holds::OldBytes;
}

void TestCalibrationStore::faultsOnDisk() {
    QFETCH(QByteArray, content);
    QFETCH(Fault, fault);
    QFETCH(bool, problem);
    QFETCH(QString, message);
    QFETCH(Holds, holds);
    writeFile(path(), content);
    const QString lockPath = path() + ".lock";
    QProcess holder;
    // Runs on each way out, early returns by a failed check included. Closing the pipe ends the
    // helper's readLine(), so it exits and gives up the lock. Declared after holder, the guard
    // runs before the QProcess is destroyed.
    auto release = qScopeGuard([&] {
        holder.closeWriteChannel();
        holder.waitForFinished(10000);
    });
    switch (fault) {
        case Fault::None:
            break;
        case Fault::EmptyLock:  // killed between creating the lock and writing its id
            writeFile(lockPath, "");
            break;
        case Fault::GarbageLock:
            // The length is given by hand because the content is not plain text: two odd bytes,
            // seven letters and a line break make 10.
            writeFile(lockPath, QByteArray("\xff\x01garbage\n", 10));
            break;
        case Fault::DeadOwnerLock:
        case Fault::DeadOwnerEmptyGuard:
        case Fault::LiveHolder:
            holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", path()});
            // The lock file must exist before its age can be changed, and the helper reports only
            // once it holds the lock.
            QVERIFY(holder.waitForReadyRead(10000));
            QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
            // Far older than a lock without an owner may get: a live owner still keeps it.
            setAge(lockPath, 600);
            if (fault != Fault::LiveHolder) {
                // A kill leaves the helper no chance to remove its lock file. Waiting for the end
                // matters as well: until then the owner is still a running process and the lock
                // would count as held.
                holder.kill();
                QVERIFY(holder.waitForFinished(10000));
            }
            if (fault == Fault::DeadOwnerEmptyGuard)
                writeFile(lockPath + ".rmlock", "");
            QVERIFY(QFileInfo::exists(lockPath));
            break;
        case Fault::UnwritableFolder: {
            // This row has its own checks and leaves early: the read-only mount exists in the
            // child alone, so a save from this process would succeed.
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(), {"--save-read-only", path()});
            QVERIFY(child.waitForFinished(30000));
            if (child.exitCode() == 77)
                QSKIP("no private mount namespace can be made here");
            QCOMPARE(child.exitCode(), 0);
            QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                     message.arg(dir->path()));
            QCOMPARE(readAll(path()), content);
            // The refused save must leave neither a temporary copy nor a lock beside the file.
            QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"calibration-v1.json"});
            return;
        }
    }

    // Built after the content and the fault are in place, so that its start-up sees them as the
    // program would.
    CalibrationStore store(path());
    QCOMPARE(!store.fileProblem().isEmpty(), problem);
    if (problem)
        QVERIFY2(store.fileProblem().contains(path()), qPrintable(store.fileProblem()));
    // Lookups see the old entry only when the file reads as a whole.
    QCOMPARE(store.find(10, frame()).has_value(), !problem);

    // Objective 20 is not in the file yet, so the keys afterwards tell whether the old entry for
    // 10 was merged or dropped.
    const Outcome outcome = outcomeOf(store, store.saveInBackground(calibration(20)));
    const bool saved = outcome.ok;
    QString error = outcome.error, notice = outcome.notice;
    QCOMPARE(saved, holds != Holds::OldBytes);
    QStringList copies = QDir(dir->path()).entryList({"calibration-v1.broken-*"}, QDir::Files);
    switch (holds) {
        case Holds::OldBytes:
            QCOMPARE(error, message);
            QCOMPARE(readAll(path()), content);
            QVERIFY(copies.isEmpty());
            // Returns before the final checks, since nothing was saved and a live holder still has
            // its lock file.
            return;
        case Holds::OldAndNew: {
            QCOMPARE(notice, QString());
            const QJsonObject after = readJson(path());
            QCOMPARE(after.value("calibrations").toObject().keys(),
                     (QStringList{"10/usb/1280x720", "20/usb/1280x720"}));
            QCOMPARE(after.value("objectives"), QJsonValue(QJsonArray{1, 150, 20}));
            QCOMPARE(readAll(path()), document(after));  // no stray bytes written back
            QVERIFY(copies.isEmpty());
            break;
        }
        case Holds::NewBesideCopy: {
            QCOMPARE(copies.size(), 1);
            // The name carries a date of eight digits and a time of six, as in
            // calibration-v1.broken-20250101-000000.json.
            QVERIFY2(QRegularExpression("^calibration-v1\\.broken-\\d{8}-\\d{6}\\.json$")
                         .match(copies[0])
                         .hasMatch(),
                     qPrintable(copies[0]));
            const QString copy = dir->filePath(copies[0]);
            QCOMPARE(readAll(copy), content);
            // The notice must name the copy by its full path, so that the user can find the old
            // data.
            QVERIFY2(notice.contains("«" + copy + "»"), qPrintable(notice));
            const QJsonObject after = readJson(path());
            QCOMPARE(after.value("calibrations").toObject().keys(), QStringList{"20/usb/1280x720"});
            // The same store that reported a problem before the save must see the new file as
            // good, without being built again.
            QCOMPARE(store.fileProblem(), QString());
            // The next save finds a good file and moves nothing.
            notice = "stale";
            QVERIFY(store.save(calibration(40), &error, &notice));
            // The notice was set to a leftover text before the call, so this shows that a save
            // clears it. The error text, by contrast, stays untouched on success.
            QCOMPARE(notice, QString());
            QCOMPARE(QDir(dir->path()).entryList({"calibration-v1.broken-*"}, QDir::Files), copies);
            break;
        }
    }
    QVERIFY(store.find(20, frame()).has_value());
    // Whatever state the lock was in, a successful save ends with no lock file.
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestCalibrationStore::leftoverCopiesRemovedOnStart() {
    // Only a copy of the program's own, by its hidden name, and only when it is old and no
    // calibration; every file the user may have put beside it stays.
    struct Case {
        QString name;
        QByteArray content;
        bool old;
        bool removed;
    };
    // The kept rows each miss a condition: fresh1 is too new, whole1 holds a readable calibration,
    // toolong has seven characters after the prefix instead of six, and the others do not follow
    // the hidden name at all.
    const QList<Case> cases{
        {".calibration-v1.json.tessa-save-Ab3dE9", "{\"sche", true, true},
        {".calibration-v1.json.tessa-save-fresh1", "{\"sche", false, false},
        {".calibration-v1.json.tessa-save-whole1", validDocument(), true, false},
        {".calibration-v1.json.tessa-save-toolong", "{}", true, false},
        {".other.json.tessa-save-Ab3dE9", "{}", true, false},
        {"calibration-v1.json.Ab3dE9", "{}", true, false},
        {"calibration-v1.json.backup", validDocument(), true, false},
        {"calibration-v1.json.kopiya", "мои заметки", true, false},
        {"calibration-v1.json.lock", "{}", true, false},
        {"calibration-v1.broken-20250101-000000.json", "{}", true, false},
    };
    QStringList expected{"calibration-v1.json"};
    for (const Case& c : cases) {
        writeFile(dir->filePath(c.name), c.content);
        if (c.old)
            setAge(dir->filePath(c.name), 120);
        if (!c.removed)
            expected << c.name;
    }
    writeFile(path(), validDocument());
    // The constructor does the cleaning, so all files and their ages must be ready by now.
    CalibrationStore store(path());
    expected.sort();
    // Without QDir::Hidden the names that begin with a dot would not be listed and a wrongly kept
    // copy would go unseen. Both lists are sorted by name to be comparable.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

void TestCalibrationStore::savesKilledAtRandomMoments() {
    CalibrationStore store(path());
    // Puts a good file in place first, so that even a kill before the helper's first save must
    // leave a whole document.
    QVERIFY(store.save(calibration(10)));
    // A fixed seed repeats the same delays on each run, though where a kill lands still depends on
    // the machine.
    QRandomGenerator random(20240611);
    const QRegularExpression leftover("^\\.calibration-v1\\.json\\.tessa-save-[A-Za-z0-9]{6}$");
    const QRegularExpression lockOrGuard("^calibration-v1\\.json\\.lock(\\.rmlock)*$");
    QSet<QByteArray> seen;
    for (int round = 0; round < 50; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {"--save-forever", path()});
        QVERIFY(saver.waitForReadyRead(10000));
        // Up to 30 ms, given in microseconds, so that the kills fall on different steps of a save.
        QThread::usleep(random.bounded(30000));
        saver.kill();
        QVERIFY(saver.waitForFinished(10000));

        // Old or new, but always a whole document that reads as one.
        const QByteArray bytes = readAll(path());
        const QJsonObject root = QJsonDocument::fromJson(bytes).object();
        // Writing the parsed root out again must give the same bytes, which catches stray bytes as
        // well as a file that is cut short.
        QVERIFY2(!root.isEmpty() && bytes == document(root), bytes.constData());
        QCOMPARE(store.fileProblem(), QString());
        QVERIFY(store.find(10, frame()).has_value());
        // Counts distinct contents for the log line below; no check depends on the number.
        seen.insert(bytes);
        // Whatever a kill leaves beside it is a lock (Qt's own guard of a lock's removal
        // included) or a copy that the start-up cleaning knows.
        for (const QString& name : QDir(dir->path()).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(name == "calibration-v1.json" || lockOrGuard.match(name).hasMatch() ||
                         leftover.match(name).hasMatch(),
                     qPrintable(name));
    }
    qInfo("%d different contents seen after 50 kills", int(seen.size()));
    // A lock the last kill may have left is taken over.
    QString error;
    QVERIFY2(store.save(calibration(20), &error), qPrintable(error));
}

void TestCalibrationStore::refusedSavesLeaveFileUntouched_data() {
    QTest::addColumn<bool>("asSet");
    QTest::addColumn<QList<Calibration>>("values");
    QTest::addColumn<QString>("message");
    Calibration demo = calibration(40);
    demo.demo = true;
    Calibration invalid = calibration(40);
    invalid.micronsPerPixel = 0.6;
    // Two valid values of one size. Each set row adds what makes it wrong, and the pair alone is
    // the set that is too small.
    const QList<Calibration> base{calibration(4), calibration(10)};
    QTest::newRow("set of mixed sizes")
        << true << (base + QList<Calibration>{calibration(40, {640, 480})}) << setMessage;
    // Three values but two different objectives: the repeated 10 does not count, even with another
    // reference.
    QTest::newRow("set with a repeat")
        << true << (base + QList<Calibration>{calibration(10, {1280, 720}, 300)}) << setMessage;
    QTest::newRow("set of two") << true << base << setMessage;
    QTest::newRow("set of six") << true
                                << (base + QList<Calibration>{calibration(20), calibration(40),
                                                              calibration(60), calibration(100)})
                                << setMessage;
    QTest::newRow("set with a demo") << true << (base + QList<Calibration>{demo}) << setMessage;
    QTest::newRow("empty") << false << QList<Calibration>{} << "Нет данных для сохранения.";
    // The same three values as in the row above it but one, saved as plain values: the rule for
    // sets no longer applies, and the demo value is the reason given.
    QTest::newRow("demo value") << false << (base + QList<Calibration>{demo}) << demoMessage;
    QTest::newRow("invalid value") << false << QList<Calibration>{invalid} << demoMessage;
}

void TestCalibrationStore::refusedSavesLeaveFileUntouched() {
    QFETCH(bool, asSet);
    QFETCH(QList<Calibration>, values);
    QFETCH(QString, message);
    // The document already ends with a line break, so a rewrite by the store would drop this
    // second one.
    const QByteArray before = validDocument() + "\n";  // any byte change would show
    writeFile(path(), before);
    CalibrationStore store(path());
    QString error;
    QVERIFY(!(asSet ? store.saveSet(values, &error) : store.saveValues(values, &error)));
    QCOMPARE(error, message);
    QCOMPARE(readAll(path()), before);
    // Refused in the background too, by the signal like any other outcome.
    const Outcome outcome = outcomeOf(
        store, asSet ? store.saveSetInBackground(values) : store.saveValuesInBackground(values));
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, message);
    QCOMPARE(readAll(path()), before);
    // Only the set rows take this path; for the others the first condition already decides.
    QVERIFY(!asSet || !store.saveSet(values, nullptr));  // a null error pointer is allowed
}

void TestCalibrationStore::failedWritesKeepPreviousFile() {
    CalibrationStore store(path());
    QVERIFY(store.save(calibration(4)));
    const QByteArray before = readAll(path());
    QString error;

    // Writes that run out of room half way (root ignores permissions, not the file size limit).
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the store can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers only the soft limit, since a process without privileges could not raise the hard one
    // again. 300 bytes is less than the document with four entries that the save has to write.
    small.rlim_cur = 300;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for every thread of the process, the store's own included.
    const Outcome outcome = outcomeOf(
        store, store.saveSetInBackground({calibration(10), calibration(20), calibration(40)}));
    // The outcome is copied and the limit put back before the first check, because a failing
    // QVERIFY returns at once and would leave the small limit in force for the tests that follow.
    const bool saved3 = outcome.ok;
    error = outcome.error;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!saved3);
    QCOMPARE(error, writeMessage);
    QCOMPARE(readAll(path()), before);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"calibration-v1.json"});  // no temporary file, no lock left behind

    // A directory where the file should be.
    const QString blocked = dir->filePath("blocked/calibration-v1.json");
    // Makes calibration-v1.json itself a directory, and one with content, so that the save cannot
    // put a file in its place.
    QVERIFY(QDir().mkpath(blocked + "/inside"));
    error.clear();
    QVERIFY(!CalibrationStore(blocked).save(calibration(4), &error));
    QCOMPARE(error, writeMessage);
    QVERIFY(QFileInfo(blocked + "/inside").isDir());

    // A file where the folder should be.
    writeFile(dir->filePath("plain"), "keep");
    error.clear();
    // A plain file where a parent folder is needed stops the folder from being created, which
    // gives another message than a failed write.
    QVERIFY(!CalibrationStore(dir->filePath("plain/sub/calibration-v1.json"))
                 .save(calibration(4), &error));
    QCOMPARE(error, folderMessage);
    QCOMPARE(readAll(dir->filePath("plain")), QByteArray("keep"));
}

void TestCalibrationStore::lockHeldByAnotherProcess() {
    CalibrationStore store(path());
    QVERIFY(store.save(calibration(4)));
    const QByteArray before = readAll(path());

    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", path()});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));

    QElapsedTimer timer;
    timer.start();
    QString error;
    QVERIFY(!store.save(calibration(10), &error));
    // The save tries for about a second before it gives up. Only the lower bound is checked, with
    // some room, because a busy machine can take longer.
    QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(error, lockMessage);
    QCOMPARE(readAll(path()), before);

    // In the background the event loop runs on while the save waits for the lock: timer rounds
    // come and go, each with the save still under way, until its refusal arrives.
    int roundsWhileWaiting = 0;
    QTimer round;
    round.setInterval(10);
    const quint64 ticket = store.saveInBackground(calibration(10));
    // Counts just the rounds that run while the save is still pending, so ticks after the outcome
    // prove nothing by mistake.
    connect(&round, &QTimer::timeout, this, [&] {
        if (store.savesPending() == 1)
            ++roundsWhileWaiting;
    });
    round.start();
    timer.restart();
    const Outcome outcome = outcomeOf(store, ticket);
    round.stop();
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error, lockMessage);
    QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
    // Stays at zero if the save blocks the thread that asked for it.
    QVERIFY(roundsWhileWaiting > 0);
    QCOMPARE(readAll(path()), before);

    // Any line ends the helper's wait. It then exits normally and removes its lock, so the next
    // save succeeds at once.
    holder.write("done\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(store.save(calibration(10), &error));
    QVERIFY(store.find(10, frame()).has_value());

    // A lock left behind by a process that died is taken over.
    QProcess crashed;
    crashed.start(QCoreApplication::applicationFilePath(), {"--hold-lock", path()});
    QVERIFY(crashed.waitForReadyRead(10000));
    crashed.kill();
    QVERIFY(crashed.waitForFinished(10000));
    // Shows that the kill really left the lock file behind. The file is only moments old, so the
    // takeover rests on the dead owner and not on the age of the lock.
    QVERIFY(QFileInfo::exists(path() + ".lock"));
    QVERIFY2(store.save(calibration(20), &error), qPrintable(error));
    QVERIFY(store.find(20, frame()).has_value());
}

void TestCalibrationStore::developerLogCarriesTheReason() {
    // Installed before the store is built, so that messages from its constructor are collected
    // too.
    DeveloperLog log;
    CalibrationStore store(path());
    QVERIFY(!store.find(10, frame()));
    QCOMPARE(log.take(), QStringList());  // no file yet is not a problem

    // A broken file is reported once, however often it is read, and again once it breaks anew.
    writeFile(path(), "{\"schema\": 1,");
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store.objectives(), (QList<int>{4, 10, 40}));
    QStringList lines = log.take();
    QCOMPARE(lines.size(), 1);
    // Only the beginning is compared, because the parser's own description of the error follows
    // it.
    QVERIFY2(lines[0].startsWith("W Calibration file " + path() + " is not valid JSON: "),
             qPrintable(lines[0]));
    // A good read in between ends the first problem; the next broken content is then new and gets
    // a line of its own, but again just one for two reads.
    writeFile(path(), validDocument());
    QVERIFY(store.find(10, frame()));
    writeFile(path(), "[1, 2]");
    store.objectives();
    store.objectives();
    QCOMPARE(log.take(), QStringList{"W Calibration file " + path() +
                                     " has no JSON object at its root - treated as empty"});

    // Saving over it first moves it aside, and says where.
    QVERIFY(store.save(calibration(20)));
    lines = log.take();
    // First the warning about the move, then the note of the save. The order shows that the old
    // file was put aside before the new one was written.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("W Unreadable calibration file " + path() + " moved to " +
                                 dir->filePath("calibration-v1.broken-")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], "I Calibration file " + path() + " saved: 20/usb/1280x720");
    QVERIFY(store.save(calibration(30)));
    QCOMPARE(log.take(), QStringList{"I Calibration file " + path() + " saved: 30/usb/1280x720"});

    // A failed write names Qt's own reason.
    const QString blocked = dir->filePath("blocked/calibration-v1.json");
    QVERIFY(QDir().mkpath(blocked));
    // Opening the same blocked path gives the reason in Qt's own words, so the test need not spell
    // out a text that depends on the system and its language.
    QSaveFile probe(blocked);
    QVERIFY(!probe.open(QIODevice::WriteOnly));
    QVERIFY(!probe.errorString().isEmpty());
    QVERIFY(!CalibrationStore(blocked).save(calibration(4)));
    lines = log.take();
    // Looks for the line among the others, since the failing save may log more than this one.
    QVERIFY2(lines.contains("W Calibration file " + blocked +
                            " cannot be written: " + probe.errorString()),
             qPrintable(lines.join('\n')));
}

void TestCalibrationStore::concurrentSavesFromTwoProcesses() {
    const int count = 25;
    // Both processes save objectives 1 to 25 into one file at the same time, each for its own
    // frame size, so no key is written by both.
    QProcess first, second;
    first.start(QCoreApplication::applicationFilePath(),
                {"--save-many", path(), "1280", "720", QString::number(count)});
    second.start(QCoreApplication::applicationFilePath(),
                 {"--save-many", path(), "640", "480", QString::number(count)});
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    CalibrationStore store(path());
    // All 50 keys must be there. If a save merged into a state read before it had the lock, it
    // would write over entries the other process had just added, and the count would fall short.
    QCOMPARE(readJson(path()).value("calibrations").toObject().size(), 2 * count);
    for (int objective = 1; objective <= count; ++objective) {
        QVERIFY(store.find(objective, frame(1280, 720)).has_value());
        QVERIFY(store.find(objective, frame(640, 480)).has_value());
    }
}

// Saves asked for one after another reach the disk in that order; waiting for them needs no
// event loop (the program's last step on a signal), and a store that goes drains them first.
void TestCalibrationStore::backgroundSavesKeepTheirOrder() {
    // Held by pointer so that the test can destroy the store in the middle of a save further down.
    auto store = std::make_unique<CalibrationStore>(path());
    QSignalSpy finished(store.get(), &CalibrationStore::saveFinished);
    // Both values share one key, so the 250 px found at the end proves that the second save came
    // after the first.
    Calibration first = calibration(10, QSize(1280, 720), 100);
    Calibration second = calibration(10, QSize(1280, 720), 250);
    const quint64 a = store->saveInBackground(first);
    const quint64 b = store->saveSetInBackground({calibration(5), calibration(20), second});
    // Plain values do not change the objectives, so the list of the set before them must survive.
    const quint64 c = store->saveValuesInBackground({calibration(60, {640, 480})});
    QVERIFY(a < b && b < c);
    store->waitForSaves();
    QCOMPARE(store->savesPending(), 0);
    QVERIFY(finished.isEmpty());  // the outcomes wait for the event loop
    QCOMPARE(store->find(10, frame())->referencePixels, 250.0);
    QCOMPARE(store->objectives(), (QList<int>{5, 20, 10}));
    QVERIFY(store->find(60, frame(640, 480)));

    // Running the event loop delivers the queued outcomes, and the loop below checks that they
    // come in the order of their tickets.
    QTRY_COMPARE(finished.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(finished[i][0].value<quint64>(), (QList<quint64>{a, b, c})[i]);
        QCOMPARE(finished[i][1].toBool(), true);
        QCOMPARE(finished[i][2].toString(), QString());
    }

    store->saveInBackground(calibration(100));
    // Destroys the store right after the save was asked for. The value must still be on disk for
    // the next store to find.
    store.reset();
    QVERIFY(CalibrationStore(path()).find(100, frame()));
    QCoreApplication::sendPostedEvents();  // the outcome went with its store
}

// Written out instead of QTEST_MAIN because the helper modes must be served before QtTest reads
// the arguments. A core application is enough, as QImage needs no graphical one.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Set before the branch below so that tests and helper processes agree on the default location
    // of the file.
    QCoreApplication::setOrganizationName("Bravik");
    QCoreApplication::setApplicationName("BravikLabTessa");
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode.startsWith("--hold-lock") || mode.startsWith("--save-"))
        return helperMain(app.arguments());
    TestCalibrationStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calibration_store.moc"

// The store neither reads a draft as calibrations nor sweeps it as a leftover, however old.
void TestCalibrationStore::draftBesideTheFileLeftAlone() {
    Calibration c;
    c.objective = 10;
    c.channel = QStringLiteral("usb");
    c.size = QSize(1280, 720);
    c.micronsPerPixel = 0.5;
    c.referenceMicrons = 100;
    c.referencePixels = 200;
    QVERIFY(CalibrationDraft::save(path(), {false, {4, 10, 40}, {c}}));
    // The draft lies in the same folder as the calibration file, within reach of the cleaning at
    // start-up.
    const QString draftPath = CalibrationDraft::pathFor(path());
    QCOMPARE(QFileInfo(draftPath).dir(), QFileInfo(path()).dir());
    // An hour is far more than the 120 seconds after which leftoverCopiesRemovedOnStart() sees a
    // copy removed. The age must be set before the store below is built.
    const utimbuf old{time(nullptr) - 3600, time(nullptr) - 3600};
    QCOMPARE(utime(QFile::encodeName(draftPath).constData(), &old), 0);

    CalibrationStore store(path());
    QVERIFY(QFile::exists(draftPath));
    // The draft holds a confirmed value for exactly this frame, yet the store must not offer it.
    QVERIFY(!store.find(10, {QImage(1280, 720, QImage::Format_RGB32), QStringLiteral("usb")}));
    QVERIFY(!QFile::exists(path()));
    // Loading and removing take the path of the calibration file and work out the draft's own path
    // from it.
    const std::optional<CalibrationDraft> draft = CalibrationDraft::load(path());
    QVERIFY(draft);
    QCOMPARE(draft->objectives, (QList<int>{4, 10, 40}));
    QCOMPARE(draft->confirmed.size(), 1);
    QCOMPARE(draft->confirmed[0].micronsPerPixel, 0.5);
    QCOMPARE(draft->confirmed[0].size, QSize(1280, 720));
    CalibrationDraft::remove(path());
    QVERIFY(!QFile::exists(draftPath));
}

void TestCalibrationStore::draftsThatDoNotReadAreNone_data() {
    QTest::addColumn<QByteArray>("text");
    // A consistent value, 500 µm / 200 px = 2.5, so the rows that use it are refused for where it
    // stands and not for what it holds.
    const QByteArray one = R"({"objective":4,"channel":"usb","width":1280,"height":720,)"
                           R"("micronsPerPixel":2.5,"referenceMicrons":500,"referencePixels":200})";
    QTest::newRow("not JSON") << QByteArray("{\"schema\":1,");
    QTest::newRow("newer schema") << QByteArray(
        R"({"schema":2,"objectives":[4,10,40],"confirmed":[]})");
    // A draft follows the same lower bound as a saved set: two objectives are not enough.
    QTest::newRow("too few for a set")
        << QByteArray(R"({"schema":1,"objectives":[4,10],"confirmed":[]})");
    QTest::newRow("objective twice")
        << QByteArray(R"({"schema":1,"objectives":[4,4,40],"confirmed":[]})");
    // The value is for objective 4, which is not among 10, 20 and 40.
    QTest::newRow("confirmed outside the set")
        << QByteArray(R"({"schema":1,"objectives":[10,20,40],"confirmed":[)") + one + "]}";
    // Objective 4 belongs to this set, so the repetition alone makes the draft unreadable.
    QTest::newRow("confirmed twice")
        << QByteArray(R"({"schema":1,"objectives":[4,10,40],"confirmed":[)") + one + "," + one +
               "]}";
}

void TestCalibrationStore::draftsThatDoNotReadAreNone() {
    QFETCH(QByteArray, text);
    QFile file(CalibrationDraft::pathFor(path()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing writes the buffered bytes out; without it load() could see an empty file and refuse
    // it for the wrong reason.
    file.close();
    QVERIFY(!CalibrationDraft::load(path()));
}
