// What a keyboard user and a screen reader meet in every window: form labels bound to their
// fields, Tab reaching every control in the order the eye reads them, a visible focus, and a tick
// in a ticked check box. The real program read through AT-SPI is atspi_read.py beside this file.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/series_panel.h"
#include "app/settings_dialog.h"
#include "app/sidebar.h"
#include "app/window.h"
#include "app/window_style.h"
#include "camera_controls/camera_panel.h"
#include "camera_controls/fake_camera_backend.h"
#include "capture/preview.h"
#include "help/manual_dialog.h"
#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_style.h"
#include "share/broadcast.h"
#include "share/broadcast_dialog.h"
#include "share/share_service.h"
#include "share/share_window.h"
#include "stacking/stacking_dialog.h"
#ifdef TESSA_HAS_PANORAMA
#include "panorama/panorama_dialog.h"
#endif

namespace {

using P = CameraProperty;

MeasurementFrame usbFrame() {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(200, 210, 205));
    return {image, QStringLiteral("usb"), false};
}

CameraControls panelControls() {
    CameraControl whiteBalance = makeControl(P::WhiteBalance, 2800, 6500, 10, 4600, 4600);
    whiteBalance.autoAvailable = true;
    whiteBalance.automatic = true;
    CameraControl mains = makeControl(P::PowerLineFrequency, 0, 2, 1, 1, 1);
    mains.label = QStringLiteral("Частота сети");
    mains.type = CameraControl::Type::Menu;
    mains.menu = {
        {0, QStringLiteral("Выкл.")}, {1, QStringLiteral("50 Гц")}, {2, QStringLiteral("60 Гц")}};
    return {makeControl(P::Brightness, 0, 255, 1, 128, 128),
            makeControl(P::Contrast, 0, 64, 1, 32, 32), whiteBalance, mains};
}

// The camera panel as the program shows it: over an image widget that carries the main window's
// sheet, all rows shown.
struct PanelHost {
    QWidget host;
    CameraPanel* panel = nullptr;

    PanelHost() {
        host.setStyleSheet(windowStyleSheet());
        host.resize(900, 700);
        auto backend = std::make_unique<FakeCameraBackend>();
        backend->camera = panelControls();
        panel = new CameraPanel(&host, std::move(backend));
        panel->setDevice("/dev/video0", QStringLiteral("USB Microscope"));
        host.show();
        panel->show();
        panel->findChild<QPushButton*>(QStringLiteral("moreCameraControls"))->click();
    }
};

// The image page, as the first frame shows it (without a frame the window keeps the guide).
void showImagePage(Window& w) {
    QWidget* image = w.findChild<Preview*>();
    qobject_cast<QStackedWidget*>(image->parentWidget())->setCurrentWidget(image);
}

bool activate(QWidget* window) {
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible())
            other->hide();
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) &&
           QTest::qWaitFor([&] { return QApplication::activeWindow() == window; });
}

// The widgets under w as a reader meets them: a layout's items in their order (a row left to
// right, a column top to bottom), and widgets no layout places (a floating panel, a tab widget's
// bar and pages, a scroll area's content) by where they are on screen.
void readingOrder(QWidget* w, QList<QWidget*>& out);

void readingOrder(QLayout* layout, QList<QWidget*>& out, QSet<QWidget*>& placed) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget()) {
            placed << child;
            readingOrder(child, out);
        } else if (QLayout* inner = item->layout()) {
            readingOrder(inner, out, placed);
        }
    }
}

void readingOrder(QWidget* w, QList<QWidget*>& out) {
    out << w;
    QSet<QWidget*> placed;
    if (w->layout())
        readingOrder(w->layout(), out, placed);
    QList<QWidget*> rest;
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && !child->isWindow() && !placed.contains(child))
            rest << child;
    }
    std::stable_sort(rest.begin(), rest.end(), [](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(a->window(), QPoint()), pb = b->mapTo(b->window(), QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (QWidget* child : std::as_const(rest))
        readingOrder(child, out);
}

// What Tab must stop at: shown, enabled, taking focus by Tab, not standing in for another
// widget; of an exclusive group of buttons only the checked one (arrows move within the group).
bool tabStop(QWidget* w) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(w->window()) || !w->isEnabled() ||
        w->focusProxy())
        return false;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        const bool exclusive =
            button->autoExclusive() || (button->group() && button->group()->exclusive());
        if (button->isCheckable() && exclusive && !button->isChecked())
            return false;
    }
    return true;
}

