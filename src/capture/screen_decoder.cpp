#include "capture/screen_decoder.h"

#include "capture/capture_log.h"
#include "capture/frame_decoder.h"

#include <QMetaObject>

#include <libyuv/scale_argb.h>

#include <pthread.h>

ScreenDecoder::ScreenDecoder(QObject* context, Deliver deliver)
    : context(context), deliver(std::move(deliver)) {
    Q_ASSERT(context);
    mailbox.moveToThread(context->thread());
    worker = std::thread([this] { run(); });
}

ScreenDecoder::~ScreenDecoder() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    worker.join();
}

void ScreenDecoder::decode(const CompressedFrame& frame, int reduction, QSize shown,
                           quint64 stamp) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = frame;
        waitingReduction = reduction;
        waitingShown = shown;
        waitingStamp = stamp;
    }
    wake.notify_one();
}

void ScreenDecoder::drop() {
    std::lock_guard<std::mutex> lock(mutex);
    waiting = CompressedFrame();
    decoded = QImage();
}

void ScreenDecoder::setHeld(bool hold) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = hold;
    }
    wake.notify_all();
}

void ScreenDecoder::waitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex);
    idleChanged.wait(lock, [this] { return idle && (held || waiting.isNull()); });
}

void ScreenDecoder::collect() {
    QImage image;
    quint64 stamp = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        collectPosted = false;
        image = std::move(decoded);
        decoded = QImage();
        stamp = decodedStamp;
    }
    if (!image.isNull() && context)
        deliver(image, stamp);
}

void ScreenDecoder::run() {
    pthread_setname_np(pthread_self(), "tessa-screen");
    FrameDecoder decoder;
    for (;;) {
        CompressedFrame frame;
        int reduction = 1;
        QSize shown;
        quint64 stamp = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            idle = true;
            idleChanged.notify_all();
            wake.wait(lock, [this] { return quit || (!held && !waiting.isNull()); });
            idle = false;
            if (quit)
                return;
            frame = std::move(waiting);
            waiting = CompressedFrame();
            reduction = waitingReduction;
            shown = waitingShown;
            stamp = waitingStamp;
        }
        QImage image = decoder.toImage(frame, reduction);
        if (image.isNull()) {
            qCWarning(lcCapture).noquote() << "a frame did not decode:" << decoder.errorText();
            continue;
        }
        if (shown.isValid() && !shown.isEmpty() && shown.width() < image.width() &&
            shown.height() < image.height()) {
            // Each pixel the average of those it covers, as the painter would otherwise do on
            // the GUI thread for every paint.
            QImage fitted(shown, QImage::Format_RGB32);
            if (!fitted.isNull() &&
                libyuv::ARGBScale(image.constBits(), int(image.bytesPerLine()), image.width(),
                                  image.height(), fitted.bits(), int(fitted.bytesPerLine()),
                                  shown.width(), shown.height(), libyuv::kFilterBox) == 0)
                image = fitted;
        }
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            decoded = image;
            decodedStamp = stamp;
            post = !collectPosted;
            collectPosted = true;
        }
        if (post)
            QMetaObject::invokeMethod(
                &mailbox, [this] { collect(); }, Qt::QueuedConnection);
    }
}
