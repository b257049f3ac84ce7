// A photo in the camera's largest mode while the session streams a smaller one.
#include "capture/capture.h"

#include "capture/capture_log.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

qint64 area(const QSize& size) {
    return qint64(size.width()) * size.height();
}

}  // namespace

std::optional<int> Capture::largestFormatIndex(const QList<CaptureFormat>& modes) {
    std::optional<int> chosen;
    for (int i = 0; i < modes.size(); ++i) {
        const CaptureFormat& mode = modes[i];
        if (!chosen) {
            chosen = i;
            continue;
        }
        const CaptureFormat& best = modes[*chosen];
        const bool jpeg = mode.pixelFormat == QVideoFrameFormat::Format_Jpeg;
        const bool bestJpeg = best.pixelFormat == QVideoFrameFormat::Format_Jpeg;
        if (area(mode.resolution) > area(best.resolution) ||
            (mode.resolution == best.resolution &&
             (jpeg > bestJpeg || (jpeg == bestJpeg && mode.maxFps > best.maxFps))))
            chosen = i;
    }
    return chosen;
}

QCameraFormat Capture::largerStillFormat() const {
    if (!camera || !running)
        return {};
    const QList<QCameraFormat> formats = camera->cameraDevice().videoFormats();
    QList<CaptureFormat> modes;
    for (const QCameraFormat& format : formats)
        modes.append(CaptureFormat::from(format));
    const std::optional<int> index = largestFormatIndex(modes);
    if (!index)
        return {};
    const QSize streaming = latest.isNull() ? camera->cameraFormat().resolution() : latest.size();
    return area(formats[*index].resolution()) > area(streaming) ? formats[*index] : QCameraFormat();
}

double Capture::meanLuma(const QImage& image) {
    if (image.isNull())
        return 0;
    constexpr int grid = 24;
    double sum = 0;
    for (int gy = 0; gy < grid; ++gy)
        for (int gx = 0; gx < grid; ++gx) {
            const QRgb p = image.pixel((2 * gx + 1) * image.width() / (2 * grid),
                                       (2 * gy + 1) * image.height() / (2 * grid));
            sum += 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
        }
    return sum / (grid * grid);
}

bool Capture::stillFrameUsable(const QImage& frame, int n, double liveLuma) {
    constexpr int settleFrames = 3;  // the first ones may be stale or dark
    constexpr int patience = 10;     // then take what comes, whatever its light
    if (frame.isNull() || n < settleFrames)
        return false;
    return n >= patience || meanLuma(frame) >= 0.5 * liveLuma;
}

bool Capture::takeStill(const QCameraFormat& format, StillDone done) {
    if (!running || !live || !camera || still || format.isNull() || !done)
        return false;
    still = std::make_unique<Still>();
    still->done = std::move(done);
    still->streaming = camera->cameraFormat();
    still->wanted = format.resolution();
    still->liveLuma = meanLuma(latestFrame());
    still->paused.start();
    qCInfo(lcCapture).noquote().nospace()
        << "session " << sessionGeneration << ": still at " << format.resolution().width() << "x"
        << format.resolution().height() << ", back to " << still->streaming.resolution().width()
        << "x" << still->streaming.resolution().height() << " afterwards";
    stillDeadline.setSingleShot(true);
    disconnect(&stillDeadline, nullptr, this, nullptr);
    connect(&stillDeadline, &QTimer::timeout, this, [this] {
        if (still && !still->returning) {
            qCWarning(lcCapture) << "no usable still frame within" << stillTimeoutMs << "ms,"
                                 << still->frames << "of the wanted size";
            finishStill({}, QStringLiteral("Камера не дала кадр в максимальном разрешении."));
        }
    });
    stillDeadline.start(stillTimeoutMs);
    restartCamera(format);
    return true;
}

void Capture::restartCamera(const QCameraFormat& format) {
    // A camera object is never started twice: a new one (with its own session and sink) takes
    // over. The old camera goes at once, not later: until its descriptor is closed the device
    // refuses its buffers to the new one ("Camera is in use"). Nothing of the old camera is on
    // the stack here (a click, a timer, a queued frame).
    const QCameraDevice device = camera ? camera->cameraDevice() : QCameraDevice();
    if (sink) {
        disconnect(sink, nullptr, this, nullptr);
        sink->deleteLater();
    }
    if (camera) {
        disconnect(camera, nullptr, this, nullptr);
        camera->setActive(false);
    }
    if (session) {
        session->setCamera(nullptr);
        session->setVideoSink(nullptr);
    }
    delete camera;
    delete session;

    const quint64 stamp = sessionGeneration;
    const quint64 cameraNumber = ++cameraStamp;
    sink = new QVideoSink(this);
    connect(sink, &QVideoSink::videoFrameChanged, this,
            [this, stamp, cameraNumber](const QVideoFrame& videoFrame) {
                if (cameraNumber == cameraStamp)
                    receiveFrame(stamp, videoFrame);
            });
    session = new QMediaCaptureSession(this);
    camera = new QCamera(device, this);
    camera->setCameraFormat(format);
    session->setCamera(camera);
    session->setVideoSink(sink);
    connect(camera, &QCamera::errorOccurred, this,
            [this, stamp](QCamera::Error, const QString& errorString) {
                if (stamp == sessionGeneration && running)
                    qCWarning(lcCapture).noquote()
                        << "camera error after a change of mode:" << errorString;
                receiveCameraError(stamp, errorString);
            });
    camera->setActive(true);
}

bool Capture::receiveStillFrame(const QVideoFrame& videoFrame) {
    if (!still->returning) {
        const QImage image = videoFrame.toImage();
        // Frames of the old mode still on their way are not the still.
        if (image.size() != still->wanted)
            return true;
        if (++still->frames == 1)
            emit cameraRestarted();
        if (stillFrameUsable(image, still->frames, still->liveLuma)) {
            qCInfo(lcCapture).nospace()
                << "session " << sessionGeneration << ": still taken, frame " << still->frames
                << " after the change, " << still->paused.elapsed() << " ms";
            finishStill(image, QString());
        }
        return true;
    }
    // On the way back: the first frame of the streaming size ends the pause; anything else is
    // a late frame of the still's mode.
    if (videoFrame.size() == still->wanted)
        return true;
    stillGapMs = still->paused.elapsed();
    qCInfo(lcCapture).nospace() << "session " << sessionGeneration << ": live again after "
                                << stillGapMs << " ms without live frames";
    still.reset();
    // The pause was the photo's, not a stall: the frame clock starts again with this frame,
    // which is on its way to the screen.
    frameTime = clock();
    emit cameraRestarted();
    return false;  // and this frame goes the usual way
}

void Capture::finishStill(const QImage& image, const QString& error) {
    stillDeadline.stop();
    still->returning = true;
    StillDone done = std::move(still->done);
    restartCamera(still->streaming);
    done(image, error);
}

void Capture::abortStill() {
    if (!still)
        return;
    stillDeadline.stop();
    StillDone done = std::move(still->done);
    const bool taken = still->returning;
    still.reset();
    if (!taken && done)
        done({}, QStringLiteral("Просмотр камеры остановлен."));
}
