// The element reader of the Nevora message descriptions: a plain text search, not an XML parser.
// An element is found by its whole tag name, compared without regard to ASCII case and followed
// by ">", "/" or white space, so a longer name that begins with the same letters is another
// element. Attributes inside the opening tag are skipped; a self-closing element reads as empty;
// the closing tag is searched after the opening one. Comments are no markup: what they hold is
// never read, and they are no part of a content. Contents otherwise come back as they stand: no
// entity is decoded and blanks around a value stay part of it. Elements of the same name must
// follow one another; one nested in another of its own name is not supported.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace XmlElementReader {

// The content of the n-th element named tag (n from 1), or nothing when there are fewer than n,
// or when one of the first n has no ">" or no closing tag.
std::optional<QByteArray> element(const QByteArray& xml, const QByteArray& tag, int n = 1);

// The contents of the elements named tag, in order, at most limit of them; reading stops at the
// first one that cannot be read.
QList<QByteArray> elements(const QByteArray& xml, const QByteArray& tag, qsizetype limit);

// What follows the first opening tag named tag, to the end of xml: all that an element holds so
// far when the text stops inside it. Nothing when no such tag opens; empty when the opening tag's
// ">" is not there yet.
std::optional<QByteArray> openedContent(const QByteArray& xml, const QByteArray& tag);

// Whether xml, blanks at its end aside, ends with the closing tag of its first element, as a
// well-formed XML document ends with its root's: a text still being written does not. The XML
// declaration, comments and other "<?" or "<!" markup before the first element are passed over.
bool closesItsFirstElement(const QByteArray& xml);

// The reader under the name the mail building and the archive call it by: true with the content
// in value, or false with value emptied.
bool ExtractXMLBlock(const QByteArray& xml, const QByteArray& tag, int n, QByteArray& value);

}  // namespace XmlElementReader
