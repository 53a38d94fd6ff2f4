// libFuzzer target: the mail model on arbitrary input. The input is parsed as a mail (every part
// and view decoded, the mail generated again, and unpacked by the second unpacker into a private
// folder that must hold nothing but its three work folders afterwards); and, when it is long
// enough, its first bytes are read as a store record and the rest as the content file that the
// record points into.
#include "Email.h"
#include "VardekDemimer2.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

struct WorkFolder {
    WorkFolder() {
        std::string pattern = (fs::temp_directory_path() / "mailmodelfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        root = pattern;
        for (const char* sub : {"mail", "html", "pj", "store"}) fs::create_directory(root / sub);
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string folder(const char* sub) const { return (root / sub).string() + "/"; }

    // Empties the work folders; anything else under the root means a name escaped.
    void clean() const {
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name != "mail" && name != "html" && name != "pj" && name != "store") std::abort();
            for (const auto& file : fs::directory_iterator(entry.path())) {
                if (!file.is_regular_file()) std::abort();
                fs::remove(file.path());
            }
        }
    }

    fs::path root;
};

WorkFolder& work() {
    static WorkFolder folder;
    return folder;
}

void readEveryPart(Email& email) {
    long count = 0;
    email.getNumberOfPart(count);
    for (long i = 0; i < count; ++i) {
        MailPart* part = nullptr;
        if (email.getMailPartAt(i, part) != 0) continue;
        std::int32_t length = 0;
        part->getDecodedContentLenght(length);
        std::string bytes(static_cast<std::size_t>(length) + 1, '\0');
        part->getDecodedContent(bytes.data());
        std::int32_t views = 0;
        part->getNumberOfAlternativeView(views);
        for (std::int32_t v = 0; v < views; ++v) {
            MailPart* view = nullptr;
            part->getAlternativeViewAt(v, view);
            view->getDecodedContentLenght(length);
        }
    }
}

void loadFromStore(std::string_view input, const WorkFolder& w) {
    const std::size_t recordBytes = static_cast<std::size_t>(Email::getTocSize(3));
    if (input.size() < recordBytes) return;
    const long version = 1 + static_cast<unsigned char>(input[0]) % 3;
    {
        std::ofstream content(w.folder("store") + "boite0.abx", std::ios::binary);
        content.write(input.data() + recordBytes,
                      static_cast<std::streamsize>(input.size() - recordBytes));
    }
    Email email;
    email.setNomFichier("boite");
    email.initFromToc(reinterpret_cast<const unsigned char*>(input.data()), "boite", "boite",
                      version);
    email.setWorkFolder(w.folder("store").c_str());
    if (email.loadContent() == 0) readEveryPart(email);
    email.erase();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    WorkFolder& w = work();
    {
        Email email;
        email.initFromEml(input.data(), static_cast<long>(input.size()));
        readEveryPart(email);
        email.generateEml();
        readEveryPart(email);
    }
    VardekDemimer2(input, w.folder("mail"), w.folder("html"), w.folder("pj"));
    loadFromStore(input, w);
    w.clean();
    return 0;
}
