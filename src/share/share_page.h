#pragma once

#include <QByteArray>

// The pages pupils see. Self-contained: the script and the style are in the page, allowed by
// the nonce of this one answer, and the Content-Security-Policy allows nothing from elsewhere.
namespace SharePage {

// The live page for the holder of `code`; `host` is the Host the browser asked for, already
// checked to be a plain host[:port].
QByteArray live(const QByteArray& code, const QByteArray& nonce);
QByteArray livePolicy(const QByteArray& nonce, const QByteArray& host);

// The page without a valid code: it asks for the code and sends it back in the address.
QByteArray forbidden(const QByteArray& nonce);
QByteArray forbiddenPolicy(const QByteArray& nonce);

// A page for the other refusals (404, 405, 413, 429…): one Russian sentence.
QByteArray plain(const QByteArray& title, const QByteArray& text);

// A random nonce for one answer.
QByteArray newNonce();

}  // namespace SharePage
