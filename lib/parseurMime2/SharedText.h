// Bytes that a message and the parts cut from it read without copying: a view kept alive by a
// shared handle. Owned text lives as long as its last holder; borrowed text is the caller's and
// must outlive every holder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

using SharedText = std::shared_ptr<const std::string_view>;

inline SharedText ownedText(std::string text) {
    struct Holder {
        std::string text;
        std::string_view view;
    };
    auto holder = std::make_shared<Holder>();
    holder->text = std::move(text);
    holder->view = holder->text;
    return SharedText(holder, &holder->view);
}

inline SharedText borrowedText(std::string_view bytes) {
    return std::make_shared<const std::string_view>(bytes);
}
