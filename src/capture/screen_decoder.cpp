#include "capture/screen_decoder.h"

#include "capture/capture_log.h"
#include "capture/frame_decoder.h"

#include <QMetaObject>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <chrono>

#include <pthread.h>

namespace {

// The same frame: copies share their bytes.
bool sameFrame(const CompressedFrame& a, const CompressedFrame& b) {
    return !a.isNull() && a.format() == b.format() && a.data().constData() == b.data().constData();
}

qint64 steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The size a frame of `full` is shown at: reduced as the JPEG decoder would, then to `shown`
// when that is smaller still (see decode()).
QSize shownSize(QSize full, int reduction, QSize shown) {
    QSize size = FrameDecoder::reducedSize(full, reduction);
    if (size.isEmpty())
        size = full;
    if (shown.isValid() && !shown.isEmpty() && shown.width() < size.width() &&
        shown.height() < size.height())
        size = shown;
    return size;
}

}  // namespace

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
        waitingReduction = reduction;
        waitingShown = shown;
        waitingStamp = stamp;
        // Its planes come from the claimer (or have come already).
        if (claiming && sameFrame(frame, claimed))
            return;
        // Planes of an older frame, still to come, would take the picture back in time.
        claimedIsNewest = false;
        waiting = frame;
    }
    wake.notify_one();
}

void ScreenDecoder::drop() {
    std::lock_guard<std::mutex> lock(mutex);
    waiting = CompressedFrame();
    decoded = QImage();
    // Planes of the session that ended, still on their way, show nothing.
    claiming = false;
    claimed = CompressedFrame();
}

void ScreenDecoder::claim(const CompressedFrame& frame) {
    if (frame.isNull() || frame.format() == CompressedFrame::Format::Image)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    claiming = true;
    claimed = frame;
    claimedHandedOver = false;
    claimedIsNewest = true;
}

void ScreenDecoder::unclaim() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!claiming)
            return;
        claiming = false;
        if (!claimed.isNull() && !claimedHandedOver && claimedIsNewest && waiting.isNull())
            waiting = claimed;
        claimed = CompressedFrame();
    }
    wake.notify_one();
}

QImage ScreenDecoder::decodeNow(const CompressedFrame& frame, int reduction) {
    const quint64 damagedBefore = nowDecoder.damagedFrames();
    QImage image = nowDecoder.toImage(frame, reduction);
    if (!image.isNull())
        decodedOne();
    else if (nowDecoder.damagedFrames() > damagedBefore)
        damagedOne(nowDecoder.errorText());
    else
        qCWarning(lcCapture).noquote() << "a frame did not decode:" << nowDecoder.errorText();
    return image;
}

void ScreenDecoder::claimedDamaged(const CompressedFrame& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!claiming)
            return;
        if (sameFrame(frame, claimed))
            claimedHandedOver = true;  // not to be decoded here once more
    }
    // The claimer notes damaged frames in its own log.
    damaged.fetch_add(1, std::memory_order_relaxed);
}

void ScreenDecoder::fromPlanes(const CompressedFrame& frame, const uchar* y, int strideY,
                               const uchar* u, int strideU, const uchar* v, int strideV,
                               YuvColour colour) {
    QSize size;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!claiming)
            return;
        if (!sameFrame(frame, claimed))
            return;  // an older frame: the newest claimed one comes after it
        claimedHandedOver = true;
        if (!claimedIsNewest)
            return;  // a newer frame went to this thread
        if (held) {
            // Left for the thread, as every frame is while it is held.
            waiting = frame;
            wake.notify_one();
            return;
        }
        size = shownSize(frame.size(), waitingReduction, waitingShown);
    }
    const QSize full = frame.size();
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return;
    const auto convert =
        colour.range == YuvColour::Range::Full ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    {
        std::lock_guard<std::mutex> lock(planesMutex);
        if (size == full) {
            convert(y, strideY, u, strideU, v, strideV, image.bits(), int(image.bytesPerLine()),
                    size.width(), size.height());
        } else {
            // Each pixel the average of those it covers, then only the few left converted. A
            // frame at least twice the size shown is halved first: libyuv's box filter has a
            // fast path for exact halves and a slow one for other ratios, which then has a
            // quarter of the pixels to go through.
            const int w = size.width(), h = size.height();
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            const bool halve = full.width() >= 2 * w && full.height() >= 2 * h;
            const int hw = halve ? (full.width() + 1) / 2 : 0,
                      hh = halve ? (full.height() + 1) / 2 : 0;
            const int hcw = (hw + 1) / 2, hch = (hh + 1) / 2;
            const size_t halfBytes = size_t(hw) * hh + 2 * size_t(hcw) * hch;
            shrunk.resize(size_t(w) * h + 2 * size_t(cw) * ch + halfBytes);
            uchar* sy = shrunk.data();
            uchar* su = sy + size_t(w) * h;
            uchar* sv = su + size_t(cw) * ch;
            if (halve) {
                uchar* hy = sv + size_t(cw) * ch;
                uchar* hu = hy + size_t(hw) * hh;
                uchar* hv = hu + size_t(hcw) * hch;
                libyuv::I420Scale(y, strideY, u, strideU, v, strideV, full.width(), full.height(),
                                  hy, hw, hu, hcw, hv, hcw, hw, hh, libyuv::kFilterBox);
                libyuv::I420Scale(hy, hw, hu, hcw, hv, hcw, hw, hh, sy, w, su, cw, sv, cw, w, h,
                                  libyuv::kFilterBox);
            } else {
                libyuv::I420Scale(y, strideY, u, strideU, v, strideV, full.width(), full.height(),
                                  sy, w, su, cw, sv, cw, w, h, libyuv::kFilterBox);
            }
            convert(sy, w, su, cw, sv, cw, image.bits(), int(image.bytesPerLine()), w, h);
        }
    }
    decodedOne();
    handedOver.fetch_add(1, std::memory_order_relaxed);
    bool posting = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!claiming)
            return;  // dropped meanwhile
        posting = post(std::move(image), waitingStamp);
    }
    if (posting)
        QMetaObject::invokeMethod(
            &mailbox, [this] { collect(); }, Qt::QueuedConnection);
}

bool ScreenDecoder::post(QImage image, quint64 stamp) {
    decoded = std::move(image);
    decodedStamp = stamp;
    const bool first = !collectPosted;
    collectPosted = true;
    return first;
}

void ScreenDecoder::decodedOne() {
    good.fetch_add(1, std::memory_order_relaxed);
    lastGoodMs.store(steadyNowMs(), std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(logMutex);
    if (damagedRun > 0)
        qCInfo(lcCapture) << damagedRun << "damaged frames were not shown";
    damagedRun = 0;
}

void ScreenDecoder::damagedOne(const QString& why) {
    damaged.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(logMutex);
    // One line for a run of them: a camera under bandwidth pressure sends many.
    if (damagedRun++ == 0)
        qCWarning(lcCapture).noquote() << "damaged frames are not shown:" << why;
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
        const quint64 damagedBefore = decoder.damagedFrames();
        QImage image = decoder.toImage(frame, reduction);
        if (image.isNull()) {
            if (decoder.damagedFrames() > damagedBefore)
                damagedOne(decoder.errorText());
            else
                qCWarning(lcCapture).noquote() << "a frame did not decode:" << decoder.errorText();
            continue;
        }
        decodedOne();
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
        bool posting = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            posting = post(std::move(image), stamp);
        }
        if (posting)
            QMetaObject::invokeMethod(
                &mailbox, [this] { collect(); }, Qt::QueuedConnection);
    }
}
