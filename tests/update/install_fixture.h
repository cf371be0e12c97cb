// An installation folder signed by the test publisher, and release archives built entry by
// entry, for the staged-install and restart tests.
#pragma once

#include "channel_fixture.h"
#include "update/build_settings.h"
#include "update/staged.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <vector>

namespace kiv::test {

struct Entry {
    std::string name;
    std::string content;
    mode_t type = AE_IFREG;
    std::string link; // symbolic or hard link target
    bool hard = false;
    mode_t perm = 0755;
};

// A tar.gz holding the entries in order.
inline std::string make_archive(const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    std::vector<char> buffer(64 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (!e.link.empty()) {
            if (e.hard)
                archive_entry_set_hardlink(entry, e.link.c_str());
            else
                archive_entry_set_symlink(entry, e.link.c_str());
        }
        archive_entry_set_size(entry,
                               e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// A plain tar holding one header that declares `size` bytes and no data behind it.
inline std::string declared_only(const std::string& name, std::uint64_t size) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 99));
    std::snprintf(h + 100, 8, "%07o", 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    return std::string(h, 512) + std::string(1024, '\0');
}

inline std::string
metadata(const std::string& version,
         const std::string& identifier = std::string(kiv::build::APP_IDENTIFIER)) {
    return R"({"identifier": ")" + identifier + R"(", "executable": "kiv", "version": ")" +
           version + R"(", "build": ")" + version + "\"}\n";
}

// The entries of a well-formed release of `version` with the executable's text `program`.
inline std::vector<Entry> release_entries(const std::string& version, const std::string& program) {
    return {
        {"kiv/", "", AE_IFDIR},
        {"kiv/bin/", "", AE_IFDIR},
        {"kiv/bin/kiv", program},
        {"kiv/bin/kiv.sig", Publisher::shared().sign(program), AE_IFREG, "", false, 0644},
        {"kiv/install.json", metadata(version), AE_IFREG, "", false, 0644},
    };
}

// An installed copy at <dir>/apps/kiv, signed by the publisher.
inline fs::path make_installation(const fs::path& dir, const std::string& program = "old program") {
    const fs::path target = dir / "apps" / "kiv";
    spill(target / "bin/kiv", program);
    fs::permissions(target / "bin/kiv", fs::perms(0755));
    spill(target / "bin/kiv.sig", Publisher::shared().sign(program));
    spill(target / "install.json", metadata("0.12"));
    return target;
}

} // namespace kiv::test
