#pragma once

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>

#include "stacking/focus_merge.h"

class CameraControlBackend;
class Capture;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class StackSeries;
class StackWorker;

// "Резкость по глубине": takes a focus series from the live image, merges it off the GUI thread
// and shows the result to keep or discard.
class StackingDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        int steps = 10;
        int settleMs = 300;
    };
    // Writes the kept result; true on success, else a Russian message through *error.
    using Saver = std::function<bool(const FocusMergeResult& result, QString* error)>;

    enum class Page { Series = 0, Merging = 1, Result = 2 };

    StackingDialog(Capture& capture, std::unique_ptr<CameraControlBackend> controls,
                   const QByteArray& device, const Options& options, QWidget* parent = nullptr);
    ~StackingDialog() override;

    Saver saver;
    // The steps and settling time as the user left them.
    Options options() const;
    // Whether a result was kept.
    bool saved() const { return wasSaved; }
    Page page() const;
    StackSeries& series() { return *takeSeries; }
    StackWorker& worker() { return *merger; }
    const FocusMergeResult& result() const { return merged; }

protected:
    void reject() override;

private:
    QWidget* buildSeriesPage(const Options& options);
    QWidget* buildMergingPage();
    QWidget* buildResultPage();
    void showPage(Page page);
    void startSeries();
    void seriesFinished(const QList<QImage>& frames);
    void mergeFinished(const FocusMergeResult& result);
    void updateRange();
    static QString sameEndsTip(bool same);
    void keep();

    Capture& capture;
    StackSeries* takeSeries = nullptr;
    StackWorker* merger = nullptr;
    FocusMergeResult merged;
    bool wasSaved = false;
    int nearValue = 0;
    int farValue = 0;

    QStackedWidget* pages = nullptr;
    QLabel* explanation = nullptr;
    QSlider* focusSlider = nullptr;
    QLabel* focusValue = nullptr;
    QPushButton* nearButton = nullptr;
    QPushButton* farButton = nullptr;
    QLabel* rangeLabel = nullptr;
    QSpinBox* stepsBox = nullptr;
    QSpinBox* settleBox = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* doneButton = nullptr;
    QLabel* seriesStatus = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* resultView = nullptr;
    QLabel* resultStatus = nullptr;
};
