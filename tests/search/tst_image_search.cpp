/*
 * Drives ImageSearch through both of its ways to search: the Yandex upload, answered by a loopback
 * server, and the Google page, written to a local folder for the browser. For each test and data
 * row init() builds new folders, a server, network access aimed at it and a live picture;
 * makeSearch() then gives a search whose clock reads the member now. Tests move time by changing
 * now and calling checkTimers(), and judge the outcome by the recorded signals, the requests the
 * server saw and the files on disk. Two groups need no search: the static encoding and parsing
 * functions, and the folder helpers.
 */
#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "search/hand_over_folder.h"
#include "search/image_search.h"
#include "search/loopback_access.h"
#include "search/loopback_http_server.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The messages as the user reads them. The tests compare whole strings, so a change of wording in
// the program has to be made here as well.
const QString kNoFrame =
    QStringLiteral("Поиск доступен, когда микроскоп подключён кабелем и показывает изображение.");
const QString kEncodeFailed = QStringLiteral("Не удалось подготовить снимок. Попробуйте ещё раз.");
const QString kSending = QStringLiteral("Отправляем снимок в Яндекс…");
// Besides being expected text, this one tells yandexFailedAnswers() which kind of log line to wait
// for.
const QString kOversized =
    QStringLiteral("Поисковик вернул неожиданный ответ. Попробуйте Google в настройках.");
const QString kNoAnswer = QStringLiteral(
    "Поиск не ответил. Проверьте Интернет или выберите другой поисковик в настройках.");
const QString kYandexFailed =
    QStringLiteral("Яндекс не открыл поиск. Проверьте Интернет или выберите Google в настройках.");
const QString kResultOpens = QStringLiteral("Похожие изображения открываются в браузере.");
const QString kGoogleFailed = QStringLiteral("Не удалось подготовить поиск Google.");
const QString kGoogleOpens = QStringLiteral(
    "Google открывается в браузере. Снимок отправляется для поиска похожих изображений.");

// Kept percent-encoded because it is compared with QUrl::toEncoded() and with the raw request
// target, where an escape written differently would count as a difference.
const QByteArray kQuery =
    "rpt=imageview&format=json&request=%7B%22blocks%22%3A%5B%7B%22block%22%3A%22b-page_type_"
    "search-by-image__link%22%7D%5D%7D";

// Red grows with x and green with y, scaled to the size, so a frame of any size has the same broad
// look; blue adds fine detail. In a 640x480 frame pixel (320, 240) gets red 127, green 127 and
// blue 432 & 0xff = 176.
QImage testFrame(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
        }
    }
    return image;
}

QByteArray blocksAnswer(const QJsonArray& blocks) {
    return QJsonDocument(QJsonObject{{QStringLiteral("blocks"), blocks}}).toJson();
}

// Takes a QJsonValue and not a string so that a row can also pass an id of the wrong type, such as
// the number 42.
QJsonObject idBlock(const QJsonValue& id) {
    return QJsonObject{{QStringLiteral("params"), QJsonObject{{QStringLiteral("cbirId"), id}}}};
}

// Takes the first argument of each recorded message, in order of emission. The second, a flag that
// is true for failures, is checked by the tests separately.
QList<QString> texts(const QSignalSpy& spy) {
    QList<QString> out;
    for (const QList<QVariant>& call : spy) {
        out << call.at(0).toString();
    }
    return out;
}

// lstat() looks at a link itself and not at its target. The structure starts zeroed, so a missing
// path gives 0, which matches neither 0700 nor 0600.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// Moves the modification time back from the wall clock, not from the member now: 7200 makes the
// file two hours old. ReadWrite keeps the contents. A failed QVERIFY returns from this helper
// alone, and the calling test runs on with the failure recorded.
void setAge(const QString& path, int seconds) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                             QFileDevice::FileModificationTime));
}

// Truncates what was there, and the data reaches the disk when the file object closes at the end.
// Writing renews the modification time, so setAge() has to come afterwards.
void writeFile(const QString& path, const QByteArray& bytes = "old page") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

class ImageSearchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void encodeImageFitsInto1600();
    void yandexResultPicksFirstUsableId_data();
    void yandexResultPicksFirstUsableId();

    void yandexUploadAndResult();
    void yandexFailedAnswers_data();
    void yandexFailedAnswers();
    void yandexDeadline();
    void cameraStoppedCancelsSilently();
    void answerForAnEarlierSessionIsDropped();
    void secondStartWhileBusyIsRefused();
    void startNeedsACurrentFrame();

    void googlePagesAndTheirLifetime();
    void stalePagesRemovedAtStart();
    void unsafeFolderIsNotUsed_data();
    void unsafeFolderIsNotUsed();
    void noUsableFolderGivesItsMessage();
    void pagesAreNotWrittenThroughLinks();

private:
    // The two places a page may go: this one under TMPDIR is taken first, and the one under
    // XDG_RUNTIME_DIR when this one is refused. The tests build the paths themselves, so the
    // folder name has to match the program's.
    QString sharedFolder() const { return tmp->filePath(QStringLiteral("BravikLabTessa-search")); }
    QString privateFolder() const {
        return runtime->filePath(QStringLiteral("BravikLabTessa-search"));
    }
    // The clock reads now at each call, so a test can move time after the search is made. The
    // search uses access without owning it and must be gone before cleanup() resets it; as a local
    // variable of the test it is.
    std::unique_ptr<ImageSearch> makeSearch() {
        auto search = std::make_unique<ImageSearch>(capture, nullptr, access.get());
        search->setClock([this] { return now; });
        return search;
    }

    QString base;
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<QTemporaryDir> runtime;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<LoopbackAccess> access;
    // A session without a camera, live on the test's picture; its clock stands still, so the
    // picture stays current whatever the search's clock does.
    Capture capture;
    // Milliseconds, as read by the search. init() sets it back to 1000 and tests only move it
    // forward.
    qint64 now = 0;
};

void ImageSearchTest::initTestCase() {
    // Has to be read before init() changes TMPDIR, or the folders of later tests would be placed
    // inside one that is already deleted.
    base = QDir::tempPath();
    capture.setClock([] { return qint64(100000); });
}

void ImageSearchTest::init() {
    tmp = std::make_unique<QTemporaryDir>(base + QStringLiteral("/tmp-XXXXXX"));
    runtime = std::make_unique<QTemporaryDir>(base + QStringLiteral("/runtime-XXXXXX"));
    QVERIFY(tmp->isValid() && runtime->isValid());
    // The owner needs the execute bit to enter the folder, and nobody else gets a right:
    // XDG_RUNTIME_DIR is meant to be mode 0700.
    QFile::setPermissions(runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", QFile::encodeName(tmp->path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    server = std::make_unique<LoopbackHttpServer>();
    // Needs the port of the server made just above, so the two cannot change places.
    access = std::make_unique<LoopbackAccess>(server->port());
    capture.startWithoutCamera(QStringLiteral("Тесса"));
    // Without a current frame start() refuses at once, so each test begins with a picture of
    // 640x480 already live.
    QVERIFY(CaptureFeed::push(capture, testFrame(640, 480)));
    QVERIFY(capture.hasCurrentUsbFrame());
    now = 1000;
}

void ImageSearchTest::cleanup() {
    capture.stop();
    access.reset();
    server.reset();
    tmp.reset();
    runtime.reset();
}

void ImageSearchTest::encodeImageFitsInto1600() {
    // The picture is scaled to fit a square of 1600 with its proportions kept, and small ones are
    // enlarged: 640x480 grows by 2.5 to 1600x1200, and 2592x1944 shrinks to 1600x1200. The upright
    // 1200x1600 already touches the limit with its height and stays as it is.
    const struct {
        QSize in, out;
    } cases[] = {{{640, 480}, {1600, 1200}},
                 {{1280, 720}, {1600, 900}},
                 {{2592, 1944}, {1600, 1200}},
                 {{1200, 1600}, {1200, 1600}}};
    for (const auto& c : cases) {
        const QByteArray png = ImageSearch::encodeImage(testFrame(c.in.width(), c.in.height()));
        QBuffer buffer;
        buffer.setData(png);
        // The reader opens the buffer itself and takes the format and size from the data, so the
        // PNG is judged by its contents.
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), c.out);
    }
    // An empty array is how encoding reports failure; startNeedsACurrentFrame() shows what start()
    // makes of it.
    QVERIFY(ImageSearch::encodeImage(QImage()).isEmpty());
}

