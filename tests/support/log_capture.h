#pragma once

#include <QList>
#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstring>

// Collects the messages of one logging category (or of every one, for a null category) while it
// lives; every other message goes on to the handler installed before it (Qt Test's own). Made and
// read on the GUI thread; the messages may come from any thread.
class LogCapture {
public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char* category) : category(category) {
        instance = this;
        previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // How many lines of this type contain the fragment.
    int count(QtMsgType type, const QString& fragment) const {
        QMutexLocker hold(&mutex);
        int n = 0;
        for (const Line& line : lines)
            n += line.type == type && line.text.contains(fragment);
        return n;
    }
    bool has(QtMsgType type, const QString& fragment) const { return count(type, fragment) > 0; }
    // Everything caught, for a failure message.
    QString all() const {
        QMutexLocker hold(&mutex);
        QString text;
        for (const Line& line : lines)
            text +=
                QString::number(int(line.type)) + QLatin1Char(' ') + line.text + QLatin1Char('\n');
        return text;
    }

    // The texts caught so far.
    QStringList texts() const {
        QMutexLocker hold(&mutex);
        QStringList all;
        for (const Line& line : lines)
            all << line.text;
        return all;
    }

    QList<Line> lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (instance &&
            (!instance->category ||
             (context.category && std::strcmp(context.category, instance->category) == 0))) {
            QMutexLocker hold(&instance->mutex);
            instance->lines.append({type, text});
        } else if (previous) {
            previous(type, context, text);
        }
    }

    const char* category;
    mutable QMutex mutex;
    static inline LogCapture* instance = nullptr;
    static inline QtMessageHandler previous = nullptr;
};
