/*
 * Runs a timed series of shots from the live camera, saved as PNG photos, as a video or as both.
 * start() prepares the folder and the video; then poll(), on a one-shot timer, and frameArrived()
 * ask the schedule whether a shot is due and call shoot(). Photos are encoded by a writer and
 * reported back through photoWritten() on this object's thread. A running series is ended by
 * end(), which swaps running for finishing, and complete() announces the result once the video and
 * the pending photos are done. Destruction skips both and announces nothing.
 */
#include "series/time_lapse.h"

#include "capture/capture.h"
#include "series/series_log.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Lets photo jobs be held back before they encode. It is shared by pointer with each posted job,
// and held is read and written under the mutex.
struct TimeLapse::WriterGate {
    std::mutex mutex;
    std::condition_variable opened;
    bool held = false;
};

namespace {

// Monotonic, so a change of the system time does not move the shots. The origin is arbitrary: just
// differences between readings mean anything.
qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A shot of another size than the video's (the mode was changed during the series) is fitted
// into the video's frame on black, so the video goes on.
QImage fitted(const QImage& shot, const QSize& size) {
    if (shot.size() == size)
        return shot;
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(Qt::black);
    // A 1600x1200 shot for a 1280x720 video scales to 960x720 and is drawn at x = 160, y = 0,
    // leaving black bars left and right.
    const QImage scaled = shot.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&frame);
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2,
                      scaled);
    return frame;
}

}  // namespace

TimeLapse::TimeLapse(Capture& capture, QObject* parent)
    : QObject(parent),
      capture(capture),
      video(capture),
      clock(steadyMs),
      freeSpace(VideoRecording::freeSpaceOf),
      gate(std::make_shared<WriterGate>()) {
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &TimeLapse::poll);
    reconnect.setInterval(reconnectMs);
    // This timer repeats for as long as the series runs, so the request is made again at each
    // interval until the capture is running.
    connect(&reconnect, &QTimer::timeout, this, [this] {
        if (running && !this->capture.isRunning())
            emit reconnectWanted();
    });
    connect(&capture, &Capture::frame, this, &TimeLapse::frameArrived);
    // The latest text is kept because the finished() handler below needs it as the reason, and
    // that signal brings just a flag for success.
    connect(&video, &VideoRecording::message, this,
            [this](const QString& text, bool) { videoNote = text; });
    // While running is set, the video has stopped without being asked. When end() stopped it,
    // running is already false and this handler goes on to complete().
    connect(&video, &VideoRecording::finished, this, [this](const QString&, bool ok) {
        if (running) {
            // Ended by itself (the disk's reserve, a failed write): the series ends with it.
            end(QStringLiteral("Серия остановлена. %1 Снимки серии: %2")
                    .arg(videoNote, seriesFolder),
                true);
            return;
        }
        if (!ok)
            emit message(videoNote, true);
        if (finishing)
            complete();
    });
    connect(&inhibitor, &SuspendInhibitor::unavailable, this, [this](const QString&) {
        if (running)
            emit message(QStringLiteral("Серия идёт, но запретить компьютеру спящий режим не "
                                        "удалось: пока она идёт, не давайте ему уснуть."),
                         false);
    });
}

// The gate is opened first because waitForDone() would not return while a job waits at it. Results
// still queued for photoWritten() are dropped with the object.
TimeLapse::~TimeLapse() {
    // Photos still being written get their names; they report to this object, so before it goes.
    holdPhotoWriter(false);
    if (writer)
        writer->waitForDone();
    // The video finishes its file as it goes, after the members its reports would touch.
    video.disconnect(this);
    // The capture may be gone already: nothing here touches it.
    if (running)
        qCInfo(lcSeries) << "series ended by the program's end after" << schedule.taken()
                         << "shots";
}

void TimeLapse::setPhotoWriter(OrderedWriter* shared) {
    // The photos handed over report to this object: none may be left on a writer it forgets.
    if (writer)
        writer->waitForDone();
    if (shared)
        ownWriter.reset();
    // A shared writer is not owned and must outlive this object or be replaced first, since the
    // destructor waits on it. With none given and none owned this is null, and photoWriter()
    // creates one on demand.
    writer = shared ? shared : ownWriter.get();
}

OrderedWriter& TimeLapse::photoWriter() {
    if (!writer) {
        ownWriter = std::make_unique<OrderedWriter>();
        writer = ownWriter.get();
    }
    return *writer;
}

