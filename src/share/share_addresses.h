#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Which of the machine's addresses a pupil's device can reach: the one shown in large type and
// in the QR code is the first.
namespace ShareAddresses {

// One address of one network interface, as plain values so that the choice can be checked
// without the machine's own interfaces.
struct Candidate {
    QString interfaceName;
    QHostAddress address;
    bool interfaceUp = true;
    bool defaultRoute = false;  // the interface carries the default route
};

// Best first: private IPv4 on the default route's interface, then the other IPv4 addresses
// (private before public), then global and unique-local IPv6. Never loopback or link-local,
// nor an interface that is down.
QList<QHostAddress> choose(const QList<Candidate>& candidates);

// The machine's interfaces as candidates, the default route's marked from /proc/net/route.
QList<Candidate> machineCandidates();

// The address as it goes into a URL (IPv6 in brackets).
QString urlHost(const QHostAddress& address);

}  // namespace ShareAddresses
