#pragma once

#include <QByteArray>

// The short code a pupil needs besides the address: new at every start of sharing, so a page
// kept from an earlier lesson no longer opens.
namespace ShareAccess {

constexpr int codeLength = 6;

// From the system's random source, of letters and digits that cannot be mistaken for each
// other when read off a projector (no 0/O, 1/I/L).
QByteArray newCode();

// Compares in a time that depends only on the length of the given code, never on where it
// first differs, so that the code cannot be guessed a character at a time.
bool matches(const QByteArray& given, const QByteArray& code);

}  // namespace ShareAccess
