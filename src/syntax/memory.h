// What highlighting may hold of the machine's memory: every syntax tree, parser and query cursor
// is counted as it is allocated, and a document is admitted to highlighting only while its
// expected cost fits, so that large files or many of them cannot take the machine down.
#pragma once

#include "syntax/language.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace kiv::syntax::memory {

// Routes the parsing library's allocations through the count (once per process; before it,
// nothing is counted).
void count_allocations();

// Bytes the parsing library holds now, in all threads.
std::int64_t held();

// The bound of one document's highlighting, and of the shares of all documents, in bytes: a
// quarter and a half of the machine's memory.
std::uint64_t document_limit();
std::uint64_t total_limit();
// What the parsing library may hold at once before parses stop, whatever the shares: the
// shares' bound and a quarter more, for costs the shares' estimates miss.
std::uint64_t held_limit();

// What highlighting a text of `length` bytes in `language` is expected to hold at its peak.
std::uint64_t expected_cost(LanguageId language, std::size_t length);

// A share of the total bound kept for one document's highlighting while it lives. Documents
// opened together each take theirs at once, before any of them has parsed.
class Reservation {
public:
    // A share of `cost` bytes; none when that is more than one document's bound, or more than
    // is left of the total bound beside the shares taken.
    static std::optional<Reservation> take(std::uint64_t cost);
    Reservation(Reservation&& other) noexcept : cost_(std::exchange(other.cost_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation();
    std::uint64_t cost() const { return cost_; }

private:
    explicit Reservation(std::uint64_t cost) : cost_(cost) {}
    std::uint64_t cost_ = 0;
};

// Bytes of all shares taken now.
std::uint64_t reserved();

// Whether the parsing library holds more than held_limit: parses stop, their documents are left
// plain.
bool over_total();

// Sets the document and share bounds instead of the machine's (held_limit stays the machine's),
// for tests and benchmarks; 0 restores the machine's.
void set_limits_for_testing(std::uint64_t document, std::uint64_t total);

} // namespace kiv::syntax::memory
