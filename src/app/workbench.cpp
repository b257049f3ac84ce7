// The services the program runs on and the commands the window passes on; the camera list and the
// connection rules are in workbench_connection.cpp, getting the picture back after a stall in
// workbench_recovery.cpp.
#include "app/workbench.h"

#include <QCoreApplication>
#include <QDir>

#include "app/app_version.h"
#include "app/save_failure.h"
#include "app/user_file_name.h"
#include "recording/unfinished_recordings.h"
#include "visual/scale_bar.h"

Workbench::Workbench(bool autoConnectAllowed, QObject* parent)
    : QObject(parent),
      calibrationStore(QString()),
      folder(storedSettings.photoDir()),
      autoConnectAllowed(autoConnectAllowed),
      mediaDevices(this),
      liveCapture(nullptr),
      recorder(liveCapture, this),
      imageSearch(liveCapture, this),
      timeLapse(liveCapture) {
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(5000);
    connect(&retryTimer, &QTimer::timeout, this, &Workbench::retryNow);

    recorder.setMirror([this] {
        return VideoMirror{mirrorMedia && mirrorHorizontal, mirrorMedia && mirrorVertical};
    });
    connect(&recorder, &VideoRecording::changed, this, &Workbench::publish);
    connect(&recorder, &VideoRecording::message, this, [this](const QString& text, bool error) {
        log(text);
        notify(withEndReason(text), error);
    });
    connect(&recorder, &VideoRecording::finished, this, [this](const QString&, bool success) {
        if (!closeAfterRecording)
            return;
        if (success || closingForSignal) {
            emit closeWanted();
        } else {
            closeAfterRecording = false;
            publish();
        }
    });

    connect(&imageSearch, &ImageSearch::busyChanged, this, &Workbench::publish);
    connect(&imageSearch, &ImageSearch::message, this, [this](const QString& text, bool error) {
        log(text);
        notify(text, error);
    });

    timeLapse.setPhotoWriter(&photoWriter);
    // A series' photos and video are the user's photos and video: mirrored, the bar burned in.
    timeLapse.setVideoFilter([this](const QImage& frame) { return mirroredForMedia(frame); });
    timeLapse.setPhotoFilter([this](const QImage& frame) { return photoPicture(frame); });
    connect(&timeLapse, &TimeLapse::message, this, [this](const QString& text, bool error) {
        log(text);
        notify(text, error);
    });
    // Back by itself after a stall or an unplug, even without automatic connection.
    connect(&timeLapse, &TimeLapse::reconnectWanted, this, [this] {
        if (!liveCapture.isRunning() && hasCamera())
            connectSource();
    });

    connect(&liveCapture, &Capture::liveChanged, this, [this](bool live) {
        if (live)
            replayCameraControls();
        else
            photoQueued = false;
        publish();
    });
    // The pupils get each frame as it came; the service never holds the capture up.
    connect(&liveCapture, &Capture::compressedFrame, &classroomShare, &ShareService::offer);
    connect(&liveCapture, &Capture::liveChanged, &classroomShare, &ShareService::setLive);
    // The broadcast's server and bitrate are settings (its key is not); its notices are the
    // program's, the key hidden in them.
    Broadcast& cast = classroomShare.broadcast();
    cast.setServer(storedSettings.broadcastServer());
    cast.setBitrateKbps(storedSettings.broadcastBitrate());
    connect(&cast, &Broadcast::settingsChanged, this, [this, &cast] {
        storedSettings.setBroadcastServer(cast.server());
        storedSettings.setBroadcastBitrate(cast.bitrateKbps());
    });
    connect(&cast, &Broadcast::message, this, [this](const QString& text, bool error) {
        log(text);
        notify(text, error);
    });
    // A photo in another mode opened the camera afresh, twice.
    connect(&liveCapture, &Capture::cameraRestarted, this, &Workbench::replayCameraControls);
    // A click during a photo in another mode is served once the camera streams again.
    connect(&liveCapture, &Capture::cameraRestarted, this, [this] {
        if (photoQueued && !liveCapture.isTakingStill()) {
            photoQueued = false;
            savePhoto();
        }
    });
    connect(&liveCapture, &Capture::message, this, &Workbench::captureMessage);
    connect(&mediaDevices, &QMediaDevices::videoInputsChanged, this,
            &Workbench::camerasListChanged);

    stateTimer.setInterval(1000);
    connect(&stateTimer, &QTimer::timeout, this, &Workbench::publish);
    stateTimer.start();
    // The program's own line first: what the camera list finds belongs to this run.
    log(QStringLiteral("Бравик Duz — Тесса %1").arg(QLatin1String(kAppVersion)));
    refreshDevices();
    restartTimer.setSingleShot(true);
    restartTimer.setInterval(300);
    connect(&restartTimer, &QTimer::timeout, this, [this] {
        if (!liveCapture.isRunning() && hasCamera())
            connectSource();
    });
    // What a crash or a kill left of a recording plays whole again once rewritten.
    auto* repair = new RecordingRepair(this);
    connect(repair, &RecordingRepair::recordingFinished, this, [this](const QString& file) {
        log(QStringLiteral("Видео, прерванное при прошлом запуске, завершено: %1").arg(file));
    });
    repair->start({folder});
    autoConnectTimer.setSingleShot(true);
    connect(&autoConnectTimer, &QTimer::timeout, this, &Workbench::maybeAutoConnect);
    // At once, on the first turn of the event loop: the window is shown by then, and the camera
    // takes a few hundred milliseconds of its own to send its first frame.
    autoConnectTimer.start(0);
}

