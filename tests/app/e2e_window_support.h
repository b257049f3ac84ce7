#pragma once

// Waiting for the main window on the virtual microscope the way a user watches it: by the notice
// line, the status pill and the card.
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/window.h"
#include "window_test_support.h"

inline QLabel* noticeOf(Window& w) {
    return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
}
inline QString statusOf(Window& w) {
    return w.findChild<QLabel*>(QStringLiteral("status"))->text();
}
inline QString headingOf(Window& w) {
    return w.findChild<QLabel*>(QStringLiteral("heading"))->text();
}
inline QPushButton* connectButtonOf(Window& w) {
    return w.findChild<QPushButton*>(QStringLiteral("connectButton"));
}
inline QString journalOf(Window& w) {
    return w.findChild<QPlainTextEdit*>()->toPlainText();
}

// Waits until `done` holds; on a timeout prints what the window shows.
inline bool waitUntil(Window& w, const std::function<bool()>& done, int timeout = 15000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    qWarning().noquote() << "notice:" << noticeOf(w)->text() << "status:" << statusOf(w)
                         << "journal:\n"
                         << journalOf(w);
    return false;
}

// A picture is coming in: the status pill says so.
inline bool waitStreaming(Window& w, int timeout = 15000) {
    return waitUntil(
        w, [&w] { return statusOf(w).startsWith(QStringLiteral("● В эфире · ")); }, timeout);
}