void ImageSearchTest::yandexResultPicksFirstUsableId_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("query");  // empty: no address

    // The longest id that is still taken. The rows with 1025 characters stand just past the limit,
    // so together they pin it from both sides.
    const QString longest(1024, QLatin1Char('x'));
    QTest::newRow("first without params, then abc/1")
        << blocksAnswer({QJsonObject{{QStringLiteral("block"), QStringLiteral("b")}},
                         idBlock(QStringLiteral("abc/1"))})
        << QByteArray("rpt=imageview&cbir_id=abc%2F1");
    QTest::newRow("1025 characters and empty skipped")
        << blocksAnswer({idBlock(QString(1025, QLatin1Char('x'))), idBlock(QString()),
                         idBlock(QStringLiteral("ok"))})
        << QByteArray("rpt=imageview&cbir_id=ok");
    QTest::newRow("1024 characters taken")
        << blocksAnswer({idBlock(longest)}) << ("rpt=imageview&cbir_id=" + longest.toLatin1());
    // Letters, digits and the marks - . _ ~ stay as they are; the rest is escaped byte by byte in
    // UTF-8, so the Cyrillic ж becomes %D0%B6. An unescaped & would end the parameter early.
    QTest::newRow("reserved and non-ASCII escaped")
        << blocksAnswer({idBlock(QStringLiteral("a b+c&d=e?жук-._~"))})
        << QByteArray("rpt=imageview&cbir_id=a%20b%2Bc%26d%3De%3F%D0%B6%D1%83%D0%BA-._~");
    // A number is not turned into text: with no other block to fall back on, the result is no
    // address.
    QTest::newRow("number id skipped") << blocksAnswer({idBlock(42)}) << QByteArray();
    QTest::newRow("only unusable ids")
        << blocksAnswer({idBlock(QString(1025, QLatin1Char('x'))), idBlock(QString())})
        << QByteArray();
    QTest::newRow("no blocks") << QByteArray("{\"other\":1}") << QByteArray();
    QTest::newRow("JSON array") << QByteArray("[{\"blocks\":[]}]") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("<html>captcha</html>") << QByteArray();
}

void ImageSearchTest::yandexResultPicksFirstUsableId() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, query);
    const QUrl result = ImageSearch::yandexResult(answer);
    if (query.isEmpty()) {
        QVERIFY(result.isEmpty());
        return;
    }
    // The encoded form is compared because a decoded one could hide a wrong escape, such as a bare
    // slash in place of %2F.
    QCOMPARE(result.toEncoded(), "https://yandex.ru/images/search?" + query);
}