void TimeLapse::holdPhotoWriter(bool held) {
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->held = held;
    }
    gate->opened.notify_all();
}

// Change the clock between series: startMs and lastFrameMs are readings of the old one and would
// be compared with readings of the new.
void TimeLapse::setClock(Clock newClock) {
    clock = newClock ? std::move(newClock) : Clock(steadyMs);
}

void TimeLapse::setFreeSpace(FreeSpace newFreeSpace) {
    freeSpace = newFreeSpace ? std::move(newFreeSpace) : FreeSpace(VideoRecording::freeSpaceOf);
    // The recorder gets the same probe, so both judge the disk by the same figures.
    video.setFreeSpace(freeSpace);
}

QString TimeLapse::folderName(const QDateTime& when) {
    return QStringLiteral("Tessa-series-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QString TimeLapse::photoName(qint64 slot) {
    // Slots count from 0 and names from 1: slot 0 gives Tessa-0001.png, slot 11 Tessa-0012.png. A
    // skipped slot leaves a gap in the numbers; from slot 9999 on the name simply grows a digit.
    return QStringLiteral("Tessa-%1.png").arg(slot + 1, 4, 10, QLatin1Char('0'));
}

// All refusals come before running is set, and those after the folder is made remove it again, so
// a refused start leaves no series behind.
bool TimeLapse::start(const Request& request, QString* error) {
    auto refuse = [error](const QString& text, const char* why) {
        qCWarning(lcSeries) << "series not started:" << why;
        if (error)
            *error = text;
        return false;
    };
    if (running || finishing)
        return refuse(QStringLiteral("Серия уже идёт."), "one is running");
    if (!capture.hasCurrentUsbFrame())
        return refuse(QStringLiteral("Сначала начните просмотр микроскопа."), "no live frame");
    const QDateTime now = QDateTime::currentDateTime();
    QString folder = QDir(request.photoDir).filePath(folderName(now));
    // Two series started within a second get folders of their own.
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = QDir(request.photoDir).filePath(folderName(now) + QStringLiteral("-%1").arg(n));
    if (!QDir().mkpath(folder))
        return refuse(QStringLiteral("Не удалось создать папку серии. Выберите другую папку в "
                                     "настройках."),
                      "folder not created");
    const qint64 free = freeSpace(folder);
    // A negative figure skips the check, so a series can start where the free space is not known.
    if (free >= 0 && free < VideoRecording::reserveFor(0)) {
        QDir().rmdir(folder);
        return refuse(QStringLiteral("На диске слишком мало места для серии. Освободите место "
                                     "или выберите другую папку в настройках."),
                      "too little free space");
    }
    current = request;
    current.plan = TimeLapseSchedule::bounded(request.plan);
    seriesFolder = folder;
    videoFile.clear();
    if (current.output != Output::Photos) {
        videoFile = QDir(folder).filePath(QStringLiteral("Tessa-series.mp4"));
        // The size is fixed here for the whole video; later shots of another size go through
        // fitted().
        videoFrameSize = capture.latestFrame().size();
        current.playbackRate = std::clamp(current.playbackRate, minRate, maxRate);
        video.setPacing({current.playbackRate, true});
        videoNote.clear();
        if (!video.startShots(videoFile, videoFrameSize)) {
            QDir(folder).removeRecursively();
            return refuse(
                videoNote.isEmpty() ? QStringLiteral("Не удалось создать видео серии.") : videoNote,
                "video not started");
        }
    }
    // The same moment on two clocks: the wall clock for showing to the user, the monotonic one for
    // timing. estimatedEnd() relies on the pair.
    startedAt = now;
    startMs = clock();
    schedule = TimeLapseSchedule(current.plan, startMs);
    photoBytes = 0;
    photosSaved = 0;
    behindTold = false;
    // lastFrameNumber is not reset, so a recent frame from before the start counts as unused and
    // can serve the first shot.
    usedFrameNumber = 0;
    endText.clear();
    endError = false;
    wasMissing = false;
    running = true;
    finishing = false;
    reconnect.start();
    inhibitor.acquire(QStringLiteral("Идёт серия снимков микроскопа"));
    qCInfo(lcSeries).noquote() << "series started in" << folder << "every"
                               << current.plan.intervalMs << "ms, output" << int(current.output)
                               << "planned" << (schedule.planned() ? *schedule.planned() : -1);
    emit message(QStringLiteral("Серия началась: снимок каждые %1. Папка: %2")
                     .arg(intervalText(current.plan.intervalMs), folder),
                 false);
    emit changed();
    // Takes a shot that is already due and arms the one-shot timer, which each later poll() arms
    // again.
    poll();
    return true;
}

QString TimeLapse::intervalText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    // For 3661000 ms: 3661 s gives h = 1, m = 61 % 60 = 1, s = 1. Zero parts are left out, except
    // that under a second reads as 0 s.
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    QStringList parts;
    if (h)
        parts << QStringLiteral("%1 ч").arg(h);
    if (m)
        parts << QStringLiteral("%1 мин").arg(m);
    if (s || parts.isEmpty())
        parts << QStringLiteral("%1 с").arg(s);
    return parts.join(QLatin1Char(' '));
}

