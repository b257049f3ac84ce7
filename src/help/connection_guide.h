#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class GuideIllustration;
class QLabel;
class QLayout;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The four-step walk-through shown in the image area until live frames arrive. It never touches
// the camera: the main window feeds it the connection state and answers its requests.
class ConnectionGuide : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionGuide(QWidget* parent = nullptr);

    // Clamped to 0 ("Кабель") .. 3 ("Просмотр").
    void setStep(int step);
    // cameraActive: a capture session was started and not stopped; imageArriving: the latest
    // frame is at most 9999 ms old. Either flag being true clears the problem text.
    void setConnectionState(bool cameraActive, bool imageArriving);
    // A failure text shown instead of the normal feedback.
    void setProblem(const QString& text);
    void refresh();
    // The action button of the current step.
    void act();

    int currentStep() const { return step; }
    QString problemText() const { return problem; }

signals:
    void checkRequested();
    void viewRequested();
    void manualRequested(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The parts of the guide, top to bottom; each wires its own widgets.
    void addHeading();
    QLayout* buildStepButtons();
    QWidget* buildStepArea();
    QWidget* buildAction();
    QLayout* buildBottomRow();

    int step = 0;
    bool cameraActive = false;
    bool imageArriving = false;
    QString problem;
    QLabel* title = nullptr;
    QLabel* text = nullptr;
    QLabel* note = nullptr;
    QLabel* feedback = nullptr;
    QPushButton* action = nullptr;
    QPushButton* next = nullptr;
    QPushButton* back = nullptr;
    QPushButton* manual = nullptr;
    QList<QToolButton*> stepButtons;
    GuideIllustration* illustration = nullptr;
    QLabel* subtitle = nullptr;
    QVBoxLayout* outerLayout = nullptr;
};
