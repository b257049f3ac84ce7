#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "files/ordered_writer.h"
#include "recording/video_recording.h"
#include "series/suspend_inhibitor.h"
#include "series/time_lapse_schedule.h"

class Capture;

// A time-lapse series: shots of the live image at a fixed interval, saved as numbered PNG photos
// in a folder of their own, as a video played at a chosen rate, or both.
//
// Shots are taken from the capture's frames at the streaming size; the live view, photos and
// measuring go on beside it. A shot needs a frame that came after the previous shot and is at
// most two seconds old: while the camera stalls or is unplugged the shots are skipped and
// counted, and the series asks for the camera to be connected again until it is back. The disk
// keeps the recorder's reserve: below it the series ends with everything taken so far kept.
//
// The video is the recorder's, paced as a time-lapse: the n-th shot stamped n / playback rate
// seconds whatever the time between the shots, each shot a keyframe and a fragment of its own on
// the disk before the next, so the file plays up to the last shot whatever ends the program.
class TimeLapse : public QObject {
    Q_OBJECT
public:
    enum class Output { Photos = 0, Video = 1, Both = 2 };
    static constexpr double minRate = 10;
    static constexpr double maxRate = 30;

    struct Request {
        TimeLapseSchedule::Plan plan;
        Output output = Output::Photos;
        double playbackRate = 15;
        QString photoDir;  // the series' folder is made inside it
    };

    // Monotonic milliseconds; replaceable so that tests drive time.
    using Clock = std::function<qint64()>;
    // Free bytes of the disk that holds a folder; replaceable for tests.
    using FreeSpace = std::function<qint64(const QString& folder)>;

    // A frame older than this means the camera has stopped delivering.
    static constexpr qint64 freshFrameMs = 2000;
    // How often the camera is asked for again while it is gone.
    static constexpr int reconnectMs = 3000;
    // Photos handed to the writer and not yet on the disk, beyond which a shot waits (and, when
    // its time is up, is skipped): memory stays bounded when the disk or the processor cannot
    // keep up with the interval.
    static constexpr int maxPhotosPending = 2;
    // PNG compression of the series' photos, as QImage::save() takes it: a third of the time of
    // the usual level for under a tenth more bytes (1920 × 1080 of a grainy specimen on two
    // busy cores: 0.47 against 1.4 s, 2.1 against 1.97 MB; bench_series), so that a shot every
    // second or two keeps up on a small machine.
    static constexpr int photoQuality = 50;

    explicit TimeLapse(Capture& capture, QObject* parent = nullptr);
    ~TimeLapse() override;

    // Begins a series; false with a Russian message when it cannot.
    bool start(const Request& request, QString* error);
    // Ends the series; a video is finished asynchronously, finished() follows.
    void stop();

    bool isRunning() const { return running; }
    // The series has a video that is still being written (its shots then stay at streaming size).
    bool hasVideo() const { return video.isActive(); }
    bool isFinishing() const { return finishing; }

    QString folder() const { return seriesFolder; }
    QString videoPath() const { return videoFile; }
    int taken() const { return schedule.taken(); }
    int skipped() const { return schedule.skipped(); }
    // Photos of the series on the disk under their names, and those still being written.
    int photosOnDisk() const { return photosSaved; }
    int photosBeingWritten() const { return photosPending; }
    std::optional<int> planned() const { return schedule.planned(); }
    // Milliseconds until the next shot (0 while one is due).
    qint64 msToNextShot() const;
    // When the last shot falls, in local time; none for a series until stopped.
    std::optional<QDateTime> estimatedEnd() const;
    // Bytes written by the series so far (photos and video).
    qint64 bytesWritten() const;
    const Request& request() const { return current; }
    // Whether the desktop has been asked not to suspend and agreed.
    bool suspendInhibited() const { return inhibitor.isHeld(); }

    void setClock(Clock clock);
    void setFreeSpace(FreeSpace freeSpace);
    void setReconnectInterval(int ms) { reconnect.setInterval(ms); }
    // Turns each shot into the photo that is saved (mirror, scale bar); none: as captured.
    void setPhotoFilter(std::function<QImage(const QImage&)> filter) {
        photoFilter = std::move(filter);
    }
    // Turns each shot into the video's frame (e.g. mirrored); none: as captured.
    void setVideoFilter(std::function<QImage(const QImage&)> filter) {
        video.setShotFilter(std::move(filter));
    }
    // Test seam: the bus on which logind is asked.
    SuspendInhibitor& suspendInhibitor() { return inhibitor; }
    VideoRecording& videoRecording() { return video; }
    // The photos go to this writer, shared with the program's other photos, so that every photo
    // is written on one thread in the order taken; it must outlive the series. None (the
    // default): a writer of the series' own. Photos already handed over are written first.
    void setPhotoWriter(OrderedWriter* shared);
    // Test seam: while held, the photo writer writes nothing (photos wait for it).
    void holdPhotoWriter(bool held);
    // Runs the schedule now; the timer does so when the next shot or check is due.
    void poll();

    // "10 с", "1 мин 30 с", "1 ч".
    static QString intervalText(qint64 ms);
    // Name of the series' folder for a start at `when`.
    static QString folderName(const QDateTime& when);
    // Name of the photo of slot `slot` (from 0).
    static QString photoName(qint64 slot);

signals:
    void changed();
    void message(const QString& text, bool error);
    // The camera is gone while the series runs: connect it again if it is there.
    void reconnectWanted();
    void finished();

private:
    void frameArrived(const QImage& image);
    bool freshFrame() const;
    void shoot();
    void savePhoto(const QImage& image, qint64 slot);
    void photoWritten(bool ok, qint64 bytes);
    OrderedWriter& photoWriter();
    void schedule_next();
    qint64 reserveBytes() const;
    void end(const QString& reason, bool error);
    void complete();

    Capture& capture;
    TimeLapseSchedule schedule;
    VideoRecording video;
    std::function<QImage(const QImage&)> photoFilter;
    QString videoNote;  // the recorder's last word: why the video ended
    SuspendInhibitor inhibitor;
    Request current;
    Clock clock;
    FreeSpace freeSpace;
    QTimer timer;
    QTimer reconnect;
    QString seriesFolder;
    QString videoFile;
    QSize videoFrameSize;
    QDateTime startedAt;
    qint64 startMs = 0;
    qint64 lastFrameMs = -1;
    quint64 lastFrameNumber = 0;
    quint64 usedFrameNumber = 0;
    qint64 photoBytes = 0;
    int photosPending = 0;  // handed to the writer, not yet on the disk
    int photosSaved = 0;
    // In their order, one shot's memory at a time; the series' own unless one is shared.
    OrderedWriter* writer = nullptr;
    std::unique_ptr<OrderedWriter> ownWriter;
    struct WriterGate;  // the test seam's hold, shared with the writer's tasks
    std::shared_ptr<WriterGate> gate;
    bool behindTold = false;  // the user has been told that photos fall behind
    QString endText;
    bool endError = false;
    bool running = false;
    bool finishing = false;
    bool wasMissing = false;
};
