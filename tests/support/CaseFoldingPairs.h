// Names, in UTF-8, that differ only in the case of letters outside ASCII and the first Unicode
// blocks: a share that ignores case takes each pair for one file. Header-only.
#pragma once

#include <string>

struct CaseFoldingPair {
    const char* script;
    std::string capital;
    std::string small;
};

inline const CaseFoldingPair kCaseFoldingPairs[] = {
    {"Romanian", "Ștefan.pdf", "ștefan.pdf"},
    {"Greek accented", "Έκθεση.pdf", "έκθεση.pdf"},
    {"Ukrainian", "Ґудзь.pdf", "ґудзь.pdf"},
    {"Armenian", "Արդյունք.pdf", "արդյունք.pdf"},
    {"Vietnamese", "KẾT-QUẢ.pdf", "kết-quả.pdf"},
    {"fullwidth", "ＲＥＳＵＬＴ.pdf", "ｒｅｓｕｌｔ.pdf"},
};
