// The UTF-8 byte order mark (EF BB BF) that a Windows editor writes at the start of a text file
// it saves as UTF-8: it is no part of the text, and it says the text is UTF-8.
#pragma once

#include <QByteArray>

namespace ByteOrderMark {

inline constexpr char kUtf8[] = "\xEF\xBB\xBF";

// Whether text opened with the mark; when it did, the mark is taken off.
inline bool removeUtf8(QByteArray& text) {
    if (!text.startsWith(kUtf8)) return false;
    text.remove(0, sizeof(kUtf8) - 1);
    return true;
}

}  // namespace ByteOrderMark
