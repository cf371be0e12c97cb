// Generated flowcharts shared by the diagram benchmark and the router tests: the one at the
// engine's limit (256 nodes, 1,024 edges, 64 groups), one of half its size and one of 50 nodes,
// each also written for the layered layout tool the comparison script runs.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <string>

namespace kiv::markdown::diagram::charts {

struct Chart {
    std::string mermaid;
    std::string dot;
};

// `nodes` nodes, `nodes / groups` to a group, and `edges` edges, each to one of the next four
// nodes, every 64th back to one of the previous four (so there are cycles); every sixteenth edge
// has a label.
inline Chart chart(int nodes, int edges, int groups) {
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = (seed * 1103515245u + 12345u) % (std::uint64_t{1} << 31);
        return static_cast<int>(seed);
    };
    Chart out{"flowchart TD\n", "digraph G {\n  node [shape=box];\n"};
    const int per = nodes / groups;
    for (int g = 0; g < groups; ++g) {
        const std::string group = std::to_string(g);
        out.mermaid += "subgraph g" + group + " [Group " + group + "]\n";
        out.dot += "  subgraph cluster_g" + group + " {\n    label=\"Group " + group + "\";\n";
        for (int k = 0; k < per; ++k) {
            const std::string n = std::to_string(g * per + k);
            out.mermaid += "  n" + n + "[Node " + n + "]\n";
            out.dot += "    n" + n + " [label=\"Node " + n + "\"];\n";
        }
        out.mermaid += "end\n";
        out.dot += "  }\n";
    }
    for (int count = 0; count < edges;) {
        int a = next() % nodes, d = 1 + next() % 4;
        int b = count % 64 == 0 ? a - d : a + d;
        if (b < 0 || b >= nodes)
            continue;
        const std::string from = fmt::format("n{}", a), to = fmt::format("n{}", b);
        if (count % 16 == 0) {
            out.mermaid += fmt::format("{} -->|e{}| {}\n", from, count, to);
            out.dot += fmt::format("  {} -> {} [label=\"e{}\"];\n", from, to, count);
        } else {
            out.mermaid += fmt::format("{} --> {}\n", from, to);
            out.dot += fmt::format("  {} -> {};\n", from, to);
        }
        ++count;
    }
    out.dot += "}\n";
    return out;
}

inline Chart at_limit() {
    return chart(256, 1024, 64);
}
inline Chart half() {
    return chart(128, 512, 32);
}
inline Chart fifty() {
    return chart(50, 80, 5);
}

} // namespace kiv::markdown::diagram::charts
