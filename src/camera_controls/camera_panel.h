#pragma once

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QString>
#include <QTimer>
#include <memory>

#include "camera_controls/camera_control_backend.h"

class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The floating card of camera image parameters over the top-right corner of the live image (its
// parent). It holds the camera open only while it is visible, sends a change 70 ms after the user
// stops moving a control and re-reads the camera every 1.2 s without fighting the user.
class CameraPanel : public QFrame {
    Q_OBJECT

public:
    // The parent is the widget the panel floats over. Without a backend the panel talks to the
    // camera through NativeCameraControls.
    explicit CameraPanel(QWidget* parent = nullptr,
                         std::unique_ptr<CameraControlBackend> backend = nullptr);
    ~CameraPanel() override;

    // The live camera changed; an empty id means there is none.
    void setDevice(const QByteArray& id, const QString& name);

    // One tick of the 1.2 s re-read; public so the re-read can be driven without waiting.
    void periodicRefresh();

signals:
    // The user closed the panel with its own close button or Escape (the panel is already
    // hidden).
    void dismissed();
    // The camera took a change the user made: the control's V4L2 id, its value and whether its
    // automatic mode is now on.
    void controlChanged(quint32 id, int value, bool automatic);
    // "По умолчанию" put the camera back to its own defaults.
    void defaultsRestored();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void dismiss();
    struct Row;
    using RowPointer = std::shared_ptr<Row>;

    // The parts of the card, top to bottom.
    QLayout* buildHeader();
    QWidget* buildStatusLabel();
    QWidget* buildScrollArea();
    QWidget* buildFooter();

    void load();
    void buildRows();
    RowPointer buildRow(const CameraControl& control);
    void connectRow(const RowPointer& row);
    void clearRows();
    void updateValues();
    void apply(const RowPointer& row, int value, bool automatic);
    void resetDefaults();
    void positionPanel();
    // What the header, rows and footer take at this width, without scrolling.
    int naturalHeight(int width) const;
    void toggleExpanded();
    void applyRowVisibility();
    bool write(const CameraControl& control, int value, bool automatic, QString* error);

    std::unique_ptr<CameraControlBackend> backend;
    QByteArray deviceId;
    QString deviceName;
    QLabel* statusLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QWidget* footer = nullptr;
    QPushButton* moreButton = nullptr;
    QPushButton* resetButton = nullptr;
    QList<RowPointer> rows;
    QTimer refreshTimer;
    bool expanded = false;
    bool loaded = false;
    bool errorShown = false;
};
