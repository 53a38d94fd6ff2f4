// Line ends as the tools that write documents and files leave them: CR LF, LF, CR, and CR CR LF
// (CR LF written through a text-mode stream on Windows), each one line end, however they mix in
// one text. Wherever the program counts or splits lines it reads them here.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace LineEnds {

// The text with every line end made LF.
QString toLf(const QString& text);
QByteArray toLf(const QByteArray& text);

// The lines of a text: n line ends give n + 1 pieces (an empty piece follows a final line end).
QList<QByteArray> split(const QByteArray& text);

}  // namespace LineEnds
