#include "SafeName.h"

#include <algorithm>

namespace SafeName {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// RFC 5322 atext.
bool isAtext(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

}  // namespace

std::optional<std::string> check(std::string_view name, Origin origin) {
    // A NUL is refused wherever it lies: cut short at it, the name is another one ("evil\0/x.pdf"
    // reads as "evil" to a C string), so it is not cut to what follows a later "/" either.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (origin == Origin::FileName) {
        const auto slash = name.rfind('/');
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    } else if (name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (name.size() > kMaxNameBytes) return std::nullopt;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    return std::string(name);
}

bool isMailboxName(std::string_view name) {
    if (!check(name, Origin::Identifier)) return false;
    if (name.size() > kMaxMailboxBytes) return false;
    // dot-atom: atoms of atext joined by single dots, no dot at either end.
    if (name.front() == '.' || name.back() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return c == '.' || (c != '/' && isAtext(static_cast<unsigned char>(c)));
    });
}

}  // namespace SafeName