QString describe(QWidget* w) {
    QString name;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w))
        name = iface->text(QAccessible::Name);
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), name);
}

// Presses Tab until the focus comes round, from whatever has it first. A text browser keeps the
// focus while Tab walks its links, then lets it go on.
QList<QWidget*> tabRound(QWidget* window) {
    QList<QWidget*> stops;
    for (int i = 0; i < 500; ++i) {
        QWidget* current = QApplication::focusWidget();
        QTest::keyClick(current ? current : window, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now && !stops.isEmpty() && now == stops.last() && qobject_cast<QTextBrowser*>(now))
            continue;
        if (!now || stops.contains(now))
            break;
        stops << now;
    }
    return stops;
}

// The labels a screen reader gives the field: those that name it as their buddy.
QStringList labelsOf(QWidget* field) {
    QStringList texts;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(field);
    if (!iface)
        return texts;
    const auto relations = iface->relations(QAccessible::Label);
    for (const auto& relation : relations)
        texts << relation.first->text(QAccessible::Name);
    return texts;
}

QWidget* byName(QWidget* root, const QString& name) {
    if (QWidget* w = root->findChild<QWidget*>(name))
        return w;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->accessibleName() == name)
            return w;
    return nullptr;
}

int near(const QImage& image, QRect area, QColor colour, int tolerance = 40) {
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                tolerance)
                ++count;
        }
    return count;
}

using Scene = std::function<void(const std::function<void(QWidget* window)>&)>;

}  // namespace

Q_DECLARE_METATYPE(Scene)

class TestKeyboardAccess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false); }

    void labelsNameTheirFields_data();
    void labelsNameTheirFields();
    void tabFollowsReadingOrder_data();
    void tabFollowsReadingOrder();
    void focusIsVisible_data();
    void focusIsVisible();
    void tickedBoxShowsATick();
    void everyWindowByKeyboard_data();
    void everyWindowByKeyboard();
    void returnPressesTheDefault_data();
    void returnPressesTheDefault();
    void escapeOutsideFullScreenIsTheWidgets();
    void sliderSpeaksTheControlsValue();
    void decorativePictureIsHidden();
};

// Each scene builds a window, hands it over, and takes it down afterwards.
void TestKeyboardAccess::labelsNameTheirFields_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");

    const Scene settings = [](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        use(w.findChild<SettingsDialog*>());
    };
    QTest::newRow("camera list") << settings << "USB-камера"
                                 << "Камера";
    QTest::newRow("image mode") << settings << "Режим изображения"
                                << "Качество изображения";
    QTest::newRow("search engine") << settings << "Поисковик"
                                   << "Поиск «Что я вижу в микроскоп?»";

    const Scene measurement = [](const auto& use) {
        CalibrationStore store;
        MeasurementDialog dialog(store, {}, usbFrame(), QString(), 4);
        use(&dialog);
    };
    QTest::newRow("measurement objective") << measurement << "measurementObjective"
                                           << "Объектив:";

    const Scene wizard = [](const auto& use) {
        CalibrationStore store;
        CalibrationWizard dialog(store, {}, 4);
        use(&dialog);
    };
    QTest::newRow("objective count") << wizard << "objectiveCount"
                                     << "Количество:";
    for (int i = 1; i <= 5; ++i)
        QTest::addRow("objective slot %d", i) << wizard << QStringLiteral("objectiveSlot%1").arg(i)
                                              << QStringLiteral("Объектив %1:").arg(i);
    QTest::newRow("reference length") << wizard << "referenceLength"
                                      << "Расстояние между точками:";
    QTest::newRow("reference units") << wizard << "referenceUnits"
                                     << "Единица расстояния";

    const Scene series = [](const auto& use) {
        SeriesDialog dialog;
        use(&dialog);
    };
    QTest::newRow("series interval") << series << "Интервал между снимками"
                                     << "Снимок каждые";
    QTest::newRow("series end") << series << "Окончание серии"
                                << "Закончить";
    QTest::newRow("series count") << series << "Число снимков"
                                  << "Снимков";
    QTest::newRow("series duration") << series << "Продолжительность серии"
                                     << "Продолжительность";
    QTest::newRow("series output") << series << "Что сохранять"
                                   << "Сохранять";
    QTest::newRow("series rate") << series << "Скорость видео серии"
                                 << "Видео";
    // Lists named only by their entry ("с", "ч") get a label a reader finds.
    QTest::newRow("series interval unit") << series << "Единица интервала"
                                          << "Единица интервала";
    QTest::newRow("series duration unit") << series << "Единица продолжительности"
                                          << "Единица продолжительности";
    QTest::newRow("main window objective") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        use(&w);
    }) << "viewObjective"
                                           << "Объектив";

    QTest::newRow("manual text size") << Scene([](const auto& use) {
        ManualDialog dialog;
        use(&dialog);
    }) << "Размер текста инструкции"
                                      << "Размер текста инструкции";

    const Scene panel = [](const auto& use) {
        PanelHost h;
        use(&h.host);
    };
    QTest::newRow("panel brightness") << panel << "cameraValue_0"
                                      << "Яркость";
    QTest::newRow("panel white balance") << panel << "cameraValue_5"
                                         << "Баланс белого";
    QTest::newRow("panel menu") << panel << "cameraMenu_11"
                                << "Частота сети";
}

