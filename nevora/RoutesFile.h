// The routes file "RoutesNevora.txt": one route a line, identifier TAB mailbox TAB direction, any
// further field ignored, fields taken exactly as they stand. The file is read as every text from
// outside (app/OutsideText: a byte order mark, UTF-8 or UTF-16, decides, else UTF-8 and
// Windows-1252) and its fields are held in UTF-8; every line end app/LineEnds reads ends a line.
// A line of fewer than three fields, or one whose first three hold a control character, is no
// route. The direction "out" reaches the plain mailbox on the regional domain; any other text
// reaches the mailbox with the suffix ".nevora".
//
// A missing or unreadable file, or one without any route, is told apart from an identifier
// without a route: the first stops the Nevora emission until the file is back, the second sends
// to the postmaster.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "nevora/NevoraDomains.h"

struct NevoraRoute {
    QByteArray id;
    QByteArray mailbox;
    bool isOut = true;
    // mailbox@regional for "out", mailbox.nevora@regional for "in".
    QByteArray address(const NevoraDomains& domains) const;
};

// Where a participant is mailed: its route's address, or the postmaster address ("out") when
// it has none.
struct NevoraDestination {
    QByteArray address;
    bool isOut = true;
    bool routed = false;
    // The part of the address before its first "@".
    QByteArray mailbox() const;
};

class RoutesFile {
public:
    static constexpr const char* kFileName = "RoutesNevora.txt";
    // Logged by the emission when the file goes missing or unreadable, and when it is back.
    static constexpr const char* kMissingWarning = "*** ATTENTION fichier routes introuvable*** ";
    static constexpr const char* kFoundAgain = "*** fichier routes retrouvé*** ";

    // The routes of the file at path; nothing when it is missing, cannot be read or holds no route.
    static std::optional<RoutesFile> read(const QString& path);
    static RoutesFile parse(const QByteArray& bytes);

    // The first route whose identifier equals id, read as the file is (ASCII letters in any case).
    std::optional<NevoraRoute> byId(const QByteArray& id) const;
    // The same for an identifier its description has read already (with that whole text's
    // evidence).
    std::optional<NevoraRoute> byIdText(const QString& id) const;
    // The first route whose mailbox equals name (ASCII letters in any case); no suffix is removed.
    std::optional<NevoraRoute> byMailbox(const QByteArray& name) const;
    // The forward lookup with its default applied; idText, where the description has read the
    // identifier, is looked up instead of id read alone.
    NevoraDestination destination(const QByteArray& id, const NevoraDomains& domains,
                                  const QString& idText = {}) const;
    // The reverse lookup's identifier: empty when no route matches.
    QByteArray idOf(const QByteArray& mailbox) const;

    const QList<NevoraRoute>& routes() const { return routes_; }

private:
    QList<NevoraRoute> routes_;
};
