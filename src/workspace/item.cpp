/*
 * Numbers item views and compares paths by their text alone, without reading the disk.
 */
#include "workspace/item.h"

namespace kiv::workspace {

std::atomic<std::uint64_t> NEXT_ITEM_ID{1};

// The increment is atomic, so two threads can't draw the same number.
std::uint64_t next_item_id() {
    return NEXT_ITEM_ID.fetch_add(1);
}

ItemView new_item_view(Item item) {
    return ItemView{std::move(item), next_item_id()};
}

namespace {
// The components that matter for identity: empty and "." components dropped, ".." kept.
std::vector<std::string> components(const std::string& s) {
    std::vector<std::string> out;
    // The leading "/" is kept as a component so that "/a" and "a" differ; "a//./b/" and "a/b" both
    // give a, b.
    if (!s.empty() && s[0] == '/')
        out.push_back("/");
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos)
            j = s.size();
        std::string part = s.substr(i, j - i);
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
        i = j + 1;
    }
    return out;
}
} // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native())
        return true;
    return components(a.native()) == components(b.native());
}

} // namespace kiv::workspace
