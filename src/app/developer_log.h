#pragma once

#include <QLoggingCategory>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The technical side of the journal: every message of the program's own logging categories
// ("tessa.*") with the detail the user's texts leave out (errno and ioctl names, FFmpeg and Qt
// error strings). Kept in a small ring in memory for the diagnostics report; printed on the
// console only where QT_LOGGING_RULES (or the rules given to `install`) enable the category.
class DeveloperLog {
public:
    static constexpr int kCapacity = 400;

    // Takes over Qt's category filter and message handler; `rules` are the program's own
    // default logging rules, which QT_LOGGING_RULES still overrides. Call once, early.
    static void install(const QString& rules = QString());
    // The ring's lines, oldest first: "HH:mm:ss.zzz category level: message".
    static QStringList lines();
    static void clear();
};