void TimeLapse::frameArrived(const QImage& image) {
    if (image.isNull())
        return;
    lastFrameMs = clock();
    ++lastFrameNumber;
    if (running && wasMissing) {
        wasMissing = false;
        qCInfo(lcSeries) << "frames are back after" << schedule.skipped() << "skipped shots";
    }
    if (running && schedule.wantsShot(lastFrameMs))
        shoot();
}

// The frame number keeps one picture from being used for two shots, and the age limit rejects the
// last picture of a camera that went silent.
bool TimeLapse::freshFrame() const {
    return capture.hasCurrentFrame() && lastFrameNumber != usedFrameNumber && lastFrameMs >= 0 &&
           clock() - lastFrameMs <= freshFrameMs;
}

void TimeLapse::poll() {
    if (!running)
        return;
    const qint64 now = clock();
    if (schedule.wantsShot(now) && freshFrame())
        shoot();
    // shoot() may have ended the series, for want of disk space or after the last shot; going on
    // would arm the timer again.
    if (!running)
        return;
    if (schedule.finished(clock())) {
        end(QString(), false);
        return;
    }
    // wasMissing makes this one log line per gap; frameArrived() clears it when frames return.
    if (schedule.wantsShot(now) && !wasMissing && !freshFrame()) {
        wasMissing = true;
        qCInfo(lcSeries) << "no fresh frame for the shot due, camera"
                         << (capture.isRunning() ? "silent" : "not running");
    }
    schedule_next();
    emit changed();
}

void TimeLapse::schedule_next() {
    const qint64 now = clock();
    // An overdue check gives 0 and fires at once. One two hours away is cut to 3600000 ms, and the
    // poll() at that point arms the rest.
    timer.start(int(std::clamp<qint64>(schedule.nextCheckMs(now) - now, 0, 3600 * 1000)));
}

qint64 TimeLapse::reserveBytes() const {
    // The recorder's rule over all that the series writes: some tens of seconds of it at the
    // rate so far, never less than the floor.
    const qint64 ms = std::max<qint64>(1000, clock() - startMs);
    return VideoRecording::reserveFor(double(bytesWritten()) * 1000 / double(ms));
}

void TimeLapse::shoot() {
    // Each waiting photo keeps its image in memory, so their number is bounded. Returning before
    // shotTaken() leaves the shot due, and photoWritten() polls again when a place frees up.
    if (current.output != Output::Video && photosPending >= maxPhotosPending) {
        // The shot waits within its slot for the writer; past the slot it counts as skipped.
        if (!behindTold) {
            behindTold = true;
            qCWarning(lcSeries) << photosPending << "photos still being written at a shot's time";
            emit message(QStringLiteral("Снимки не успевают сохраняться за интервал серии, часть "
                                        "из них пропускается. Увеличьте интервал."),
                         false);
        }
        return;
    }
    const qint64 slot = schedule.currentSlot();
    const QImage image = capture.latestFrame();
    const qint64 free = freeSpace(seriesFolder);
    if (free >= 0 && free < reserveBytes()) {
        qCWarning(lcSeries) << "free space" << free << "below the reserve" << reserveBytes();
        end(QStringLiteral("Серия остановлена: на диске почти не осталось места. Снятое "
                           "сохранено: %1")
                .arg(seriesFolder),
            true);
        return;
    }
    // The filter applies to the photo alone; the video below gets the unfiltered image.
    if (current.output != Output::Video)
        savePhoto(photoFilter ? photoFilter(image) : image, slot);
    if (video.isActive())
        video.addShot(fitted(image, videoFrameSize));
    usedFrameNumber = lastFrameNumber;
    schedule.shotTaken();
    emit changed();
    // Checked here as well, so the series ends with its last shot and need not wait for the next
    // poll().
    if (schedule.finished(clock()))
        end(QString(), false);
}

