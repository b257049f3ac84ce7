// The hand-over of the live image to the measuring windows.
#include "app/window.h"

MeasurementFrame Window::measurementFrame() const {
    MeasurementFrame frame;
    if (capture.hasCurrentFrame()) {
        frame.image = capture.latestFrame();
        frame.channel = QStringLiteral("usb");
    }
    return frame;
}
