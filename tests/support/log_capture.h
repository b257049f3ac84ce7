#pragma once

#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstring>

// Collects the messages of one logging category while it lives; every other message goes on to
// the handler installed before it (Qt Test's own). GUI thread only.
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
        int n = 0;
        for (const Line& line : lines)
            n += line.type == type && line.text.contains(fragment);
        return n;
    }
    bool has(QtMsgType type, const QString& fragment) const { return count(type, fragment) > 0; }
    // Everything caught, for a failure message.
    QString all() const {
        QString text;
        for (const Line& line : lines)
            text +=
                QString::number(int(line.type)) + QLatin1Char(' ') + line.text + QLatin1Char('\n');
        return text;
    }

    QList<Line> lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (instance && context.category && std::strcmp(context.category, instance->category) == 0)
            instance->lines.append({type, text});
        else if (previous)
            previous(type, context, text);
    }

    const char* category;
    static inline LogCapture* instance = nullptr;
    static inline QtMessageHandler previous = nullptr;
};