void TestKeyboardAccess::labelsNameTheirFields() {
    QFETCH(Scene, scene);
    QFETCH(QString, field);
    QFETCH(QString, label);
    scene([&](QWidget* window) {
        QWidget* w = byName(window, field);
        QVERIFY2(w, qPrintable(field));
        // A field in a titled group box is labelled by the title as well.
        QVERIFY2(labelsOf(w).contains(label), qPrintable(labelsOf(w).join(QLatin1String(" | "))));
    });
}

void TestKeyboardAccess::tabFollowsReadingOrder_data() {
    QTest::addColumn<Scene>("scene");

    QTest::newRow("main window, guide") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        w.resize(1240, 900);  // tall enough for the tip card
        use(&w);
    });
    QTest::newRow("main window, camera panel") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        w.resize(1240, 900);
        showImagePage(w);
        auto* camera = w.findChild<QAbstractButton*>(QStringLiteral("cameraControlsButton"));
        camera->setEnabled(true);
        camera->setChecked(true);
        use(&w);
    });
    for (int tab = 0; tab < 3; ++tab)
        QTest::addRow("settings, tab %d", tab) << Scene([tab](const auto& use) {
            Workbench bench(false);
            Window w(bench);
            auto* settings = w.findChild<SettingsDialog*>();
            settings->findChild<QTabWidget*>()->setCurrentIndex(tab);
            use(settings);
        });
    QTest::newRow("measurement window") << Scene([](const auto& use) {
        CalibrationStore store;
        MeasurementDialog dialog(store, {}, usbFrame(), QString(), 4);
        use(&dialog);
    });
    QTest::newRow("calibration wizard, first page") << Scene([](const auto& use) {
        CalibrationStore store;
        CalibrationWizard dialog(store, {}, 4);
        use(&dialog);
    });
    QTest::newRow("camera panel") << Scene([](const auto& use) {
        PanelHost h;
        use(&h.host);
    });
    // Every field enabled: a series until stopped would leave the count out.
    QTest::newRow("series") << Scene([](const auto& use) {
        SeriesDialog dialog;
        Settings::Series choice;
        choice.limit = 1;
        choice.output = 2;
        dialog.setChoice(choice);
        use(&dialog);
    });
}

