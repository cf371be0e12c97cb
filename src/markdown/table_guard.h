// Keeps the table extension from reading a whole paragraph again at each of its lines that could
// be a table's delimiter row: the extension takes the paragraph's last line for the header only
// after parsing every line before it into cells, so a long paragraph of such lines costs the
// square of its length. A line whose cells cannot match the header's count is answered here.
#pragma once

struct cmark_syntax_extension;

namespace kiv::markdown::render {

// Wraps the table extension's block opener (once per process). The wrapper acts only inside a
// TableGuard::Scope on the calling thread; elsewhere the extension runs as it is.
void guard_table_extension(cmark_syntax_extension* table);

class TableGuard {
public:
    // Turns the guard on for this thread's parses for its lifetime.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool outer_;
    };
    // Lines a guarded parse handed to the extension's own opener, for tests and measurements.
    static long passed();
};

} // namespace kiv::markdown::render
