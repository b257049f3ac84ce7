/*
 * Collects messages of the "tessa." categories in a bounded ring in memory and forwards to the
 * previous Qt handler only those the logging rules let through. The category filter records the
 * rules' verdict and then switches every type on; the message handler looks that verdict up for
 * each message. Both work on one shared Ring, as do the functions that read and clear it.
 */
#include "app/developer_log.h"

#include <QHash>
#include <QMutex>
#include <QTime>
#include <deque>

Q_LOGGING_CATEGORY(lcApp, "tessa.app")

namespace {

constexpr int kMaxMessage = 600;

struct Ring {
    // Guards lines and console, since messages may come from several threads. The two previous
    // pointers are read without it.
    QMutex mutex;
    std::deque<QString> lines;
    // Which message types the logging rules let through to the console, per category: our
    // filter enables every type so the ring sees them all, and remembers the rules' verdict here.
    QHash<QString, quint8> console;
    QLoggingCategory::CategoryFilter previousFilter = nullptr;
    QtMessageHandler previousHandler = nullptr;
};

Ring& ring() {
    static Ring r;
    return r;
}

bool ours(const char* category) {
    return category && qstrncmp(category, "tessa.", 6) == 0;
}

// The values must match the mask built in filter. Fatal shares the bit of critical because only
// four switches are recorded there.
quint8 bit(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return 1;
        case QtInfoMsg:
            return 2;
        case QtWarningMsg:
            return 4;
        case QtCriticalMsg:
        case QtFatalMsg:
            return 8;
    }
    return 8;
}

const char* levelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "critical";
        case QtFatalMsg:
            return "fatal";
    }
    return "?";
}

// Called by Qt under its registry lock, for every category when it is made and whenever the
// rules change.
void filter(QLoggingCategory* category) {
    Ring& r = ring();
    // Runs first because it applies the rules: the switches read below must show their verdict,
    // not the "all on" left by an earlier pass.
    if (r.previousFilter)
        r.previousFilter(category);
    if (!ours(category->categoryName()))
        return;
    // A category with only warning and critical enabled gives 4 | 8 = 12; one silenced completely
    // gives 0.
    const quint8 allowed =
        (category->isDebugEnabled() ? 1 : 0) | (category->isInfoEnabled() ? 2 : 0) |
        (category->isWarningEnabled() ? 4 : 0) | (category->isCriticalEnabled() ? 8 : 0);
    {
        QMutexLocker lock(&r.mutex);
        r.console.insert(QString::fromLatin1(category->categoryName()), allowed);
    }
    category->setEnabled(QtDebugMsg, true);
    category->setEnabled(QtInfoMsg, true);
    category->setEnabled(QtWarningMsg, true);
    category->setEnabled(QtCriticalMsg, true);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Ring& r = ring();
    if (!ours(context.category)) {
        if (r.previousHandler)
            r.previousHandler(type, context, message);
        return;
    }
    // The text is cut to 600 characters, then simplified() turns line breaks into spaces, so one
    // message stays one line.
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QLatin1Char(' ') + QLatin1String(context.category) + QLatin1Char(' ') +
                         QLatin1String(levelName(type)) + QStringLiteral(": ") +
                         message.left(kMaxMessage).simplified();
    bool toConsole = false;
    {
        QMutexLocker lock(&r.mutex);
        r.lines.push_back(line);
        while (r.lines.size() > size_t(DeveloperLog::kCapacity))
            r.lines.pop_front();
        // With a mask of 12 a warning passes (12 & 4) and a debug message does not (12 & 1 = 0). A
        // category without a record yields 0 and stays off the console.
        toConsole = r.console.value(QLatin1String(context.category)) & bit(type);
    }
    if (toConsole && r.previousHandler)
        r.previousHandler(type, context, message);
}

}  // namespace

void DeveloperLog::install(const QString& rules) {
    Ring& r = ring();
    // The check keeps a second call from storing our own handler as the previous one, which would
    // make it call itself endlessly.
    if (!r.previousHandler)
        r.previousHandler = qInstallMessageHandler(handler);
    if (!r.previousFilter)
        r.previousFilter = QLoggingCategory::installFilter(filter);
    // Silent on the console by default; QT_LOGGING_RULES is applied after these and wins.
    QString all = QStringLiteral("tessa.*=false");
    if (!rules.isEmpty())
        all = rules + QLatin1Char('\n') + all;
    // Makes Qt run the filter again over the existing categories, now with previousFilter set, so
    // verdicts recorded during installFilter are replaced.
    QLoggingCategory::setFilterRules(all);
}

QStringList DeveloperLog::lines() {
    Ring& r = ring();
    QMutexLocker lock(&r.mutex);
    return QStringList(r.lines.begin(), r.lines.end());
}

void DeveloperLog::clear() {
    Ring& r = ring();
    QMutexLocker lock(&r.mutex);
    r.lines.clear();
}
