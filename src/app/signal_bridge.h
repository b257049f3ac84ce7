#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (the session ends, the system shuts down), SIGHUP (the terminal closes) and SIGINT
// (Ctrl+C) as a Qt signal on the GUI thread, so that the program can close the way its window's
// close does. The handler only writes the signal's number into a pipe; everything else happens
// when the event loop reads it. A second signal of the same kind takes the system's default
// action and ends the program at once: a recording then still plays up to its last fragment.
//
// One object at a time; the destructor gives the signals their default action back.
class SignalBridge : public QObject {
    Q_OBJECT
public:
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;

    // The handlers are in place.
    bool isActive() const { return notifier != nullptr; }
    // The first signal received, 0 before any.
    int firstReceived() const { return first; }
    // Ends the process by the signal's default action.
    [[noreturn]] static void endBy(int signalNumber);

signals:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier = nullptr;
    int first = 0;
};
