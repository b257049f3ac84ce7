// What a screen reader hears of the controls whose words follow the program's state, and the
// quiet of a program left alone: the periodic refreshes send no accessibility event.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app/series_panel.h"
#include "app/settings_dialog.h"
#include "app/spoken_state.h"
#include "app/window.h"
#include "app/workbench.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"

namespace {

QStringList heard;

void listen(QAccessibleEvent* event) {
    const QObject* source = event->object();
    QString name;
    if (QAccessibleInterface* iface = event->accessibleInterface())
        name = iface->text(QAccessible::Name);
    heard << QStringLiteral("%1 0x%2 %3 \"%4\"")
                 .arg(source ? QLatin1String(source->metaObject()->className())
                             : QLatin1String("?"))
                 .arg(int(event->type()), 0, 16)
                 .arg(source ? source->objectName() : QString(), name);
}

}  // namespace

class TestSpokenState : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QAccessible::installUpdateHandler(listen);
        // The bridge connects to the accessibility bus from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 30000);
        // The handler hears what a reader would: a shown button's new name.
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Серия"), &window);
        window.show();
        heard.clear();
        button->setAccessibleName(QStringLiteral("Серия снимков"));
        QVERIFY(!heard.filter(QStringLiteral("0x800c")).isEmpty());
    }

    void names_data() {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("expected");
        using S = SpokenState::Image;
        const auto image = [](bool frame, bool live, QSize size, const char* zoom, int rotation) {
            S i;
            i.hasFrame = frame;
            i.live = live;
            i.frameSize = size;
            i.zoom = QString::fromUtf8(zoom);
            i.rotation = rotation;
            return SpokenState::imageDescription(i);
        };
        QTest::newRow("record, idle")
            << SpokenState::recordName(false, false, "00:00") << "Записать видео без звука";
        QTest::newRow("record, recording")
            << SpokenState::recordName(true, false, "00:03") << "Остановить запись, идёт 00:03";
        QTest::newRow("record, saving")
            << SpokenState::recordName(false, true, "00:09") << "Видео сохраняется";
        QTest::newRow("series, idle") << SpokenState::seriesName(false, false) << "Серия снимков";
        QTest::newRow("series, running")
            << SpokenState::seriesName(true, false) << "Остановить серию снимков";
        QTest::newRow("series, finishing")
            << SpokenState::seriesName(false, true) << "Серия снимков сохраняется";
        QTest::newRow("image, no frame")
            << image(false, false, QSize(), "100%", 0) << "Кадров пока нет";
        QTest::newRow("image, live") << image(true, true, QSize(1280, 720), "150%", 0)
                                     << "Живое изображение, 1280 × 720, масштаб 150%";
        QTest::newRow("image, stopped, turned")
            << image(true, false, QSize(640, 480), "100%", 450)
            << "Последний кадр, изображение не обновляется, 640 × 480, масштаб 100%, повёрнуто "
               "на 90°";
    }
    void names() {
        QFETCH(QString, spoken);
        QFETCH(QString, expected);
        QCOMPARE(spoken, expected);
    }

    // A text set twice is one event; a hidden widget gets its text, and the event, when shown.
    void setOnlyOnChangeAndWhenShown() {
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Серия"), &window);
        window.show();
        SpokenState::setName(button, QStringLiteral("Серия снимков"));
        heard.clear();
        SpokenState::setName(button, QStringLiteral("Серия снимков"));
        SpokenState::setDescription(button, QString());
        QVERIFY2(heard.isEmpty(), qPrintable(heard.join('\n')));

        button->hide();
        SpokenState::setName(button, QStringLiteral("Остановить серию снимков"));
        SpokenState::setDescription(button, QStringLiteral("Снято 3 из 10"));
        QVERIFY2(heard.filter("0x800c").isEmpty() && heard.filter("0x800d").isEmpty(),
                 qPrintable(heard.join('\n')));
        QCOMPARE(button->accessibleName(), QStringLiteral("Серия снимков"));
        button->show();
        QCOMPARE(button->accessibleName(), QStringLiteral("Остановить серию снимков"));
        QCOMPARE(button->accessibleDescription(), QStringLiteral("Снято 3 из 10"));
    }

    // The program at rest, its refreshes run by hand: the guide's, the series', the settings'
    // camera list, the camera panel's re-read and the window's rendering of an unchanged state.
    void idleRefreshesAreSilent() {
        Workbench bench(false);
        Window w(bench);
        w.resize(1240, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* guide = w.findChild<ConnectionGuide*>();
        auto* series = w.findChild<SeriesPanel*>();
        auto* panel = w.findChild<CameraPanel*>();
        QVERIFY(guide && series && panel);
        const auto refreshAll = [&] {
            guide->refresh();
            QResizeEvent resize(series->size(), series->size());
            QApplication::sendEvent(series, &resize);  // the series' refresh, as its timer runs it
            bench.refreshDevices();
            panel->periodicRefresh();
            bench.publish();
            QApplication::processEvents();
        };
        refreshAll();  // the first may settle what the window had not shown yet
        heard.clear();
        for (int i = 0; i < 5; ++i)
            refreshAll();
        QVERIFY2(heard.isEmpty(), qPrintable(heard.join('\n')));

        // The same with the guide hidden behind the image.
        w.showView();
        refreshAll();
        heard.clear();
        for (int i = 0; i < 5; ++i)
            refreshAll();
        QVERIFY2(heard.isEmpty(), qPrintable(heard.join('\n')));
    }

    // The image a keyboard user lands on says what it shows.
    void liveImageIsNamed() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        auto* image = w.findChild<Preview*>();
        QVERIFY(image);
        // The image page, as the first frame would show it.
        qobject_cast<QStackedWidget*>(image->parentWidget())->setCurrentWidget(image);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(image->isVisible());
        QCOMPARE(image->accessibleName(), QStringLiteral("Изображение микроскопа"));
        QCOMPARE(image->accessibleDescription(), QStringLiteral("Кадров пока нет"));
        QImage frame(640, 480, QImage::Format_RGB32);
        frame.fill(Qt::gray);
        image->setImage(frame);
        bench.publish();
        QResizeEvent resized(image->size(), image->size());
        QApplication::sendEvent(image, &resized);  // a new view tells the zoom
        const QRegularExpression stopped(QStringLiteral(
            "^Последний кадр, изображение не обновляется, 640 × 480, масштаб \\d+%$"));
        QVERIFY2(stopped.match(image->accessibleDescription()).hasMatch(),
                 qPrintable(image->accessibleDescription()));
    }
};

QTEST_MAIN(TestSpokenState)
#include "tst_spoken_state.moc"