void TestKeyboardAccess::tabFollowsReadingOrder() {
    QFETCH(Scene, scene);
    scene([](QWidget* window) {
        QVERIFY(activate(window));
        QList<QWidget*> order;
        readingOrder(window, order);
        QList<QWidget*> expected;
        for (QWidget* w : std::as_const(order))
            if (tabStop(w))
                expected << w;
        QVERIFY(expected.size() >= 3);

        const QList<QWidget*> stops = tabRound(window);
        QStringList met, wanted;
        for (QWidget* w : stops)
            met << describe(w);
        for (QWidget* w : std::as_const(expected))
            wanted << describe(w);
        const QString both =
            QStringLiteral("\nmet:    %1\nwanted: %2")
                .arg(met.join(QLatin1String(", ")), wanted.join(QLatin1String(", ")));
        QVERIFY2(stops.size() == expected.size(), qPrintable(both));
        // Tab goes round: read from the stop that comes first, it must meet them in order.
        const qsizetype first = stops.indexOf(expected.first());
        QVERIFY2(first >= 0, qPrintable(both));
        QList<QWidget*> fromFirst = stops.mid(first) + stops.mid(0, first);
        QVERIFY2(fromFirst == expected, qPrintable(both));
    });
}

// A focused control shows a ring of the focus colour where it had none, and keeps its size.
void TestKeyboardAccess::focusIsVisible_data() {
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("ring");

    const QColor home(0x2b, 0x74, 0x65), homeOnRed(0x24, 0x3b, 0x41);
    const QColor measuring(0x25, 0x83, 0x6e), measuringOnRed(0x26, 0x3e, 0x42);
    const QColor panel(0x2d, 0x65, 0x55);
    for (const char* kind : {"button", "flat", "tool", "combo", "check"})
        QTest::addRow("main window, %s", kind) << "window" << kind << home;
    QTest::newRow("main window, primary") << "window"
                                          << "primary" << homeOnRed;
    for (const char* kind : {"button", "checked", "combo", "spin"})
        QTest::addRow("measuring windows, %s", kind) << "measurement" << kind << measuring;
    QTest::newRow("measuring windows, primary") << "measurement"
                                                << "primary" << measuringOnRed;
    for (const char* kind : {"button", "spin", "check"})
        QTest::addRow("camera panel, %s", kind) << "panel" << kind << panel;
    // The slider's handle turns hollow: white inside the ring.
    QTest::newRow("camera panel, slider") << "panel"
                                          << "slider" << QColor(Qt::white);
}

void TestKeyboardAccess::focusIsVisible() {
    QFETCH(QString, sheet);
    QFETCH(QString, kind);
    QFETCH(QColor, ring);

    // The camera panel's own sheet comes on top of the window's, as in the program: its real
    // rows are used.
    PanelHost panel;
    QDialog dialog;
    QWidget* window = &dialog;
    QWidget* target = nullptr;
    if (sheet == QLatin1String("panel")) {
        window = &panel.host;
        const QHash<QString, QString> names = {{"button", "moreCameraControls"},
                                               {"spin", "cameraValue_0"},
                                               {"slider", "cameraSlider_0"},
                                               {"check", "cameraAuto_5"}};
        target = panel.panel->findChild<QWidget*>(names.value(kind));
    } else {
        dialog.setStyleSheet(sheet == QLatin1String("measurement") ? measurementStyleSheet()
                                                                   : windowStyleSheet());
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QPushButton(QStringLiteral("До")));
        if (kind == QLatin1String("combo")) {
            auto* combo = new QComboBox;
            combo->addItem(QStringLiteral("4×"));
            target = combo;
        } else if (kind == QLatin1String("spin")) {
            target = new QSpinBox;
        } else if (kind == QLatin1String("check")) {
            target = new QCheckBox(QStringLiteral("Начинать просмотр"));
        } else if (kind == QLatin1String("tool")) {
            auto* tool = new QToolButton;
            tool->setText(QStringLiteral("›"));
            tool->setFixedSize(40, 40);
            target = tool;
        } else {
            auto* button = new QPushButton(QStringLiteral("Калибровка"));
            button->setFlat(kind == QLatin1String("flat"));
            button->setCheckable(kind == QLatin1String("checked"));
            button->setChecked(kind == QLatin1String("checked"));
            if (kind == QLatin1String("primary"))
                button->setObjectName(QStringLiteral("primary"));
            target = button;
        }
        layout->addWidget(target);
        dialog.resize(320, 200);
    }
    QVERIFY(target);
    QVERIFY(activate(window));

    const QSize size = target->size();
    const QImage plain = target->grab().toImage();
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    const QImage focused = target->grab().toImage();
    QCOMPARE(target->size(), size);
    const int gained = near(focused, focused.rect(), ring) - near(plain, plain.rect(), ring);
    // A ring round the widget, a check box's label or a slider's handle: at least half its
    // outline.
    const bool small = kind == QLatin1String("check") || kind == QLatin1String("slider");
    const int minimum = small ? 20 : size.width() + size.height();
    QVERIFY2(
        gained >= minimum,
        qPrintable(QStringLiteral("%1 ring pixels gained, %2 wanted").arg(gained).arg(minimum)));
}