void TimeLapse::savePhoto(const QImage& image, qint64 slot) {
    const QString path = QDir(seriesFolder).filePath(photoName(slot));
    // Raised here and lowered in photoWritten(), both on this object's thread, so the count needs
    // no lock.
    ++photosPending;
    // Encoded beside the event loop: a PNG of a grainy specimen takes a good part of a second,
    // which the live view would lose at every shot. On the disk before it takes the name, so a
    // crash or a power cut leaves every photo whole.
    photoWriter().post([this, image, path, gate = gate] {
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            // The condition is tested before waiting, so an open gate costs no wait and a stray
            // wake-up does not let the job through.
            gate->opened.wait(lock, [&gate] { return !gate->held; });
        }
        const bool ok = Capture::writePng(image, path, nullptr, photoQuality);
        const qint64 bytes = ok ? QFileInfo(path).size() : 0;
        // Queued, because the job must not touch the counters or emit signals from the writer.
        QMetaObject::invokeMethod(
            this, [this, ok, bytes] { photoWritten(ok, bytes); }, Qt::QueuedConnection);
    });
}

void TimeLapse::photoWritten(bool ok, qint64 bytes) {
    // Lowered before anything else: complete(), reached from here directly or through end(),
    // refuses while a photo is pending.
    --photosPending;
    if (ok) {
        ++photosSaved;
        photoBytes += bytes;
    } else if (running) {
        // The system's own words went to the developer log.
        end(QStringLiteral("Серия остановлена: не удалось сохранить снимок. Проверьте папку "
                           "и место на диске. Снятое сохранено: %1")
                .arg(seriesFolder),
            true);
        return;
    }
    emit changed();
    if (finishing)
        complete();
    else if (running)
        poll();  // a shot may be waiting for the writer
}

qint64 TimeLapse::msToNextShot() const {
    if (!running)
        return 0;
    return std::max<qint64>(0, schedule.nextShotMs() - clock());
}

std::optional<QDateTime> TimeLapse::estimatedEnd() const {
    const std::optional<qint64> end = schedule.endMs();
    if (!end)
        return std::nullopt;
    // The monotonic distance is added to the wall-clock start: an end 60000 ms after startMs shows
    // as one minute after startedAt.
    return startedAt.addMSecs(*end - startMs);
}

qint64 TimeLapse::bytesWritten() const {
    // Photos count once written, while the video's size is read from the disk at each call and so
    // includes a file still growing.
    qint64 bytes = photoBytes;
    if (!videoFile.isEmpty())
        bytes += QFileInfo(videoFile).size();
    return bytes;
}

void TimeLapse::stop() {
    if (running)
        end(QString(), false);
}

void TimeLapse::end(const QString& reason, bool error) {
    if (!running)
        return;
    // Cleared before video.stop(), or the finished() handler would take the stop for a failure of
    // the video. finishing makes start() refuse until complete() has run.
    running = false;
    finishing = true;
    endText = reason;
    endError = error;
    timer.stop();
    reconnect.stop();
    inhibitor.release();
    qCInfo(lcSeries) << "series ended:" << schedule.taken() << "taken," << schedule.skipped()
                     << "skipped";
    emit changed();
    if (video.isActive())
        video.stop();  // complete() follows the video's finished()
    else
        complete();
}

void TimeLapse::complete() {
    // Done once the video is finished and every photo is on the disk.
    if (!finishing || video.isActive() || photosPending > 0)
        return;
    // Cleared before the signals, so a slot connected to finished() can start the next series.
    finishing = false;
    if (!endText.isEmpty()) {
        emit message(endText, endError);
    } else {
        QString text = QStringLiteral("Серия завершена: снято %1").arg(schedule.taken());
        if (schedule.skipped() > 0)
            text += QStringLiteral(", пропущено %1").arg(schedule.skipped());
        text += QStringLiteral(". Папка: %1").arg(seriesFolder);
        emit message(text, false);
    }
    emit changed();
    emit finished();
}
