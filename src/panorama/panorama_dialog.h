#pragma once

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <functional>

#include "panorama/panorama.h"

class Capture;
class QLabel;
class QPushButton;

// «Панорама»: the user moves the slide by hand; the mosaic grows beside the live image, with the
// current field outlined, and says when the place on the slide is lost. «Готово» blends and
// hands the mosaic to the saver.
class PanoramaDialog : public QDialog {
    Q_OBJECT

public:
    using Saver = std::function<bool(const QImage& mosaic, QString* error)>;

    explicit PanoramaDialog(Capture& capture, QWidget* parent = nullptr);

    Saver saver;
    bool saved() const { return wasSaved; }
    const Panorama& panorama() const { return mosaic; }
    // One live frame, as the timer hands them on (tests call it directly).
    void track(const QImage& frame);

private:
    void showMosaic();
    void finish();

    Capture& capture;
    Panorama mosaic;
    QTimer ticker;
    QLabel* live = nullptr;
    QLabel* view = nullptr;
    QLabel* status = nullptr;
    QLabel* sizeLabel = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* doneButton = nullptr;
    bool wasSaved = false;
};
