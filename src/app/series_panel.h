#pragma once

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "app/settings.h"
#include "series/time_lapse.h"

class Capture;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The choices of a time-lapse series: interval, how it ends, what it makes.
class QBoxLayout;

class SeriesDialog : public QDialog {
    Q_OBJECT
public:
    explicit SeriesDialog(QWidget* parent = nullptr);

    void setChoice(const Settings::Series& series);
    Settings::Series choice() const;
    // Where the series will go and the camera's frame size, for the dialog's folder line and
    // its estimate of the disk the series takes.
    void setTarget(const QString& folder, const QSize& frameSize);
    // About how many bytes a series takes: per photo and per video frame of `frameSize`; for a
    // series until stopped, per hour.
    static qint64 estimatedBytes(const Settings::Series& series, const QSize& frameSize);
    // The plan a choice stands for, within its bounds.
    static TimeLapseSchedule::Plan plan(const Settings::Series& series);

private:
    void updateState();

    QSpinBox* interval = nullptr;
    QComboBox* intervalUnit = nullptr;
    QComboBox* limit = nullptr;
    QSpinBox* count = nullptr;
    QSpinBox* duration = nullptr;
    QComboBox* durationUnit = nullptr;
    QComboBox* output = nullptr;
    QSpinBox* rate = nullptr;
    QLabel* summary = nullptr;
    QLabel* target = nullptr;
    QString folder;
    QSize frameSize;
};

// "Серия" in the action row: starts a time-lapse series with the last choices, and shows the
// running one (next shot, shots taken, estimated end, disk use) until it is stopped.
class SeriesPanel : public QWidget {
    Q_OBJECT
public:
    SeriesPanel(TimeLapse& series, Capture& capture, Settings& settings,
                std::function<QString()> photoDir, QWidget* parent = nullptr);

    TimeLapse& series() { return timeLapse; }
    SeriesDialog* dialog() const { return choices; }
    // Shown while a series runs.
    QString statusText() const;
    // The same shortened to lines of at most `width` pixels in the status' font: the less
    // important parts go first (the skipped count, the words), the estimated end stays; the
    // whole text is in the tooltip.
    QString fittedStatusText(int width, bool* fits = nullptr) const;

signals:
    void message(const QString& text, bool error);
    // The series' camera is gone: connect it again if it is there.
    void reconnectWanted();

private:
    void clicked();
    void begin();
    void refresh();
    void resizeEvent(QResizeEvent* event) override;
    QStringList statusVariants() const;

    Capture& capture;
    Settings& settings;
    std::function<QString()> photoDir;
    TimeLapse& timeLapse;
    QPushButton* button = nullptr;
    QLabel* status = nullptr;
    QBoxLayout* row = nullptr;
    SeriesDialog* choices = nullptr;
    QTimer ticker;
};