Workbench::~Workbench() {
    classroomShare.stop();
    // A photo being written reports here: it has to have done so before anything goes.
    photoWriter.waitForDone();
    imageSearch.cancel();
}

void Workbench::notify(const QString& text, bool error) {
    noticeText = text;
    noticeError = error;
    emit message(text, error);
}

void Workbench::log(const QString& text) {
    eventJournal.append(text);
}

void Workbench::publish() {
    checkFrames();
    emit stateChanged();
}

ControlState::Inputs Workbench::controlInputs() const {
    ControlState::Inputs in;
    in.running = liveCapture.isRunning();
    in.fresh = liveCapture.hasCurrentFrame();
    in.usbReady = liveCapture.hasCurrentUsbFrame() && in.running;
    in.selectable = hasCamera();
    in.searchBusy = imageSearch.isBusy();
    in.recording = recorder.isActive();
    in.finalising = recorder.isStopping();
    in.closeAfterRecording = closeAfterRecording;
    in.elapsed = recorder.elapsed();
    in.frameSize = liveCapture.frameSize();
    in.noFrames = noFrames();
    in.retryAttempt = retryAttempt();
    in.retryCount = retryCount();
    in.seriesRunning = timeLapse.isRunning();
    in.engineText = engineText();
    // A camera the user chose to use is still not known to be the microscope: the card says
    // "камера" for it.
    in.microscope = !in.selectable || isRecognised(selectedIndex());
    if (!in.selectable) {
        in.accessDenied = !deniedCameras.isEmpty();
        const int other = otherCamera();
        if (other >= 0)
            in.otherCamera = devices.at(other).description().trimmed();
    }
    return in;
}

ImageSearch::Engine Workbench::engine() const {
    return storedSettings.googleSearch() ? ImageSearch::Engine::Google
                                         : ImageSearch::Engine::Yandex;
}

QString Workbench::engineText() const {
    return storedSettings.googleSearch() ? QStringLiteral("Google") : QStringLiteral("Яндекс");
}

void Workbench::setEngine(ImageSearch::Engine engine) {
    storedSettings.setGoogleSearch(engine == ImageSearch::Engine::Google);
    publish();
}

void Workbench::setPhotoFolder(const QString& path) {
    folder = path;
    storedSettings.setPhotoDir(folder);
}

void Workbench::keepPhotoFolder() {
    storedSettings.setPhotoDir(folder);
}

void Workbench::toggleSearch() {
    // While a search is under way the same button takes it back.
    if (imageSearch.isBusy()) {
        imageSearch.cancel();
        log(QStringLiteral("Поиск отменён."));
        notify(QStringLiteral("Поиск отменён."), false);
        return;
    }
    imageSearch.start(engine());
}

void Workbench::savePhoto() {
    if (!liveCapture.hasCurrentFrame())
        return;
    if (liveCapture.isTakingStill()) {
        // The camera is in its photo mode for the click before: this one follows it.
        photoQueued = true;
        notify(QStringLiteral("Предыдущее фото ещё снимается, это будет снято сразу после него."),
               false);
        return;
    }
    const QString path =
        QDir(folder).filePath(UserFileName::make(QStringLiteral("Tessa-"), QStringLiteral(".png")));
    if (folder.trimmed().isEmpty() || !QDir().mkpath(folder)) {
        photoFailed(path, liveCapture.frameSize());
        return;
    }
    if (saveFullResolutionPhoto(path))
        return;
    QString error;
    const QImage frame = liveCapture.currentFrame(&error);
    if (frame.isNull()) {
        log(error);
        notify(QStringLiteral("Фото не сохранено: кадр от камеры устарел. Дождитесь изображения и "
                              "нажмите снова."),
               true);
        return;
    }
    writePhoto(photoPicture(frame), path, false);
}

void Workbench::photoFailed(const QString& path, const QSize& size) {
    const QString text = SaveFailure::text(QStringLiteral("фото"), folder, path,
                                           qint64(size.width()) * size.height() * 3);
    log(QStringLiteral("%1 (%2)").arg(text, path));
    notify(text, true);
}