void ImageSearchTest::yandexUploadAndResult() {
    // The empty object comes first, so the search has to pass over a block without an id before it
    // finds abc/1.
    server->answer(200, blocksAnswer({QJsonObject{}, idBlock(QStringLiteral("abc/1"))}));
    auto search = makeSearch();
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    QVERIFY(search->isBusy());
    // The server and the search share this thread, so no answer can be handled before the event
    // loop runs here, and the wait cannot miss the signal.
    QVERIFY(browser.wait(10000));
    QVERIFY(!search->isBusy());

    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(0).at(0).toBool(), true);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QCOMPARE(texts(messages), (QList<QString>{kSending, kResultOpens}));
    QCOMPARE(messages.at(0).at(1).toBool(), false);
    QCOMPARE(messages.at(1).at(1).toBool(), false);
    QCOMPARE(browser.at(0).at(0).toUrl().toEncoded(),
             QByteArray("https://yandex.ru/images/search?rpt=imageview&cbir_id=abc%2F1"));

    // The address is checked in two places: access keeps the one the search asked for, with the
    // real host, while the server sees just the path and query that reached it.
    QCOMPARE(access->asked.size(), 1);
    QCOMPARE(access->asked.at(0).toEncoded(), "https://yandex.ru/images/search?" + kQuery);
    QCOMPARE(server->requests().size(), 1);
    const LoopbackHttpServer::Request& request = server->requests().at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, "/images/search?" + kQuery);
    // Compared whole, so a new version number in the program's User-Agent has to be entered here
    // too.
    QCOMPARE(request.headers.value("user-agent"),
             QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Bravik-Tessa/1.2.0.26"));
    const QByteArray contentType = request.headers.value("content-type");
    QVERIFY2(contentType.startsWith("multipart/form-data"), contentType);

    const QList<MultipartPart> parts = multipartParts(contentType, request.body);
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.at(0).name, QByteArray("upfile"));
    QCOMPARE(parts.at(0).fileName, QByteArray("microscope.png"));
    QCOMPARE(parts.at(0).headers.value("content-type"), QByteArray("image/png"));
    // No frame has been pushed since init(), so encoding the latest one again must give the very
    // bytes that were uploaded.
    const QByteArray expected = ImageSearch::encodeImage(capture.latestFrame());
    QVERIFY(!expected.isEmpty());
    QVERIFY(parts.at(0).body == expected);
}

void ImageSearchTest::yandexFailedAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("log");  // the developer log's account of the answer, a pattern

    // A usable answer. The rows for 302 and 500 send it too, so that their failure can come from
    // the status alone and not from the body.
    const QByteArray good = blocksAnswer({idBlock(QStringLiteral("abc"))});
    // A regular expression once %1 is filled in: plain.arg(200) matches, for example, "Yandex
    // answered: HTTP 200, 5 bytes, NoError".
    const QString plain = QStringLiteral("Yandex answered: HTTP %1, \\d+ bytes, NoError");
    QTest::newRow("JSON array") << 200 << QByteArray("[1,2]") << QByteArray() << kYandexFailed
                                << plain.arg(200);
    QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << QByteArray()
                              << kYandexFailed << plain.arg(200);
    QTest::newRow("no usable id") << 200 << blocksAnswer({idBlock(QString())}) << QByteArray()
                                  << kYandexFailed << plain.arg(200);
    QTest::newRow("redirect not followed")
        << 302 << good << QByteArray("Location: /images/search?elsewhere=1\r\n") << kYandexFailed
        << plain.arg(302);
    QTest::newRow("server error")
        << 500 << good << QByteArray() << kYandexFailed
        << QStringLiteral("Yandex answered: HTTP 500, \\d+ bytes, InternalServerError \\(.+\\)");
    // Spaces after the document leave it valid JSON, so this answer can fail by its size alone. It
    // exceeds the limit by the length of good.
    QByteArray huge = good;
    huge.append(ImageSearch::kAnswerLimit, ' ');
    QTest::newRow("over 2 MiB") << 200 << huge << QByteArray() << kOversized
                                << QStringLiteral(
                                       "Yandex answer over 2097152 bytes: request given up");
}

void ImageSearchTest::yandexFailedAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, headers);
    QFETCH(QString, text);
    QFETCH(QString, log);

    server->answer(status, body, headers);
    auto search = makeSearch();
    // Must be set before start(): Qt Test fails the test when an announced message does not
    // appear. The anchors make the pattern cover the whole line.
    QTest::ignoreMessage(text == kOversized ? QtWarningMsg : QtInfoMsg,
                         QRegularExpression(QLatin1Char('^') + log + QLatin1Char('$')));
    // These rows get a second log line, because an answer with status 200 and within the size
    // limit is searched for an id. The 302 and 500 rows are not expected to get that far.
    if (status == 200 && text == kYandexFailed) {
        QTest::ignoreMessage(QtWarningMsg, "Yandex answer holds no usable blocks[].params.cbirId");
    }
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    // The second change of busy marks the end of the request, whatever the reason; the checks
    // below then tell which one it was.
    QTRY_COMPARE_WITH_TIMEOUT(busy.size(), 2, 10000);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QTest::qWait(50);  // nothing more may follow
    QCOMPARE(texts(messages), (QList<QString>{kSending, text}));
    QCOMPARE(messages.at(1).at(1).toBool(), true);
    QVERIFY(browser.isEmpty());
    // A followed redirect would show up here as a second request.
    QCOMPARE(server->requests().size(), 1);
    QVERIFY(!search->isBusy());
}

