#pragma once

#include "search/search_camera.h"

#include <QImage>
#include <QObject>

// Stands in for the live capture: the test sets what a search would read from it.
class FakeCamera : public QObject {
    Q_OBJECT

public:
    bool ready = true;
    QImage image;
    quint64 generation = 0;

    SearchCamera view() {
        SearchCamera camera;
        camera.notifier = this;
        camera.ready = [this] { return ready; };
        camera.frame = [this] { return image; };
        camera.generation = [this] { return generation; };
        return camera;
    }

    // What the capture does when a session ends.
    void stop() {
        ready = false;
        ++generation;
        emit liveChanged(false);
    }

signals:
    void liveChanged(bool live);
};
