// How much of the main window the live image takes, in the usual layout and in the focus
// layout, at the default, the smallest and a large window.
#include <QAction>
#include <QApplication>
#include <QMediaDevices>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "app/platform_ui.h"
#include "app/right_column.h"
#include "app/sidebar.h"
#include "app/window.h"
#include "capture/capture_feed.h"
#include "capture/preview.h"
#include "window_test_support.h"

namespace {

QImage grey(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x80, 0x80, 0x80));
    return image;
}

// The part of the window the frame is painted on, its bars left out.
double imageShare(Window& w) {
    // A row that wraps or joins another takes a second pass of the layout.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* preview = w.findChild<Preview*>();
    const QRectF shown =
        preview->imageTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(preview->frameSize()))) &
        QRectF(preview->rect());
    return shown.width() * shown.height() / (double(w.width()) * w.height());
}

}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT

private:
    void start(Window& w) {
        w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
        w.liveCapture().startWithoutCamera(QStringLiteral("Test camera"));
        QVERIFY(CaptureFeed::push(w.liveCapture(), grey(QSize(1280, 720))));
        QTRY_VERIFY(!w.findChild<Preview*>()->image().isNull());
        w.updateControls();
        QTRY_COMPARE(w.findChild<RightColumn*>()->pageStack()->currentWidget(),
                     static_cast<QWidget*>(w.findChild<Preview*>()));
    }

