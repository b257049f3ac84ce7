/*
 * Carries signals to the GUI thread through a non-blocking pipe, whose ends are file-level
 * variables because a signal handler gets no object pointer. The constructor opens the pipe and
 * its notifier before installing the handlers; onSignal writes a byte, the notifier wakes drain,
 * and drain emits received for each byte. The destructor undoes these steps in reverse.
 */
#include "app/signal_bridge.h"

#include "app/developer_log.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written by the handler, read by the GUI thread; -1 while no bridge exists.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

extern "C" void onSignal(int number) {
    // write may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds enough wake-ups; nothing else is safe to do here.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApp) << "no signal bridge: pipe2:" << strerrorname_np(errno);
        return;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalBridge::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action as the handler is entered, so a second SIGTERM
    // works even if the event loop is stuck.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

SignalBridge::~SignalBridge() {
    if (!notifier)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    const int fd = writeEnd;
    // Withdrawn before the close, so that the handler cannot write to a closed or reused
    // descriptor.
    writeEnd = -1;
    delete notifier;
    notifier = nullptr;
    ::close(fd);
    ::close(readEnd);
    readEnd = -1;
}

void SignalBridge::endBy(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);  // for a signal whose default is to be ignored
}

void SignalBridge::drain() {
    unsigned char numbers[16];
    ssize_t n;
    // Empties the pipe; the non-blocking read then fails and ends the loop.
    while ((n = ::read(readEnd, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            qCInfo(lcApp).noquote()
                << "received SIG" + QString::fromLatin1(sigabbrev_np(numbers[i]));
            if (!first)
                first = numbers[i];
            emit received(numbers[i]);
        }
    }
}