// The box of a ticked check box holds its fill and, over it, the white tick; an unticked box
// holds neither. The camera panel's own sheet gives the box its colours, the window's the tick.
void TestKeyboardAccess::tickedBoxShowsATick() {
    if (!QImageReader::supportedImageFormats().contains("svg"))
        QSKIP("Qt's SVG image format plugin is not installed");
    const auto check = [](QCheckBox* box, QColor fill) {
        QVERIFY(box && box->isVisible());
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        for (bool ticked : {true, false}) {
            {
                const QSignalBlocker quiet(box);
                box->setChecked(ticked);
            }
            const QImage image = box->grab().toImage();
            const int filled = near(image, indicator, fill);
            const int tick = near(image, indicator.adjusted(2, 2, -2, -2), Qt::white, 60);
            const QString counts = QStringLiteral("%1 ticked=%2: fill %3, tick %4")
                                       .arg(box->text())
                                       .arg(ticked)
                                       .arg(filled)
                                       .arg(tick);
            if (ticked)
                QVERIFY2(filled >= 20 && tick >= 6, qPrintable(counts));
            else
                QVERIFY2(filled == 0, qPrintable(counts));
        }
    };
    {
        PanelHost h;
        QVERIFY(activate(&h.host));
        check(h.panel->findChild<QCheckBox*>(QStringLiteral("cameraAuto_5")),
              QColor(0x39, 0x77, 0x63));
    }
    Workbench bench(false);
    Window w(bench);
    auto* settings = w.findChild<SettingsDialog*>();
    QVERIFY(activate(settings));
    // A box on the page the dialog opens on.
    QCheckBox* shown = nullptr;
    for (QCheckBox* box : settings->findChildren<QCheckBox*>())
        if (!shown && box->isVisible())
            shown = box;
    check(shown, QColor(0x2b, 0x74, 0x65));
}

// Every window and dialog by keyboard alone: Tab comes round through every control it shows,
// each with a name to read, and Escape closes a dialog from wherever the focus is.
void TestKeyboardAccess::everyWindowByKeyboard_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<bool>("dialog");  // closed by Escape

    const auto settings = [](int tab, bool listsOff) {
        return Scene([tab, listsOff](const auto& use) {
            Workbench bench(false);
            Window w(bench);
            auto* dialog = w.findChild<SettingsDialog*>();
            // A recording or a series turns the camera lists off.
            if (listsOff)
                dialog->setCameraListsEnabled(false, QStringLiteral("Во время записи"));
            dialog->findChild<QTabWidget*>()->setCurrentIndex(tab);
            use(dialog);
        });
    };
    QTest::newRow("main window, guide") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        w.resize(1240, 900);
        use(&w);
    }) << false;
    QTest::newRow("main window, image") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        w.resize(1240, 900);
        showImagePage(w);
        use(&w);
    }) << false;
    for (int tab = 0; tab < 3; ++tab)
        QTest::addRow("settings, tab %d", tab) << settings(tab, false) << true;
    QTest::newRow("settings, lists off") << settings(0, true) << true;
    QTest::newRow("series") << Scene([](const auto& use) {
        SeriesDialog dialog;
        use(&dialog);
    }) << true;
    QTest::newRow("measuring window") << Scene([](const auto& use) {
        CalibrationStore store;
        MeasurementDialog dialog(store, {}, usbFrame(), QString(), 4);
        use(&dialog);
    }) << true;
    QTest::newRow("calibration wizard") << Scene([](const auto& use) {
        CalibrationStore store;
        CalibrationWizard dialog(store, {}, 4);
        use(&dialog);
    }) << true;
    QTest::newRow("stacking") << Scene([](const auto& use) {
        Workbench bench(false);
        StackingDialog dialog(bench.capture(), std::make_unique<FakeCameraBackend>(), "/dev/video0",
                              {}, nullptr);
        use(&dialog);
    }) << true;
    QTest::newRow("manual") << Scene([](const auto& use) {
        ManualDialog dialog;
        use(&dialog);
    }) << true;