private slots:
    void init() { resetSettings(); }

    void imageShareOfTheWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("usualAtLeast");
        QTest::newRow("default") << QSize(1240, 830) << 0.60;
        QTest::newRow("smallest") << QSize(980, 650) << 0.0;
        QTest::newRow("large") << QSize(1900, 1150) << 0.60;
    }
    void imageShareOfTheWindow() {
        QFETCH(QSize, size);
        QFETCH(double, usualAtLeast);
        Workbench bench(false);
        Window w(bench);
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        QTRY_COMPARE(w.size(), size);
        const double usual = imageShare(w);
        w.toggleFocusLayout();
        QVERIFY(w.focusLayout());
        QCOMPARE(w.size(), size);
        QVERIFY(!w.isFullScreen());
        const double focused = imageShare(w);
        qInfo("%dx%d: the image takes %.1f %% of the window, %.1f %% in the focus layout",
              size.width(), size.height(), usual * 100, focused * 100);
        QVERIFY2(usual >= usualAtLeast, qPrintable(QString::number(usual)));
        QVERIFY2(focused >= 0.80, qPrintable(QString::number(focused)));
        QVERIFY(focused > usual);
        // Back: the share it had.
        w.toggleFocusLayout();
        QVERIFY(qAbs(imageShare(w) - usual) < 1e-9);
        // The side column widened by the user takes its width from the image, and gives it back.
        bench.settings().setSidebarExpanded(true);
        const double wide = imageShare(w);
        qInfo("%dx%d: %.1f %% with the side column wide", size.width(), size.height(), wide * 100);
        QVERIFY(wide < usual);
        bench.settings().setSidebarExpanded(false);
        QVERIFY(qAbs(imageShare(w) - usual) < 1e-9);
    }

    // A larger window gives its pixels to the image: the chrome around it keeps its size.
    void extraPixelsGoToTheImage() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        auto* preview = w.findChild<Preview*>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QSize before = preview->size();
        w.resize(w.size() + QSize(120, 90));
        QTRY_COMPARE(w.size(), QSize(1360, 920));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(preview->size(), before + QSize(120, 90));
    }

    // The side column is a rail of icons, each named and with a tooltip, met by Tab after the
    // header and before the image's column; it widens and narrows from the keyboard, the focus
    // staying on the control that took its place, and the next window remembers.
    void railIsReachedByKeyboard() {
        {
            Workbench bench(false);
            Window w(bench);
            w.show();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            auto* sidebar = w.findChild<Sidebar*>();
            QVERIFY(!sidebar->isExpanded());
            QVERIFY(sidebar->width() <= 60);
            const QList<QAbstractButton*> rail = sidebar->railButtons();
            QCOMPARE(rail.size(), 4);
            for (QAbstractButton* b : rail) {
                QVERIFY2(b->isVisible(), qPrintable(b->objectName()));
                QVERIFY2(!b->toolTip().isEmpty(), qPrintable(b->objectName()));
                QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->objectName()));
                QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(b->objectName()));
            }
            QCOMPARE(rail.at(0)->accessibleName(),
                     QStringLiteral("Развернуть панель «Ваш микроскоп»"));
            QCOMPARE(rail.at(1)->accessibleName(),
                     QStringLiteral("Ваш микроскоп: Начнём с кабеля"));
            QVERIFY(rail.at(1)->toolTip().contains(QStringLiteral("Подключите и включите Тессу")));
            QCOMPARE(rail.at(2)->accessibleName(), QStringLiteral("Начать просмотр"));
            QCOMPARE(rail.at(3)->accessibleName(), QStringLiteral("Что я вижу в микроскоп?"));

            // Tab from the header's last button: the rail's enabled buttons in order, then the
            // image's column.
            QWidget* help = findByAccessibleName<QToolButton>(&w, QStringLiteral("Помощь"));
            help->setFocus(Qt::TabFocusReason);
            QList<QWidget*> met;
            for (int i = 0; i < 3; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                met << QApplication::focusWidget();
            }
            // Without a camera the main button and the search are off and skipped.
            QCOMPARE(met.at(0), static_cast<QWidget*>(rail.at(0)));
            QCOMPARE(met.at(1), static_cast<QWidget*>(rail.at(1)));
            QVERIFY(w.findChild<RightColumn*>()->isAncestorOf(met.at(2)));

            // Widened from the keyboard: the whole card, the focus on its narrowing button.
            rail.at(0)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(rail.at(0), Qt::Key_Space);
            QVERIFY(sidebar->isExpanded());
            QCOMPARE(sidebar->width(), 280);
            QVERIFY(bench.settings().sidebarExpanded());
            auto* collapse = sidebar->findChild<QToolButton*>(QStringLiteral("sidebarCollapse"));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(collapse));
            QCOMPARE(collapse->accessibleName(), QStringLiteral("Свернуть панель «Ваш микроскоп»"));
            QVERIFY(w.findChild<QPushButton*>(QStringLiteral("connectButton"))->isVisible());
            QTest::keyClick(collapse, Qt::Key_Space);
            QVERIFY(!sidebar->isExpanded());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(rail.at(0)));
            // The state's icon opens the card too.
            QTest::keyClick(rail.at(0), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            QVERIFY(sidebar->isExpanded());
        }
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* sidebar = w.findChild<Sidebar*>();
        QVERIFY(sidebar->isExpanded());
        QCOMPARE(sidebar->width(), 280);
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("connectButton"))->isVisible());
        for (QAbstractButton* b : sidebar->railButtons())
            QVERIFY2(!b->isVisible(), qPrintable(b->objectName()));
    }

    // With a live picture the rail's main button stops the view and its search button searches,
    // as the card's buttons do.
    void railButtonsFollowTheState() {
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        start(w);
        const QList<QAbstractButton*> rail = w.findChild<Sidebar*>()->railButtons();
        auto* connect = w.findChild<QPushButton*>(QStringLiteral("connectButton"));
        auto* identify = w.findChild<QPushButton*>(QStringLiteral("identify"));
        QCOMPARE(rail.at(2)->isEnabled(), connect->isEnabled());
        QCOMPARE(rail.at(2)->accessibleName(), connect->text());
        QCOMPARE(rail.at(3)->isEnabled(), identify->isEnabled());
        QVERIFY(rail.at(1)->accessibleName().startsWith(QStringLiteral("Ваш микроскоп: ")));
        QVERIFY(!rail.at(1)->accessibleName().contains(QStringLiteral("Начнём")));
    }

    // The key and the image's menu switch it; it hides all but the image, the view bar and the
    // action row, and the next window starts in it.
    void focusLayoutIsSwitchedAndRemembered() {
        {
            Workbench bench(false);
            Window w(bench);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            start(w);
            auto* sidebar = w.findChild<Sidebar*>();
            QWidget* settingsTool =
                findByAccessibleName<QToolButton>(&w, QStringLiteral("Настройки"));
            QWidget* notice =
                findByAccessibleName<QWidget>(&w, QStringLiteral("Сообщение приложения"));
            // On the image's own menu, with its key.
            auto* preview = w.findChild<Preview*>();
            auto* entry = w.findChild<QAction*>(QStringLiteral("focusLayoutAction"));
            QVERIFY(entry && settingsTool && notice);
            QVERIFY(preview->findChild<QMenu*>()->actions().contains(entry));
            QCOMPARE(preview->contextMenuPolicy(), Qt::CustomContextMenu);
            QCOMPARE(entry->text(), QStringLiteral("Только изображение"));
            QCOMPARE(entry->shortcut(), QKeySequence(Qt::Key_F));
            QTest::keyClick(&w, Qt::Key_F);
            QVERIFY(w.focusLayout());
            QVERIFY(entry->isChecked());
            for (QWidget* gone : {static_cast<QWidget*>(sidebar), settingsTool, notice})
                QVERIFY(!gone->isVisible());
            QWidget* right = w.findChild<RightColumn*>();
            for (QWidget* kept :
                 {static_cast<QWidget*>(w.findChild<Preview*>()),
                  right->findChild<QWidget*>(QStringLiteral("viewObjective")),
                  static_cast<QWidget*>(w.findChild<RightColumn*>()->photoControl()),
                  static_cast<QWidget*>(w.findChild<RightColumn*>()->recordControl())})
                QVERIFY(kept && kept->isVisible());
            QVERIFY(bench.settings().focusLayout());
            entry->trigger();
            QVERIFY(!w.focusLayout());
            QVERIFY(sidebar->isVisible() && settingsTool->isVisible() && notice->isVisible());
            // And the view bar's button, which stays in the focus layout to lead back.
            auto* button = w.findChild<QToolButton*>(QStringLiteral("focusLayoutButton"));
            QVERIFY(button && button->isVisible() && !button->isChecked());
            QCOMPARE(button->accessibleName(), QStringLiteral("Только изображение"));
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(w.focusLayout());
            QVERIFY(button->isVisible() && button->isChecked());
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(!w.focusLayout());
            QVERIFY(!button->isChecked());
            // Also while the image has the focus.
            preview->setFocus();
            QTest::keyClick(&w, Qt::Key_F);
            QVERIFY(w.focusLayout());
        }
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.focusLayout());
        QVERIFY(!w.findChild<Sidebar*>()->isVisible());
    }

    // Due on the first run, the camera hint waits for the focus layout to end.
    void firstRunHintWaits() {
        resetSettings(false);
        appSettings().setValue(QStringLiteral("focusLayout"), true);
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* hint = w.findChild<QFrame*>(QStringLiteral("firstCameraHint"));
        QVERIFY(!hint->isVisible());
        w.toggleFocusLayout();
        QVERIFY(hint->isVisible());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestWindowLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_layout.moc"
