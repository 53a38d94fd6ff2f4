#include "MailModelLeaves.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

ModelLeaf leafOf(MailPart& part) {
    ModelLeaf leaf;
    leaf.contentType = readOut(part, &MailPart::getContentTypeLenght, &MailPart::getContentType);
    for (char& c : leaf.contentType)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    leaf.fileName = readOut(part, &MailPart::getFileNameLenght, &MailPart::getFileName);
    if (leaf.fileName.empty())
        leaf.fileName = readOut(part, &MailPart::getPjNameLenght, &MailPart::getPjName);
    if (leaf.contentType != "message/rfc822")
        leaf.bytes =
            readOut(part, &MailPart::getDecodedContentLenght, &MailPart::getDecodedContent);
    return leaf;
}

void PrintTo(const ModelLeaf& leaf, std::ostream* out) {
    *out << "{" << leaf.contentType << ", \"" << leaf.fileName << "\", " << leaf.bytes.size()
         << " bytes}";
}

std::vector<ModelLeaf> modelLeaves(Email& email) {
    std::vector<ModelLeaf> leaves;
    long count = 0;
    email.getNumberOfPart(count);
    for (long i = 0; i < count; ++i) {
        MailPart* part = nullptr;
        if (email.getMailPartAt(i, part) != 0) continue;
        leaves.push_back(leafOf(*part));
        std::int32_t views = 0;
        part->getNumberOfAlternativeView(views);
        for (std::int32_t v = 0; v < views; ++v) {
            MailPart* view = nullptr;
            part->getAlternativeViewAt(v, view);
            leaves.push_back(leafOf(*view));
        }
    }
    std::sort(leaves.begin(), leaves.end());
    return leaves;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (old_) {
        setenv("TZ", old_->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}