#ifdef TESSA_HAS_PANORAMA
    QTest::newRow("panorama") << Scene([](const auto& use) {
        Workbench bench(false);
        PanoramaDialog dialog(bench.capture());
        use(&dialog);
    }) << true;
#endif
    // The projector's window: Escape closes it and the sharing goes on.
    QTest::newRow("share window") << Scene([](const auto& use) {
        ShareService service;
        ShareWindow window(service);
        QString error;
        // A real server on loopback; the window takes the next free port when this one is taken.
        QVERIFY2(window.begin(0, &error), qPrintable(error));
        use(&window);
        QVERIFY(service.isRunning());
    }) << true;
    QTest::newRow("broadcast") << Scene([](const auto& use) {
        ShareService service;
        BroadcastDialog dialog(service.broadcast());
        use(&dialog);
    }) << true;
    QTest::newRow("camera panel") << Scene([](const auto& use) {
        PanelHost h;
        use(&h.host);
    }) << false;
}

void TestKeyboardAccess::everyWindowByKeyboard() {
    QFETCH(Scene, scene);
    QFETCH(bool, dialog);
    scene([dialog](QWidget* window) {
        QVERIFY(activate(window));
        QList<QWidget*> order;
        readingOrder(window, order);
        QSet<QWidget*> expected;
        for (QWidget* w : std::as_const(order))
            if (tabStop(w))
                expected << w;
        const QList<QWidget*> stops = tabRound(window);
        QStringList met, missed, unnamed;
        for (QWidget* w : stops) {
            met << describe(w);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty())
                unnamed << describe(w);
        }
        for (QWidget* w : std::as_const(expected))
            if (!stops.contains(w))
                missed << describe(w);
        const QString what =
            QStringLiteral("\nmet: %1\nmissed: %2\nunnamed: %3")
                .arg(met.join(QLatin1String(", ")), missed.join(QLatin1String(", ")),
                     unnamed.join(QLatin1String(", ")));
        QVERIFY2(!expected.isEmpty(), qPrintable(what));
        QVERIFY2(QSet<QWidget*>(stops.begin(), stops.end()) == expected, qPrintable(what));
        QVERIFY2(unnamed.isEmpty(), qPrintable(what));
        if (!dialog)
            return;
        // From the last stop Tab reached and from the first.
        for (QWidget* from : {stops.last(), stops.first()}) {
            window->show();
            QVERIFY(activate(window));
            from->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(from->hasFocus());
            QTest::keyClick(from, Qt::Key_Escape);
            QVERIFY2(!window->isVisible(), qPrintable(describe(from)));
        }
    });
}

// Return in a field presses the dialog's default button, not the first button in it.
void TestKeyboardAccess::returnPressesTheDefault_data() {
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("field");
    QTest::newRow("settings, check box") << Scene([](const auto& use) {
        Workbench bench(false);
        Window w(bench);
        use(w.findChild<SettingsDialog*>());
    }) << "Начинать просмотр при подключении Тессы";
    QTest::newRow("series, interval") << Scene([](const auto& use) {
        SeriesDialog dialog;
        use(&dialog);
    }) << "Интервал между снимками";
}

void TestKeyboardAccess::returnPressesTheDefault() {
    QFETCH(Scene, scene);
    QFETCH(QString, field);
    scene([&](QWidget* window) {
        auto* dialog = qobject_cast<QDialog*>(window);
        QVERIFY(dialog && activate(dialog));
        QWidget* w = byName(dialog, field);
        if (!w)
            for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
                if (b->text() == field)
                    w = b;
        QVERIFY2(w, qPrintable(field));
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    });
}