void ImageSearchTest::yandexDeadline() {
    server->hold();
    auto search = makeSearch();
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    // The request has to reach the server before time is moved, so that the deadline meets an
    // upload waiting for its answer and not one still on its way.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
    // The search began at 1000, so this is one millisecond short of the deadline and must change
    // nothing. The step of 1 further down lands exactly on it, and that already counts as late.
    now += ImageSearch::kDeadlineMs - 1;
    search->checkTimers();
    QVERIFY(search->isBusy());
    QCOMPARE(messages.size(), 1);

    now += 1;
    search->checkTimers();
    QVERIFY(!search->isBusy());
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QCOMPARE(texts(messages), (QList<QString>{kSending, kNoAnswer}));
    QCOMPARE(messages.at(1).at(1).toBool(), true);

    // The request really was given up: the server sees the connection go, and a late answer
    // has nowhere to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(server->closedConnections(), 1, 5000);
    server->release();
    QTest::qWait(50);
    QCOMPARE(messages.size(), 2);
}

void ImageSearchTest::cameraStoppedCancelsSilently() {
    server->hold();
    auto search = makeSearch();
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
    // The search reacts within this call: it is no longer busy on the next line, with no event
    // loop run in between.
    capture.stop();
    QVERIFY(!search->isBusy());
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(server->closedConnections(), 1, 5000);
    server->release();
    // Past the deadline as well, to show that the cancelled request left no timer behind that
    // would still report a missing answer.
    now += ImageSearch::kDeadlineMs;
    search->checkTimers();
    QTest::qWait(50);
    QCOMPARE(texts(messages), (QList<QString>{kSending}));
    QVERIFY(browser.isEmpty());
    QCOMPARE(busy.size(), 2);
}

void ImageSearchTest::answerForAnEarlierSessionIsDropped() {
    // A usable answer, so without the session check it would open the browser and the test would
    // fail.
    server->answer(200, blocksAnswer({idBlock(QStringLiteral("abc"))}));
    server->hold();
    auto search = makeSearch();
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
    {
        // The camera was restarted in between, and the search heard nothing of it: only the
        // session counter tells that the answer belongs to the session before.
        const QSignalBlocker silent(capture);
        capture.stop();
        capture.startWithoutCamera(QStringLiteral("Тесса"));
        QVERIFY(CaptureFeed::push(capture, testFrame(640, 480)));
    }
    // The new session has a live picture and the search still waits, so neither a missing frame
    // nor an earlier cancel can explain why the answer is dropped.
    QVERIFY(capture.hasCurrentUsbFrame());
    QVERIFY(search->isBusy());
    server->release();
    // The search becomes free again, yet the user is told nothing and no browser opens.
    QTRY_COMPARE_WITH_TIMEOUT(busy.size(), 2, 10000);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QTest::qWait(50);
    QCOMPARE(texts(messages), (QList<QString>{kSending}));
    QVERIFY(browser.isEmpty());
}

void ImageSearchTest::secondStartWhileBusyIsRefused() {
    server->hold();
    auto search = makeSearch();
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);

    QVERIFY(search->start(ImageSearch::Engine::Yandex));
    // Refused for either engine with a plain false: below there is no further message, no change
    // of busy, no second request and no folder for a Google page.
    QVERIFY(!search->start(ImageSearch::Engine::Yandex));
    QVERIFY(!search->start(ImageSearch::Engine::Google));
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 10000);
    QTest::qWait(50);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(busy.size(), 1);
    QCOMPARE(texts(messages), (QList<QString>{kSending}));
    QVERIFY(browser.isEmpty());
    QVERIFY(!QFileInfo::exists(sharedFolder()));

    // Destroying the object while busy ends the request too.
    search.reset();
    // The count is already 2 without waiting, so the destructor itself reports the end of the
    // work. The closed connection is seen by the server later and has to be waited for.
    QCOMPARE(busy.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(server->closedConnections(), 1, 5000);
}

