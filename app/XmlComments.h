// XML comments in the texts the program reads by plain search (monitoring requests, Nevora message
// descriptions): a comment is no markup, so an element written inside one, or a closing tag, is
// never taken for a real one. The readers search the text with its comments taken out.
#pragma once

#include <QByteArray>

namespace XmlComments {

// xml without its comments, "<!--" to the first "-->" after it; one left open runs to the end of
// the text, as a text still being written stops inside it. The rest is kept byte for byte.
QByteArray removed(const QByteArray& xml);

}  // namespace XmlComments
