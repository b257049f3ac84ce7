// Preloaded into bravik-lab-tessa by bench/compare. It adds nothing to the program's own work
// but a pointer comparison per event: it counts the paints of the live view that show a camera
// frame (and how many distinct frames they showed), times those paints, notes when the first
// frame reached the screen, and publishes where the record button is and what it says, so the
// script can click it like a user.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstring>

extern "C" {
#include "probe_common.h"
}

#include "capture/preview.h"

namespace {

volatile int64_t* counter = nullptr;

class Probe : public QObject {
public:
    explicit Probe(QObject* parent) : QObject(parent) {
        // Ten times a second is plenty for a button that a script clicks every few seconds.
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { publishButton(); });
        timer.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        const char* name = watched->metaObject()->className();
        auto* preview = static_cast<Preview*>(static_cast<QWidget*>(watched));
        if (std::strcmp(name, "Preview") != 0 || preview->image().isNull()) {
            // Every other paint is timed too, by class, for the breakdown kept with the logs.
            const int64_t start = probe_clock_ns(CLOCK_MONOTONIC);
            static_cast<QObject*>(watched)->event(event);
            PaintTime& time = others[QByteArray(name)];
            time.ns += probe_clock_ns(CLOCK_MONOTONIC) - start;
            time.count += 1;
            return true;
        }
        const qint64 key = preview->image().cacheKey();
        const int64_t start = probe_clock_ns(CLOCK_MONOTONIC);
        // Deliver the paint here so that its duration can be taken; the widget then does not
        // see the event a second time.
        static_cast<QObject*>(preview)->event(event);
        counter[PROBE_PAINT_NS] += probe_clock_ns(CLOCK_MONOTONIC) - start;
        counter[PROBE_PAINTS] += 1;
        if (key != lastKey) {
            lastKey = key;
            counter[PROBE_FRAMES] += 1;
            if (!counter[PROBE_FIRST_NS])
                counter[PROBE_FIRST_NS] = probe_clock_ns(CLOCK_REALTIME);
        }
        counter[PROBE_FRAME_W] = preview->image().width();
        counter[PROBE_FRAME_H] = preview->image().height();
        counter[PROBE_VIEW_W] = preview->width();
        counter[PROBE_VIEW_H] = preview->height();
        return true;
    }

private:
    struct PaintTime {
        int64_t ns = 0;
        int64_t count = 0;
    };

    void writeOthers() {
        QFile file(QString::fromLocal8Bit(qgetenv("TESSA_COMPARE_PROBE")) +
                   QStringLiteral(".paints"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        QByteArray text = "frames " + QByteArray::number(qint64(counter[PROBE_FRAMES])) +
                          " paints " + QByteArray::number(qint64(counter[PROBE_PAINTS])) + " ms " +
                          QByteArray::number(counter[PROBE_PAINT_NS] / 1e6) + " Preview(frame)\n";
        for (auto i = others.cbegin(); i != others.cend(); ++i)
            text += "paints " + QByteArray::number(qint64(i.value().count)) + " ms " +
                    QByteArray::number(i.value().ns / 1e6) + " " + i.key() + "\n";
        file.write(text);
    }

    void publishButton() {
        if (++ticks % 10 == 0)
            writeOthers();
        if (!button) {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (widget->objectName() == QLatin1String("recordVideo")) {
                    button = qobject_cast<QAbstractButton*>(widget);
                    break;
                }
            }
        }
        if (QWidget* window = button ? button->window() : nullptr) {
            counter[PROBE_WINDOW_W] = window->width();
            counter[PROBE_WINDOW_H] = window->height();
        }
        if (!button || !button->isVisible()) {
            counter[PROBE_RECORD_STATE] = 0;
            return;
        }
        const QPoint centre = button->mapToGlobal(button->rect().center());
        counter[PROBE_RECORD_X] = centre.x();
        counter[PROBE_RECORD_Y] = centre.y();
        const QString text = button->text();
        int state = 4;
        if (text.startsWith(QStringLiteral("Сохранение")))
            state = 3;
        else if (!button->isEnabled())
            state = 4;
        else if (text.startsWith(QStringLiteral("Остановить")))
            state = 2;
        else if (text.startsWith(QStringLiteral("Записать")))
            state = 1;
        counter[PROBE_RECORD_STATE] = state;
    }

    QTimer timer;
    QHash<QByteArray, PaintTime> others;
    int ticks = 0;
    QAbstractButton* button = nullptr;
    qint64 lastKey = 0;
};

void startProbe() {
    counter = probe_map();
    if (!counter || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    qApp->installEventFilter(new Probe(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
