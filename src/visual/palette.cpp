/*
 * Builds a hash from the palette list on first use, and swaps "@name" words in style sheets for
 * its colours.
 */
#include "visual/palette.h"

#include <QHash>
#include <QRegularExpression>

namespace {

const QHash<QString, QString>& table() {
#define TESSA_PALETTE_ENTRY(name, value) {QStringLiteral(#name), QStringLiteral(value)},
    static const QHash<QString, QString> colours{TESSA_PALETTE(TESSA_PALETTE_ENTRY)};
#undef TESSA_PALETTE_ENTRY
    return colours;
}

}  // namespace

QString Palette::colour(const QString& name) {
    return table().value(name);
}

QString Palette::styleSheet(const QString& sheet) {
    // The match is greedy, so "@primaryHover" is looked up whole and not as "@primary".
    static const QRegularExpression word(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    QString result;
    result.reserve(sheet.size());
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = word.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString value = colour(match.captured(1));
        // Leaving done where it is copies the unknown word along with the text before the next
        // replacement, or with the tail.
        if (value.isEmpty())
            continue;
        result += sheet.mid(done, match.capturedStart() - done);
        result += value;
        done = match.capturedEnd();
    }
    result += sheet.mid(done);
    return result;
}
