// "Серия" on its own: the dialog's choices kept in the settings and brought back, the plan they
// stand for, and the running display on a capture fed by the test.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "app/series_panel.h"
#include "app/settings.h"
#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "window_test_support.h"

class TestSeriesPanel : public QObject {
    Q_OBJECT

    template <typename T>
    static T* field(QWidget* dialog, const QString& name) {
        T* w = findByAccessibleName<T>(dialog, name);
        if (!w)
            qWarning() << "no field" << name;
        return w;
    }

private slots:
    void init() { resetSettings(); }

    // The disk a series takes, by what it keeps; a series until stopped per hour.
    void diskEstimate() {
        Settings::Series s;
        s.intervalSeconds = 60;
        s.limit = 0;
        s.count = 10;
        s.output = 0;  // photos
        const QSize size(1000, 1000);
        QCOMPARE(SeriesDialog::estimatedBytes(s, size), qint64(10) * 1500000);
        s.output = 1;  // video
        QCOMPARE(SeriesDialog::estimatedBytes(s, size), qint64(10) * 100000);
        s.output = 2;  // both
        QCOMPARE(SeriesDialog::estimatedBytes(s, size), qint64(10) * 1600000);
        s.limit = 2;  // until stopped: an hour of shots a minute apart
        QCOMPARE(SeriesDialog::estimatedBytes(s, size), qint64(60) * 1600000);
        QCOMPARE(SeriesDialog::estimatedBytes(s, QSize()), qint64(0));
    }

    // The plan each choice stands for, kept within 1 s … 1 h.
    void plans() {
        Settings::Series s;
        s.intervalSeconds = 5000;
        s.limit = 1;
        s.durationSeconds = 7200;
        TimeLapseSchedule::Plan p = SeriesDialog::plan(s);
        QCOMPARE(p.intervalMs, 3600 * 1000);
        QCOMPARE(p.limit, TimeLapseSchedule::Limit::Duration);
        QCOMPARE(p.durationMs, 7200 * 1000);
        s.limit = 2;
        QCOMPARE(SeriesDialog::plan(s).limit, TimeLapseSchedule::Limit::UntilStopped);
        s.limit = 0;
        s.count = 0;
        s.intervalSeconds = 0;
        p = SeriesDialog::plan(s);
        QCOMPARE(p.limit, TimeLapseSchedule::Limit::Count);
        QCOMPARE(p.count, 1);
        QCOMPARE(p.intervalMs, 1000);
    }

    // The choices of the dialog are stored when a series starts and come back the next time,
    // in the unit they were given in; the series' folder lies in the photo folder, and the
    // panel shows its progress until it ends.
    void choicesKeptAndProgressShown() {
        QTemporaryDir photos;
        Capture capture;
        Settings settings;
        TimeLapse series(capture);
        SeriesPanel panel(series, capture, settings, [&photos] { return photos.path(); });
        panel.resize(700, 60);  // room for the whole status
        panel.show();
        auto* button = panel.findChild<QPushButton*>(QStringLiteral("seriesButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Серия"));
        QVERIFY(!button->isEnabled());  // nothing to take shots of yet

        capture.startWithoutCamera(QStringLiteral("Тесса"));
        QVERIFY(CaptureFeed::push(capture, QImage(64, 48, QImage::Format_RGB32)));
        QTRY_VERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        SeriesDialog* dialog = panel.dialog();
        QTRY_VERIFY(dialog->isVisible());
        field<QSpinBox>(dialog, QStringLiteral("Интервал между снимками"))->setValue(2);
        field<QComboBox>(dialog, QStringLiteral("Единица интервала"))->setCurrentIndex(1);
        field<QComboBox>(dialog, QStringLiteral("Окончание серии"))->setCurrentIndex(0);
        field<QSpinBox>(dialog, QStringLiteral("Число снимков"))->setValue(30);
        field<QComboBox>(dialog, QStringLiteral("Что сохранять"))->setCurrentIndex(0);
        auto* summary = dialog->findChild<QLabel*>(QStringLiteral("seriesSummary"));
        QCOMPARE(summary->text(),
                 QStringLiteral("Снимок каждые 2 мин, всего 30, последний через 58 мин."));
        // Before the start: where the series goes and about what it takes on the disk (30
        // photos of 64 × 48 at one and a half bytes a pixel).
        auto* target = dialog->findChild<QLabel*>(QStringLiteral("seriesTarget"));
        QVERIFY(target->isVisible());
        QCOMPARE(target->text(), QStringLiteral("Папка: %1 (в ней будет папка серии).\nНа диске "
                                                "займёт около %2.")
                                     .arg(photos.path(), QStringLiteral("135 КБ")));
        QSignalSpy messages(&panel, &SeriesPanel::message);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("startSeries")),
                          Qt::LeftButton);
        QVERIFY(panel.series().isRunning());
        QCOMPARE(button->text(), QStringLiteral("Стоп серии"));
        QCOMPARE(QFileInfo(panel.series().folder()).path(), photos.path());
        QVERIFY(messages.first().at(0).toString().startsWith(
            QStringLiteral("Серия началась: снимок каждые 2 мин. Папка: ")));
        auto* status = panel.findChild<QLabel*>(QStringLiteral("seriesStatus"));
        QVERIFY(status->isVisible());
        const QStringList lines = status->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Снято 1 из 30 · ")), qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith(QStringLiteral(" КБ")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Следующий через 2:00 · конец ≈ ")) ||
                     lines[1].startsWith(QStringLiteral("Следующий через 1:59 · конец ≈ ")),
                 qPrintable(lines[1]));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!panel.series().isRunning());
        QCOMPARE(button->text(), QStringLiteral("Серия"));
        QTRY_VERIFY(!status->isVisible());  // once the last photo is written
        QCOMPARE(
            messages.last().at(0).toString(),
            QStringLiteral("Серия завершена: снято 1. Папка: %1").arg(panel.series().folder()));

        const Settings::Series kept = Settings().series();
        QCOMPARE(kept.intervalSeconds, 120);
        QCOMPARE(kept.limit, 0);
        QCOMPARE(kept.count, 30);
        QCOMPARE(kept.output, 0);
        QCOMPARE(appSettings().value(QStringLiteral("seriesInterval")).toInt(), 120);

        // A fresh panel (the next start of the program) offers the same.
        SeriesPanel again(series, capture, settings, [&photos] { return photos.path(); });
        again.show();
        QTest::mouseClick(again.findChild<QPushButton*>(QStringLiteral("seriesButton")),
                          Qt::LeftButton);
        QCOMPARE(
            field<QSpinBox>(again.dialog(), QStringLiteral("Интервал между снимками"))->value(), 2);
        QCOMPARE(
            field<QComboBox>(again.dialog(), QStringLiteral("Единица интервала"))->currentIndex(),
            1);
        QCOMPARE(field<QSpinBox>(again.dialog(), QStringLiteral("Число снимков"))->value(), 30);
        again.dialog()->reject();
        capture.stop();
    }
};

QTEST_MAIN(TestSeriesPanel)
#include "tst_series_panel.moc"