// Outside full screen the main window leaves Escape to the focused widget: the camera panel
// closes on it and the image gets the keyboard back. In full screen it leaves full screen.
void TestKeyboardAccess::escapeOutsideFullScreenIsTheWidgets() {
    Workbench bench(false);
    Window w(bench);
    w.resize(1240, 900);
    showImagePage(w);
    auto* camera = w.findChild<QAbstractButton*>(QStringLiteral("cameraControlsButton"));
    camera->setEnabled(true);
    camera->setChecked(true);
    QVERIFY(activate(&w));
    auto* panel = w.findChild<CameraPanel*>();
    QVERIFY(panel && panel->isVisible());
    QWidget* field = panel->findChild<QWidget*>(QStringLiteral("cameraValue_0"));
    if (!field || !field->isVisible())
        field = panel->findChild<QPushButton*>(QStringLiteral("closeCameraControls"));
    field->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
    QVERIFY(!camera->isChecked());
    QCOMPARE(QApplication::focusWidget(), panel->parentWidget());

    QTest::keyClick(&w, Qt::Key_F11);
    QTRY_VERIFY(w.isFullScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!w.isFullScreen());
}

// A slider runs over step positions; a reader hears the camera's value, and sets it as one.
void TestKeyboardAccess::sliderSpeaksTheControlsValue() {
    QWidget host;
    auto backend = std::make_unique<FakeCameraBackend>();
    backend->camera = {makeControl(P::Brightness, -64, 64, 2, 0, 0)};
    auto* panel = new CameraPanel(&host, std::move(backend));
    panel->setDevice("/dev/video0", QStringLiteral("USB Microscope"));
    host.show();
    panel->show();
    auto* slider = panel->findChild<QSlider*>(QStringLiteral("cameraSlider_0"));
    QVERIFY(slider);
    QCOMPARE(slider->value(), 32);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(slider);
    QVERIFY(iface && iface->valueInterface());
    QCOMPARE(iface->role(), QAccessible::Slider);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Яркость: ползунок"));
    QCOMPARE(iface->valueInterface()->currentValue().toInt(), 0);
    QCOMPARE(iface->valueInterface()->minimumValue().toInt(), -64);
    QCOMPARE(iface->valueInterface()->maximumValue().toInt(), 64);
    QCOMPARE(iface->valueInterface()->minimumStepSize().toInt(), 2);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("0"));
    // Off the step grid: snapped down, as a typed value is.
    iface->valueInterface()->setCurrentValue(-7);
    QCOMPARE(panel->findChild<QSpinBox*>(QStringLiteral("cameraValue_0"))->value(), -8);
    QCOMPARE(iface->valueInterface()->currentValue().toInt(), -8);
}

// The search card's magnifier says nothing the heading beside it does not.
void TestKeyboardAccess::decorativePictureIsHidden() {
    Workbench bench(false);
    Window w(bench);
    w.resize(1240, 900);
    QVERIFY(activate(&w));
    // The sidebar widened from its rail: the search card shown.
    auto* sidebar = w.findChild<Sidebar*>();
    QVERIFY(sidebar);
    if (!sidebar->isExpanded())
        sidebar->railButtons().first()->click();
    QVERIFY(sidebar->isExpanded());
    QLabel* emblem = nullptr;
    for (QLabel* label : w.findChildren<QLabel*>())
        if (label->size() == QSize(38, 38) && !label->pixmap().isNull())
            emblem = label;
    QVERIFY(emblem);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(emblem);
    QVERIFY(iface);
    QVERIFY(iface->state().invisible);
    QVERIFY(iface->text(QAccessible::Name).isEmpty());
    // The words beside it are read as ever.
    for (QLabel* label : w.findChildren<QLabel*>())
        if (label->text() == QStringLiteral("ПОИСК ПО СНИМКУ")) {
            QVERIFY(label->isVisible());
            QVERIFY(!QAccessible::queryAccessibleInterface(label)->state().invisible);
        }
}

QTEST_MAIN(TestKeyboardAccess)
#include "tst_keyboard_access.moc"
