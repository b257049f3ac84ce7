/*
 * Feeds the shots of a series to the encoder in order, through a queue that is emptied only while
 * the encoder is recording. sendQueued() does the sending and is run by each new shot, by the
 * encoder when it is ready or starts recording, and by finish(). Whether asked for or caused by an
 * error, the end comes through stateChanged(), which emits finished() once for each opened file.
 */
#include "series/time_lapse_video.h"

#include "series/series_log.h"

#include <algorithm>

TimeLapseVideo::TimeLapseVideo(QObject* parent) : QObject(parent) {
    connect(&encoder, &VideoEncoder::readyToSendVideoFrame, this, &TimeLapseVideo::sendQueued);
    connect(&encoder, &VideoEncoder::stateChanged, this, &TimeLapseVideo::stateChanged);
    // The first error is kept as the reason, since later ones may only follow from it. Stopping
    // the encoder brings the Stopped state, from which finished() is emitted; an encoder already
    // stopping is left alone.
    connect(&encoder, &VideoEncoder::errorOccurred, this, [this](const QString& text) {
        if (errorText.isEmpty())
            errorText = text;
        if (encoder.state() == VideoEncoder::State::Starting ||
            encoder.state() == VideoEncoder::State::Recording)
            encoder.stop();
    });
}

TimeLapseVideo::~TimeLapseVideo() {
    // The program is going away: what is queued goes in, then the file is ended within a bound
    // rather than left to a thread that outlives us.
    if (opened) {
        sendQueued();
        encoder.stop();
        encoder.finishWithin(std::chrono::seconds(5));
    }
}

bool TimeLapseVideo::open(const QString& path, const QSize& size, double playbackRate,
                          QString* error) {
    if (opened)
        return false;
    if (!VideoEncoder::isAvailable() || !VideoEncoder::isH264Supported()) {
        qCWarning(lcSeries) << "no MP4 muxer or H.264 encoder for the series video";
        if (error)
            *error = QStringLiteral("Запись MP4/H.264 недоступна на этом компьютере.");
        return false;
    }
    // Opened before any member is reset, so a failure here leaves the state as it was.
    if (!encoder.openFile(path, error))
        return false;
    rate = std::clamp(playbackRate, minRate, maxRate);
    frameSize = size;
    filePath = path;
    errorText.clear();
    queue.clear();
    framesAdded = 0;
    framesSent = 0;
    finishing = false;
    // Set before record(), because stateChanged() ignores a Stopped while this is false and a
    // failed start could go unreported.
    opened = true;
    encoder.configure(size, rate);
    encoder.record();
    qCInfo(lcSeries).noquote() << "series video" << path << "at" << rate << "frames a second,"
                               << size.width() << "x" << size.height();
    return true;
}

bool TimeLapseVideo::add(const QImage& shot) {
    // A refused shot is not counted and takes no time in the video: the next accepted one gets its
    // place.
    if (!opened || finishing || shot.size() != frameSize)
        return false;
    queue.append(shot);
    ++framesAdded;
    sendQueued();
    return true;
}

void TimeLapseVideo::sendQueued() {
    while (!queue.isEmpty() && encoder.state() == VideoEncoder::State::Recording) {
        // Both times are computed from the frame's number and rounded, so rounding errors don't
        // add up and each frame ends exactly where the next begins. At 15 a second frame 0 runs
        // from 0 to 66667 µs and frame 1 from 66667 to 133333.
        const qint64 startUs = qint64(double(framesSent) * 1e6 / rate + 0.5);
        const qint64 endUs = qint64(double(framesSent + 1) * 1e6 / rate + 0.5);
        // A frame the encoder refuses stays first in the queue with its number unchanged, and is
        // tried again on the next call.
        if (!encoder.sendVideoFrame(queue.first(), startUs, endUs))
            return;
        queue.removeFirst();
        ++framesSent;
    }
    // If finish() came while the encoder was still starting, the stop waits until recording begins
    // and the queue has gone in.
    if (finishing && queue.isEmpty() && encoder.state() == VideoEncoder::State::Recording)
        encoder.stop();
}

void TimeLapseVideo::finish() {
    if (!opened || finishing)
        return;
    finishing = true;
    // An encoder that has already stopped will report no further change, so the end is handled
    // directly.
    if (encoder.state() == VideoEncoder::State::Stopped) {
        stateChanged(VideoEncoder::State::Stopped);
        return;
    }
    sendQueued();
}

void TimeLapseVideo::stateChanged(VideoEncoder::State state) {
    if (state == VideoEncoder::State::Recording) {
        sendQueued();
        return;
    }
    if (state != VideoEncoder::State::Stopped || !opened)
        return;
    // Stopped: asked to (finishing) or by an error of the encoder.
    opened = false;
    // A file without a single frame counts as failed even when the encoder reported no error.
    const bool ok = errorText.isEmpty() && framesSent > 0;
    const QString why = !errorText.isEmpty() ? errorText : QStringLiteral("кадры не записаны");
    if (ok)
        qCInfo(lcSeries).noquote()
            << "series video" << filePath << "finished," << framesSent << "frames";
    else
        qCWarning(lcSeries).noquote() << "series video" << filePath << "ended:" << why;
    queue.clear();
    emit finished(ok, ok ? QString() : why);
}
