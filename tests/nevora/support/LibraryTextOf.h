// The outgoing side's document conversion in the form the Nevora mail building takes it.
#pragma once

#include <QByteArray>
#include <optional>

#include "outgoing/LibraryText.h"

namespace nevora_test {

inline LibraryText::Conversion libraryText(const QByteArray& data, int accents) {
    return LibraryText::fromDocument(data, accents);
}

}  // namespace nevora_test