void ImageSearchTest::startNeedsACurrentFrame() {
    auto search = makeSearch();
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);

    capture.stop();
    QVERIFY(!search->start(ImageSearch::Engine::Yandex));
    QVERIFY(!search->start(ImageSearch::Engine::Google));
    // A picture that cannot be encoded.
    capture.startWithoutCamera(QStringLiteral("Тесса"));
    QVERIFY(CaptureFeed::push(capture, testFrame(64, 48)));
    QList<QSize> offered;
    // Stands in for the real encoder: it notes the size it is given and fails. The sizes show that
    // each engine hands it the frame unscaled, 64x48.
    search->setImageEncoder([&offered](const QImage& image) {
        offered << image.size();
        return QByteArray();
    });
    QVERIFY(!search->start(ImageSearch::Engine::Yandex));
    QVERIFY(!search->start(ImageSearch::Engine::Google));
    QCOMPARE(offered, (QList<QSize>{{64, 48}, {64, 48}}));

    // One message for each refused start, in the order of the calls: the missing frame is noticed
    // before encoding is tried.
    QCOMPARE(texts(messages), (QList<QString>{kNoFrame, kNoFrame, kEncodeFailed, kEncodeFailed}));
    for (const QList<QVariant>& call : messages) {
        QCOMPARE(call.at(1).toBool(), true);
    }
    QVERIFY(busy.isEmpty());
    QVERIFY(server->requests().isEmpty());
    QVERIFY(!QFileInfo::exists(sharedFolder()));
}

void ImageSearchTest::googlePagesAndTheirLifetime() {
    auto search = makeSearch();
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);
    QSignalSpy busy(search.get(), &ImageSearch::busyChanged);

    QVERIFY(search->start(ImageSearch::Engine::Google));
    // Sets the second page's writing 60 s after the first, at 61000 against 1000, which lets the
    // lifetime checks below tell the two apart.
    now += 60000;
    QVERIFY(search->start(ImageSearch::Engine::Google));
    // A Google search is over when start() returns, so it never counts as busy and the second
    // start was accepted.
    QVERIFY(busy.isEmpty());
    QCOMPARE(texts(messages), (QList<QString>{kGoogleOpens, kGoogleOpens}));
    QCOMPARE(messages.at(0).at(1).toBool(), false);
    QCOMPARE(browser.size(), 2);

    const QUrl firstUrl = browser.at(0).at(0).toUrl();
    const QString first = firstUrl.toLocalFile();
    const QString second = browser.at(1).at(0).toUrl().toLocalFile();
    QVERIFY(firstUrl.isLocalFile());
    QVERIFY(first != second);
    // A random UUID in the name gives each page a file of its own.
    const QRegularExpression name(QStringLiteral(
        "^search-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.html$"));
    for (const QString& page : {first, second}) {
        QCOMPARE(QFileInfo(page).absolutePath(), sharedFolder());
        QVERIFY2(name.match(QFileInfo(page).fileName()).hasMatch(), qPrintable(page));
    }
    QCOMPARE(modeOf(sharedFolder()), mode_t(0700));
    QCOMPARE(modeOf(first), mode_t(0600));

    QFile file(first);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray page = file.readAll();
    const QByteArray base64 = ImageSearch::encodeImage(capture.latestFrame()).toBase64();
    // The placeholder must be gone, with the picture in both of its places; the next check finds
    // one of them as a data address closed by a quote.
    QVERIFY(!page.contains("BASE64_IMAGE"));
    QCOMPARE(page.count(base64), 2);
    QVERIFY(page.contains("data:image/png;base64," + base64 + '"'));
    QVERIFY(page.contains("action=\"https://lens.google.com/v3/upload?hl=ru\""));
    QVERIFY(page.contains("<html lang=\"ru\">"));
    QVERIFY(page.contains("<title>Что я вижу в микроскоп — Google</title>"));

    // Each page lives 120 s from its own writing.
    now += ImageSearch::kPageLifetimeMs - 60000 - 1;
    search->checkTimers();
    QVERIFY(QFile::exists(first) && QFile::exists(second));
    now += 1;
    search->checkTimers();
    QVERIFY(!QFile::exists(first));
    QVERIFY(QFile::exists(second));
    now += 60000;
    search->checkTimers();
    QVERIFY(!QFile::exists(second));

    // What is still there when the object goes is deleted with it.
    QVERIFY(search->start(ImageSearch::Engine::Google));
    const QString third = browser.last().at(0).toUrl().toLocalFile();
    QVERIFY(QFile::exists(third));
    search.reset();
    QVERIFY(!QFile::exists(third));
}

