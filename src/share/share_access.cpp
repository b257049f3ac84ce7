/*
 * Draws a random access code and checks a given one against it.
 */
#include "share/share_access.h"

#include <QRandomGenerator>

namespace ShareAccess {

QByteArray newCode() {
    static const char alphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    // Without the terminating zero: 31 characters, so bounded() gives 0 to 30.
    const int size = int(sizeof alphabet) - 1;
    QByteArray code(codeLength, '\0');
    for (int i = 0; i < codeLength; ++i)
        code[i] = alphabet[QRandomGenerator::system()->bounded(size)];
    return code;
}

bool matches(const QByteArray& given, const QByteArray& code) {
    if (code.isEmpty())
        return false;
    unsigned difference = unsigned(given.size() ^ code.size());
    // The modulo keeps the index inside a shorter code; the early return rules out dividing by
    // zero.
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= unsigned(uchar(given[i]) ^ uchar(code[i % code.size()]));
    return difference == 0;
}

}  // namespace ShareAccess
