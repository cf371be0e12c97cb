/*
 * Pairs an item with an id drawn atomically, so concurrent callers get different numbers.
 */
#include "workspace/panes/item.h"

namespace kiv::workspace {

std::atomic<std::uint64_t> NEXT_ITEM_ID{1};

std::uint64_t next_item_id() {
    return NEXT_ITEM_ID.fetch_add(1);
}

ItemView new_item_view(Item item) {
    return ItemView{std::move(item), next_item_id()};
}

} // namespace kiv::workspace