bool Workbench::saveFullResolutionPhoto(const QString& path) {
    // A recording or a series' video needs every frame at the streaming size: the photo is
    // taken at that size then. A calibration holds only at its own size, so a photo at another
    // one gets neither the bar nor the scale (photoPicture() sees to that); the mirror it gets.
    if (!storedSettings.fullResolutionPhoto() || recorder.isActive() || timeLapse.hasVideo())
        return false;
    const QCameraFormat large = liveCapture.largerStillFormat();
    if (large.isNull())
        return false;
    // Said only when the pause is long enough to be noticed; the pause lasts until the camera
    // streams its usual mode again.
    auto* slow = new QObject(this);
    QTimer::singleShot(1000, slow, [this] {
        notify(QStringLiteral("Снимаем фото в максимальном разрешении… Просмотр продолжится "
                              "через мгновение."),
               false);
    });
    connect(&liveCapture, &Capture::cameraRestarted, slow, [this, slow] {
        if (!liveCapture.isTakingStill())
            slow->deleteLater();
    });
    const bool started = liveCapture.takeStill(large, [this, path, slow](const QImage& still,
                                                                         const QString& reason) {
        if (still.isNull()) {
            slow->deleteLater();
            log(reason);
            notify(
                QStringLiteral("Не удалось снять фото в максимальном разрешении: %1").arg(reason),
                true);
        } else {
            // Encoded beside the event loop, so the live view comes back as soon as the camera
            // does.
            writePhoto(photoPicture(still), path, true);
        }
        publish();
    });
    if (!started)
        delete slow;
    return started;
}

void Workbench::writePhoto(const QImage& picture, const QString& path, bool namingSize) {
    // A PNG of a grainy frame takes up to a second and more to encode: beside the event loop,
    // one at a time and in their order, so that the live view goes on.
    photoWriter.post([this, picture, path, namingSize] {
        QString error;
        const bool saved = Capture::writePng(picture, path, &error);
        QMetaObject::invokeMethod(
            this,
            [this, picture, path, namingSize, saved, error] {
                if (saved) {
                    keepPhotoFolder();
                    log(namingSize ? QStringLiteral("Фото сохранено: %1 (%2 × %3)")
                                         .arg(path)
                                         .arg(picture.width())
                                         .arg(picture.height())
                                   : QStringLiteral("Фото сохранено: %1").arg(path));
                    notify(QStringLiteral("Фото сохранено! Откройте «Фото и видео», чтобы "
                                          "посмотреть его."),
                           false);
                } else {
                    log(error);
                    photoFailed(path, picture.size());
                }
                publish();
            },
            Qt::QueuedConnection);
    });
}

void Workbench::finishPhotos() {
    photoWriter.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Workbench::toggleRecording() {
    if (recorder.isActive()) {
        recorder.stop();
        return;
    }
    const QString path = QDir(folder).filePath(
        UserFileName::make(QStringLiteral("Tessa-video-"), QStringLiteral(".mp4")));
    if (folder.trimmed().isEmpty() || !QDir().mkpath(folder)) {
        const QString text = SaveFailure::text(QStringLiteral("видео"), folder, path, 0);
        log(QStringLiteral("%1 (%2)").arg(text, path));
        notify(text, true);
        return;
    }
    recorder.start(path);
    publish();
}

bool Workbench::readyToClose() {
    if (!recorder.isActive())
        return true;
    // The video is finished first; `closeWanted` follows.
    closeAfterRecording = true;
    recorder.stop();
    publish();
    return false;
}

void Workbench::closeForSignal() {
    closingForSignal = true;
}

void Workbench::setMirror(bool horizontal, bool vertical, bool media) {
    mirrorHorizontal = horizontal;
    mirrorVertical = vertical;
    mirrorMedia = media;
}

void Workbench::setLiveCalibration(const std::optional<Calibration>& calibration) {
    liveCalibration = calibration;
    ShareScale scale{storedSettings.measurementObjective(), 0, QSize(), QString()};
    if (calibration)
        scale = {calibration->objective, calibration->micronsPerPixel, calibration->size,
                 calibration->savedAt};
    classroomShare.setScale(scale);
}

QImage Workbench::mirroredForMedia(const QImage& frame) const {
    if (!mirrorMedia || !(mirrorHorizontal || mirrorVertical))
        return frame;
    return frame.mirrored(mirrorHorizontal, mirrorVertical);
}

QImage Workbench::photoPicture(const QImage& frame) const {
    QImage picture = mirroredForMedia(frame);
    if (liveCalibration && liveCalibration->size == frame.size()) {
        if (storedSettings.photoScaleBar())
            picture = ScaleBar::burnedIn(picture, liveCalibration->micronsPerPixel);
        ScaleBar::setScaleText(picture, liveCalibration->micronsPerPixel,
                               liveCalibration->objective, liveCalibration->savedAt);
    }
    return picture;
}

MeasurementFrame Workbench::measurementFrame() const {
    return liveCapture.hasCurrentFrame() ? MeasurementFrame::fromCamera(liveCapture.latestFrame())
                                         : MeasurementFrame();
}

MeasurementFrame Workbench::scaleFrame() const {
    if (!liveCapture.hasCurrentFrame())
        return MeasurementFrame();
    return MeasurementFrame::fromCamera(QImage(liveCapture.frameSize(), QImage::Format_Grayscale8));
}