void ImageSearchTest::stalePagesRemovedAtStart() {
    // No folder yet: starting does not make one.
    makeSearch().reset();
    QVERIFY(!QFileInfo::exists(sharedFolder()));

    // mkdir() leaves the mode to the umask, so both folders are then set to 0700 by hand;
    // otherwise the search could refuse them and leave the old pages alone.
    QVERIFY(QDir().mkdir(sharedFolder()));
    QVERIFY(QDir().mkdir(privateFolder()));
    ::chmod(QFile::encodeName(sharedFolder()).constData(), 0700);
    ::chmod(QFile::encodeName(privateFolder()).constData(), 0700);
    // A file goes only if its name starts with search-, ends in .html and it is old: two hours is
    // enough, thirty minutes is not. Each kept row breaks one of these conditions, and the last
    // row shows that the private folder is swept too.
    const struct {
        QString path;
        int age;
        bool kept;
    } files[] = {
        {sharedFolder() + "/search-old.html", 2 * 3600, false},
        {sharedFolder() + "/search-young.html", 30 * 60, true},
        {sharedFolder() + "/notes-old.html", 2 * 3600, true},
        {sharedFolder() + "/search-old.txt", 2 * 3600, true},
        {privateFolder() + "/search-old.html", 2 * 3600, false},
    };
    // The age is set after writing, since writing would make the file new again.
    for (const auto& f : files) {
        writeFile(f.path);
        setAge(f.path, f.age);
    }
    makeSearch().reset();
    for (const auto& f : files) {
        QVERIFY2(QFile::exists(f.path) == f.kept, qPrintable(f.path));
    }
}

void ImageSearchTest::unsafeFolderIsNotUsed_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << QStringLiteral("link");
    QTest::newRow("open to others") << QStringLiteral("open");
    QTest::newRow("another user's") << QStringLiteral("foreign");
    QTest::newRow("a plain file") << QStringLiteral("file");
}

