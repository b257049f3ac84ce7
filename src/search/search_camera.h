#pragma once

#include <QImage>
#include <QObject>
#include <QtGlobal>
#include <functional>

// What a search reads from the live camera session. The capture provides all of it; a test can
// stand in for a camera without one.
struct SearchCamera {
    // Emits liveChanged(bool); a false one cancels a search in flight.
    QObject* notifier = nullptr;
    // A USB session is running and its latest frame is current.
    std::function<bool()> ready;
    std::function<QImage()> frame;
    // Changes with every end of a session, so an answer for an earlier session is recognised.
    std::function<quint64()> generation;
};
