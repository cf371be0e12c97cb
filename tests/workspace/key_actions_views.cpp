// The rows of the review diff view, the request list and the Markdown preview.
#include "key_actions.h"

namespace kiv::key_actions {

Table review_table() {
    return {"review", {}, [] { return Rows{}; }};
}
Table document_table() {
    return {"documents", {}, [] { return Rows{}; }};
}

} // namespace kiv::key_actions