void ImageSearchTest::unsafeFolderIsNotUsed() {
    QFETCH(QString, kind);
    const QString planted = tmp->filePath(QStringLiteral("planted"));
    // Ours and mode 0700, so in the link case nothing but the link itself can be the reason for
    // refusal.
    QVERIFY(QDir().mkdir(planted));
    ::chmod(QFile::encodeName(planted).constData(), 0700);
    const QByteArray shared = QFile::encodeName(sharedFolder());
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(planted, sharedFolder()));
    } else if (kind == QLatin1String("file")) {
        writeFile(sharedFolder());
    } else {
        // Each kind has a single fault: the open folder is ours but has mode 0777, the foreign one
        // has mode 0700 but another owner.
        QVERIFY(QDir().mkdir(sharedFolder()));
        ::chmod(shared.constData(), kind == QLatin1String("open") ? 0777 : 0700);
        if (kind == QLatin1String("foreign")) {
            // This case runs as root alone. Root can write to another user's folder regardless, so
            // just the check of the owner keeps the page out of it.
            if (::geteuid() != 0) {
                QSKIP("Handing a folder to another user needs root");
            }
            QCOMPARE(::chown(shared.constData(), 4242, 4242), 0);
        }
    }
    QVERIFY(!HandOverFolder::isPrivate(sharedFolder()));

    // An old page in the planted folder is not ours to delete.
    const QString plantedPage =
        (kind == QLatin1String("link") ? planted : sharedFolder()) + "/search-planted.html";
    if (kind != QLatin1String("file")) {
        // Named and aged like a page the search would sweep, so it survives only if the search
        // leaves the refused folder alone. In the link case it lies in the link's target.
        writeFile(plantedPage);
        setAge(plantedPage, 2 * 3600);
    }

    auto search = makeSearch();
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);
    QVERIFY(search->start(ImageSearch::Engine::Google));
    const QString page = browser.at(0).at(0).toUrl().toLocalFile();
    // The search falls back to the folder under XDG_RUNTIME_DIR, which it has to create itself,
    // with mode 0700.
    QCOMPARE(QFileInfo(page).absolutePath(), privateFolder());
    QVERIFY(QFile::exists(page));
    QCOMPARE(modeOf(privateFolder()), mode_t(0700));
    if (kind != QLatin1String("file")) {
        QVERIFY(QFile::exists(plantedPage));
        // Hidden files are listed as well, so a leftover under a dotted name would also be
        // noticed.
        const QStringList plantedEntries =
            QDir(kind == QLatin1String("link") ? planted : sharedFolder())
                .entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(plantedEntries, QStringList{QStringLiteral("search-planted.html")});
    }
}

void ImageSearchTest::noUsableFolderGivesItsMessage() {
    const QString planted = tmp->filePath(QStringLiteral("planted"));
    QVERIFY(QDir().mkdir(planted));
    // With both places taken by links there is nowhere left to fall back to. The shared target
    // must stay empty, which shows that nothing was written through either link.
    QVERIFY(QFile::link(planted, sharedFolder()));
    QVERIFY(QFile::link(planted, privateFolder()));

    auto search = makeSearch();
    QSignalSpy messages(search.get(), &ImageSearch::message);
    QSignalSpy browser(search.get(), &ImageSearch::browserRequested);
    QVERIFY(!search->start(ImageSearch::Engine::Google));
    QCOMPARE(texts(messages), (QList<QString>{kGoogleFailed}));
    QCOMPARE(messages.at(0).at(1).toBool(), true);
    QVERIFY(browser.isEmpty());
    QVERIFY(QDir(planted).isEmpty());
}

void ImageSearchTest::pagesAreNotWrittenThroughLinks() {
    const QString folder = runtime->filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkdir(folder));
    const QString target = tmp->filePath(QStringLiteral("elsewhere.html"));
    writeFile(target, "theirs");
    const QString linked = folder + QStringLiteral("/search-linked.html");
    const QString dangling = folder + QStringLiteral("/search-dangling.html");
    QVERIFY(QFile::link(target, linked));
    // A link to a missing file is a case of its own: an ordinary open for writing would follow it
    // and create the target, which is why missing.html is looked for below.
    QVERIFY(QFile::link(tmp->filePath(QStringLiteral("missing.html")), dangling));

    QVERIFY(!HandOverFolder::reserve(linked));
    QVERIFY(!HandOverFolder::reserve(dangling));
    QVERIFY(!QFileInfo::exists(tmp->filePath(QStringLiteral("missing.html"))));
    QFile theirs(target);
    QVERIFY(theirs.open(QIODevice::ReadOnly));
    QCOMPARE(theirs.readAll(), QByteArray("theirs"));

    const QString fresh = folder + QStringLiteral("/search-fresh.html");
    // reserve() creates the file at once with mode 0600, so the name is held before any contents
    // are written. The repeated call fails because the file now exists.
    QVERIFY(HandOverFolder::reserve(fresh));
    QVERIFY(!QFileInfo(fresh).isSymLink());
    QCOMPARE(modeOf(fresh), mode_t(0600));
    QVERIFY(!HandOverFolder::reserve(fresh));  // a name is ours once
}

// Converting video frames needs the GUI application.
QTEST_MAIN(ImageSearchTest)
#include "tst_image_search.moc"
